// The management address the alarm collection asks, as the heartbeat's answers last gave it.
#include <string.h>

#include <mutex>

#include "handlers/agent_cluster_check.h"
#include "utility/oru_log.h"

namespace {

std::mutex g_alarm_ip_mutex;
char g_alarm_fetch_manager_ip[64];

}  // namespace

int set_alarm_fetch_manager_ip(const char *ip, size_t size) {
  if (ip == nullptr || size == 0) return 1;
  const size_t n = strnlen(ip, size - 1);
  if (n >= sizeof(g_alarm_fetch_manager_ip)) {
    ORU_LOG(ORU_LOG_ERROR, "set alarm manager ip failed");
    return 1;
  }
  std::lock_guard<std::mutex> lock(g_alarm_ip_mutex);
  memcpy(g_alarm_fetch_manager_ip, ip, n);
  g_alarm_fetch_manager_ip[n] = '\0';
  return 0;
}

int get_alarm_fetch_manager_ip(char *out, size_t size) {
  if (out == nullptr || size == 0) return 1;
  std::lock_guard<std::mutex> lock(g_alarm_ip_mutex);
  const size_t n = strnlen(g_alarm_fetch_manager_ip, sizeof(g_alarm_fetch_manager_ip));
  if (n >= size) return 1;
  memcpy(out, g_alarm_fetch_manager_ip, n + 1);
  return 0;
}
