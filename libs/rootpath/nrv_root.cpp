#include "nrv_root.h"

#include <cstdlib>
#include <cstring>

const char *nrv_root(void) {
  const char *r = std::getenv("NORVANE_ROOT");
  return r != nullptr ? r : "";
}

int nrv_root_path(const char *abs_path, char *buf, size_t len) {
  if (buf == nullptr || len == 0) return -1;
  buf[0] = '\0';
  if (abs_path == nullptr) return -1;
  std::string p = nrv_rooted(abs_path);
  if (p.size() >= len) return -1;
  std::memcpy(buf, p.c_str(), p.size() + 1);
  return 0;
}

std::string nrv_rooted(std::string_view abs_path) {
  std::string root = nrv_root();
  while (!root.empty() && root.back() == '/') root.pop_back();
  if (root.empty()) return std::string(abs_path);
  std::string out = root;
  if (abs_path.empty() || abs_path.front() != '/') out += '/';
  out += abs_path;
  return out;
}
