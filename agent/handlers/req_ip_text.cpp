// Fixed-width address texts of request bodies.
#include <stdlib.h>
#include <string.h>

#include "handlers/deploy_req_decode.h"
#include "utility/oru_log.h"

namespace {

// Returns a malloc'ed text the caller must free, or null after logging the reason; name serves the
// log lines only.
char *CopyText(const norvane_agent_req_hdr *req, int pos, int len, const char *name) {
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%s input para is null", name);
    return nullptr;
  }
  if (pos < 0 || len <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s input para error", name);
    return nullptr;
  }
  // Added as 64-bit numbers so that a large pos and len cannot wrap. With pos 20 and len 16 a
  // 36-byte body passes, while a 35-byte one is refused and 15 is logged as the length left.
  if (req->value == nullptr || static_cast<uint64_t>(pos) + static_cast<uint64_t>(len) > req->length) {
    long left = req->value == nullptr || static_cast<uint32_t>(pos) > req->length ? 0 : static_cast<long>(req->length) - pos;
    ORU_LOG(ORU_LOG_ERROR, "analyze %s length is too short , %s length is %ld", name, name, left);
    return nullptr;
  }
  auto *text = static_cast<char *>(malloc(static_cast<size_t>(len)));
  if (text == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%s malloc failed", name);
    return nullptr;
  }
  memcpy(text, req->value + pos, static_cast<size_t>(len));
  // The last byte is given up for the NUL, so a 16-byte field yields at most 15 characters.
  text[len - 1] = '\0';
  return text;
}

}  // namespace

char *analyze_vbs_ip(const norvane_agent_req_hdr *req, int pos, int len) { return CopyText(req, pos, len, "vbs_ip"); }

char *analyze_vbs_manager_ip(const norvane_agent_req_hdr *req, int pos, int len) {
  return CopyText(req, pos, len, "vbs_manager_ip");
}
