/*
 * Runs the RoCE configuration script with the two configured priorities, once at start-up and then
 * on a periodic timer, while a process-wide switch is open. Both paths enter the same check, which
 * reads the switch anew on each run, so closing it leaves the timer ticking and turns its runs
 * into no-ops. A failed check is only logged; start-up doesn't depend on its result.
 */
#include "dfx_stat/roce_monitor.h"

#include <stdio.h>

#include <atomic>

#include "config/oru_sys_val.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_timer.h"

namespace {
std::atomic<int> g_roce_monitor_switch{1};
constexpr int kCheckTimeoutS = 30;
constexpr nrv_u32 kRoceTimerMs = 120000;
nrv_u32 g_roce_mon_timer_id;

void RoceTimer(const void *) { roce_stat_monitor(nullptr); }
}  // namespace

int set_roce_monitor_switch(int on) {
  g_roce_monitor_switch = on == 1 ? 1 : 0;
  if (on == 1) {
    ORU_LOG(ORU_LOG_DEBUG, "RoCE monitor switch open");
  } else {
    ORU_LOG(ORU_LOG_DEBUG, "RoCE monitor switch close");
  }
  return g_roce_monitor_switch.load();
}

int get_roce_monitor_switch() { return g_roce_monitor_switch.load(); }

void roce_stat_monitor(void *) {
  if (g_roce_monitor_switch.load() != 1) {
    ORU_LOG(ORU_LOG_DEBUG, "roce_monitor_switch is close");
    return;
  }
  char dir[512];
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "RoCE configuration check failed");
    return;
  }
  // Only the two configured numbers follow the script's path.
  char cmd[640];
  // At most 511 characters of path, 15 of script name, two numbers of up to 11, two spaces and the
  // NUL make 551 bytes, so the command fits in 640.
  snprintf(cmd, sizeof(cmd), "%s%s %d %d", dir, "RoCE_monitor.sh", g_agent_sys_val.roce_rdma_priority,
           g_agent_sys_val.roce_tcp_priority);
  ORU_LOG(ORU_LOG_DEBUG, "cmd: %s", cmd);
  shell_rsp rsp{};
  shell_operate(cmd, &rsp, kCheckTimeoutS);
  if (rsp.status != 0) ORU_LOG(ORU_LOG_ERROR, "RoCE configuration check failed");
}

int InitRoceStatMonitor() {
  ORU_LOG(ORU_LOG_DEBUG, "roce_stat_monitor_init start");
  roce_stat_monitor(nullptr);
  if (agent_nrv_timer_create(RoceTimer, kRoceTimerMs, NRV_TIMER_MODE_PERIODIC, &g_roce_mon_timer_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to create a roce_mon timer.");
    return 1;
  }
  return 0;
}
