#include "report/stat_state.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

agent_stat_comm_list g_stat_comm_list;
agent_stat_cache_disk g_cache_disk_list;
pool_statistics g_pool_stat_info;
cluster_statistics g_cluster_stat_info;
pool_statistics g_pool_result_info;
cluster_statistics g_cluster_result_info;
std::mutex g_pool_result_mutex;
std::mutex g_cluster_result_mutex;
std::mutex g_disk_io_result_mutex;
agent_stat_info g_agent_stat_info;

std::atomic<int> g_stat_terminated{0};
int g_bchanged;
std::atomic<int> new_sys_agent_interval_flag{0};
int g_iostat_exist;
char g_sztime[32];

namespace {
std::mutex g_sztime_mutex;
char g_host_id[STAT_HOST_ID_LEN];
std::atomic<bool> g_host_id_set{false};
}  // namespace

void stat_comm_list_clear() {
  agent_stat_comm_list &l = g_stat_comm_list;
  l.top_num = 0;
  std::fill(std::begin(l.top_pid_list), std::end(l.top_pid_list), 0);
  l.io_num = 0;
  l.include_cache_io_num = 0;
  std::fill(std::begin(l.io_dev_list), std::end(l.io_dev_list), device_path{});
  l.disk_change_flag = 0;
  l.pool_stat_num = 0;
  l.pool_usage_num = 0;
  l.pool_change_flag = 0;
  g_cache_disk_list = agent_stat_cache_disk{};
}

void stat_set_sztime(nrv_u64 now_ms) {
  std::lock_guard<std::mutex> g(g_sztime_mutex);
  snprintf(g_sztime, sizeof g_sztime, "%llu", static_cast<unsigned long long>(now_ms));
}

int stat_copy_sztime(char *out, size_t len) {
  if (out == nullptr || len == 0) return -1;
  std::lock_guard<std::mutex> g(g_sztime_mutex);
  snprintf(out, len, "%s", g_sztime);
  return 0;
}

const char *stat_host_id() { return g_host_id_set.load(std::memory_order_acquire) ? g_host_id : ""; }

void stat_set_host_id(const char *id) {
  if (g_host_id_set.load(std::memory_order_acquire)) return;
  snprintf(g_host_id, sizeof g_host_id, "%s", id);
  g_host_id_set.store(true, std::memory_order_release);
}

void stat_TEST_clear_host_id() {
  g_host_id_set.store(false, std::memory_order_release);
  memset(g_host_id, 0, sizeof g_host_id);
}
