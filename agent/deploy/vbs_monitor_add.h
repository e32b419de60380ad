// Putting VBS processes of one management service on the node and taking them off again: the
// configuration file, the client-table entry (g_vbs_op_info), the kernel modules, the launch through
// norvane_agent_handle.sh "add_vbs" with a wait until every new VBS answers, and the VBS list of the
// cluster-information file. The uniqueness check of ids and ports and the insertion into the client
// table happen under one hold of g_vbs_mutex, so two adds of one id never both register.
#pragma once

#include <stdint.h>

#include "client_pool/agent_client_pool.h"
#include "deploy/vbs_deploy_seams.h"

#define VBS_MAX_PER_MANAGER 10

// Launches the VBS one by one ("add_vbs <id> <conf> 0"). 0, or DA_ERR_ADD_VBS for an empty input or
// the first launch that fails.
int start_vbs_service_inner(const vbs_id_port_info *vbs_info, uint32_t num, const char *vbs_conf);
// Adds to *success_num the listed VBS that answer up. Always 0.
int get_vbs_start_num(const vbs_id_port_info *vbs_info, uint16_t vbs_num, int *success_num);
// Launch, then poll once a second ("start_vbs_time_out" polls, 60 when absent) until every VBS
// answers. 0; DA_ERR_PARA; DA_ERR_ADD_VBS; DA_ERR_START_PROCESS_TIMEOUT.
int start_vbs_service(const vbs_id_port_info *vbs_info, uint16_t vbs_num, const char *vbs_conf_file);
// 0 when no id and no port of the entry is in the client table; DA_ERR_ADD_VBS_ID_IS_USED (the id
// test first for each pair), DA_ERR_ADD_VBS_PORT_IS_USED; 1 for a null entry. Takes g_vbs_mutex.
int check_vbs_id_and_port_exists(const vbs_op_info_s_m *p_vbs_op_info);
// A client-table entry from the request: 64-byte addresses for the versions that carry them, the
// first 16 characters and 127.0.0.1 otherwise. 0, or 1 for more than 10 VBS or a failed copy.
int GetVbsOpInfoInNewVer(const add_vbs_req_v52 *p_vbs_info, vbs_op_info_s_m *out);
int GetVbsOpInfoInOldVer(const add_vbs_req_v52 *p_vbs_info, vbs_op_info_s_m *out);
// A new client-table entry for the request's VBS. 0; 1; the uniqueness check's code.
int add_vbs_node(const add_vbs_req_v52 *p_vbs_info, uint8_t version);
// More VBS in the manager's entry (a new entry when it has none). 0; the uniqueness check's code; 1
// for more than 10 VBS or when the entry would hold more than 10 (the entry is then unchanged).
int add_expansion_vbs_node(const char *manager_ip, const vbs_id_port_info *vbs_info, uint16_t vbs_num);
// Tells the manager's processes to re-read their files, then copies agentMonitor to the backup. 0 / 1.
int notify_vbs_process_by_sig(const char *manager_ip);

// The deployments behind start_add_vbs_to_monitor_v52, start_expansion_vbs_to_monitor_v52 and
// remove_vbs_process.
int vbs_monitor_add_v52(add_vbs_req_v52 *req, uint8_t version);
int vbs_monitor_expansion_v52(add_vbs_req_v52 *req, uint8_t version);
// Stops, un-configures and forgets every listed VBS, whatever happens to the others. 0, or 1 for a
// null address or list.
int vbs_monitor_remove(const char *manager_ip, const vbs_id_port_info *vbs_info, int num);
