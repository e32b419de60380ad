// NUMA state from the kernel's lists.
#include "tvax_numa.h"

#include <ctype.h>

#include <fstream>
#include <string>

#include "nrv_root.h"

namespace {

// Answers the NUMA queries by reading a line of kernel text and handing it to
// tvax_numam_list_parse, which turns it into a bit mask and a highest node. Nothing is cached, so
// each query opens its file again. When reading or parsing fails, the status is 0, the node count
// 1 and the process mask 0.
constexpr uint32_t kMaxNode = 1u << 16;  // far above any machine; bounds a hostile list

bool read_first_line(const char *path, std::string *line) {
  std::ifstream in(nrv_rooted(path));
  return in && std::getline(in, *line);
}

bool read_status_value(const char *key, std::string *value) {
  std::ifstream in(nrv_rooted("/proc/self/status"));
  std::string line;
  // The colon is part of the match, so a key that is only the beginning of a longer key does not
  // match that line.
  const std::string want = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.compare(0, want.size(), want) == 0) {
      *value = line.substr(want.size());
      return true;
    }
  }
  return false;
}

// Moves p past the digits it accepts. The limit is tested after each digit, so v never exceeds
// 655369 and cannot overflow.
bool number(const char *&p, uint32_t *out) {
  if (!isdigit(static_cast<unsigned char>(*p))) return false;
  uint64_t v = 0;
  while (isdigit(static_cast<unsigned char>(*p))) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > kMaxNode) return false;
    ++p;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

int32_t tvax_numam_list_parse(const char *text, uint64_t *mask, uint32_t *highest) {
  if (text == nullptr || mask == nullptr || highest == nullptr) return -1;
  *mask = 0;
  *highest = 0;
  const char *p = text;
  while (*p == ' ' || *p == '\t') ++p;
  // Collected in locals, so a text that fails late, such as "0,", still leaves the caller's mask
  // at 0.
  uint64_t m = 0;
  uint32_t top = 0;
  bool any = false;
  for (;;) {
    uint32_t lo = 0, hi = 0;
    if (!number(p, &lo)) return -1;
    hi = lo;
    if (*p == '-') {
      ++p;
      if (!number(p, &hi) || hi < lo) return -1;
    }
    // The bound of 64 keeps the shift defined: "62-65" sets bits 62 and 63, while top still
    // becomes 65.
    for (uint32_t n = lo; n <= hi && n < 64; ++n) m |= 1ull << n;
    if (!any || hi > top) top = hi;
    any = true;
    if (*p != ',') break;
    ++p;
  }
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  if (*p != '\0') return -1;
  *mask = m;
  *highest = top;
  return 0;
}

int32_t tvax_numam_status_get(void) {
  std::string line;
  uint64_t mask = 0;
  uint32_t top = 0;
  return read_first_line("/sys/devices/system/node/online", &line) &&
                 tvax_numam_list_parse(line.c_str(), &mask, &top) == 0
             ? 1
             : 0;
}

uint32_t tvax_numam_num_get(void) {
  std::string line;
  uint64_t mask = 0;
  uint32_t top = 0;
  if (!read_first_line("/sys/devices/system/node/online", &line) || tvax_numam_list_parse(line.c_str(), &mask, &top) != 0)
    return 1;
  // Gaps count too: "0,2" gives 3.
  return top + 1;
}

uint64_t tvax_numam_proc_numamask_get(void) {
  std::string value;
  uint64_t mask = 0;
  uint32_t top = 0;
  if (!read_status_value("Mems_allowed_list", &value) || tvax_numam_list_parse(value.c_str(), &mask, &top) != 0) return 0;
  return mask;
}
