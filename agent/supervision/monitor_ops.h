// Putting processes under supervision, taking them out and changing their fields: every entry point
// changes conf/agentMonitor first and the in-memory record second.
//
// Results: 0, DA_ERR_PROCESS_MONITOR (501013) and the codes listed. OSD adds run under
// g_monitor_op_osd_mutex, taken by their callers. Removal holds g_monitor_epoll_fd_mutex, then the
// list mutex, so the monitor thread never reads a freed record. No caller holds a list mutex, except
// for update_monitor_process.
#pragma once

#include <optional>

#include "disk/disk_lists.h"
#include "process_monitor.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_types.h"
#include "utility/oru_log.h"

#define DA_ERR_POOL_NOT_FOUND 543013


typedef struct {
  int process_flag;     // 1 known running: status 0, monitor_status 0; else status 1, monitor_status -1
  int need_start_flag;  // copied into the record
  int start_flag;       // copied into the record
} monitor_flag_t;

typedef struct {
  int is_monitor;
  int out_reason;
  int out_sys_resource;
  nrv_u16 vnode_id;
  nrv_u16 add_flag;
} osd_process_healthy;

// File (own side, section of the name), then memory. A failed memory add keeps the file entry.
int add_monitor_process(const char *name, const char *para, nrv_u16 poolId, int process_flag, int need_start_flag);
// File (own side, the given section), then memory with the caller's disk list; a failed memory add
// marks the file entry removed again.
int add_monitor_process_for_osd_batch(const char *name, const char *para, nrv_u16 poolId, int process_flag,
                                      int need_start_flag, const dm_dev_lis_t *disk_list, const char *section,
                                      nrv_u16 vnode_id, nrv_u16 add_flag);
// File, then memory; memory is left alone when the file step fails.
int del_monitor_process(const char *name, const char *para, nrv_u16 poolId, const char *section);
// One field of a supervised OSD (pool from its record), file then memory. 1 for a null argument or an
// OSD that is not in memory.
int modify_monitor_process(const char *name, const char *para, const char *field, int value);
// For a caller holding the list mutex: the field in memory, and for out_reason and out_sys_resource
// also in the file. 0 or 1.
int update_monitor_process(process_node_s *node, const char *field, int value);

// Memory: put in or refresh. 0; -4 a new OSD or MDC record whose FIFO failed (first form only);
// 543013 pool unknown; 501013.
int add_monitor_process_to_memory(const char *name, const char *para, nrv_u16 poolId, const monitor_flag_t *flag,
                                  nrv_u16 vnode_id, nrv_u16 add_flag);
int add_monitor_process_to_memory_for_batch(const char *name, const char *para, nrv_u16 poolId,
                                            const monitor_flag_t *flag, const dm_dev_lis_t *disk_list,
                                            nrv_u16 vnode_id, nrv_u16 add_flag);
// A new record with the alarm setting of the file. 0, -1, -4 or the code of the build.
int add_first_process_to_memory(const char *name, const char *para, nrv_u16 poolId, const monitor_flag_t *flag,
                                nrv_u16 vnode_id, nrv_u16 add_flag);
// Allocates, fills and links a node. 0, 543013, 500012, 501013, 1, -4; a failed node is freed.
int add_process_to_memory_action(const char *name, const char *para, nrv_u16 poolId, int alarm_flag,
                                 const monitor_flag_t *flag, nrv_u16 vnode_id, nrv_u16 add_flag);
// Initialises the record and links it. 0, 1, -4 (OSD/MDC FIFO failure, node not linked).
int AddProcessToMonitor(process_node_s *node, const char *name, nrv_u16 poolId, const monitor_flag_t *flag,
                        int alarm_flag, const char *para);
// 0 for names beginning with OPENSM, VFS or KVS, else 1.
int check_other_name_to_add_process(const char *name);
// Unlinks and frees a record. 0 (also when it is not in memory) or 501013.
int del_monitor_process_from_memory(const char *name, const char *para);
// Settles a disk serial supervised under another pool before an OSD joins poolId. 0 or 501013.
int del_same_esn_monitor_process(const char *name, const char *para, nrv_u16 poolId, int del_flag);
// One named field in memory. 0 (also when not in memory), 1 null argument, 501013.
int modify_monitor_process_from_memory(const char *name, const char *para, const char *field, int value);
// is_monitor, out_reason and out_sys_resource under one hold of the list mutex. 0, 1, 501013.
int modify_monitor_process_from_memory_all_type(const char *name, const char *para, const osd_process_healthy *healthy);

// Runs apply(node) on the record of name/para under its list's mutex, the record looked up again under
// that mutex (another thread may have removed it since the unlocked lookup). 0 when it is not (or no
// longer) in memory, with a warning (warn_on_recheck: also when it went between the two lookups);
// DA_ERR_PROCESS_MONITOR when the lookup fails; else what apply returns. The caller holds no list mutex.
// outer, when given, is taken before the list's mutex (the FIFO registrations' mutex for a removal).
template <typename Apply>
int WithMemoryRecord(const char *name, const char *para, bool warn_on_recheck, Apply apply,
                     pthread_mutex_t *outer = nullptr) {
  process_node_s *node = nullptr;
  int found = check_process_in_memory(name, para, &node);
  if (found == -1) {
    ORU_LOG(ORU_LOG_ERROR, "check process in memory error.");
    return DA_ERR_PROCESS_MONITOR;
  }
  if (found == -2) {
    ORU_LOG(ORU_LOG_WARN, "This process is not in memory. p_process=%s, p_para=%s", name, para);
    return 0;
  }
  process_monitor_t *list = nullptr;
  if (get_process_monitor(name, &list) != 0) return DA_ERR_PROCESS_MONITOR;
  std::optional<PthreadLock> outer_lock;
  if (outer != nullptr) outer_lock.emplace(outer);
  std::lock_guard<std::mutex> lock(list->process_monitor_lock);
  node = nullptr;
  if (check_process_in_memory_no_safe(name, para, &node) != 0) {
    if (warn_on_recheck) ORU_LOG(ORU_LOG_WARN, "This process is not in memory. p_process=%s, p_para=%s", name, para);
    return 0;
  }
  return apply(node);
}
