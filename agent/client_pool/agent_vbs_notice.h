// Messages from the agent to the running VBSs of one management service, each exchanged on its own
// connection on the calling thread: configuration notices and the front-end network state.
#pragma once

#include <stdint.h>

#include "net/nrv_message_head.h"
#include "utility/nrv_req.h"

struct vbs_info_t {
  uint32_t vbs_nid;
  char manager_ip[64];  // written into the head
  char storage_ip[64];  // the address connected to
  uint16_t vbs_port;
  uint8_t vbs_type;
};

struct send_to_vbs_msg {
  int cmd;             // VBS command code
  int len;             // payload bytes
  const void *value;   // the payload (not copied)
  uint8_t *p_recv;     // reply body (after the head), the caller frees it
  uint32_t recv_len;
  vbs_info_t vbs_info;
};

#pragma pack(push, 1)
struct vbs_newtwork_health_status_req_t {
  char ip[64];
  uint8_t net_status;
  uint8_t reserved[63];
};
#pragma pack(pop)
static_assert(sizeof(vbs_newtwork_health_status_req_t) == 128, "network state notice is 128 bytes");

#define VBS_NET_STATE_UP 1
#define VBS_NET_STATE_SUB_HEALTH 2
#define VBS_NET_STATE_DOWN 3
#define VBS_NET_STATE_NOTICE_TYPE 917

// Sends the request to every VBS of the management service, one after another without holding the
// table's lock; a VBS that fails or refuses is logged and skipped. Status 0, result 0.
int notify_vbs_cfg_change(norvane_agent_req_hdr *p_req, const char *manager_ip, norvane_agent_rsp_hdr *p_rsp);
// One VBS: its return code into p_rsp->status, 0; 1 with the reason in p_rsp->status.
int send_agent_message_to_vbs(norvane_agent_req_hdr *p_req, const vbs_info_t *p_vbs, const char *manager_ip,
                              norvane_agent_rsp_hdr *p_rsp);
// One exchange: 0 with p_msg->p_recv holding the reply body (at least 4 bytes); 1 with the reason in
// p_rsp->status (a reply of 101 bytes or less gives DA_ERR_NET_RECV). The agent node id is always
// released.
int send_nrv_message_to_named_vbs(send_to_vbs_msg *p_msg, norvane_agent_rsp_hdr *p_rsp);
// Tells every VBS of the management service that the node's front-end network is in net_stat. 0 / 1.
int notify_vbs_net_stat_down(uint32_t net_stat, const char *manager_ip);
