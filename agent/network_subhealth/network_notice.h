// The body of the management service's request type 3: the network state notice and the PCIe notice
// (the latter followed by its media records).
#pragma once

#include <stddef.h>
#include <stdint.h>

inline constexpr int32_t NET_SUBHEALTH_NOTICE_REQ_TYPE = 3;
inline constexpr uint32_t NET_SUBHEALTH_EVENT_PCIE = 1;

#pragma pack(push, 1)
struct net_sub_health_esn_t {
  uint8_t media_type;
  char esn[64];
};
struct net_sub_health_notify {
  uint16_t sub_health_type;  // 0 normal, 1 fault
  uint8_t pad[18];
};
struct net_sub_health_pcie {
  char pcie_id[16];
  uint16_t pcie_fault_type;
  uint16_t num;
};
struct net_subhealth_event_nofity_v52_t {
  char local_storage_ip[256];
  uint32_t event_type;
  union {
    net_sub_health_notify net;
    net_sub_health_pcie pcie;
  } event_notify;
};
#pragma pack(pop)

static_assert(sizeof(net_sub_health_esn_t) == 65);
static_assert(sizeof(net_subhealth_event_nofity_v52_t) == 280);
static_assert(offsetof(net_subhealth_event_nofity_v52_t, event_notify) == 260);
static_assert(offsetof(net_sub_health_pcie, pcie_fault_type) == 16);

// The network state notice: once per management cycle the node tells the management service (request
// type 3, 280 bytes) whether its storage network is in sub-health, and what kind of ping fault lies
// behind it. Runs on the management thread.
inline constexpr uint32_t NET_SUBHEALTH_EVENT_LAT = 2;       // "delayPing"
inline constexpr uint32_t NET_SUBHEALTH_EVENT_NONE = 3;      // "notPing"
inline constexpr uint32_t NET_SUBHEALTH_EVENT_ALL = 4;       // "allEvent": normal
inline constexpr uint32_t NET_SUBHEALTH_EVENT_DROP = 5;      // "dropPing"
inline constexpr uint32_t NET_SUBHEALTH_EVENT_DROP_LAT = 6;  // "dropDelayPing"
// Pacing of accepted notices, and the agent's quiet start, in seconds.
inline constexpr int NET_SUBHEALTH_NOTICE_PERIOD_S = 300;

struct sys_network;

// The management cycle's notice step: nothing in the agent's first 300 s or before a plane state has
// been decided; else operation_notify_one.
void operation_notify();
// Sends one notice when due (at most one accepted per 300 s unless notify_time was zeroed); a refused
// notice leaves notify_time so the next cycle tries again.
void operation_notify_one();
// Builds and sends the notice. 0 accepted; the transport's result or the service's status; 1 when the
// node has no IP text at all (nothing sent).
int network_stat_change_notify_uvi(int event_type, uint16_t network_stat);
// Choose network->event_type (takes network->lock; the choosers below expect it held).
void operation_remember_event_type(sys_network *network);
void remember_event_type(sys_network *network);
void remember_event_type_multiip(sys_network *network);
// Stops the InfiniBand ping probe once per new packet-loss fault (networkStat 1 on an InfiniBand node).
void KillIBPingProcess(uint16_t networkStat);

// Tests: the wall clock (seconds) and the agent's running time (milliseconds); null restores each.
void network_notice_TEST_set_clock(long (*now_s)(), uint64_t (*uptime_ms)());
