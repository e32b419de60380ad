// OSD record lists: every list is widened to osd_info_v52 records (1,122 bytes) in host order,
// whatever layout its message version carries (160, 352 or 1,122 bytes), and the add-OSD-to-monitor
// body whose reason flag can keep only the OSDs the monitor script calls sub-healthy.
#pragma once

#include <stdint.h>

#include "handlers/deploy_records.h"
#include "utility/nrv_req.h"

#define OSD_LIST_MAX_RECORDS 49152

// len bytes at pos in the layout of the request's version. Null when refused.
osd_info_v52 *analyze_osd_info_v52(const norvane_agent_req_hdr *req, int pos, uint32_t len);
// n records of version's layout from buf, widened and turned to host order. Null when refused.
osd_info_v52 *analyze_osd_init_v52(const char *buf, int n, uint8_t version);
// Converts n records in place; an IP count above 8 is cut to 8.
void ntohs_osd_info_v52(osd_info_v52 *list, int n);

// Widen raw records, integers left as received.
void analyze_osd_info_v52_from_v51(const osd_info_v51 *in, osd_info_v52 *out, int n);
void analyze_osd_info_v52_from_v50(const osd_info *in, osd_info_v52 *out, int n);
// The host-order OSD list of the repair-SSD body; null when refused.
osd_info_v52 *analyze_osd_info_v52_comm(const norvane_agent_req_hdr *req, int pos, uint32_t len, int osd_struct_len);

add_osd_to_mdc_req *analyze_osd_info_req(const norvane_agent_req_hdr *req, uint8_t *reason_flag, int *osd_num);
osd_info_v52 *analyze_osd_info_sub_health(const norvane_agent_req_hdr *req, int pos, uint32_t *len,
                                          uint8_t *reason_flag);
osd_info_v52 *analyze_osd_info_sub_health_out_reason(const norvane_agent_req_hdr *req, uint32_t *len, int pos);
// 0 when the monitor script confirms the OSD as sub-healthy; 1 otherwise, on any failure too.
int analyze_osd_process_sub_health(uint16_t pool_id, const char *esn);
void free_add_osd_to_mdc(add_osd_to_mdc_req *rec);
