// The readers of the agent script's OSD answers (the MDC's OSD entry, an SSD region, a re-add item) on
// arbitrary text. A decoded entry holds terminated texts within their fields.
#include <stdint.h>
#include <string.h>

#include <string>

#include "supervision/osd_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  osd_info_v52 e{};
  if (parse_mdc_osd_answer(text.c_str(), &e) == 0) {
    if (strnlen(e.osd_sn, sizeof(e.osd_sn)) == sizeof(e.osd_sn)) __builtin_trap();
    if (strnlen(e.osd_storage_be_ips[0], sizeof(e.osd_storage_be_ips[0])) == sizeof(e.osd_storage_be_ips[0])) {
      __builtin_trap();
    }
  }
  int phy = 0;
  unsigned long slot = 0;
  unsigned long long start = 0;
  unsigned long long len = 0;
  (void)parse_ssd_disk_info(text.c_str(), &phy, &slot, &start, &len);
  char para[128];
  int pool = 0;
  int vnode = 0;
  int flag = 0;
  if (parse_readd_item(text.c_str(), para, sizeof(para), &pool, &vnode, &flag) == 0 &&
      strnlen(para, sizeof(para)) == sizeof(para)) {
    __builtin_trap();
  }
  return 0;
}
