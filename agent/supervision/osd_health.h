// The health bookkeeping of OSDs: the out reason an OSD reports, the start code kept as one, and the
// record of an automatic return (the damping tick of the returns is the disk monitor's auto_in_Callback).
//
// Threads: all run on the monitor thread. update_fault_recover_info and check_and_save_detail_retcode
// take a record whose list mutex the caller holds; da_set_osd_out_reason takes no list mutex itself.
#pragma once

#include "monitor_thread.h"
#include "process_monitor.h"

// Start codes an OSD stores as its out reason, and those that ask about the node's system resources.
#define OSD_DETAIL_AIO_MAX_NR_SMALL (-160012)
#define OSD_OUT_SYS_RESOURCE_A (-160021)
#define OSD_OUT_SYS_RESOURCE_B (-160023)

// The network sub-health's answer whether the node's system resources are exhausted (1), filled by
// the program (that folder links this one). Unset: not asked, the resources count as sufficient.
struct osd_health_hooks {
  int (*query_sys_resource_stat)() = nullptr;
};
extern osd_health_hooks g_osd_health_hooks;

// An OSD that was out came back: auto_in_times + 1, out_reason 0 (file too), the old reason kept as
// auto_in_reason_last_time, out_sys_resource 0 (file too) when it was 1, auto_in_check_times 0.
// 0, or 1 for a null record; a failed field update is logged and the next one follows.
int update_fault_recover_info(process_node_s *node);
// Keeps the start code -160012 as the OSD's out reason (memory and file); other codes change nothing.
// 0, or 1 for a null record or a failed update.
int check_and_save_detail_retcode(process_node_s *node, int detail_retcode);
