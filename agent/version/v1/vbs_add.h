// Commands 0xf08 "add vbs" and 0xf30 "expansion vbs": the versioned add-VBS body parsed and handed to
// the VBS deployment; a failed deployment is undone (the node's VBS cleared, or the listed VBS
// removed).
#pragma once

#include "utility/nrv_req.h"
#include "version/v1/vbs_add_body.h"

// Handlers: the status only, no answer body.
int add_vbs_v1(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int add_vbs_v52(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int agent_expansion_vbs(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int agent_expansion_vbs_v52(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
