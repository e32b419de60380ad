/*
 * Runs one supervision cycle: each list is walked, failed processes are restarted, and records
 * that were given up are collected in a deletion_list. The walks only mark; removal follows in
 * delete_given_up_processes, after the list mutexes are released and under g_monitor_op_osd_mutex.
 * OSDs are handled through g_osd_cycle_hooks, which may be unset. When records were removed, the
 * monitor file is copied to USB again.
 */
#include "monitor_cycle.h"

#include <string.h>

#include "client_pool/agent_cluster_entries.h"
#include "config/oru_conf_file.h"
#include "config/oru_op_log.h"
#include "monitor_file.h"
#include "monitor_ops.h"
#include "node_clear.h"
#include "process_alarm.h"
#include "process_check.h"
#include "process_start.h"
#include "utility/oru_dir.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"
#include "vbs_status.h"
#include "supervision_helpers.h"

osd_cycle_hooks_t g_osd_cycle_hooks{};

namespace {

constexpr int kZkCheckTimesAfterRestart = 5;

using supervision_helpers::node_of;

// Copies the name, parameter and pool instead of keeping the node, because the list mutex is
// released before the entry is used.
void mark(deletion_list &del, const process_node_s *n) {
  del.push_back({n->process.name, n->process.para, n->poolId});
}

void log_not_monitor(const process_s &p) {
  if (p.is_monitor == 1) ORU_LOG(ORU_LOG_INFO, "process not monitor(%s), send_alarm_status=%d", p.para, p.send_alarm_status);
}

// Given up and its clear alarm delivered.
bool cleared_and_given_up(const process_s &p) { return p.is_monitor == 1 && p.send_alarm_status == ALARM_CLEAR_SENT; }

// MDC, VFS and KVS: judged by check_process; 1 ends the walk, another non-zero value restarts.
void walk_heartbeat_list(process_monitor_t &m, const char *kind, void (*restart)(process_node_s *),
                         const char *delete_log, deletion_list &del) {
  std::lock_guard<std::mutex> lock(m.process_monitor_lock);
  list_head_t *pos = nullptr;
  list_for_each(pos, &m.process_monitor_list) {
    process_node_s *n = node_of(pos);
    int ret = check_process(n);
    if (ret == 1) {
      ORU_LOG(ORU_LOG_ERROR, "check %s inner error, please check program", kind);
      return;
    }
    if (ret != 0) restart(n);
    // Looked at after the restart, so a record whose state changed there is seen in the same pass.
    log_not_monitor(n->process);
    if (cleared_and_given_up(n->process)) {
      if (delete_log != nullptr) ORU_LOG(ORU_LOG_ERROR, "%s", delete_log);
      mark(del, n);
    }
  }
}

// Resources are cleared before the start; if that fails, VFS is not started in this pass.
void restart_vfs(process_node_s *n) {
  if (clear_vfs_resource() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "clear_vfs_resource error.");
    return;
  }
  start_vfs_process(n);
}

using supervision_helpers::monitor_file_checked;

void cycle_copy_monitor_file_to_usb() {
  std::string file = monitor_file_checked();
  if (file.empty() || refresh_file_to_usb(file.c_str()) != 0) ORU_LOG(ORU_LOG_ERROR, "refresh agentMonitor to usb failed");
}

}  // namespace

void process_operation_opensm(deletion_list &del) {
  process_monitor_t &m = g_process_monitor_lists.opensm_process_monitor;
  std::lock_guard<std::mutex> lock(m.process_monitor_lock);
  list_head_t *pos = nullptr;
  list_for_each(pos, &m.process_monitor_list) {
    process_node_s *n = node_of(pos);
    if (check_opensm_process(n) != 0) start_process(n, "start_opensm");
    log_not_monitor(n->process);
    if (cleared_and_given_up(n->process)) mark(del, n);
  }
}

// Unlike the other lists, a record is marked as soon as is_monitor is 1, without waiting for the
// clear alarm to be sent.
void process_operation_other_process(deletion_list &del) {
  process_monitor_t *m = nullptr;
  if (get_process_monitor("JBODMNG", &m) != 0 || m == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get monitor list is null by process name %s", "JBODMNG");
    return;
  }
  if (g_node_role_is_compute) return;
  std::lock_guard<std::mutex> lock(m->process_monitor_lock);
  list_head_t *pos = nullptr;
  list_for_each(pos, &m->process_monitor_list) {
    process_node_s *n = node_of(pos);
    if (check_other_process(n) != 0) {
      char lower[PROCESS_NAME_LEN] = {0};
      // The start command comes from the record's name: "JBODMNG" becomes "jbodmng_start". If the
      // conversion fails, the walk ends and the records behind it are not checked in this cycle.
      if (string_upper_to_lower(n->process.name, lower, sizeof(lower)) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "string_upper_to_lower failed.");
        return;
      }
      start_process(n, (std::string(lower) + "_start").c_str());
    }
    log_not_monitor(n->process);
    if (n->process.is_monitor == 1) mark(del, n);
  }
}

// Works in three steps: copy the record under the mutex, check and restart on the copy without it,
// then take the mutex again and write the result back. If several records are named ZK, the last
// one is the copy that is used.
void process_operation_zk(deletion_list &del) {
  if (g_node_role_is_compute) return;
  process_monitor_t &m = g_process_monitor_lists.zk_process_monitor;
  process_node_s copy{};
  char para[PROCESS_PARA_LEN] = {0};
  int count = 0;
  {
    std::lock_guard<std::mutex> lock(m.process_monitor_lock);
    list_head_t *pos = nullptr;
    list_for_each(pos, &m.process_monitor_list) {
      process_node_s *n = node_of(pos);
      if (strcmp(n->process.name, "ZK") == 0) {
        copy.process = n->process;
        copy.poolId = n->poolId;
        memcpy(para, n->process.para, sizeof(para));
        ++count;
      } else if (count > 1) {
        ORU_LOG(ORU_LOG_ERROR, "zk monitor process list error");
      }
    }
  }
  if (count == 0) return;
  // The status script and the restart run without the list mutex: requests on ZooKeeper go on meanwhile.
  if (check_zk_process(&copy) != 0) {
    g_zk_check_times = kZkCheckTimesAfterRestart;
    // The disk statistics are stopped before ZooKeeper is started and set going again afterwards,
    // whatever the start's outcome.
    stop_zk_disk_stat();
    start_process(&copy, "zk_start");
    (void)restart_zk_disk_stat();
  }
  std::lock_guard<std::mutex> lock(m.process_monitor_lock);
  list_head_t *pos = nullptr;
  list_for_each(pos, &m.process_monitor_list) {
    process_node_s *n = node_of(pos);
    // The record is searched again by its parameter, since the list may have changed while the
    // mutex was free and an old node pointer could be dangling. If it is gone, the result is
    // dropped.
    if (memcmp(n->process.para, para, sizeof(para)) != 0) continue;
    // Brings everything the check and the start changed in the copy back into the list, so it must
    // come before is_monitor is read.
    n->process = copy.process;
    if (n->process.is_monitor == 1) {
      log_not_monitor(n->process);
      if (n->process.send_alarm_status == ALARM_CLEAR_SENT) mark(del, n);
    }
  }
}

void process_operation_mdc(deletion_list &del) {
  walk_heartbeat_list(g_process_monitor_lists.mdc_process_monitor, "mdc", start_mdc_process, nullptr, del);
}

void process_operation_vfs(deletion_list &del) {
  walk_heartbeat_list(g_process_monitor_lists.vfs_process_monitor, "vfs", restart_vfs, "delete vfs.", del);
}

void process_operation_kvs(deletion_list &del) {
  walk_heartbeat_list(g_process_monitor_lists.kvs_process_monitor, "kvs", start_kvs_process, "delete kvs.", del);
}

// Stops at the first record that cannot be deleted and returns 1, leaving the later ones alone.
// Names beginning with "MDC" take another path, where a failure is ignored and the loop goes on.
int delete_given_up_processes(const deletion_list &del) {
  for (const deleted_process &d : del) {
    if (d.name.compare(0, 3, "MDC") == 0) {
      clear_node_t c{};
      snprintf(c.type, sizeof(c.type), "only_mdc");
      c.poolId = d.poolId;
      (void)clear_node_by_supervisor(&c);
      (void)clear_monitor_process_from_file("MDC", nullptr, d.poolId, 1);
      continue;
    }
    if (del_monitor_process(d.name.c_str(), d.para.c_str(), d.poolId, "") != 0) return 1;
  }
  return 0;
}

// The deletion list lives for one cycle only; a record that is left over has to be marked again by
// a later walk.
void process_operation() {
  ORU_LOG(ORU_LOG_DEBUG, "process_operation start.");
  deletion_list del;
  process_operation_opensm(del);
  process_operation_other_process(del);
  process_operation_zk(del);
  process_operation_mdc(del);
  process_operation_vfs(del);
  process_operation_kvs(del);
  int failed = 0;
  {
    // Held over the OSD hooks and the deletion together. The OSD hook gets the same list, so what
    // it adds is deleted in this cycle.
    PthreadLock osd_lock(&g_monitor_op_osd_mutex);
    if (g_osd_cycle_hooks.nom_process_operation_osd != nullptr) g_osd_cycle_hooks.nom_process_operation_osd(del);
    if (g_osd_cycle_hooks.check_add_monitor_from_mdc != nullptr) g_osd_cycle_hooks.check_add_monitor_from_mdc();
    failed = delete_given_up_processes(del);
  }
  if (failed != 0) {
    ORU_LOG(ORU_LOG_ERROR, "del_monitor_process failed.");
    // Records deleted before the failure may already have changed the file, so it is copied in
    // this case too. The VBS status update is skipped for this cycle.
    cycle_copy_monitor_file_to_usb();
    return;
  }
  if (!del.empty()) cycle_copy_monitor_file_to_usb();
  if (update_vbs_process_status() != 0) ORU_LOG(ORU_LOG_ERROR, "update_vbs_process_status failed");
}
