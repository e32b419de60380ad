// The OSD step of the monitor cycle: judge every OSD record under the OSD list mutex, retire OSDs the
// MDC has kicked whose disk is gone, take records told not to be watched out of conf/agentMonitor,
// raise or clear the node-wide OSD alarm, and pull the OSDs that must run again (the kernel module
// once per pool, the OSD process once per vnode, one start thread per instance). Also the re-adding,
// at most every 600 s, of the OSDs the MDC says this node must run.
//
// Monitor thread only, with g_monitor_op_osd_mutex held by the cycle.
#pragma once

#include "monitor_cycle.h"
#include "process_monitor.h"

#define OSD_READD_INTERVAL_S 600
#define OSD_PULL_HB_INTERVAL_S 180

void nom_process_operation_osd(deletion_list &del);
// 0, or 1 when a record cannot be judged (the step ends for this cycle).
int calc_osd_num_need_pull(process_monitor_t *monitor, deletion_list &del, int *osd_process_need_alarm,
                           int *need_pull_osd_num);
// 0, or 1 when the record's pool is unknown.
int release_slot_no_and_del_monitor(process_node_s *p_process);
void del_osd_monitor_retcode1(deletion_list &del, process_node_s *p_tmp_process);
void del_osd_monitor_retcode3(process_node_s *p_tmp_process);
void reset_process_when_osd_process_be_killed(process_monitor_t *monitor);
// 0, or the failing cache check's or module load's result.
int nom_pull_osd_instance(process_monitor_t *monitor, int need_pull_osd_num);
// 0 when the pools' cache memory fits, 1 otherwise.
int check_bbu_memize_before_start();
void nom_start_osd_process(nrv_u16 poolId, nrv_u16 vnodeId);
// Caller holds the OSD list mutex.
void nom_loop_start_osd_inst_in_lock(process_monitor_t *monitor);

void check_add_monitor_from_mdc();
// 0 run now (time noted, g_delete_pool_flag 2), 1 not now.
int pre_check_add_monitor_from_mdc();
// 0 or 1.
int osd_power_on_and_turn_up_all(const char *diskNameSlot);
// Powers an OSD's disk on and brings it up (handle script "power_on_and_turn_up"). 0 or 1.
int osd_power_on_and_turn_up(const char *disk_name, int slot);
