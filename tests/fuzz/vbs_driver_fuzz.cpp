// The driver commands' bodies: the update-driver request, the tool's notice and the splitter change
// with its parameter records. Input: a selector byte (low two bits the reader, the rest the message
// version), then the body in a heap block of exactly its length. A body taken has its texts ended
// inside their fields; a splitter change is taken only at its exact length and its record walk stays
// within the list; the body is left unchanged.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "vbs_driver/vbs_driver.h"

// The component name rule of the deployment layer: letters, digits and '_', ended within n bytes.
int check_service_name_legal(const char *name, int n) {
  for (int i = 0; i < n; ++i) {
    const char c = name[i];
    if (c == '\0') return 0;
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return 1;
  }
  return 1;
}

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

template <typename T>
bool ended(const T &field) {
  return strnlen(field, sizeof(field)) < sizeof(field);
}

bool ended(const update_driver_info &d) {
  return ended(d.driver_key) && ended(d.drivers_path) && ended(d.driver_cfg_key) && ended(d.drivers_cfg_path);
}

void Splitter(const norvane_agent_req_hdr *req) {
  splitter_cfg_change c;
  if (analyze_splitter_cfg_change(req, &c) != 0) return;
  check(ended(c.manager_ip) && ended(c.head.component_name));
  const uint8_t *end = req->value + req->length;
  check(c.key_heads + static_cast<size_t>(c.head.key_head_num) * SPLITTER_KEY_HEAD_LEN ==
        reinterpret_cast<const char *>(end));
  uint32_t off = 0;
  while (off < c.head.parameter_len) {
    char key[PARAMETER_KEY_LEN];
    std::string value;
    const uint32_t before = off;
    if (next_splitter_record(c.parameter, c.head.parameter_len, &off, key, &value) != 0) {
      check(off == before);
      break;
    }
    check(off > before && off <= c.head.parameter_len && ended(key));
    check(value.size() < off - before - PARAMETER_HEAD_LEN + 1 && value.find('\0') == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t sel = data[0];
  const size_t len = size - 1;
  uint8_t *body = static_cast<uint8_t *>(malloc(len == 0 ? 1 : len));
  if (len != 0) memcpy(body, data + 1, len);
  norvane_agent_req_hdr req{0xF44, static_cast<uint32_t>(len), static_cast<uint8_t>(sel >> 2),
                            len == 0 ? nullptr : body};
  switch (sel & 3) {
    case 0: {
      notify_vbs_update_driver_req_v51 *p = analyze_vbs_update_driver(&req);
      if (p != nullptr) {
        check(ended(p->notify_header.manager_ip) && ended(p->notify_header.component_name));
        check(ended(p->notify_header.driver_infos) && p->splitter_parameter_len >= PARAMETER_HEAD_LEN);
        free_update_driver_parameter(p);
      }
      break;
    }
    case 1: {
      char ip[64];
      update_driver_info info;
      if (analyze_vbs_driver_notice(&req, ip, &info) == 0) check(ended(ip) && ended(info));
      break;
    }
    default:
      Splitter(&req);
      break;
  }
  check(len == 0 || memcmp(body, data + 1, len) == 0);
  free(body);
  return 0;
}
