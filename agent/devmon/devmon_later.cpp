#include "devmon/devmon_later.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "config/agent_ip.h"
#include "devmon/devmon_ping_event.h"
#include "net_module/net_subhealth_devmon.h"
#include "utility/oru_sub_health_log.h"

namespace {
// Live for the process: the sub-health queue's thread may still call in while exit handlers run.
std::mutex &g_later_lock = *new std::mutex;
std::map<std::string, int> &g_later_calls = *new std::map<std::string, int>;

int Unregistered(const char *name) {
  {
    std::lock_guard<std::mutex> lk(g_later_lock);
    ++g_later_calls[name];
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s refused: the sub-health manager has not registered its run yet", name);
  return -1;
}
}  // namespace

int devmon_later_calls(const char *name) {
  std::lock_guard<std::mutex> lk(g_later_lock);
  auto it = g_later_calls.find(name);
  return it == g_later_calls.end() ? 0 : it->second;
}


namespace {
std::atomic<devmon_one_click_runner_t> g_one_click_runner{nullptr};
}  // namespace

void devmon_set_one_click_runner(devmon_one_click_runner_t runner) { g_one_click_runner.store(runner); }

int UpdatePingListOnce(const ip_check_req_v51 *list, nrv_u32 length) {
  devmon_one_click_runner_t run = g_one_click_runner.load();
  if (run == nullptr) return Unregistered(__func__);
  return run(list, length);
}
// The sub-health manager's sender sits above this layer: reached through the sender it registers.
void passThrough_ping_to_uvi(void *body, size_t len) { net_subhealth_ping_forward(body, len); }

