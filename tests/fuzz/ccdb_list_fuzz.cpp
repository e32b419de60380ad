// The CCDB disk lists of a component add ("ccdb_disk_info", "ccdb_volume_esn"), read entry by entry
// in both address modes. The input's first byte chooses the mode; the rest is the list text. Every
// entry read must give fields within their limits: address 1..63 (1..15 in IPv4 mode), type 1..15,
// info and ESN 1..255 characters, none holding the separator it was cut at.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "rep/ccdb_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const bool v6 = (data[0] & 1) != 0;
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  text = text.substr(0, text.find('\0'));
  const size_t ip_max = v6 ? 63 : 15;
  for (const std::string &entry : split_ccdb_list(text.c_str(), ',')) {
    if (entry.find(',') != std::string::npos) abort();
    std::string ip, type, info, esn;
    if (parse_ccdb_entry(entry.c_str(), v6, &ip, &type, &info) == 0) {
      if (ip.empty() || ip.size() > ip_max || type.empty() || type.size() > 15 || info.empty() || info.size() > 255) {
        abort();
      }
      if (type.find(':') != std::string::npos || (!v6 && ip.find(':') != std::string::npos)) abort();
    }
    if (parse_ccdb_esn_entry(entry.c_str(), v6, &ip, &esn) == 0) {
      if (ip.empty() || ip.size() > ip_max || esn.empty() || esn.size() > 255) abort();
    }
  }
  return 0;
}
