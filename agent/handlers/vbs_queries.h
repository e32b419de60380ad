// Requests 0x113 (the cluster's VBS view at the MDC), 0x562 (the VBS processes this agent is connected
// to, as JSON) and 0x557 (their node ids).
#pragma once

#include <stdint.h>

#include "utility/nrv_req.h"

#define NRV_CMD_AGENT_QRY_VBS_VIEW 0x12000013
#define VBS_VIEW_MAX_NUM 10240

#pragma pack(push, 1)
// One record of the 0x113 answer.
struct vbs_view_v51 {
  uint32_t vbs_nid;
  uint8_t prpty;
  char ips[128];  // two 64-byte address texts
  uint16_t data_port;
  uint8_t reserved[8];
};
// The MDC's view entries.
struct vbs_view {
  uint32_t vbs_nid;
  uint8_t prpty;
  uint32_t ips[2];  // network order
  uint16_t data_port;
  uint8_t reserved[8];
};
struct vbs_view_ip {
  uint32_t ip_family;
  char ip_addr[60];
};
struct vbs_view_ipv6 {
  uint32_t vbs_nid;
  uint8_t prpty;
  vbs_view_ip ips[2];
  uint16_t data_port;
  uint8_t reserved[8];
};
#pragma pack(pop)
static_assert(sizeof(vbs_view_v51) == 143, "vbs_view_v51 is 143 bytes");
static_assert(sizeof(vbs_view) == 23, "vbs_view is 23 bytes");
static_assert(sizeof(vbs_view_ipv6) == 143, "vbs_view_ipv6 is 143 bytes");

int norvane_agent_query_vbs_view(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_query_vbs_info(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_query_vbs_id_list(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);

// The view reply (head included) checked in order: 0 or the status.
int norvane_agent_query_vbs_view_check_mdc_resp(const char *p_recv, uint32_t recv_len);
// The 0x113 answer from a checked reply. 0 or the status (no body then).
int norvane_agent_query_vbs_view_gen_resp(const char *p_recv, norvane_agent_rsp_hdr *p_rsp);
