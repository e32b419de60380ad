// 0xF58 "query ip": the node's addresses in a network or on a network port, from inquery_ip.sh.
#pragma once

#include <stddef.h>

#include "utility/request_layouts.h"
#include "utility/nrv_req.h"
#include "utility/nrv_types.h"

#define QUERY_IP_MAX 8
#define QUERY_IP_LEN 64

#pragma pack(push, 1)
struct ip_req_info {
  char ip_mask[64];
  char net_port[256];
};
static_assert(BodyLayoutSize(kQueryIpBody, 0) == sizeof(ip_req_info) &&
              BodyFieldOffset(kQueryIpBody, 0, 0) == offsetof(ip_req_info, ip_mask) &&
              BodyFieldSize(kQueryIpFields[0], 0) == sizeof(ip_req_info::ip_mask) &&
              BodyFieldOffset(kQueryIpBody, 1, 0) == offsetof(ip_req_info, net_port) &&
              BodyFieldSize(kQueryIpFields[1], 0) == sizeof(ip_req_info::net_port));
struct ip_resq_info_v51 {
  nrv_u16 ip_num;
  char ip_info[QUERY_IP_MAX][QUERY_IP_LEN];
};
#pragma pack(pop)
static_assert(sizeof(ip_req_info) == 320, "query ip request is 320 bytes");
static_assert(sizeof(ip_resq_info_v51) == 514, "query ip answer is 514 bytes");

// 0; -1 no address in text; -2 more than eight (the first eight are kept).
int get_ip_from_value_v51(const char *text, ip_resq_info_v51 *answer);
// Packs four bytes, each in the low byte of a word, first byte most significant.
nrv_u32 switch_ip_to_num(const nrv_u32 *bytes);
int norvane_agent_query_ip_by_mask(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
