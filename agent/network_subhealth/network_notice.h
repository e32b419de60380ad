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
