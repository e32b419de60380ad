// The binary maintenance bodies: the replication address (0xa9), the file placement (0xf38) and the
// upload to the manager (0x514). The input's first byte picks the reader (and for 0xa9 the message
// version), the rest is the body, in a heap block of exactly its length so that any read past it stops
// the run. An accepted body must agree with its own length and leave every text terminated, and no
// reader changes the body.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "config/oru_conf_var.h"
#include "handlers/file_transfer.h"
#include "handlers/maint_bodies_decode.h"
#include "handlers/manager_upload.h"
#include "handlers/vbs_replicate_ip.h"
#include "utility/oru_dir.h"

// The address helpers beside the version rules read no configuration here.
char g_uvi_agent_dir[ORU_DIR_LEN];
int get_conf_var(const char *, const char *, char **) { return 1; }

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}

template <typename T>
bool Terminated(const T &field) {
  return strnlen(field, sizeof field) < sizeof field;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  const size_t len = size - 1;
  uint8_t *body = static_cast<uint8_t *>(malloc(len == 0 ? 1 : len));
  if (len != 0) memcpy(body, data + 1, len);
  norvane_agent_req_hdr req{0, static_cast<uint32_t>(len), 0, len == 0 ? nullptr : body};
  switch (pick % 3) {
    case 0: {
      req.type = 0xA9;
      req.version = static_cast<uint8_t>(pick / 3);
      vbs_replicate_ip_req out;
      if (decode_vbs_replicate_ip(&req, &out) == 0) {
        unsigned w = (req.version >= 42 && req.version != 50) ? 64 : 16;
        check(len >= 2 * w + VBS_REPLICATE_IP_TAIL_LEN);
        check(strlen(out.manager_ip) < w && strlen(out.replicate_ip) < w);
        check(memcmp(out.replicate_ip, body + w, strlen(out.replicate_ip)) == 0);
      }
      break;
    }
    case 1: {
      req.type = 0xF38;
      transfer_file_req out;
      if (decode_transfer_file(&req, &out) == 0) {
        check(Terminated(out.file_name));
        check(out.content == body + UVI_TRANSFER_FILE_HEAD_LEN);
        check(out.content_len <= len - UVI_TRANSFER_FILE_HEAD_LEN);
        check(out.content_len <= UVI_TRANSFER_FILE_MAX_CONTENT);
      }
      break;
    }
    default: {
      req.type = 0x514;
      upload_file_info out;
      if (decode_upload_file_info(&req, &out) == 0) {
        check(len == UPLOAD_FILE_INFO_LEN);
        check(Terminated(out.user) && Terminated(out.filepath));
      }
      break;
    }
  }
  check(len == 0 || memcmp(body, data + 1, len) == 0);
  free(body);
  return 0;
}
