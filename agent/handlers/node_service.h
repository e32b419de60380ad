// Small commands on the node's services: the ping targets of network diagnosis, the quorum server
// check, the object-service port's removal from port watching, the alarm-sending stop flag, the
// storage IP family, the cloud-backup process add and the object service's parameter reload.
#pragma once

#include <stddef.h>

#include "utility/request_layouts.h"
#include "utility/nrv_types.h"

struct norvane_agent_req_hdr;
struct norvane_agent_rsp_hdr;
struct ev_user_data_t;

// The network sub-health manager's services these commands use; it sits beside this folder and links
// it, so the program registers them at start. Unset: the command fails with a log line.
struct node_service_hooks {
  // Checks and hands on a ping list carried by req: 0, else the manager's code.
  int (*ping_check)(norvane_agent_req_hdr *req) = nullptr;
  // Stops watching the port that holds ip (type 1: the object-service business port): 0, else 1.
  int (*del_reg_nic)(const char *ip, int type) = nullptr;
};
extern node_service_hooks g_node_service_hooks;

#pragma pack(push, 1)
struct tag_notify_storage_ip_family {
  int ip_family;  // big-endian: 0 IPv4, 1 IPv6
  nrv_u8 reserved[12];
};
#pragma pack(pop)
static_assert(sizeof(tag_notify_storage_ip_family) == 16, "IP family notice is 16 bytes");
static_assert(BodyLayoutSize(kIpFamilyBody, 0) == sizeof(tag_notify_storage_ip_family) &&
              BodyFieldOffset(kIpFamilyBody, 0, 0) == offsetof(tag_notify_storage_ip_family, ip_family) &&
              BodyFieldSize(kIpFamilyFields[0], 0) == sizeof(tag_notify_storage_ip_family::ip_family) &&
              BodyFieldOffset(kIpFamilyBody, 1, 0) == offsetof(tag_notify_storage_ip_family, reserved) &&
              BodyFieldSize(kIpFamilyFields[1], 0) == sizeof(tag_notify_storage_ip_family::reserved));
// 0xB26: the quorum address text; 0xFFC: the flag as an int.
static_assert(BodyLayoutSize(kQuorumIpBody, 0) == 64 && BodyLayoutSize(kStopAlarmBody, 0) == sizeof(nrv_s32));

// Synchronous handlers ({req, rsp} -> 0, the status in rsp), but for the stop flag's, which answers 0
// on success and 1 on every failure as the asynchronous adapter expects.
int norvane_agent_check_ip_list_status_v22(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);  // 0xf15
int norvane_agent_check_quorum_ip(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);           // 0xb26
int norvane_agent_refresh_net_port_list(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);     // 0xa301
int norvane_agent_set_stop_send_alarm_flag(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_notify_storage_ip_family(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);  // 0x911
int norvane_agent_add_cloudbackup_process(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);   // 0xf98
int norvane_agent_refresh_trelm_params(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);      // 0xf116

// 0xffc: the stop flag's handler run in place, answered at once when it succeeds.
int norvane_agent_set_stop_send_alarm_flag_async(norvane_agent_req_hdr *p_req, int socket, ev_user_data_t *p_data);
