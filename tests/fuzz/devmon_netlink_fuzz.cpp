// The device monitor's netlink walk (link and address messages of the kernel) and the bond manager's
// reading of the sub-health script's bond answer, on any bytes. The first byte picks the decoder.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "devmon/devmon_bond.h"
#include "devmon/devmon_down.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    std::string buf(reinterpret_cast<const char *>(data) + 1, size - 1);
    (void)nrv_netlink_walk(buf.data(), buf.size());
  } else {
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    devmon_bond_param b{};
    (void)nrv_parse_bond_dev(text.c_str(), &b);
  }
  return 0;
}
