// The versioned add-OSD body (commands 0xf06 and the SSD repair's disk expansion form): pool id, side,
// the control address (list class, mode "add_osd"), the OSD list widened to 1,122-byte records, the MDC
// list as it came, three parameter blocks and the main-storage and cache serial lists.
#pragma once

#include "handlers/deploy_records.h"
#include "utility/nrv_req.h"

// Mode "add_osd" reads the whole body; a mode beginning with 'e' (disk expansion) stops after the OSD
// list and reads the serial lists; the control address only in the list class and mode "add_osd".
// A new record (free_add_osd_req_v52) or null.
add_osd_req_v52 *analyze_add_osd_req_v52_from_v1(const norvane_agent_req_hdr *p_req, const char *mode);
// 0 or 1; what was read stays in rec for the caller to free.
int ParseAddOsdReqV52(const norvane_agent_req_hdr *p_req, const char *mode, add_osd_req_v52 *rec);
