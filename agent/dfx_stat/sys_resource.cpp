#include "dfx_stat/sys_resource.h"

#include <string.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

constexpr size_t kKeyLen = 20;  // the port name's key with its NUL

std::atomic<int> g_cpu_exceed{0};
std::mutex g_lock;
std::optional<std::map<std::string, int>> g_net_stat_map;

}  // namespace

int agent_sys_resource_cpu_is_exceed() { return g_cpu_exceed.load() == 1 ? 1 : 0; }

int agent_sys_resource_device_flow_exceed(const char *dev_name) {
  if (dev_name == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "dev is null");
    return 0;
  }
  if (strnlen(dev_name, kKeyLen) >= kKeyLen) {
    ORU_LOG(ORU_LOG_ERROR, "safe function ret error");
    return DA_ERR_INNER_ERROR;
  }
  std::lock_guard<std::mutex> lk(g_lock);
  if (!g_net_stat_map) return 0;
  auto it = g_net_stat_map->find(dev_name);
  return it != g_net_stat_map->end() && it->second == 1 ? 1 : 0;
}

int agent_sys_resource_set_device_flow(const char *dev_name, int value) {
  if (dev_name == nullptr || strnlen(dev_name, kKeyLen) >= kKeyLen) return DA_ERR_INNER_ERROR;
  std::lock_guard<std::mutex> lk(g_lock);
  if (!g_net_stat_map) g_net_stat_map.emplace();
  (*g_net_stat_map)[dev_name] = value;
  return 0;
}

void agent_sys_resource_reset() {
  std::lock_guard<std::mutex> lk(g_lock);
  g_net_stat_map.reset();
}
