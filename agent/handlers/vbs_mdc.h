// Requests 0x32, 0x33 and 0x34: the MDC's list of VBS processes read, added to and deleted from
// through the local MDC.
#pragma once

#include <stdint.h>

#include "handlers/deploy_records.h"
#include "utility/nrv_req.h"

#define NRV_CMD_AGENT_ADD_VBS 0x19000017
#define NRV_CMD_AGENT_QRY_VBS 0x19000019
#define NRV_CMD_AGENT_DEL_VBS 0x1900001B

#pragma pack(push, 1)
// The VBS record towards the MDC on a node with one IPv4 address per plane.
struct agt_vbs_info_t {
  uint32_t vbs_nid;
  uint32_t vbs_ips[2];  // manager, storage; network order
  uint16_t vbs_port;
  uint8_t vbs_type;
  uint8_t resvered[8];
};
struct agt_vbs_ip_t {
  uint32_t ip_family;  // 0 IPv4, 1 IPv6
  char ip_addr[60];
};
// The same on a node with several addresses per plane or an IPv6 cluster plane.
struct agt_vbs_info_ipv6_t {
  uint32_t vbs_nid;
  agt_vbs_ip_t vbs_ips[2];
  uint16_t vbs_port;
  uint8_t vbs_type;
  uint8_t resvered[8];
};
#pragma pack(pop)
static_assert(sizeof(agt_vbs_info_t) == 23, "agt_vbs_info_t is 23 bytes");
static_assert(sizeof(agt_vbs_info_ipv6_t) == 143, "agt_vbs_info_ipv6_t is 143 bytes");

// Handlers: status, and for the query the answer {vbs_num u16; vbs_info_t records}.
int norvane_agent_query_vbs_from_mdc(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_add_vbs_to_mdc(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_delete_vbs_from_mdc(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);

// 143 on a multi-address node or an IPv6 cluster plane, else 23.
int norvane_agent_get_vbs_struct_len();
// The query answer (head included, length bytes) checked in order: 0 or the status.
int norvane_agent_check_query_vbs_resp(const char *answer, uint32_t length);
uint16_t norvane_agent_get_vbs_num_from_query_vbs_resp(const char *answer);
void norvane_agent_translate_vbs_info(const char *records, uint16_t n, vbs_info_t *out);
// The MDC's records of the request, in the node's form (a new buffer, free()). 0 or DA_ERR_MALLOC_FAIL.
int norvane_agent_add_vbs_to_mdc_gen_info_by_req(const agt_add_vbs_to_mdc_req_t *req, void **records,
                                                 uint32_t *total_len);
