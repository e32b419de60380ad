// Re-adding to supervision the OSDs the MDC says this node must run, at most every 600 s.
#include <stdio.h>
#include <string.h>

#include <memory>

#include <string>

#include "monitor_clear.h"
#include "monitor_file.h"
#include "monitor_ops.h"
#include "monitor/agent_watchdog.h"
#include "monitor_thread.h"
#include "osd_answers.h"
#include "osd_cycle.h"
#include "script_line.h"
#include "supervision_seams.h"
#include "utility/nrv_clock.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr size_t kReaddValueLen = 1024;

// Back to idle after a re-add. A pool deletion that took the flag meanwhile (1) keeps it: clearing
// it would let the next re-add run into that deletion.
void end_readd() {
  PthreadLock lock(&g_clear_osd_mutex);
  if (g_delete_pool_flag == 2) g_delete_pool_flag = 0;
}

bool pool_deletion_started() {
  PthreadLock lock(&g_clear_osd_mutex);
  return g_delete_pool_flag == 1;
}

}  // namespace

int pre_check_add_monitor_from_mdc() {
  PthreadLock lock(&g_clear_osd_mutex);
  long now = nrv_gate_time_s();
  if (now - g_check_add_osd_from_mdc_time_pre >= OSD_READD_INTERVAL_S && g_uvi_stop_osd_service != 1 &&
      g_delete_pool_flag != 1) {
    g_check_add_osd_from_mdc_time_pre = now;
    g_delete_pool_flag = 2;
    return 0;
  }
  ORU_LOG(ORU_LOG_DEBUG, "no need check!, cur:%lld, pre:%lld, flag:%d, pool flag:%d", static_cast<long long>(now),
          static_cast<long long>(g_check_add_osd_from_mdc_time_pre), g_uvi_stop_osd_service, g_delete_pool_flag);
  return 1;
}

void check_add_monitor_from_mdc() {
  if (pre_check_add_monitor_from_mdc() != 0) return;
  std::string cmd = script_line("norvane_agent_handle.sh", {"get_need_start_osd"});
  shell_rsp rsp{};
  if (cmd.empty()) {
    rsp.status = 1;
  } else {
    shell_operate(cmd.c_str(), &rsp, 60);
  }
  ORU_LOG(ORU_LOG_INFO, "get_need_start_osd, result=%d value:%s", rsp.status, rsp.value);
  if (pool_deletion_started() || rsp.status != 0 || rsp.value[0] == '\0') {
    end_readd();
    return;
  }
  char value[kReaddValueLen + 1] = {0};
  snprintf(value, sizeof(value), "%.*s", static_cast<int>(kReaddValueLen), rsp.value);
  auto hdd = std::make_unique<dm_dev_lis_t>();
  const dm_dev_lis_t *disks = hdd.get();
  if (aio_dm_get_hdd_disk_info(hdd.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, " failed to get disk_info");
    disks = nullptr;
  }
  char *save = nullptr;
  for (char *item = strtok_r(value, "@", &save); item != nullptr; item = strtok_r(nullptr, "@", &save)) {
    if (pool_deletion_started()) {
      ORU_LOG(ORU_LOG_INFO, "now delete storage pool is running, stop check osd from mdc");
      break;
    }
    char para[128] = {0};
    int pool = 0;
    int vnode = 0;
    int add_flag = 0;
    if (parse_readd_item(item, para, sizeof(para), &pool, &vnode, &add_flag) != 0) continue;
    auto pool_id = static_cast<nrv_u16>(pool);
    auto vnode_id = static_cast<nrv_u16>(vnode);
    auto flag = static_cast<nrv_u16>(add_flag);
    ORU_LOG(ORU_LOG_INFO, "[osd_monitor] add osd(%s) to monitor: pool_id=%u vnode_id=%u add_flag=%u", para, pool_id,
            vnode_id, flag);
    (void)del_same_esn_monitor_process("OSD", para, pool_id, 1);
    (void)add_monitor_process_for_osd_batch("OSD", para, pool_id, 0, 1, disks, OSD_PROCESS_SECTION, vnode_id, flag);
    agent_thread_set_hb(0);
  }
  end_readd();
}
