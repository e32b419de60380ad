// The machine type from the processor flags the kernel reports.
#include "tvax.h"

#include <errno.h>
#include <stdlib.h>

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

int tvax_sem_init(tvax_sem_t *sem, unsigned int value) {
  if (sem == nullptr) return -1;
  return sem_init(sem, 0, value) == 0 ? 0 : -1;
}

int tvax_sem_down(tvax_sem_t *sem) {
  if (sem == nullptr) return -1;
  for (;;) {
    if (sem_wait(sem) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

int tvax_sem_up(tvax_sem_t *sem) {
  if (sem == nullptr) return -1;
  return sem_post(sem) == 0 ? 0 : -1;
}

void tvax_sem_destroy(tvax_sem_t *sem) {
  if (sem != nullptr) sem_destroy(sem);
}

void *tvax_mallocsubstandard(size_t size) { return size == 0 ? nullptr : calloc(1, size); }

void tvax_free(void *p) { free(p); }
