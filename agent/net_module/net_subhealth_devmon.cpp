#include "net_module/net_subhealth_devmon.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <mutex>

#include "net_module/agent_bond.h"
#include "utility/oru_sub_health_log.h"

namespace {
std::mutex g_refused_lock;
std::map<int, int> g_refused;
}  // namespace

int handle_save_msg(int tag, const void *, size_t len, sub_health_msg_handler_t) {
  {
    std::lock_guard<std::mutex> lk(g_refused_lock);
    ++g_refused[tag];
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "sub-health event queue is not in this build: tag %d, %zu bytes dropped", tag, len);
  return -1;
}

int nic_is_bond(const char *name) {
  if (name == nullptr || name[0] == '\0' || strchr(name, '/') != nullptr) return 0;
  // The bonding driver gives every bond a status file of its name; other interfaces have none.
  FILE *f = fopen(agent_sys_path(std::string("/proc/net/bonding/") + name).c_str(), "r");
  if (f == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "%s is nic", name);
    return 0;
  }
  fclose(f);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "%s is bond", name);
  return 1;
}

void storage_ip_ondev_info_init() {
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "sub-health storage plane table is not in this build");
}

int sub_health_refused_events(int tag) {
  std::lock_guard<std::mutex> lk(g_refused_lock);
  auto it = g_refused.find(tag);
  return it == g_refused.end() ? 0 : it->second;
}
