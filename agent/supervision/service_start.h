// Starting the node's storage services as a whole or by type: the service's entries of
// conf/agentMonitor are marked supervised and reloaded with a start request, and the monitor thread
// starts what is supervised and not running (ZooKeeper in mode 1 is started at once). VBS and VFS are
// started per management service. Request threads.
#pragma once

#include "process_monitor.h"
#include "service_stop.h"

// 0, 1, DA_ERR_PARA, or the VBS/VFS start's result.
int start_service_by_type(const norvane_server_req_t *req);
int startOsdService(const norvane_server_req_t *req, const char *process_name);
int start_norvane_service();
int add_process_monitor_status_by_type(const char *process_name, const char *process_type, nrv_u16 pool_id,
                                       int need_start_flag);
int modify_process_monitor_status_by_type(const char *process_name, const char *process_type, nrv_u16 pool_id);
// The marking: 0, 1, 501013, DA_ERR_PARA.
int modify_process_monitor_status_to_file(const char *process_name, const char *process_type, nrv_u16 pool_id);
int modify_all_service_process_monitor_status();
void immediately_start_service_by_type(const char *process_name, int mode);
// A copy of the ZooKeeper record: 0, or 1 when there is none.
int get_zk_process_node(process_node_s *node);
void print_process_monitor_lists();
// Switches the NVDIMM back-up flag on for a pool whose cache is NVDIMM. 0 or 1.
int judge_pool_enable_nvdimm_back_up_flag(nrv_u16 pool_id);
