// The ping-check list the management service hands the device monitor (request 0xF15 and the heartbeat
// answer), its validation, and the storage netmask queries. The list's layout is net_module/net_subhealth.h;
// net_subhealth_ping_check and net_get_storage_ip_netmask_v51 are declared there too.
#pragma once

#include <stdint.h>

#include "net_module/net_subhealth.h"
#include "utility/nrv_req.h"

inline constexpr uint32_t PING_LIST_MIN_LEN = 52;
inline constexpr uint32_t PING_LIST_MAX_LEN = 163849;
inline constexpr uint32_t PING_LIST_MAX_ENTRIES = 16;

// The request's length must be 52 to 163,849 bytes. 0, or DA_ERR_PARA.
int checkParaForSubPing(const norvane_agent_req_hdr *req);
// The list's entry count (1 to 16), each entry within length, its local IP terminated, a replication
// entry's IP configured on the node. 0; DA_ERR_PARA; DA_ERR_NETWORK_PORT_NOT_EXIT_IP.
int CheckPingMsgBody(const uint8_t *list, uint32_t length);

// Netmask of one local IP through "network_command.sh" (one argument). 0; 1 on any failure.
int agent_get_storage_ip_netmask_v51(const char *src_ip, src_netmask_ip_v51 *out);
// Request 0xF111 "query network ip": a 64-byte storage IP text in, its network text (64 bytes) out.
int agent_get_storage_network_ip(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);

// Tests: the device monitor's in-process list intake (HandleAgentCheckIplist unless replaced).
void net_sub_health_set_check_iplist(int (*apply)(char *list, uint32_t length));
