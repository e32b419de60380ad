// The node's network inventory SERVER_NETWORK_INFO (101,220 bytes): physical ports, bonds, VLAN
// interfaces and IP addresses, as the 0xF85 reply carries it byte for byte and the node report reads
// it. Packed, integers in the node's own byte order (little-endian), texts zero-filled and terminated
// inside their field.
#pragma once

#include <stddef.h>

#include "utility/nrv_types.h"

inline constexpr int MAX_PHYSICAL_PORT_NUM = 32;
inline constexpr int MAX_BOND_NUM = 32;
inline constexpr int MAX_BOND_MEMBER_NUM = 16;
inline constexpr int MAX_VLAN_NUM = 32;
inline constexpr int MAX_IP_ADDRESS_NUM = 64;
inline constexpr int MAX_ROCE_PORT_NUM = 32;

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
  nrv_u32 mtu;
  nrv_u32 pcie_decelerate_status;
  char speed[32];
  char max_speed[32];
  nrv_u32 roce_priority;
};

struct BOND_MEMBER {
  char port_name[64];
  char port_role[32];  // "MASTER" or "SLAVE"
};

struct BOND_INFO {
  char bond_name[64];
  char bond_mode[32];
  nrv_u8 port_num;
  BOND_MEMBER port_info[MAX_BOND_MEMBER_NUM];
  char interface_status[16];
  char cable_status[16];
  nrv_u32 mtu;
  char speed[32];
};

struct VLAN_INFO {
  char vlan_name[64];
  nrv_u16 vlan_tag;
  char port_type[32];  // never filled
  char port_name[64];
  char interface_status[16];
  char cable_status[16];
  nrv_u32 mtu;
  nrv_s32 roce_priority;
  char speed[32];
};

struct IP_ADDRESS_INFO {
  char ip_address[64];
  char subnet_prefix[64];
  char default_gateway[64];
  char ip_usage[128];
  char port_name[64];
};

struct SERVER_NETWORK_INFO {
  nrv_u8 physical_ports_num;
  PHYSICAL_PORT_INFO physical_ports[MAX_PHYSICAL_PORT_NUM];
  nrv_u8 bond_num;
  BOND_INFO bond_ports[MAX_BOND_NUM];
  nrv_u8 vlan_num;
  VLAN_INFO vlan_info[MAX_VLAN_NUM];
  nrv_u8 ip_address_num;
  IP_ADDRESS_INFO ip_address_list[MAX_IP_ADDRESS_NUM];
};
#pragma pack(pop)

static_assert(sizeof(PHYSICAL_PORT_INFO) == 460 && offsetof(PHYSICAL_PORT_INFO, mtu) == 384 &&
                  offsetof(PHYSICAL_PORT_INFO, roce_priority) == 456,
              "physical port record");
static_assert(sizeof(BOND_MEMBER) == 96, "bond member");
static_assert(sizeof(BOND_INFO) == 1701 && offsetof(BOND_INFO, port_info) == 97 &&
                  offsetof(BOND_INFO, interface_status) == 1633 && offsetof(BOND_INFO, mtu) == 1665 &&
                  offsetof(BOND_INFO, speed) == 1669,
              "bond record");
static_assert(sizeof(VLAN_INFO) == 234 && offsetof(VLAN_INFO, port_type) == 66 &&
                  offsetof(VLAN_INFO, mtu) == 194 && offsetof(VLAN_INFO, roce_priority) == 198 &&
                  offsetof(VLAN_INFO, speed) == 202,
              "VLAN record");
static_assert(sizeof(IP_ADDRESS_INFO) == 384 && offsetof(IP_ADDRESS_INFO, ip_usage) == 192 &&
                  offsetof(IP_ADDRESS_INFO, port_name) == 320,
              "IP address record");
static_assert(sizeof(SERVER_NETWORK_INFO) == 101220 && offsetof(SERVER_NETWORK_INFO, bond_num) == 14721 &&
                  offsetof(SERVER_NETWORK_INFO, bond_ports) == 14722 &&
                  offsetof(SERVER_NETWORK_INFO, vlan_num) == 69154 &&
                  offsetof(SERVER_NETWORK_INFO, vlan_info) == 69155 &&
                  offsetof(SERVER_NETWORK_INFO, ip_address_num) == 76643 &&
                  offsetof(SERVER_NETWORK_INFO, ip_address_list) == 76644,
              "network inventory");

// ---- Line parsers of the inventory scripts' values: entries joined by "@", fields by "=" ----
// Each fills one table of the record from a value text (trailing line ends ignored, empty entries
// skipped, at most the table's slots; the entry that fills the table ends the parse with a warning).
// An entry that fails to parse still takes its slot, holding what was read before the failure.
void ParseBondList(const char *value, SERVER_NETWORK_INFO *server);
void ParsePhysicalPortList(const char *value, SERVER_NETWORK_INFO *server);
void ParseVlanList(const char *value, SERVER_NETWORK_INFO *server);
void ParseIpList(const char *value, SERVER_NETWORK_INFO *server);
// The back-end RoCE port list "<port>=<device type>@..." (or "null") gives roce_priority to the
// physical ports of those names. Returns the number of names read; a malformed entry sets nothing.
int ApplyRocePriority(const char *port_list, nrv_u32 priority, SERVER_NETWORK_INFO *server);
