// What component software the node holds: the monitored component processes with their run state
// (0xF31, tool 0x519), and whether a process or process type is already placed here (0xF4B).
#pragma once

#include <stddef.h>

#include "utility/request_layouts.h"
#include "utility/nrv_req.h"
#include "utility/nrv_types.h"

#pragma pack(push, 1)
// One listed process of the 0xF31 answer (after a u32 count).
struct process_info_q {
  char component_type[64];
  nrv_u32 clusterId;
  char process_type[32];
  char para[64];
  char status[32];  // "OK" running, "NOK" otherwise
};
// 0xF4B body.
struct component_check_process_req_t {
  char component_type[64];
  nrv_u32 controlClusterId;  // 0xFFFFFFFF: any cluster
  char process_type[32];
  char reserved[64];
  nrv_s16 nodeid;  // -1: any process of the type
};
#pragma pack(pop)
static_assert(sizeof(process_info_q) == 196, "listed process is 196 bytes");
static_assert(sizeof(component_check_process_req_t) == 166, "0xF4B body is 166 bytes");
static_assert(BodyLayoutSize(kCheckComponentBody, 0) == sizeof(component_check_process_req_t) &&
              BodyFieldSize(kCheckComponentFields[0], 0) == sizeof(component_check_process_req_t::component_type) &&
              BodyFieldOffset(kCheckComponentBody, 1, 0) == offsetof(component_check_process_req_t, controlClusterId) &&
              BodyFieldSize(kCheckComponentFields[1], 0) == sizeof(component_check_process_req_t::controlClusterId) &&
              BodyFieldOffset(kCheckComponentBody, 2, 0) == offsetof(component_check_process_req_t, process_type) &&
              BodyFieldSize(kCheckComponentFields[2], 0) == sizeof(component_check_process_req_t::process_type) &&
              BodyFieldOffset(kCheckComponentBody, 3, 0) == offsetof(component_check_process_req_t, reserved) &&
              BodyFieldOffset(kCheckComponentBody, 4, 0) == offsetof(component_check_process_req_t, nodeid) &&
              BodyFieldSize(kCheckComponentFields[4], 0) == sizeof(component_check_process_req_t::nodeid));

// 0xF31 and 0x519: body of exactly 64 bytes, the asker's address (loop-back of the manager family or
// manager_ip); answers the monitored processes, then the cloud-backup entry when its script knows one.
int norvane_agent_query_component_info(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);

// Grows *array to count entries, keeping those it holds. 0 or 1 (array unchanged).
int realloc_proc_arry(process_info_q **array, nrv_u32 count);
// The cloud-backup entry from "norvane_agent_handle.sh cloudbackup status" (value <cluster>@<LS id>@<state>).
// 0 with *answer filled, 1 when the script fails or its value does not parse.
int norvane_agent_query_cloudbackup_process_by_script(process_info_q *answer);

// 0xF4B: status 0 free, DA_ERR_CHECK_SERVICE_NODE already present, DA_ERR_PARA or
// DA_ERR_ANALYZE_REQ_HDR for a refused request; no body.
int norvane_agent_check_component_process(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
// Registry first (lock held only for the look-up), then the configuration check of
// component_process_monitor.sh (10 s; any non-zero result counts as present). 0 or
// DA_ERR_CHECK_SERVICE_NODE.
int check_component_process_by_type_no_cluster_id(const char *component_type, const char *process_type);
int check_component_process_by_type(const char *component_type, nrv_u32 cluster_id, const char *process_type);
int check_component_process_by_id(const char *component_type, nrv_u32 cluster_id, const char *process_type,
                                  nrv_s16 process_id);
