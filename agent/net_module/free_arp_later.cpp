// The seam to the gratuitous-ARP sender (built above the device monitor, whose timer it uses): until
// the sender registers, a registration is logged and refused, never reported as done.
#include <atomic>
#include <mutex>
#include <string>

#include "net_module/free_arp.h"
#include "utility/oru_sub_health_log.h"

namespace {
std::atomic<int> g_calls{0};
std::mutex g_last_lock;
std::string g_last_add;
std::atomic<int (*)(int, const char *, const char *, int)> g_add{nullptr};
std::atomic<int (*)(int)> g_clear{nullptr};
}  // namespace

void NrvSetFreeArpSender(int (*add)(int, const char *, const char *, int), int (*clear)(int)) {
  g_add = add;
  g_clear = clear;
}

int AddOneFreeArpInfo(int family, const char *ip, const char *ifname, int plane) {
  {
    std::lock_guard<std::mutex> lk(g_last_lock);
    g_last_add = std::to_string(family) + " " + (ip == nullptr ? "" : ip) + " " + (ifname == nullptr ? "" : ifname) +
                 " " + std::to_string(plane);
  }
  ++g_calls;
  if (auto add = g_add.load()) return add(family, ip, ifname, plane);
  ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "free arp of %s on %s (family %d, plane %d): no sender registered",
                     ip == nullptr ? "" : ip, ifname == nullptr ? "" : ifname, family, plane);
  return -1;
}

int ClearOneFreeArpInfo(int plane) {
  ++g_calls;
  if (auto clear = g_clear.load()) return clear(plane);
  ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "free arp clear of plane %d: no sender registered", plane);
  return -1;
}

int free_arp_calls() { return g_calls.load(); }

std::string free_arp_last_add() {
  std::lock_guard<std::mutex> lk(g_last_lock);
  return g_last_add;
}
