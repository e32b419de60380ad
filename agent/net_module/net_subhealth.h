// The ping-check list that network sub-health takes from the management service, the version of the
// last list applied, and the netmask query of a list's local IPs.
#pragma once

#include <stdint.h>

#include "utility/nrv_req.h"

#pragma pack(push, 1)
// 52-byte head; `local_ip_num` entries follow back to back.
struct ip_check_req_v51 {
  char version[16];
  uint32_t local_ip_num;
  uint8_t reserved[32];
};
static_assert(sizeof(ip_check_req_v51) == 52);

// 100-byte head; `ip_num` peers of 64 bytes follow.
struct check_entry_v51_t {
  union {
    char ip[64];
    uint32_t lid;
  };
  uint32_t ip_num;
  uint8_t storage_net_type;
  uint8_t plane_idx;
  uint8_t reserved[30];
};
static_assert(sizeof(check_entry_v51_t) == 100);
inline constexpr uint32_t CHECK_ENTRY_PEER_LEN = 64;

struct ping_heart_beat_resp {
  char version[16];
  uint8_t reserved[32];
};

struct src_netmask_ip_v51 {
  char src_ip[64];
  char net_mask[64];
};

struct net_ping_storage_mask_resp_v51 {
  uint32_t storage_ip_num;
  src_netmask_ip_v51 ip_mask[16];
};
static_assert(sizeof(net_ping_storage_mask_resp_v51) == 2052);
#pragma pack(pop)

// Version text of the last ping-check list applied; "0" when none. Read and written through the
// functions below (whole copies under their lock).
extern char g_uvi_version[16];

// Resets the recorded version to "0".
void init_uvi_version();
// Records a list's version (at most 15 characters kept).
void set_uvi_version(const char *version);
// Copies the recorded version (at most 15 characters) into resp. 0; 1 for a null resp.
int net_subhealth_receive_uvi_heart_beat(ping_heart_beat_resp *resp);
// Checks a ping-check list carried by req and hands it to the device monitor. 0; 0x3000003 bad list;
// 500013 no memory; 500000 monitor unreachable or version not kept.
int net_subhealth_ping_check(norvane_agent_req_hdr *req);
// Netmasks of the list's local IPs off InfiniBand, as a new net_ping_storage_mask_resp_v51 body in rsp
// (none when no such entry). 0; 0x3000003; 500013; 500000.
int net_get_storage_ip_netmask_v51(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);

// Sub-health follow-ups of the network configuration commands: callers log a failure (1) and go on,
// as a command's answer never depends on them. Both are network sub-health's own
// (network_subhealth/subhealth_subscribe.cpp), as is resetSubhealthByModifyNetwork.
// Moves object-service sub-health monitoring to the new object-service address ip.
int net_sub_health_resubscribe_trelm_event(const char *ip);
// Stops watching the ports of ip (type 0 iSCSI portal, 1 object-service business port): 0, also when
// the port is shared with the storage or management network and nothing is sent; else 1.
int net_sub_health_del_reg_nic(const char *ip, int type);
