// The machine type from the processor flags the kernel reports.
#include "tvax.h"

#include <fstream>
#include <sstream>
#include <string>

#include "nrv_root.h"

int tvax_get_machine_type(void) {
  std::ifstream in(nrv_rooted("/proc/cpuinfo"));
  for (std::string line; std::getline(in, line);) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    if (key != "flags") continue;
    std::istringstream words(line.substr(colon + 1));
    for (std::string w; words >> w;) {
      if (w == "hypervisor") return TVAX_MACHINE_VIRTUAL;
    }
  }
  return TVAX_MACHINE_PHYSICAL;
}
