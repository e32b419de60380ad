// The sub-health manager's table of the node's storage IPs per plane: the device each IP sits on and
// the IP's ping fault state. Kept here, below the manager, because the device monitor empties it when
// it starts. Loaded from "sub_health_handler.sh query_storage_ip_and_ondev_by_type".
#pragma once

#include <stdint.h>

#include <mutex>

#include "net_module/net_type.h"

inline constexpr int STORAGE_NET_IP_MAX = 4;

enum : uint8_t {
  STORAGE_DEV_PHY = 2,    // a physical port: phyName
  STORAGE_DEV_BOND = 3,   // a bond: bondName
  STORAGE_DEV_OTHER = 4,  // anything else: only on_devname
};

typedef struct net_ip_info {
  char ip[64];
  char on_devname[32];
  uint8_t dev_type;
  uint8_t phy_num;  // 1 for a physical port
  char phyName[32];
  char bondName[32];
  int silence_stat;
  int silence_time;
  int overload_silence_stat;
  int overload_silence_time;
  int ap_bond_force_isolation_last_time;
  uint32_t nic_drop;
  int ip_drop_alarm_type;  // 0 none, 1 fault, 2 fault cleared
  int lastIpDropAlarmType;
  int ip_drop_alarm_send_status;
  char drop_additional_info[256];
  uint32_t nic_lat;
  int ip_lat_alarm_type;
  int ip_lat_alarm_send_status;
  char lat_additional_info[256];
  uint32_t nic_link;
  int ip_link_alarm_type;
  int ip_link_alarm_send_status;
  char link_additional_info[256];
  bool needDown;
} net_ip_info_t;

struct storage_net_info {
  uint16_t ip_num;
  net_ip_info_t ipInfo[STORAGE_NET_IP_MAX];
  int stat;  // the multi-IP plane's sub-health state
  int notify_time;
};

// Indexed by plane (NODE_STORAGE_NET_TYPE); planes 0 and 1 are loaded. Guarded by g_storage_net_lock.
extern storage_net_info g_storage_net_info[MAX_STORAGE_TYPE_NUM];
extern std::mutex g_storage_net_lock;

// Empties the whole table (the device monitor's start).
void storage_ip_ondev_info_init();
// Loads one plane from the handler script. 0; 1 (the plane keeps what it held).
int query_storage_net_info_by_type(uint8_t storage_type);
// Replaces one plane from the script's value text ("ip=dev=type=name" items joined by '@'). 0; 1 for
// a malformed item (the plane is left empty) or a plane out of range. text is modified.
int parse_storage_net_info(uint8_t storage_type, char *info);
// Planes 0 and 1. 1 only when both failed.
int reload_storage_net_info();
// The entry of ip / of the device named dev_name (phyName, bondName or on_devname by type), or null.
// The pointer stays into the table; change fault state under g_storage_net_lock.
net_ip_info_t *query_storage_info_by_type_and_ip(uint8_t storage_type, const char *storage_ip);
net_ip_info_t *query_storage_info_by_type_and_name(uint8_t storage_type, const char *dev_name);
