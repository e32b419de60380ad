#include "osd_answers.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

constexpr int kMdcFields = 8;

bool read_u16(const std::string &text, nrv_u16 *out) {
  if (text.empty() || text.size() > 5) return false;
  char *end = nullptr;
  unsigned long v = strtoul(text.c_str(), &end, 10);
  if (*end != '\0' || v > 0xFFFF || text[0] == '-' || text[0] == '+') return false;
  *out = static_cast<nrv_u16>(v);
  return true;
}

void copy_field(char *dst, size_t size, const std::string &text) { snprintf(dst, size, "%.*s", static_cast<int>(size - 1), text.c_str()); }

}  // namespace

int parse_mdc_osd_answer(const char *value, osd_info_v52 *p) {
  if (value == nullptr || p == nullptr) return 1;
  std::string fields[kMdcFields];
  const char *at = value;
  for (std::string &f : fields) {
    const char *end = strchr(at, '@');
    if (end == nullptr) return 1;
    f.assign(at, end);
    at = end + 1;
  }
  if (fields[0].empty() || fields[5].empty() || fields[6].empty()) return 1;
  // The entry is packed: numbers are read into aligned places first.
  nrv_u16 num[5] = {0};
  const int at_field[5] = {1, 2, 3, 4, 7};
  for (int i = 0; i < 5; ++i) {
    if (!read_u16(fields[at_field[i]], &num[i])) return 1;
  }
  osd_info_v52 out = *p;
  out.osd_rack = num[0];
  out.osd_chassis = num[1];
  out.osd_server = num[2];
  out.slot_no = num[3];
  out.osd_port = num[4];
  copy_field(out.osd_sn, sizeof(out.osd_sn), fields[0]);
  copy_field(out.osd_storage_be_ips[0], sizeof(out.osd_storage_be_ips[0]), fields[5]);
  copy_field(out.osd_storage_be_ips[1], sizeof(out.osd_storage_be_ips[1]), fields[6]);
  *p = out;
  return 0;
}

int parse_ssd_disk_info(const char *value, int *phy_no, unsigned long *slot, unsigned long long *start_location,
                        unsigned long long *disk_len) {
  char sn[128] = {0};
  if (value == nullptr ||
      sscanf(value, "disk_sn=%127[^@]@phy_no=%10d@slot_no=%10lu@start_location=%19llu@len=%19llu", sn, phy_no, slot,
             start_location, disk_len) != 5) {
    return 1;
  }
  return 0;
}

int parse_readd_item(const char *item, char *para, size_t para_size, int *pool, int *vnode, int *add_flag) {
  if (item == nullptr || para == nullptr || para_size < 128) return 1;
  return sscanf(item, "%127[^,],%d,%d,%d", para, pool, vnode, add_flag) == 4 ? 0 : 1;
}
