// The cloud-backup add body (0xf98), in a heap block of exactly its length. A body taken must have
// exactly its announced length and terminated names; its parameter text stays within 4,095 characters
// and holds only bytes of the records; the body is left as it was.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "handlers/cloudbackup_body.h"
#include "utility/norvane_agent_err.h"

bool oru_conf_key_is_secret(const char *key, int key_len) {
  return std::string(key, static_cast<size_t>(key_len)).find("passw") != std::string::npos;
}

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  uint8_t *body = static_cast<uint8_t *>(malloc(size == 0 ? 1 : size));
  if (size != 0) memcpy(body, data, size);
  norvane_agent_req_hdr req{0xF98, static_cast<uint32_t>(size), 0, size == 0 ? nullptr : body};
  cloudbackup_add_req out{};
  int ret = analyze_cloudbackup_add_req(&req, &out);
  if (ret == 0) {
    const auto &h = out.head;
    check(size == 233 + 69u * h.process_num + h.tlv_len);
    check(strlen(h.component_type) < 64 && strlen(h.process_type) < 32 && strlen(h.section) < 64);
    check(out.tlv + h.tlv_len == body + size);
    std::string text;
    bool secret = false;
    int r = norvane_agent_add_cloudbackup_process_get_cmd(out.tlv, h.tlv_len, &text, &secret);
    check(r == 0 || r == DA_ERR_INNER_ERROR);
    check(text.size() <= 4095 && (r == 0 || text.empty()));
    check(text.find('\0') == std::string::npos);
  } else {
    check(ret == DA_ERR_PARA);
  }
  check(size == 0 || memcmp(body, data, size) == 0);
  free(body);
  return 0;
}
