// The hardware JSON file's device list as the OSD configuration writer reads it. The input's first
// byte gives the length (mod 16) of the node's driver name that follows; the rest is the file's text.
// A refused device ends the steps; every key found is a text without the terminator inside.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "handlers/rss_keys.h"
#include "utility/norvane_agent_err.h"

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  size_t n = data[0] % 16;
  if (size < 1 + n) return 0;
  std::string driver(reinterpret_cast<const char *>(data + 1), n);
  driver.resize(strnlen(driver.c_str(), n));
  std::string text(reinterpret_cast<const char *>(data + 1 + n), size - 1 - n);
  std::vector<rss_device_step> steps;
  int ret = parse_rss_devices(text.c_str(), driver.c_str(), &steps);
  check(ret == 0 || ret == 1);
  check(ret == 0 || steps.empty());
  for (size_t i = 0; i < steps.size(); ++i) {
    const rss_device_step &s = steps[i];
    check(s.code == 0 || s.code == DA_ERR_PARA || s.code == DA_ERR_WRITE_NORVANE_FILE);
    check(s.code == 0 || i + 1 == steps.size());
    for (const std::string *k : {&s.keys.rss_hash_key, &s.keys.hash_key_type, &s.keys.indir_table, &s.keys.que_num}) {
      check(k->find('\0') == std::string::npos);
    }
    check(s.code != 0 || !s.keys.que_num.empty());
  }
  return 0;
}
