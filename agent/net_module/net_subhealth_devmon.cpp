#include "net_module/net_subhealth_devmon.h"

#include <map>
#include <mutex>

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

int nic_is_bond(const char *) { return 0; }

void storage_ip_ondev_info_init() {
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "sub-health storage plane table is not in this build");
}

int sub_health_refused_events(int tag) {
  std::lock_guard<std::mutex> lk(g_refused_lock);
  auto it = g_refused.find(tag);
  return it == g_refused.end() ? 0 : it->second;
}
