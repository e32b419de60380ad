// Messages from the agent to the running VBSs of one management service, each exchanged on its own
// connection on the calling thread: configuration notices and the front-end network state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "client_pool/vbs_info.h"
#include "utility/request_layouts.h"
#include "rivnet/nrv_message_head.h"
#include "utility/nrv_req.h"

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

// ---- Commands to named VBSs and to every VBS of a manager (synchronous, on the calling thread) ----

#pragma pack(push, 1)
struct set_lld_switch_req_t {
  int32_t lld_switch;
  uint8_t reserved[64];
};
#pragma pack(pop)
static_assert(sizeof(set_lld_switch_req_t) == 68, "lld switch body is 68 bytes");
// 0xF66's body: the manager's address, then the record.
static_assert(BodyLayoutSize(kLldSwitchBody, 0) == BodyAddressLen(0) + sizeof(set_lld_switch_req_t) &&
              BodyLayoutSize(kLldSwitchBody, 42) == BodyAddressLen(42) + sizeof(set_lld_switch_req_t) &&
              BodyFieldOffset(kLldSwitchBody, 1, 0) == BodyAddressLen(0) + offsetof(set_lld_switch_req_t, lld_switch) &&
              BodyFieldSize(kLldSwitchFields[1], 0) == sizeof(set_lld_switch_req_t::lld_switch) &&
              BodyFieldOffset(kLldSwitchBody, 2, 0) == BodyAddressLen(0) + offsetof(set_lld_switch_req_t, reserved) &&
              BodyFieldSize(kLldSwitchFields[2], 0) == sizeof(set_lld_switch_req_t::reserved));

#define NRV_VBS_NOT_RUNNING 500022
#define NRV_LLD_SWITCH_NOT_APPLIED 501072

// Fills msg's len and value from data.
typedef void (*make_send_vbs_msg_f)(send_to_vbs_msg *msg, void *data);

// The message with the iSCSI head / the VBS head (agent id 0x90009): 0 with p_recv, or 1 with the
// reason in rsp status when one was set.
int send_message_to_named_vbs(send_to_vbs_msg *msg, norvane_agent_rsp_hdr *rsp);
int send_message_to_named_vbs_through_vbs(send_to_vbs_msg *msg, norvane_agent_rsp_hdr *rsp);
// A head-only message with msg->cmd as the VBS code, unmapped: 0 with p_recv, or 1.
int send_message_to_named_vbs_module(send_to_vbs_msg *msg, norvane_agent_rsp_hdr *rsp, const vbs_info_t *vbs);
// One command (agent code req_type) to one VBS: its return code in rsp status, 0; 1 when not exchanged.
int make_message_to_vbs(void *data, make_send_vbs_msg_f make_msg_f, const vbs_info_t *vbs, const char *manager_ip,
                        norvane_agent_rsp_hdr *rsp, int req_type);
void make_send_msg_4_set_lld_switch(send_to_vbs_msg *msg, void *data);
// The command to every VBS of the manager in turn, stopping at one not running (500022) or the first
// that fails or refuses: 0 when all took it (or the manager has no VBS), else 1.
int notify_all_vbs(void *data, make_send_vbs_msg_f make_msg_f, const char *manager_ip, norvane_agent_rsp_hdr *rsp,
                   int req_type);
// Handler of 0xF66 and its check.
int CheckInputParaForSetLldSwitch(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int set_lld_switch(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// The VBS's own status answer (0 running), or 1 when it could not be asked.
int query_vbs_status_new(uint32_t vbs_nid, uint16_t vbs_port);
