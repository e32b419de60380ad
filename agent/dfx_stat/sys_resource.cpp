/*
 * Keeps a CPU flag and a table of per-port traffic verdicts for other services to query. The
 * setter creates the table on demand and stores verdicts, the query looks them up, and the reset
 * drops the table, each under the same lock.
 */
#include "dfx_stat/sys_resource.h"

#include <string.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "dfx_stat/net_stat_table.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

constexpr size_t kKeyLen = 20;  // the port name's key with its NUL

std::atomic<int> g_cpu_exceed{0};

}  // namespace

// Function-local statics are built on the first call, so the lock and the table work whatever the
// order of static initialisation.
std::mutex &net_stat_lock() {
  static std::mutex lock;
  return lock;
}

std::optional<std::map<std::string, int>> &net_stat_table() {
  static std::optional<std::map<std::string, int>> table;
  return table;
}

int agent_sys_resource_cpu_is_exceed() { return g_cpu_exceed.load() == 1 ? 1 : 0; }

int agent_sys_resource_device_flow_exceed(const char *dev_name) {
  if (dev_name == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "dev is null");
    return 0;
  }
  // strnlen stops at 20 bytes, so 19 characters pass and 20 or more are refused.
  if (strnlen(dev_name, kKeyLen) >= kKeyLen) {
    ORU_LOG(ORU_LOG_ERROR, "safe function ret error");
    return DA_ERR_INNER_ERROR;
  }
  std::lock_guard<std::mutex> lk(net_stat_lock());
  auto &table = net_stat_table();
  if (!table) return 0;
  auto it = table->find(dev_name);
  return it != table->end() && it->second == 1 ? 1 : 0;
}

int agent_sys_resource_set_device_flow(const char *dev_name, int value) {
  if (dev_name == nullptr || strnlen(dev_name, kKeyLen) >= kKeyLen) return DA_ERR_INNER_ERROR;
  std::lock_guard<std::mutex> lk(net_stat_lock());
  auto &table = net_stat_table();
  // Dereferencing an empty optional is undefined, so the table must exist before the store.
  if (!table) table.emplace();
  (*table)[dev_name] = value;
  return 0;
}

void agent_sys_resource_reset() {
  std::lock_guard<std::mutex> lk(net_stat_lock());
  net_stat_table().reset();
}
