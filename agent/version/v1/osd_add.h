// Command 0xf06 "add osd": the versioned add-OSD body parsed into an add_osd_req_v52 and handed to the
// OSD deployment; command 0x913: the pool's old SSD OSDs recorded in the SSD slot table; the take-over
// of the opposite controller's OSDs.
#pragma once

#include <stdint.h>

#include "handlers/deploy_records.h"
#include "utility/nrv_req.h"
#include "version/v1/osd_add_body.h"

// Handlers: the status only, no answer body.
int add_osd_v5(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int add_osd_v52(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_refresh_old_osd_info(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);

// The parsed and checked request (free_add_osd_req_v52), or null with the status set.
add_osd_req_v52 *pretreatment_add_osd_v52(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);

// The opposite controller's OSDs under this node's supervision. 0 or 1.
int tavirn_switch_osd_v51();

// Smallest 0x913 body: the pool id and one MDC entry of the version's width.
uint32_t refresh_old_osd_info_req_need_length(const norvane_agent_req_hdr *p_req);
