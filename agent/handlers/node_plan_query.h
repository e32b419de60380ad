// Read-only queries the management service sends while it plans a node: the node's own address in an
// address section, whether volumes are attached, the OSD disk ESNs supervision records for a pool in
// conf/agentMonitor, and the highest message version the agent serves.
#pragma once

#include <stddef.h>

#include "utility/request_layouts.h"
#include "utility/nrv_types.h"

struct norvane_agent_req_hdr;
struct norvane_agent_rsp_hdr;

#define AGENT_MAX_CMD_VERSION 52

#pragma pack(push, 1)
struct query_esn_req {
  nrv_u16 poolId;
};
struct query_esn_info_t {
  char esn[64];
};
struct query_esn_rsp {
  nrv_u16 esn_num;
  query_esn_info_t esns[];  // esn_num entries in the same block
};
#pragma pack(pop)
static_assert(sizeof(query_esn_info_t) == 64, "ESN entry is 64 bytes");
static_assert(BodyLayoutSize(kQueryEsnBody, 0) == sizeof(query_esn_req) &&
              BodyFieldOffset(kQueryEsnBody, 0, 0) == offsetof(query_esn_req, poolId) &&
              BodyFieldSize(kQueryEsnFields[0], 0) == sizeof(query_esn_req::poolId));

// 0 when the request carries a section of at least 128 bytes; else 1 with the status set.
int CheckParaForGetIp(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
// The node's one address of ip_type between begin_ip and end_ip (both included) into result_ip: 0, or
// 1 with p_rsp->status set (script failure, none, more than one, comparison failure).
int get_ip_by_ip_section(const char *begin_ip, const char *end_ip, int ip_type, char *result_ip, size_t ip_len,
                         norvane_agent_rsp_hdr *p_rsp);
// Fills n entries of rsp from osd_<poolId>_<i>_para, i = 1..n: 0, or 1 when one cannot be read.
int read_agent_monitor(query_esn_rsp *rsp, int n, const query_esn_req *req);

// Synchronous handlers.
int norvane_agent_get_ip_by_ip_section(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);     // 0x10e
int norvane_agent_query_node_attach_volume(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);  // 0x42f
int query_esn_from_agent_monitor(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);           // 0xb1a
int query_agent_max_cmd_version(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);            // 0xb1b
