// Host network operations: ten management commands (port records, bonds, addresses on bonds and
// VLANs, RoCE congestion control, NIC speed) behind one dispatch entry, oru_net_op, each run through
// network_command.sh with every request text checked and passed as exactly one argument.
//
// Threads: the synchronous request thread, one command at a time; tmp/bond_info is append-only.
#pragma once

#include "utility/nrv_req.h"

// The dispatch entry of 0x45, 0x48, 0x49, 0x4A, 0x4B, 0x104, 0x105, 0x114, 0x115 and 0xF57. 0 when an
// operation was found and called (its outcome in rsp->status); 1 with DA_ERR_TYPE for another code.
int oru_net_op(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);

int oru_set_net_port_mapping(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);    // 0x45
int oru_delete_net_cfg(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);          // 0x48
int oru_query_net_ip(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);            // 0x49
int oru_query_net_op_result(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);     // 0x4A
int oru_modify_vlan_ip(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);          // 0x4B
int oru_batch_set_bond(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);          // 0x104
int oru_batch_set_ip(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);            // 0x105
int oru_query_nic_speed(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);         // 0x114
int oru_delete_server_ip(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);        // 0x115
int oru_config_roce_congestion(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);  // 0xF57

// The agent status of a network_command.sh result: the first row of the host operations' table, or
// DA_ERR_NET_OP for a result without a row.
int get_agent_error_code(int script_err_code);
