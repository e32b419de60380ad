// The machine type from the processor flags the kernel reports.
#include "tvax.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include "nrv_root.h"

namespace {

// The key and the value of each "key : value" line of /proc/cpuinfo; false when the file cannot be read.
template <typename F>
bool each_cpuinfo_line(F &&on_line) {
  std::ifstream in(nrv_rooted("/proc/cpuinfo"));
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    on_line(key, line.substr(colon + 1));
  }
  return true;
}

bool has_word(const std::string &text, const std::string &word) {
  std::istringstream words(text);
  for (std::string w; words >> w;) {
    if (w == word) return true;
  }
  return false;
}

}  // namespace

int tvax_get_machine_type(void) {
  bool virt = false;
  (void)each_cpuinfo_line([&](const std::string &key, const std::string &value) {
    if (key == "flags" && has_word(value, "hypervisor")) virt = true;
  });
  return virt ? TVAX_MACHINE_VIRTUAL : TVAX_MACHINE_PHYSICAL;
}

int tvax_get_virtual_machine_type(char *type, unsigned int len) {
  if (type == nullptr || len == 0) return -1;
  bool virt = false;
  std::string vendor;
  const bool read = each_cpuinfo_line([&](const std::string &key, const std::string &value) {
    if (key == "flags" && has_word(value, "hypervisor")) virt = true;
    if (key == "hypervisor vendor" && vendor.empty()) {
      std::istringstream words(value);
      std::string w;
      for (std::string part; words >> part;) w += w.empty() ? part : " " + part;
      for (char &c : w) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      vendor = w;
    }
  });
  if (!read) return -1;
  const std::string text = !virt ? "none" : (vendor.empty() ? "Unknow machine" : vendor);
  if (text.size() >= len) return -1;
  memcpy(type, text.c_str(), text.size() + 1);
  return 0;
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
