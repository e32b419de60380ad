// The versioned add-VBS body (commands 0xf08 and 0xf30): four address texts, the VBS list, the MDC
// list, the control address, the VBS, global and iSCSI parameter blocks, the iSCSI addresses, the
// block-split ports, the backup-client ports (counted in entries) and the plog-client records and
// ports. Every part must lie within the body; texts are copied and end inside their fields.
#pragma once

#include <stdint.h>

#include "deploy/vbs_deploy_seams.h"
#include "utility/nrv_req.h"

#define VBS_INFO_LEN_MAX 61440

// A new record (free_add_vbs_req_v52), or null when any part is refused.
add_vbs_req_v52 *analyze_add_vbs_req_v52(const norvane_agent_req_hdr *p_req);
void free_add_vbs_req_v52(add_vbs_req_v52 *rec);

// The part readers: 0 or 1, *pos moved past what they read.
int analyze_all_vbs_info_from_add_vbs_req(const norvane_agent_req_hdr *p_req, int *pos, add_vbs_req_v52 *rec);
int analyze_all_mdc_info_from_add_vbs_req(const norvane_agent_req_hdr *p_req, int *pos, add_vbs_req_v52 *rec);
int analyze_ctrl_ip_and_param_len_from_add_vbs_req(const norvane_agent_req_hdr *p_req, int *pos, add_vbs_req_v52 *rec);
int analyze_add_vbs_other_req_v52(const norvane_agent_req_hdr *p_req, int *pos, add_vbs_req_v52 *rec);
int analyze_add_vbs_other_req_cloudbackup_v52(const norvane_agent_req_hdr *p_req, int *pos, add_vbs_req_v52 *rec);
int analyze_plogclient_param_from_add_vbs_req_v52(const norvane_agent_req_hdr *p_req, int *pos, plogclient_param *plog);

// Entry copiers of len bytes at pos: null for len 0, a len not a multiple of the entry or past the body.
vbs_id_port_info *analyze_vbs_id_port_info_v1(const norvane_agent_req_hdr *p_req, int pos, uint16_t len);
vbs_iscsi_url_info_v51 *analyze_vbs_iscsi_url_v51(const norvane_agent_req_hdr *p_req, int pos, uint16_t len);
block_split_port_info *analyze_vbs_block_split_url(const norvane_agent_req_hdr *p_req, int pos, uint16_t len);
