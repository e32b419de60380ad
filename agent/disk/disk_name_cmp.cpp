// Partition-insensitive comparison of device names.
#include <ctype.h>
#include <string.h>

#include "disk/disk_lists.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

bool digit(char c) { return isdigit(static_cast<unsigned char>(c)) != 0; }

// Index of the last 'p' within len, or len: where an NVMe name's partition suffix begins.
size_t find_ch_reverse(const char *s, size_t len) {
  for (size_t i = len; i > 0; --i) {
    if (s[i - 1] == 'p') return i - 1;
  }
  return len;
}

}  // namespace

int strncmp_disk_name(const char *dev_a, const char *dev_b, int num) {
  if (dev_a == nullptr || dev_b == nullptr || num <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "param error");
    return DA_ERR_PARA;
  }
  const size_t n = static_cast<size_t>(num);
  const size_t la = strnlen(dev_a, n);
  const size_t lb = strnlen(dev_b, n);
  if (la == 0 || lb == 0) {
    ORU_LOG(ORU_LOG_DEBUG, "name error");
    return DA_ERR_PARA;
  }
  if (strstr(dev_a, "nvme") != nullptr && strstr(dev_b, "nvme") != nullptr) {
    // nvme0n1 and its partitions nvme0n1p1, nvme0n1p2...: equal up to the partition suffix, and two
    // partitions only when their suffixes match too.
    const size_t ia = find_ch_reverse(dev_a, la);
    const size_t ib = find_ch_reverse(dev_b, lb);
    if (ia != ib) return 1;
    if (strncmp(dev_a, dev_b, ia) != 0) return 1;
    if (ia < n && ia < la && ib < lb) return strncmp(dev_a + ia, dev_b + ia, n - ia) == 0 ? 0 : 1;
    return 0;
  }
  // sda and its partitions sda1, sda2...: the letters must match; where both go on, the rest too.
  size_t i = 0;
  while (i < n && i < la && i < lb && !digit(dev_a[i]) && !digit(dev_b[i])) {
    if (dev_a[i] != dev_b[i]) return 1;
    ++i;
  }
  if (i >= n) return 0;
  const bool a_end = i >= la;
  const bool b_end = i >= lb;
  if (a_end && b_end) return 0;
  if (a_end) return digit(dev_b[i]) ? 0 : 1;
  if (b_end) return digit(dev_a[i]) ? 0 : 1;
  return strncmp(dev_a + i, dev_b + i, n - i) == 0 ? 0 : 1;
}
