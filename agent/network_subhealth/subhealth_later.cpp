#include "network_subhealth/subhealth_later.h"

#include <map>
#include <mutex>
#include <string>

#include "utility/oru_sub_health_log.h"

namespace {

std::mutex g_lock;
std::map<std::string, int> g_calls;

int Later(const char *name) {
  {
    std::lock_guard<std::mutex> lk(g_lock);
    ++g_calls[name];
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s is not in this build", name);
  return 1;
}

}  // namespace

// The notice to the management service of the storage network's state, the management cycle's notice
// step, until it is built.
void operation_notify() { (void)Later("operation_notify"); }

int subhealth_later_calls(const char *name) {
  std::lock_guard<std::mutex> lk(g_lock);
  auto it = g_calls.find(name);
  return it == g_calls.end() ? 0 : it->second;
}
