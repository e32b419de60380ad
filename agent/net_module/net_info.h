// The node's network inventory record, filled by network configuration and read by the node-
// information report. Packed: the same bytes travel in the 0xF85 reply.
#pragma once

#include <stdint.h>

#pragma pack(push, 1)
struct PHYSICAL_PORT_INFO {
  char port_type[32];
  char port_name[64];
  char nic_net_card[32];
  char port_net_card[32];
  char interface_status[16];
  char cable_status[16];
  char mac_address[128];
  char host_id[64];
  uint32_t mtu;
  uint32_t pcie_decelerate_status;
  char speed[32];
  char max_speed[32];
  uint32_t roce_priority;
};
static_assert(sizeof(PHYSICAL_PORT_INFO) == 460);

struct BOND_MEMBER {
  char port_name[64];
  char port_role[32];
};

struct BOND_INFO {
  char bond_name[64];
  char bond_mode[32];
  uint8_t port_num;
  BOND_MEMBER port_info[16];
  char interface_status[16];
  char cable_status[16];
  uint32_t mtu;
  char speed[32];
};
static_assert(sizeof(BOND_INFO) == 1701);

struct VLAN_INFO {
  char vlan_name[64];
  uint16_t vlan_tag;
  char port_type[32];
  char port_name[64];
  char interface_status[16];
  char cable_status[16];
  uint32_t mtu;
  int32_t roce_priority;
  char speed[32];
};
static_assert(sizeof(VLAN_INFO) == 234);

struct IP_ADDRESS_INFO {
  char ip_address[64];
  char subnet_prefix[64];
  char default_gateway[64];
  char ip_usage[128];
  char port_name[64];
};
static_assert(sizeof(IP_ADDRESS_INFO) == 384);

struct SERVER_NETWORK_INFO {
  uint8_t physical_ports_num;
  PHYSICAL_PORT_INFO physical_ports[32];
  uint8_t bond_num;
  BOND_INFO bond_ports[32];
  uint8_t vlan_num;
  VLAN_INFO vlan_info[32];
  uint8_t ip_address_num;
  IP_ADDRESS_INFO ip_address_list[64];
};
static_assert(sizeof(SERVER_NETWORK_INFO) == 101220);
#pragma pack(pop)

// Fills the caller's record (not cleared first) with bonds, physical ports, VLANs, IP addresses and
// RoCE priorities. 0; 1 for a null record; DA_ERR_PARA or a mapped script code when a query fails.
int QueryAllNetInfo(SERVER_NETWORK_INFO *netInfo);

// Whether the front-end / back-end storage network is InfiniBand.
bool fe_is_ib_net();
bool be_is_ib_net();
