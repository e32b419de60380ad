#include "network_subhealth/client_worker.h"

#include <stdio.h>
#include <string.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "nrv_root.h"
#include "supervision/vbs_deploy.h"
#include "supervision/vbs_net_state.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/oru_shell.h"
#include "utility/oru_sub_health_log.h"

net_be_fe_stop_proc_t &g_fe_stop_vbs = *new net_be_fe_stop_proc_t;

namespace {

constexpr const char *kNotOnlineMarker = "/opt/nubix/oam/stop_send_alarm_flag";
constexpr const char *kArbScript = "/opt/norvane/infrastructure/ccdbx/script/plonix_arb_manager.sh";
constexpr int kArbTimeout = 5;
constexpr unsigned long kIdleMs = 500;
constexpr int kMaxStartRetry = 6;
constexpr long kFirstRetryDelayS = 5;
constexpr long kLaterRetryDelayS = 30;
constexpr int kSlowRetryAfter = 3;

std::atomic<int (*)()> g_deploy_check{nullptr};
std::atomic<bool> g_stop{false};
std::atomic<int> g_last_told{-1};  // written by the workers only
std::mutex g_workers_lock;
// Live for the process: the workers may still run when it ends, and exit() must neither destroy their
// joinable threads (std::terminate) nor what they use.
std::vector<std::thread> &g_workers = *new std::vector<std::thread>;
std::vector<net_be_fe_stop_proc_t *> &g_infos = *new std::vector<net_be_fe_stop_proc_t *>;  // under g_workers_lock

}  // namespace

void stop_start_proc_stop_all() {
  g_stop = true;
  {
    std::lock_guard<std::mutex> lk(g_workers_lock);
    for (net_be_fe_stop_proc_t *info : g_infos) {
      std::lock_guard<std::mutex> hold(info->p_lock);  // a worker between its check and its wait sees the stop
      info->p_cond.notify_all();
    }
    g_infos.clear();
  }
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lk(g_workers_lock);
    workers.swap(g_workers);
  }
  for (std::thread &t : workers) t.join();
  g_stop = false;
}
void stop_start_proc_reset_told() { g_last_told = -1; }

int stop_start_proc_init(net_be_fe_stop_proc_t *info, void (*fn)(), const char *name) {
  {
    std::lock_guard<std::mutex> lk(info->p_lock);
    info->stop_start_proc_flag = -1;
    info->stop_start_proc_reflash = 1;
  }
  try {
    std::lock_guard<std::mutex> lk(g_workers_lock);
    g_infos.push_back(info);
    g_workers.emplace_back(fn);
  } catch (const std::system_error &e) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s", e.what());
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[stop_proc_thread][%s] create thread fail", name);
    return 1;
  }
  return 0;
}

void stop_start_proc_post(net_be_fe_stop_proc_t *info, int op) {
  {
    std::lock_guard<std::mutex> lk(info->p_lock);
    info->stop_start_proc_flag = op;
    info->stop_start_proc_reflash = 0;
  }
  info->p_cond.notify_all();
}

void NotifyCCDBToStartStopService(int operation) {
  if (operation == g_last_told.load()) return;
  g_last_told = operation;
  if (g_node_role_is_dpc_compute_only || g_node_role_is_compute) return;
  shell_rsp rsp = {};
  std::string script = nrv_rooted(kArbScript);
  const char *state = operation == 1 ? "up" : "down";
  (void)ShellExcuteCommon(kArbTimeout, &rsp, "%s notify_net_status %s", script.c_str(), state);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "cmd:%s notify_net_status %s, ret=%d", script.c_str(), state, rsp.status);
}

int StartStopVbsComm(int flag) {
  if (access(nrv_rooted(kNotOnlineMarker).c_str(), F_OK) == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "this machine is not online, no need start or stop vbs!");
    return 0;
  }
  if (flag == 1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[start_vbs] need start process!");
    return notify_vbs_net_stat_change(1);
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[stop_vbs] need stop process!");
  return notify_vbs_net_stat_change(3);
}

int fe_nic_down_stop_vbs() { return StartStopVbsComm(0); }
int fe_nic_down_start_vbs() { return StartStopVbsComm(1); }

void start_stop_proc_thread_comm(net_be_fe_stop_proc_t *info, int (*stop)(), int (*start)(), const char *name) {
  int op = -1, last_op = -1, last_rc = 1, retry = 0;
  long delay = kFirstRetryDelayS, failed_at = 0;
  while (!g_stop.load()) {
    bool fresh = false;
    {
      std::lock_guard<std::mutex> lk(info->p_lock);
      if (info->stop_start_proc_reflash == 0) {
        op = info->stop_start_proc_flag;
        info->stop_start_proc_reflash = 1;
        fresh = true;
      }
    }
    if (op != 0 && op != 1) {
      // Nothing posted yet: blocks until a post or the stop instead of looking twice a second.
      std::unique_lock<std::mutex> lk(info->p_lock);
      info->p_cond.wait(lk, [info] { return info->stop_start_proc_reflash == 0 || g_stop.load(); });
      continue;
    }
    if (fresh) {
      retry = 0;
      delay = kFirstRetryDelayS;
    }
    NotifyCCDBToStartStopService(op);
    if (op == last_op) {
      if (last_rc == 0) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_INFO,
                           "[proc_op][%s] start_stop_op=%d (0 stop, 1 start), is same whith last, no need operate proc",
                           name, op);
        op = -1;
        continue;
      }
      if (op == 1 && retry >= kMaxStartRetry) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[proc_op][%s] start proc retry_count(%d) >= g_max_retry_count(%d)", name,
                           retry, kMaxStartRetry);
        op = -1;
        continue;
      }
      if (nrv_schedule_now_s() - failed_at < delay) {
        nrv_schedule_sleep_ms(kIdleMs);
        continue;
      }
      if (retry >= kSlowRetryAfter) delay = kLaterRetryDelayS;
    }
    if (is_deploy_proc(name) != 0) {
      nrv_schedule_sleep_ms(kIdleMs);
      continue;
    }
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[proc_op][%s] ---- start_stop_op:%d(0:stop 1:start), retry_count:%d", name, op,
                       retry);
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[proc_op][%s] ************begin: start_stop_op = %d", name, op);
    auto begin = std::chrono::steady_clock::now();
    int rc = op == 0 ? stop() : start();
    long cost = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count());
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO,
                       "[proc_op][%s] ************end: start_stop_op = %d, time_cost = %ld ms, ret = %d (0 success 1 fail)",
                       name, op, cost, rc);
    if (rc == 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO,
                         "[proc_op][%s] ---- operate proc success, start_stop_op:%d(0:stop 1:start), retry_count:%d",
                         name, op, retry);
    } else {
      failed_at = nrv_schedule_now_s();
      ++retry;
    }
    last_rc = rc == 0 ? 0 : 1;
    last_op = op;
  }
}

void net_be_stop_vbs_thread_handler() {
  start_stop_proc_thread_comm(&g_fe_stop_vbs, fe_nic_down_stop_vbs, fe_nic_down_start_vbs, "vbs");
}

void net_sub_health_set_deploy_check(int (*is_deployed)()) { g_deploy_check = is_deployed; }

int is_deploy_vbs() {
  char manager_ip[64];
  snprintf(manager_ip, sizeof(manager_ip), "%.63s", g_agent_sys_val.manager_ip);
  return is_node_deploy_vbs(manager_ip);
}

int is_deploy_proc(const char *name) {
  int rc = 1;
  if (name != nullptr && strncmp(name, "vbs", 3) == 0) {
    int (*check)() = g_deploy_check.load();
    rc = check != nullptr ? check() : is_deploy_vbs();
  }
  if (rc == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[op_proc] is deploy %s!", name);
  } else if (rc == 1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[op_proc] is not deploy %s!", name == nullptr ? "" : name);
  } else {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[op_proc][%s] is_deploy_proc ret=%d", name, rc);
  }
  return rc;
}
