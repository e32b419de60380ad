// The OSDs of one pool as the local MDC knows them (0x22): one MDC request, the MDC's records (IPv4,
// IPv6 or multi-address form by the node's settings) widened to osd_info_v52, answered in the record
// form of the request's version. Request threads.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "handlers/deploy_records.h"
#include "utility/nrv_req.h"

#define NRV_CMD_AGENT_QUERY_OSD 0x1900000D
#define AGT_OSD_INFO_IPV4_LEN 110
#define AGT_OSD_INFO_IPV6_LEN 350
#define AGT_OSD_INFO_MI_LEN 1120
#define AGT_QUERY_OSD_RES_HEAD_LEN 112
#define AGT_QUERY_OSD_MAX_NUM 49152

// Status: 500004 (body not 2 bytes), the exchange's codes, 500011 (malformed reply), the MDC's
// retcode, DA_ERR_PARA (too many OSDs, short reply), 500013.
int norvane_agent_query_osd_info(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// The MDC's whole reply (102-byte error form, or the 112-byte head and the records of the node's form)
// to the answer of the version; the status as for the query after its exchange. 0, or 1.
int agent_osd_info_from_reply(const char *reply, size_t size, uint8_t version, norvane_agent_rsp_hdr *rsp);
// The MDC's records (agt_info_len bytes each, from p_recv + offset) widened: 0 with out filled, or 1.
int agent_query_osd_info_ipv4(uint16_t osd_num, const char *p_recv, uint32_t offset, uint32_t agt_info_len,
                              osd_info_v52 *out);
int agent_query_osd_info_ipv6(uint16_t osd_num, const char *p_recv, uint32_t offset, uint32_t agt_info_len,
                              osd_info_v52 *out);
int agent_query_osd_info_multi_ip(uint16_t osd_num, const char *p_recv, uint32_t offset, uint32_t agt_info_len,
                                  osd_info_v52 *out);
// The answer for the version: u32 count, then records of 1,122 (above 51), 352 (wide-address versions)
// or 160 bytes. 0, or 1 with status 500013.
int agent_resp_osd_info_by_version(const osd_info_v52 *osds, uint16_t osd_num, uint8_t version,
                                   norvane_agent_rsp_hdr *rsp);
