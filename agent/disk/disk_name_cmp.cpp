// Partition-insensitive comparison of device names.
#include <ctype.h>
#include <string.h>

#include <string>

#include "disk/disk_lists.h"
#include "utility/norvane_agent_err.h"

namespace {

bool AllDigits(const std::string &s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (isdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

// An NVMe name without its "p<number>" partition suffix.
std::string NvmeDisk(const std::string &name) {
  size_t p = name.rfind('p');
  if (p != std::string::npos && p > 0 && AllDigits(name.substr(p + 1))) return name.substr(0, p);
  return name;
}

}  // namespace

int strncmp_disk_name(const char *dev_a, const char *dev_b, int num) {
  if (dev_a == nullptr || dev_b == nullptr || dev_a[0] == '\0' || dev_b[0] == '\0' || num <= 0) return DA_ERR_PARA;
  std::string a(dev_a, strnlen(dev_a, static_cast<size_t>(num)));
  std::string b(dev_b, strnlen(dev_b, static_cast<size_t>(num)));
  if (a == b) return 0;
  if (a.find("nvme") != std::string::npos && b.find("nvme") != std::string::npos) {
    return NvmeDisk(a) == NvmeDisk(b) ? 0 : 1;
  }
  size_t da = a.find_first_of("0123456789");
  size_t db = b.find_first_of("0123456789");
  std::string la = a.substr(0, da);
  std::string lb = b.substr(0, db);
  if (la != lb) return 1;
  std::string ra = da == std::string::npos ? std::string() : a.substr(da);
  std::string rb = db == std::string::npos ? std::string() : b.substr(db);
  // A disk ("sda") and its partition ("sda2") share the letters; two partitions must match whole.
  if (!ra.empty() && !rb.empty()) return ra == rb ? 0 : 1;
  return AllDigits(ra.empty() ? rb : ra) ? 0 : 1;
}
