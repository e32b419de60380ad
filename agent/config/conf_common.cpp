#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "conf_internal.h"
#include "config/oru_conf_var.h"
#include "nrv_root.h"
#include "utility/oru_cmd_check.h"

namespace oru_conf {

std::string rooted(const char *abs_path) { return nrv_rooted(abs_path); }

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string masked_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      size_t ks = 0;
      while (ks < eq && is_blank(line[ks])) ++ks;
      size_t ke = eq;
      while (ke > ks && is_blank(line[ke - 1])) --ke;
      if (oru_conf_key_is_secret(line.data() + ks, static_cast<int>(ke - ks))) {
        out.append(line.substr(0, eq + 1));
        out.append("*****");
        line = {};
      }
    }
    out.append(line);
    if (end < text.size()) out.push_back(text[end]);
    pos = end + 1;
  }
  return out;
}

const char *masked_value(const char *key, const char *value) {
  if (key != nullptr && oru_conf_key_is_secret(key, static_cast<int>(strlen(key)))) return "*****";
  return value;
}

char forbidden_char(const char *s) {
  if (s == nullptr) return 0;
  for (const char *p = s; *p != '\0'; ++p) {
    if (OruIsShellMetachar(*p) || *p == '\n' || *p == '\r') return *p;
  }
  return 0;
}

bool has_line_end(const char *s) { return s != nullptr && strpbrk(s, "\r\n") != nullptr; }

int decimal(const char *s) {
  if (s == nullptr) return 0;
  const char *p = s;
  bool neg = false;
  if (*p == '+' || *p == '-') {
    neg = (*p == '-');
    ++p;
  }
  long long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
    ++p;
  }
  if (neg) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  return static_cast<int>(v);
}

mode_t current_umask() {
  FILE *f = fopen("/proc/self/status", "re");
  mode_t mask = 022;
  if (f == nullptr) return mask;
  char line[256];
  while (fgets(line, sizeof(line), f) != nullptr) {
    unsigned int m = 0;
    if (sscanf(line, "Umask: %o", &m) == 1) {
      mask = static_cast<mode_t>(m);
      break;
    }
  }
  fclose(f);
  return mask;
}

}  // namespace oru_conf
