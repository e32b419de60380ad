// The versioned ZooKeeper commands: add (0xF03 from message version 1), restore (0xF21), modify the
// configuration (0xF50), flush the server list to the MDC (0xF51) and restore by tool (0x515). None
// answers with a body; each leaves its own status in the answer (0, or the failing step's code).
#pragma once

#include "utility/nrv_req.h"

int add_zk_v1(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int restore_zk(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int restore_zk_v51(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int restore_zk_v1(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int restore_zk_by_tool(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int norvane_agent_modify_zk_config(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int norvane_agent_zk_2_mdc(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
