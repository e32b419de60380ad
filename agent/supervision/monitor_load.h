// Loading indexed entries of conf/agentMonitor into the lists, and the retry list of OSDs whose record
// could not be built yet (pool unknown, disk not seen, module not loaded).
//
// Locks: g_refresh_osd_list_mutex guards g_wait_refresh_osd; a retry pass takes it, then
// g_monitor_op_osd_mutex. Loads run under their callers' locks and take only the retry-list mutex.
#pragma once

#include "monitor_ops.h"
#include "utility/nrv_types.h"

#define MAX_REFRESH_OSD_NUM 64
#define MAX_MONITOR_INDEX 512  // largest count a loader accepts
#define REFRESH_PROC_NAME_LEN 16

typedef struct {
  char proc_name[REFRESH_PROC_NAME_LEN];
  char proc_para[PROCESS_PARA_LEN];
  nrv_u16 poolId;
  osd_process_healthy osd_healthy;  // out_sys_resource is not kept
} wait_osd_process_t;

typedef struct {
  wait_osd_process_t proc_refresh_list[MAX_REFRESH_OSD_NUM];  // packed at the front, insertion order
  int refresh_num;
} refresh_osd_process_t;

extern refresh_osd_process_t g_wait_refresh_osd;

// Loads every entry of one indexed section (type "osd", "vfs", "kvs", "opensm"; pool NO_POOL_ID for
// keys without pool). 0; -1 when the count is unreadable, absent or outside 0..512; -4 when an MDC
// record fails on its FIFO; DA_ERR_PARA for a null argument.
int refresh_multi_process_to_memory(const char *section, const char *name, const char *type, nrv_u16 poolId,
                                    int need_start_flag);
// Loads one entry; 0 always (a failure is logged).
int add_one_process_to_memory_for_batch(const char *name, const char *para, int index, nrv_u16 poolId,
                                        int need_start_flag, const dm_dev_lis_t *disk_list);
// Loads one own-side OSD entry with its health fields; a removed entry without out reason is skipped.
// 0, 1 for a null para, or the memory add's failure (the entry then waits in the retry list).
int refresh_osd_monitor_process_to_memory_for_batch(int index, nrv_u16 pool_id, const char *para,
                                                    int need_start_flag, const dm_dev_lis_t *disk_list);
// *flag = ASYNC_ADD_FLAG_TAKE_OVER when the peer side lists the same serial in the pool; else left.
// 0, or -1 for a null argument or a peer count outside 1..512.
int get_osd_add_flag_from_file(nrv_u16 pool_id, const char *para, nrv_u16 *flag);
// Appends to the retry list. 0, or 1 when full or an argument is missing.
int add_refresh_osd_process(const char *name, nrv_u16 poolId, const char *para, const osd_process_healthy *healthy);
// Empties the retry list (NO_POOL_ID) or drops the entries of one pool.
void init_refresh_osd_process(nrv_u16 poolId);
// One pass over the retry list: built entries leave it; for a failing one the MDC is asked: removed
// (2) marks the file entry removed with out reason 0 and drops it, unreachable (1) keeps it, any other
// answer keeps it and raises the disk alarm.
void do_refresh_osd_process_to_mem();
// The physical number of an SSD-card OSD from the agent script; 1 on any failure.
int get_ssd_phy_no_from_conf(const char *serial);
