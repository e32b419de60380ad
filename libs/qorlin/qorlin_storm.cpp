// Storm monitors: one set per kind of the ports set up; a port's state comes from its state file.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <mutex>
#include <set>
#include <string>

#include "qorlin.h"
#include "nrv_root.h"

namespace {

std::mutex g_storm_lock;
std::set<std::string> g_ports[2];  // 0 PFC, 1 pause; under g_storm_lock

// The name becomes the last part of a path, so a slash, "." or ".." would lead elsewhere. It may
// have 1 to 15 characters; null and empty are refused.
bool PlainName(const char *port) {
  size_t n = port == nullptr ? 0 : strnlen(port, 16);
  if (n == 0 || n >= 16) return false;
  return strchr(port, '/') == nullptr && strcmp(port, ".") != 0 && strcmp(port, "..") != 0;
}

// The port's presence is checked only here, not on later queries. Setting a port up again changes
// nothing.
int Init(int kind, const char *port) {
  if (!PlainName(port)) return -1;
  struct stat st{};
  if (stat(nrv_rooted(std::string("/sys/class/net/") + port).c_str(), &st) != 0) return -1;
  std::lock_guard<std::mutex> lk(g_storm_lock);
  g_ports[kind].insert(port);
  return 0;
}

int Monitor(int kind, const char *port, int *state) {
  if (!PlainName(port) || state == nullptr) return -1;
  {
    // The lock covers only the lookup, so file access does not hold up other calls.
    std::lock_guard<std::mutex> lk(g_storm_lock);
    if (g_ports[kind].count(port) == 0) return -1;
  }
  std::string path = nrv_rooted(std::string(QORLIN_STORM_DIR) + (kind == 0 ? "/pfc_storm/" : "/pause_storm/") + port);
  *state = 0;
  // Opened anew for each query, so a changed file shows at the next call.
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) return 0;
  int v = 0;
  // Text that is no number, or a value such as 7, leaves the state at 0 and the call still
  // succeeds.
  if (fscanf(f, "%d", &v) == 1 && v >= 0 && v <= 2) *state = v;
  fclose(f);
  return 0;
}

}  // namespace

extern "C" {
int qorlin_pfc_storm_monitor_init(const char *port, uint8_t) { return Init(0, port); }
int qorlin_pause_storm_monitor_init(const char *port) { return Init(1, port); }
int qorlin_pfc_storm_monitor(const char *port, int *state) { return Monitor(0, port, state); }
int qorlin_pause_storm_monitor(const char *port, int *state) { return Monitor(1, port, state); }
void qorlin_test_storm_reset(void) {
  std::lock_guard<std::mutex> lk(g_storm_lock);
  g_ports[0].clear();
  g_ports[1].clear();
}
}
