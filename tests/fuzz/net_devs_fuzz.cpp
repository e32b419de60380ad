// The data network's device list on arbitrary text: a list is adopted whole (every name 1 to 15
// characters, none with a comma, space or '/') or refused with the earlier list kept.
#include <stdint.h>
#include <string.h>

#include <string>

#include "rivnet/nrv_net_settings.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  nrv_net_settings_reset();
  check(nrv_net_parse_config_devs_name("keep") == 0);
  const int rc = nrv_net_parse_config_devs_name(text.c_str());
  const std::vector<std::string> devs = nrv_net_get_config_devs();
  if (rc != 0) {
    check(devs.size() == 1 && devs[0] == "keep");
    return 0;
  }
  std::string joined;
  for (const std::string &d : devs) {
    check(!d.empty() && d.size() <= NRV_NET_DEV_NAME_MAX);
    for (char c : d) check(c > ' ' && c != ',' && c != '/' && c != 0x7f);
    joined += (joined.empty() ? "" : ",") + d;
  }
  check(joined == text.c_str());
  return 0;
}
