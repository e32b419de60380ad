/*
 * Watches the system disks from a thread of its own and raises or clears a SMART alarm when a
 * disk's status changes. Each cycle matches the thread's disk list with the current disk record,
 * asks a script for the status of the disks still present, and sends the alarms that are due. A
 * node keeps the status last alarmed in oldStatus and the latest one in newStatus; syncCnt counts
 * cycles towards an alarm or, for a missing disk, towards its removal. The steps must run in that
 * order, as each works on what the previous one left in the nodes.
 */
#include "disk_health/sys_smart_monitor.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "config/oru_op_log.h"
#include "core/agent_threads.h"
#include "disk/board_identity.h"
#include "disk/disk_records.h"
#include "monitor/agent_watchdog.h"
#include "supervision/sys_disk_alarm.h"
#include "utility/agent_thread_slots.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_clock.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"
#include "utility/oru_shell.h"

// Seconds from the start of one cycle to the start of the next, not the pause between them.
uint32_t g_sys_smart_check_period = 300;

// Columns are old status, new status, alarm type (0 raise, 1 clear) and the cycles the change must
// last. A bad status is raised at once, while a recovery must hold for three cycles. Pairs not
// listed send nothing.
const SysDiskAlarmMap g_SysDiskAlarmMap[SYS_DISK_ALARM_MAP_ROWS] = {
    {ESysDiskStatusInit, ESysDiskStatusOk, 1, 1},
    {ESysDiskStatusInit, ESysDiskStatusNok, 0, 1},
    {ESysDiskStatusOk, ESysDiskStatusNok, 0, 1},
    {ESysDiskStatusNok, ESysDiskStatusOk, 1, 3},
};

namespace {

constexpr int kSmartScriptTimeout = 10;
constexpr int kSlotTimeout = 60;
constexpr int kNotifySmart = 2;  // "smart exceed"
constexpr uint64_t kDisappearedCycles = 2;  // removed when missing for more than this

// A terminated copy of a record text field.
std::string Text(const char *field, size_t size) { return std::string(field, strnlen(field, size)); }

// The name comparison is limited to the field size because a record field that is full may have no
// terminator.
bool InDump(const ds_sys_disk_info_t &dump, const char *name) {
  int n = std::min<int>(dump.disk_num, DS_MAX_DISK_NUM);
  for (int i = 0; i < n; ++i) {
    if (strncmp(dump.sys_disk_info[i].dev_name, name, sizeof dump.sys_disk_info[i].dev_name) == 0) return true;
  }
  return false;
}

// Copies src into a 64-byte field: 0, or 1 when it does not fit.
int CopyField(char (&dst)[64], const std::string &src) {
  // A text of 63 characters fits and one of 64 does not, as the terminator needs the last byte.
  if (src.size() >= sizeof dst) return 1;
  memcpy(dst, src.c_str(), src.size() + 1);
  return 0;
}

// Follows disks that left the record. The first miss marks the node with count 1, the second makes
// it 2 and keeps it, and the third makes it 3, above kDisappearedCycles, so the node is removed. A
// short gap in the record thus does not lose a disk's alarm state.
void UpdateDisappeared(OruSysDiskAlarmList *list, const ds_sys_disk_info_t &dump) {
  for (auto it = list->begin(); it != list->end();) {
    OruSysDiskAlarmInfo &node = *it;
    if (InDump(dump, node.name)) {
      if (node.newStatus == ESysDiskStatusDisappeared) {
        // Back before it was dropped: the status step fetches its status again.
        ORU_LOG(ORU_LOG_INFO, "system disk(name: %s, esn: %s) is back in the system disk list", node.name, node.esn);
        // oldStatus is kept, so a disk that was alarmed before the gap still needs its clear, and
        // one that is still bad is not raised twice.
        node.newStatus = ESysDiskStatusUnknown;
        node.syncCnt = 0;
      }
      ++it;
      continue;
    }
    if (node.newStatus != ESysDiskStatusDisappeared) {
      node.syncCnt = 1;
      node.newStatus = ESysDiskStatusDisappeared;
      ++it;
      continue;
    }
    if (static_cast<uint64_t>(++node.syncCnt) <= kDisappearedCycles) {
      ++it;
      continue;
    }
    // oldStatus Nok means an alarm is outstanding. It has to be cleared before the node goes,
    // since no later cycle would know about it.
    if (node.oldStatus == ESysDiskStatusNok) {
      // A clear that did not go out keeps the disk listed, so that the next cycle tries again.
      if (OruSendSysDiskAlarm(kNotifySmart, 1, node.name, "") != 0) {
        ORU_LOG(ORU_LOG_WARN, "resume the alarm for disappeared disk failed, disk name: %s, esn: %s", node.name,
                node.esn);
        ++it;
        continue;
      }
      ORU_LOG(ORU_LOG_INFO, "resume the alarm for disappeared disk success, disk name: %s, esn: %s", node.name,
              node.esn);
    }
    ORU_LOG(ORU_LOG_INFO, "system disk(name: %s, esn: %s) has been disappeared, remove it from list", node.name,
            node.esn);
    // The node reference is invalid after the erase, so the log lines that use it come first;
    // erase returns the next element to continue with.
    it = list->erase(it);
  }
}

void UpdateAppeared(OruSysDiskAlarmList *list, const ds_sys_disk_info_t &dump) {
  int n = std::min<int>(dump.disk_num, DS_MAX_DISK_NUM);
  for (int i = 0; i < n; ++i) {
    const _ds_sys_disk_info_t &d = dump.sys_disk_info[i];
    std::string name = Text(d.dev_name, sizeof d.dev_name);
    // Disks are matched by name alone. The search includes nodes added earlier in this loop, so a
    // name that occurs twice in the record is listed once.
    bool listed = std::any_of(list->begin(), list->end(),
                              [&](const OruSysDiskAlarmInfo &node) { return name == node.name; });
    if (listed) continue;
    OruSysDiskAlarmInfo node{};
    node.newStatus = ESysDiskStatusInit;
    // Starting from Init makes the first status that can be fetched send an alarm: Ok sends a
    // clear, Nok a raise.
    node.oldStatus = ESysDiskStatusInit;
    std::string esn = Text(d.dev_esn, sizeof d.dev_esn);
    if (CopyField(node.name, name) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "copy disk name failed: %d, src: %s", 1, name.c_str());
      // The disk is left out rather than listed under a cut-off name, and is tried again in the
      // next cycle.
      continue;
    }
    if (CopyField(node.esn, esn) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "copy disk esn failed: %d, src: %s", 1, esn.c_str());
      continue;
    }
    list->push_back(node);
    ORU_LOG(ORU_LOG_INFO, "add new system disk(name: %s, esn: %s) to local disk list success", node.name, node.esn);
  }
}

}  // namespace

// Returns a row of the constant table, which the caller must not free, or null when the change
// calls for no alarm.
const SysDiskAlarmMap *OruSysDiskAlarmGetMap(SysDiskStatus oldStatus, SysDiskStatus newStatus) {
  for (const SysDiskAlarmMap &row : g_SysDiskAlarmMap) {
    if (row.oldStatus == oldStatus && row.newStatus == newStatus) return &row;
  }
  return nullptr;
}

int OruSysDiskAlarmUpdateList(OruSysDiskAlarmList *diskList) {
  if (diskList == nullptr) return DA_ERR_PARA;
  auto dump = std::unique_ptr<ds_sys_disk_info_t>(new (std::nothrow) ds_sys_disk_info_t());
  if (dump == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "allocate memory to dump all disk info failed");
    return DA_ERR_MALLOC_FAIL;
  }
  int ret = OruDumpAllSysDiskInfo(dump.get());
  // Returns before the list is touched, so a record that could not be read does not count as a
  // miss for the disks.
  if (ret != 0) return ret;
  ORU_LOG(ORU_LOG_DEBUG, "dump %zu system disk info", static_cast<size_t>(dump->disk_num));
  UpdateDisappeared(diskList, *dump);
  UpdateAppeared(diskList, *dump);
  return 0;
}

int OruSysDiskAlarmFetchStatus(const char *diskName, SysDiskStatus *status) {
  if (diskName == nullptr || status == nullptr) return DA_ERR_PARA;
  *status = ESysDiskStatusUnknown;
  char handler[ORU_DIR_LEN];
  if (DumpOruScriptHandlerPath(handler, sizeof(handler)) != 0) return DA_ERR_INNER_ERROR;
  // The name becomes part of a shell command line, so it is quoted first; an empty result means it
  // cannot be used and no command is run.
  std::string name = OruShellQuote(diskName);
  if (name.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "get system disk status failed: %d, device name: %s", DA_ERR_PARA, diskName);
    return DA_ERR_PARA;
  }
  shell_rsp rsp{};
  int ret = ShellOperateCmdArgList(&rsp, kSmartScriptTimeout, "%s %s %s", handler, "sysSmartCheck", name.c_str());
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get system disk status failed: %d, device name: %s", ret, diskName);
    return ret;
  }
  unsigned short value = 0;
  char tail = 0;
  // The extra %c catches anything after the number: "1" converts one item and is accepted, "1x"
  // converts two and is refused. A trailing newline would be refused as well.
  if (sscanf(rsp.value, "%hu%c", &value, &tail) != 1) {
    ORU_LOG(ORU_LOG_ERROR, "parse the disk status failed: %d, value: %s, disk name: %s", DA_ERR_INNER_ERROR,
            rsp.value, diskName);
    return DA_ERR_INNER_ERROR;
  }
  // Checked before the cast, so the script cannot put a node into a status above Nok.
  if (value > ESysDiskStatusNok) {
    ORU_LOG(ORU_LOG_ERROR, "invalid disk status: %hu, disk name: %s", value, diskName);
    return DA_ERR_INNER_ERROR;
  }
  *status = static_cast<SysDiskStatus>(value);
  return 0;
}

// Refreshes newStatus and restarts syncCnt when it changes. One disk's failed fetch does not stop
// the others, and the function still returns 0.
int OruSysDiskAlarmUpdateStatus(OruSysDiskAlarmList *diskList) {
  if (diskList == nullptr) return DA_ERR_PARA;
  for (OruSysDiskAlarmInfo &node : *diskList) {
    // A disk gone from the record keeps its mark, so that it leaves the list after its cycles.
    if (node.newStatus == ESysDiskStatusDisappeared) continue;
    SysDiskStatus status = ESysDiskStatusUnknown;
    int ret = OruSysDiskAlarmFetchStatus(node.name, &status);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "fetch disk status failed: %d, disk name: %s, esn: %s", ret, node.name, node.esn);
      // A failed fetch counts as Unknown, which has no table row and so sends nothing, but it does
      // break a run. With Nok to Ok at count 2, one failure resets the count and the recovery
      // needs three new Ok cycles.
      status = ESysDiskStatusUnknown;
    }
    if (status != node.newStatus) {
      ORU_LOG(ORU_LOG_INFO, "sys disk status has been changed, name: %s, esn: %s, status: %d -> %d, count: %d -> 0",
              node.name, node.esn, node.newStatus, status, node.syncCnt);
      node.syncCnt = 0;
      node.newStatus = status;
    } else {
      ORU_LOG(ORU_LOG_DEBUG, "sys disk status not changed, name: %s, status: %d, count: %d", node.name, status,
              node.syncCnt);
    }
  }
  return 0;
}

int OruSysDiskAlarmSyncAlarm(OruSysDiskAlarmList *list) {
  if (list == nullptr) return DA_ERR_PARA;
  for (OruSysDiskAlarmInfo &node : *list) {
    const SysDiskAlarmMap *row = OruSysDiskAlarmGetMap(node.oldStatus, node.newStatus);
    // Covers disks whose status equals the one last alarmed, as well as Unknown and Disappeared.
    if (row == nullptr) continue;
    // Counted before the comparison, so a row with 1 sends in the cycle that saw the change. A row
    // with 3 waits at counts 1 and 2 and sends at 3.
    ++node.syncCnt;
    if (static_cast<size_t>(node.syncCnt) < row->syncCnt) {
      ORU_LOG(ORU_LOG_INFO, "delay to sync alarm, disk name: %s, status: %d -> %d, alarm type: %d, count: %d/%zu",
              node.name, node.oldStatus, node.newStatus, row->alarmType, node.syncCnt, row->syncCnt);
      continue;
    }
    // An alarm that did not go out keeps the transition, so that the next cycle sends it again.
    if (OruSendSysDiskAlarm(kNotifySmart, row->alarmType, node.name, "") != 0) {
      ORU_LOG(ORU_PEER_ECHO(ORU_LOG_WARN),
              "%s alarm failed, disk name: %s, disk esn: %s, status: %d -> %d, alarm type: %d",
              row->alarmType == 0 ? "send" : "resume", node.name, node.esn, node.oldStatus, node.newStatus,
              row->alarmType);
      // The count stays at or above the row's limit, so if the status holds, the next cycle sends
      // without a new delay.
      continue;
    }
    ORU_LOG(ORU_LOG_INFO, "%s alarm success, disk name: %s, disk esn: %s, status: %d -> %d, alarm type: %d",
            row->alarmType == 0 ? "send" : "resume", node.name, node.esn, node.oldStatus, node.newStatus,
            row->alarmType);
    node.syncCnt = 0;
    // Moves on only after a successful send, because oldStatus stands for what the alarm side was
    // last told.
    node.oldStatus = node.newStatus;
  }
  return 0;
}

// Runs one full pass and stops at the first step that fails. The list keeps its nodes, so the next
// cycle carries on from there.
int OruSysDiskMonitorCycle(OruSysDiskAlarmList *diskList) {
  int ret = OruSysDiskAlarmUpdateList(diskList);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "update system disk list failed: %d", ret);
    return ret;
  }
  ret = OruSysDiskAlarmUpdateStatus(diskList);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fetch & update status for all system disk failed: %d", ret);
    return ret;
  }
  ret = OruSysDiskAlarmSyncAlarm(diskList);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "sync alarm for all system disk failed: %d", ret);
  return ret;
}

// Gives the rest of the period after the time already used: start 1000, end 1040 and period 300
// leave 260. A cycle that overran, or an end before the start, gives 0, which also avoids an
// unsigned underflow.
uint64_t OruSysDiskMonitorSleepSeconds(uint64_t start, uint64_t end, uint64_t period) {
  if (end < start) return 0;
  uint64_t passed = end - start;
  return passed < period ? period - passed : 0;
}

void *OruSysDiskMonitorService(void *) {
  pthread_setname_np(pthread_self(), "sys_smart_mon");
  ORU_LOG(ORU_LOG_INFO, "System disk monitor service has been started");
  // Nobody joins this thread, so it detaches itself to have its resources released when it ends.
  pthread_detach(pthread_self());
  agent_regsiter_inner_thread(AGENT_SYS_DISK_MON_T, kSlotTimeout, nullptr);
  // Owned by this thread alone, so it needs no lock. The alarm history in it ends with the thread.
  OruSysDiskAlarmList list;
  // With a start of 0 the first wait depends on the uptime: at 100 seconds it lasts 200 more, and
  // from 300 seconds on the first cycle runs at once.
  uint64_t start = 0;
  // The uptime is the wait clock's (the monotonic clock), which tests can replace.
  while (g_norvane_agent_loop_flag != 0) {
    uint64_t end = nrv_wait_clock_ms() / 1000;
    uint64_t sleep = OruSysDiskMonitorSleepSeconds(start, end, g_sys_smart_check_period);
    nrv_wait_sleep_while_ms(static_cast<unsigned long>(sleep) * 1000ul, &g_norvane_agent_loop_flag);
    // The wait also watches the flag, so it can end early on shutdown; this test keeps a cycle
    // from starting then.
    if (g_norvane_agent_loop_flag == 0) break;
    // Taken before the cycle, so the time the scripts need is deducted from the next wait.
    start = nrv_wait_clock_ms() / 1000;
    agent_thread_set_hb(AGENT_SYS_DISK_MON_T);
    (void)OruSysDiskMonitorCycle(&list);
  }
  agent_unregsiter_inner_thread(AGENT_SYS_DISK_MON_T);
  return nullptr;
}

// Returns 0 both when the thread was started and when the node does not need one; 1 means the
// thread could not be created.
int OruStartSysDiskMonitor() {
  if (g_node_role_is_compute || g_node_role_is_dpc_compute_only) {
    ORU_LOG(ORU_LOG_INFO, "the role of this node is compute, unnecessary to start system disk monitor");
    return 0;
  }
  // On this hardware ds_sys_dido_check handles the system disks from the device list instead.
  if (is_server_proprietary_hardware()) {
    ORU_LOG(ORU_LOG_INFO, "the node is 3 quendas env(type: %d), unnecessary to start system disk monitor",
            GetCtrlBoardType());
    return 0;
  }
  pthread_t tid;
  int ret = pthread_create(&tid, nullptr, OruSysDiskMonitorService, nullptr);
  if (ret != 0) {
    // pthread_create returns its error code instead of setting errno, so the text is made from
    // ret.
    ORU_LOG(ORU_LOG_ERROR, "create smart system disk monitor service thread failed %d: %s", ret, strerror(ret));
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "create smart system disk monitor service thread success");
  return 0;
}
