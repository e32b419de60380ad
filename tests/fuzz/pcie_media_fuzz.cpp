// The media list pcie_op.sh answers for a PCIe device ("num=<n>@details=<type>|<serial>,...@"): at most
// 128 media, each serial terminated within its 64 bytes; a refused answer keeps none.
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "network_subhealth/pcie_event.h"
#include "utility/oru_sub_health_log.h"

void oru_sub_health_log(int, const char *format, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof(line), format, ap);
  va_end(ap);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  device_info info;
  int rc = parse_device_info(text.c_str(), &info);
  if (info.esns.size() > static_cast<size_t>(PCIE_MEDIA_MAX)) abort();
  if (rc != 0 && !info.esns.empty()) abort();
  for (const auto &e : info.esns) {
    if (memchr(e.esn, '\0', sizeof(e.esn)) == nullptr) abort();
  }
  return 0;
}
