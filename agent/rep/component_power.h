// Stopping a component's processes before a power-off and starting them after a power-on (0xF28,
// 0xF29), and the tools' restart and stop of a process type (0x517, 0x518).
#pragma once

#include "utility/nrv_req.h"

int norvane_agent_poweroff_stop_process(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_poweron_start_process(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_restart_component_process_by_type(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_stop_component_process_by_type(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
// The cloud-backup process through the handle script: status 0 and body 0, or 500005 and body 1.
int norvane_agent_oper_cloudbackup_process(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp,
                                           const char *operation);
