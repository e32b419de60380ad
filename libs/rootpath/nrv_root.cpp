#include "nrv_root.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Who holds the root until its settle (null: nobody). Constant-initialized, so that it is set before the
// first initializer runs.
std::atomic<const char *> g_held_by{nullptr};

[[noreturn]] void ReadWhileHeld(const char *who) {
  // Any time, any thread, before the standard streams exist: write(2) of one line, then the abort.
  static constexpr char kWhat[] =
      ": NORVANE_ROOT read before it was settled (a path made from it before main's settle, or after a refused "
      "one): the program's own fault\n";
  char line[512];
  size_t n = std::min(std::strlen(who), sizeof line - sizeof kWhat);
  std::memcpy(line, who, n);
  std::memcpy(line + n, kWhat, sizeof kWhat - 1);
  n += sizeof kWhat - 1;
  for (size_t at = 0; at < n;) {
    ssize_t w = write(2, line + at, n - at);
    if (w <= 0) break;
    at += static_cast<size_t>(w);
  }
  std::abort();
}

}  // namespace

void nrv_root_hold(const char *who) { g_held_by.store(who != nullptr ? who : "program", std::memory_order_release); }

void nrv_root_release(void) { g_held_by.store(nullptr, std::memory_order_release); }

const char *nrv_root(void) {
  if (const char *who = g_held_by.load(std::memory_order_acquire); who != nullptr) ReadWhileHeld(who);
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
