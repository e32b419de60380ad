// The hourly write-cache closing of the OSD disks and of the ZooKeeper disk, and the auto-in timer's
// tick (OSD return damping, then the changed-disk list).
#include <stdio.h>
#include <string.h>

#include "config/oru_sys_val.h"
#include "disk/disk_records.h"
#include "disk/write_cache.h"
#include "disk/zk_slot_file.h"
#include "disk_alarm.h"
#include "disk_monitor.h"
#include "monitor/agent_watchdog.h"
#include "monitor_ops.h"
#include "process_start.h"
#include "supervision_seams.h"
#include "utility/agent_thread_slots.h"
#include "utility/nrv_clock.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "zk_disk_path.h"

namespace {

constexpr unsigned int kHandledBit = 2;  // lock_keep_flag: handled in this run
// Tested between two disks and not during a close, so one slow disk can keep the lock longer than
// this.
constexpr unsigned long kKeepLockMs = 5000;
constexpr unsigned long kYieldMs = 1000;
// With this answer from the MDC, a failed close is logged but raises no alarm.
constexpr int kMdcKickedOut = 2;
constexpr int kSasHdd = 4;

// 0, 500000 and 500005 are not faults for any disk, while 500003 is excused only for the ZooKeeper
// disk. An OSD disk that answers 500003 or 1 therefore counts as a fault.
bool close_result_is_fault(int ret, bool zk) {
  return ret != 0 && ret != 500000 && ret != 500005 && !(zk && ret == 500003);
}

// One OSD: its pool's disk by the OSD's ESN, the cache closed, an alarm unless the MDC dropped the OSD.
void close_osd_cache(process_node_s *node) {
  process_s &p = node->process;
  // A nonzero is_monitor means that the OSD is not being monitored, and its disk is left alone.
  if (p.is_monitor != 0) {
    ORU_LOG(ORU_LOG_INFO, "the osd[%s] monitor status is not true, no need check.", p.para);
    return;
  }
  storage_param param{};
  if (norvane_agent_qry_pool_stoarge_info(node->poolId, &param) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "no found storage pool(%hu) info", node->poolId);
    return;
  }
  dm_disk_info_t disk{};
  // p.para holds the OSD's serial. If the pool has no disk with it, there is nothing to close and
  // no alarm is sent.
  if (separater_get_disk_info_by_sn(&param, p.para, &disk) != 0) return;
  ORU_LOG(ORU_LOG_DEBUG, "check disk cache closed %s", disk.disk_name);
  int ret = close_disk_write_cache(static_cast<int>(disk.disk_type), disk.disk_name, node->poolId, 0, 1);
  // The heartbeat is renewed after each close, before the result is judged, so a long row of disks
  // does not look like a hung thread.
  agent_thread_set_hb(AGENT_DISK_MON_T);
  if (!close_result_is_fault(ret, false)) return;
  ORU_LOG(ORU_LOG_ERROR, "close disk write cache fail, disk_name = %s,%d", disk.disk_name, ret);
  int code = ret == 1 ? CLOSE_CACHE_ALARM_CODE : ret;
  // The MDC is asked only after a fault, so disks that close normally cost no query.
  if (get_disk_info_by_sn_from_mdc(node->poolId, p.para) != kMdcKickedOut) close_cache_alarm_send(&disk, 2, code);
}

}  // namespace

// Walks the OSD list in one or more passes, each under a newly taken lock. A bit in each record
// remembers what this run has handled, so an interrupted walk can restart at the head without
// repeating a disk.
void agent_osd_disk_cache_monitor() {
  process_monitor_t *monitor = nullptr;
  if (get_process_monitor("OSD", &monitor) != 0 || monitor == nullptr) return;
  bool first = true;
  for (;;) {
    std::unique_lock<std::mutex> lock(monitor->process_monitor_lock);
    ORU_LOG(ORU_LOG_DEBUG, "got process_monitor_lock %p", static_cast<void *>(monitor));
    list_head_t *pos = nullptr;
    // Only the first pass clears the marks. Clearing them again after a pause would repeat the
    // handled disks, and with slow disks the run might never end. The other bits of the flag are
    // kept.
    if (first) {
      list_for_each(pos, &monitor->process_monitor_list) {
        list_entry(pos, process_node_s, head)->process.lock_keep_flag &= ~kHandledBit;
      }
      first = false;
    }
    // The monotonic wait clock cannot jump back; a walk that has held the lock too long lets the
    // process monitor in for a second and starts over, skipping the disks already handled.
    unsigned long taken = nrv_wait_clock_ms();
    bool yielded = false;
    list_for_each(pos, &monitor->process_monitor_list) {
      // If each disk takes 2 s, the tests see about 0, 2, 4 and 6 s: three disks are handled and
      // the walk stops before the fourth. That one is still unmarked, so the next pass takes it.
      if (nrv_wait_clock_ms() - taken > kKeepLockMs) {
        ORU_LOG(ORU_LOG_WARN,
                "operation_osd keep lock time too long(or systime jumped) exceed 5s, will release lock 1s");
        yielded = true;
        break;
      }
      process_node_s *node = list_entry(pos, process_node_s, head);
      if ((node->process.lock_keep_flag & kHandledBit) != 0) {
        ORU_LOG(ORU_LOG_DEBUG, "already operation, jump this process");
        continue;
      }
      // Marked before the close, so a disk that fails is not tried again in this run.
      node->process.lock_keep_flag |= kHandledBit;
      close_osd_cache(node);
    }
    if (!yielded) return;
    ORU_LOG(ORU_LOG_DEBUG, "start release process_monitor_lock %p", static_cast<void *>(monitor));
    // The lock must be free during the sleep, or the pause would let nobody in. The list may
    // change meanwhile, so the position is given up and the next pass starts at the head.
    lock.unlock();
    nrv_wait_sleep_ms(kYieldMs);
  }
}

// Holds the lock for the whole walk without pausing. A parameter mismatch or an unreadable path
// ends the walk, while the skipped slots only move it on to the next record.
void agent_zk_disk_cache_monitor() {
  process_monitor_t *monitor = nullptr;
  if (get_process_monitor("ZK", &monitor) != 0 || monitor == nullptr) return;
  std::lock_guard<std::mutex> lock(monitor->process_monitor_lock);
  list_head_t *pos = nullptr;
  list_for_each(pos, &monitor->process_monitor_list) {
    process_s &p = list_entry(pos, process_node_s, head)->process;
    char path[ZK_PATH_LEN] = {0};
    // This call also fills path, which the disk name is taken from below, so it has to come first.
    if (check_zk_start_parameter(p.para, p.slot, path) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "error, start zk: g_zk_slot=%d, process.para=%s is not equal then config",
              get_zk_slot(), p.para);
      return;
    }
    if (p.slot == ZK_SLOT_DIR_A || p.slot == ZK_SLOT_DIR_B || p.slot == ZK_SLOT_M2) continue;
    dm_disk_info_t disk{};
    // "/dev/sdc" yields "sdc". A path without that prefix, or with nothing after it, does not give
    // 1 and ends the check.
    if (sscanf(path, "/dev/%127s", disk.disk_name) != 1) {
      ORU_LOG(ORU_LOG_ERROR, "analyze zk_disk_name failed");
      return;
    }
    disk.disk_slot_id = get_zk_slot();
    int slot = 0;
    int type = 0;
    char esn[DS_DISK_TEXT_LEN] = {0};
    char name[DS_DISK_TEXT_LEN] = {0};
    // Only the serial is used afterwards, for the alarm text; the slot comes from get_zk_slot and
    // the name from the path.
    ds_copy_metadisk_info(&g_ds_metadisk_info_zk, &slot, esn, name, &type);
    snprintf(disk.disk_serial, sizeof(disk.disk_serial), "%s", esn);
    int ret = close_disk_write_cache(kSasHdd, disk.disk_name, -1, 0, 0);
    if (!close_result_is_fault(ret, true)) continue;
    ORU_LOG(ORU_LOG_ERROR, "close disk write cache fail, disk_name = %s, ret:%d", disk.disk_name, ret);
    close_cache_alarm_send(&disk, 2, ret == 1 ? CLOSE_CACHE_ALARM_CODE : ret);
  }
}

void auto_in_Callback(const void *) {
  process_monitor_t *monitor = nullptr;
  if (get_process_monitor("OSD", &monitor) == 0 && monitor != nullptr) {
    std::lock_guard<std::mutex> lock(monitor->process_monitor_lock);
    list_head_t *pos = nullptr;
    list_for_each(pos, &monitor->process_monitor_list) {
      process_node_s *node = list_entry(pos, process_node_s, head);
      process_s &p = node->process;
      // Only records with a counted auto-in age, by 10 on each tick.
      if (p.auto_in_times > 0) (void)update_monitor_process(node, "avoid_shake_time", p.avoid_shake_time + 10);
      int hours = g_agent_sys_val.default_fault_recover_anti_shock_period;
      // The last reason selects the period; a reason not listed keeps the default one.
      switch (p.auto_in_reason_last_time) {
        case -160008: hours = g_agent_sys_val.cross_node_unhealth_recover_anti_shock_period; break;
        case -160007: hours = g_agent_sys_val.lost_heartbeat_recover_anti_shock_period; break;
        case -160019: hours = g_agent_sys_val.nvdimm_unhealth_recover_anti_shock_period; break;
        default: break;
      }
      // The period is in hours and the age in minutes: a period of 24 gives a limit of 1440, which
      // is 144 ticks of 10. Reaching it clears the age, the count and the reason together, so
      // damping starts afresh.
      if (p.avoid_shake_time >= hours * 60) {
        (void)update_monitor_process(node, "avoid_shake_time", 0);
        (void)update_monitor_process(node, "auto_in_times", 0);
        (void)update_monitor_process(node, "auto_in_reason_last_time", 0);
      }
    }
  }
  // Runs after the OSD lock is released, and also when there is no OSD monitor; the changed-disk
  // list has a lock of its own.
  check_chang_disk_status();
}
