// The parameter commands' body and the change text made of its records. Input: the message version
// byte, then the body in a heap block of exactly its length. A body taken has its texts ended inside
// their fields and a list of whole records (a tail shorter than a record head is left over); its
// change text stays within 1,023 characters and holds no NUL; the body is left unchanged.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dyn_param/dyn_param.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

template <typename T>
bool ended(const T &field) {
  return strnlen(field, sizeof(field)) < sizeof(field);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const size_t len = size - 1;
  uint8_t *body = static_cast<uint8_t *>(malloc(len == 0 ? 1 : len));
  if (len != 0) memcpy(body, data + 1, len);
  norvane_agent_req_hdr req{0xF19, static_cast<uint32_t>(len), data[0], len == 0 ? nullptr : body};
  dynamic_mod_para_req *p = analyze_dynamic_modify_parameter(&req);
  if (p != nullptr) {
    check(ended(p->type) && ended(p->seg) && ended(p->manager_ip) && p->parameter_len >= PARAMETER_HEAD_LEN);
    uint32_t off = 0, records = 0;
    const auto *base = reinterpret_cast<const uint8_t *>(p->parameter);
    while (off + PARAMETER_HEAD_LEN <= p->parameter_len) {
      const auto *rec = reinterpret_cast<const parameter *>(base + off);
      check(rec->value_len > 0 && ended(rec->key));
      off += PARAMETER_HEAD_LEN + rec->value_len;
      ++records;
    }
    check(off <= p->parameter_len && p->parameter_len - off < PARAMETER_HEAD_LEN && records > 0);
    const std::string text = dynamic_change_text(p->parameter, p->parameter_len);
    check(text.size() < DYN_CHANGE_TEXT_LEN && text.find('\0') == std::string::npos);
    free_dynamic_modify_parameter(p);
  }
  check(len == 0 || memcmp(body, data + 1, len) == 0);
  free(body);
  return 0;
}
