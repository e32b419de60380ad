// Requests relayed to the management service over the agent's outbound link (core/agent_manage_link.h):
// the tool commands that lock and query through the manager and the pass-through of tool codes.
#pragma once

#include "utility/nrv_req.h"

// Relay entry for the inbound codes 1290, 1291, 1316 and 1318 (tool handlers and fault handling).
// 1 for null arguments or an unknown code (status 500001); else 0, the outcome in rsp->status and the
// management service's answer body in rsp->value.
int norvane_agent_manager_handle(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// The relay handlers: rewrite req->type to their manager code and send the unchanged body. 0 when the
// answer status is 0, else 1.
int oru_manager_op_add_norvane_lock(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int oru_manager_op_release_norvane_lock(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int oru_manager_op_query_vemra_info(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int oru_manager_op_notify_fault_handle(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);

// Pass-through map of tool codes: 0 and *manager_type set when found, 1 otherwise.
int get_manager_type(int type, int *manager_type);
// Handler of tool command 0x529: sends the body unchanged as 0xB201. 0 on success, else 1 or the
// answer's non-zero status.
int pass_through_to_manager_handle(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);

// Tool handlers of 0x50A, 0x50B and 0x524 (relay queue): the request goes unchanged to
// norvane_agent_manager_handle.
int norvane_agent_add_norvane_lock(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int norvane_agent_release_norvane_lock(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int norvane_agent_query_vemra_info(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
