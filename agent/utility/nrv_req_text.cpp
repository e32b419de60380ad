// Fixed-width address texts of request bodies: shared by the deployment decoders and the storage-process
// registrations.
#include "utility/nrv_req_text.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

// Copies a fixed-width field of a request body into a new malloc'ed text that the caller frees.
// Both public functions run through this one helper and differ only in the log lines they pass.
// The request is tested first, then the range, then the body, so each refusal logs its own line
// and returns null.
char *analyze_ip_text(const norvane_agent_req_hdr *req, int pos, int len, const char *null_line,
                      const char *para_line, const char *short_line, const char *alloc_line) {
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%s", null_line);
    return nullptr;
  }
  if (len <= 0 || pos < 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s", para_line);
    return nullptr;
  }
  // The subtraction runs in 64 bits, so a pos behind the body gives a negative rest: length 40 and
  // pos 60 leave -20, which is below len.
  if (req->value == nullptr || static_cast<int64_t>(req->length) - pos < len) {
    ORU_LOG(ORU_LOG_ERROR, "%s%d", short_line, static_cast<int>(static_cast<int64_t>(req->length) - pos));
    return nullptr;
  }
  auto *text = static_cast<char *>(malloc(static_cast<size_t>(len)));
  if (text == nullptr) {
    ORU_LOG_ERRNO(errno);
    ORU_LOG(ORU_LOG_ERROR, "%s", alloc_line);
    return nullptr;
  }
  memcpy(text, req->value + pos, static_cast<size_t>(len));
  // Overwrites the last byte copied, so a field of 16 bytes yields at most 15 characters.
  text[len - 1] = '\0';
  return text;
}

}  // namespace

char *analyze_vbs_ip(const norvane_agent_req_hdr *req, int pos, int len) {
  return analyze_ip_text(req, pos, len, "analyze_vbs_ip input para is null", "analyze_vbs_ip input para error",
                         "analyze vbs ip length is too short , vbs_ip length is ", "malloc vbs_ip error");
}

char *analyze_vbs_manager_ip(const norvane_agent_req_hdr *req, int pos, int len) {
  return analyze_ip_text(req, pos, len, "analyze_vbs_manager_ip input para is null",
                         "analyze_vbs_manager_ip input para error",
                         "analyze vbs manager ip length is too short , vbs_manager_ip length is ",
                         "malloc vbs_manager_ip error");
}
