// Process name, number text, module names and the reboot request.
#include "tvax_sys.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/reboot.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include "nrv_root.h"

namespace {

// len must be at least 1: with 0 the unsigned len - 1 would wrap and nothing would be cut, so both
// callers refuse 0 first. A name "abcdef" with len 4 is stored as "abc".
void copy_cut(const std::string &s, char *buf, uint32_t len) {
  size_t n = s.size() < len - 1 ? s.size() : len - 1;
  memcpy(buf, s.data(), n);
  buf[n] = '\0';
}

// Both tvax_pid_set_name and tvax_pid_get_name hold mu for as long as they touch names.
struct ModuleNames {
  std::mutex mu;
  std::map<uint32_t, std::string> names;
};

ModuleNames &module_names() {
  static ModuleNames *m = new ModuleNames;  // never destroyed: used until the process ends
  return *m;
}

}  // namespace

// On one machine the abstraction needs no set-up of its own: its services work from their first call.
int32_t osax_init(void) { return 0; }

int32_t tvax_get_process_exe_name(char *buf, uint32_t len) {
  if (buf == nullptr || len == 0) return -1;
  // Emptied before anything can fail, so a -1 from here on leaves a terminated string.
  buf[0] = '\0';
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string first;
  // The kernel separates the arguments with NUL bytes, so reading up to the first one yields the
  // first argument alone.
  if (!std::getline(in, first, '\0') || first.empty()) return -1;
  size_t slash = first.rfind('/');
  if (slash != std::string::npos) first.erase(0, slash + 1);
  if (first.empty()) return -1;
  copy_cut(first, buf, len);
  return 0;
}

uint64_t tvax_str_tou64(const char *text) {
  const uint64_t bad = ~0ull;
  if (text == nullptr) return bad;
  while (isspace(static_cast<unsigned char>(*text))) ++text;
  if (!isdigit(static_cast<unsigned char>(*text))) return bad;
  uint64_t v = 0;
  for (; isdigit(static_cast<unsigned char>(*text)); ++text) {
    uint64_t d = static_cast<uint64_t>(*text - '0');
    // Tests v * 10 + d against the largest value without computing it, since the product itself
    // could wrap. After 1844674407370955161 a digit 5 still passes and a 6 is refused.
    if (v > (bad - d) / 10) return bad;
    v = v * 10 + d;
  }
  while (isspace(static_cast<unsigned char>(*text))) ++text;
  return *text == '\0' ? v : bad;
}

// The largest 64-bit value has the same bits as the refusal, so "18446744073709551615" is answered
// with -1 too.
int32_t tvax_str_isuint(const char *text) { return tvax_str_tou64(text) == ~0ull ? -1 : 0; }

int64_t tvax_str_tos64(const char *text) {
  if (text == nullptr) return -1;
  while (isspace(static_cast<unsigned char>(*text))) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  // A digit must follow the sign directly, so "- 5" and "+-5" are refused.
  if (!isdigit(static_cast<unsigned char>(*text))) return -1;
  // The magnitude may reach 2^63 for the most negative value.
  const uint64_t limit = negative ? (1ull << 63) : (1ull << 63) - 1;
  uint64_t v = 0;
  for (; isdigit(static_cast<unsigned char>(*text)); ++text) {
    const uint64_t d = static_cast<uint64_t>(*text - '0');
    if (v > (limit - d) / 10) return -1;
    v = v * 10 + d;
  }
  while (isspace(static_cast<unsigned char>(*text))) ++text;
  if (*text != '\0') return -1;
  // Negated while unsigned: a magnitude of 2^63 has no positive int64_t, so negating it after the
  // cast would overflow.
  return negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

int32_t tvax_pid_set_name(uint32_t mid, const char *name) {
  if (name == nullptr || name[0] == '\0') return -1;
  ModuleNames &m = module_names();
  std::lock_guard<std::mutex> g(m.mu);
  m.names[mid] = name;
  return 0;
}

int32_t tvax_pid_get_name(uint32_t mid, char *buf, uint32_t len) {
  if (buf == nullptr || len == 0) return -1;
  ModuleNames &m = module_names();
  std::lock_guard<std::mutex> g(m.mu);
  // A lookup with find adds no empty entry for an unnamed module, as operator[] would.
  auto it = m.names.find(mid);
  if (it == m.names.end()) {
    buf[0] = '\0';
    return -1;
  }
  copy_cut(it->second, buf, len);
  return 0;
}

int32_t tvax_Reboot(uint32_t type, uint32_t code, const char *text) {
  if (nrv_root()[0] != '\0') {
    FILE *fp = fopen(nrv_rooted("/calls").c_str(), "ae");
    // A failed open ends here and must not fall through to the real reboot below.
    if (fp == nullptr) return -1;
    fprintf(fp, "reboot [%u] [%u] [%s]\n", type, code, text == nullptr ? "" : text);
    fclose(fp);
    return 0;
  }
  // RB_AUTOBOOT does not write back cached data itself, so this has to come first.
  sync();
  return reboot(RB_AUTOBOOT) == 0 ? 0 : -1;
}
