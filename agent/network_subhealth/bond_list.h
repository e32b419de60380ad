// The storage bonds the sub-health manager judges: which bonds carry the node's storage planes, their
// bonding mode and member ports, read from the handler script and the kernel's bonding status files.
//
// Threads: g_sys_network.lock guards the bond list, every bond and member, and the plane states. It is
// held for a whole reload, scripts included. Lock order: this lock, then g_storage_net_lock, then the
// device stat map's lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <list>
#include <mutex>

#include "devmon/bond_modes.h"  // BOND_MODE, bond_nic_role

enum INTERFACE_USE_TYPE : int { INTERFACE_USE_MGNT = 0, INTERFACE_USE_STORAGE = 1 };
enum NET_NOTIFY_STAT : int { NET_NOTIFY_INIT = 0, NET_NOTIFY_SUCCESS = 1, NET_NOTIFY_FAIL = 2 };
enum network_reload_flag : int { need_reload = 0, no_need_reload = 1 };

// Status of the handler script when the node has no storage bond.
inline constexpr int NOT_BOND = 101;

struct sys_network_stat_t {
  int notify_stat = NET_NOTIFY_INIT;
  int stat = 0;
};

struct operation_t {
  int need_operation = 0;
  int cache_need_operation = 0;
  int curr_operation = 0;
  int operation_time = 0;
  uint32_t down_reason_snapshot = 0;
};

struct bond_nic {
  char nic_name[32] = {};
  operation_t operation;
  int happen_subhealth_time = 0;
  uint32_t role = NIC_ROLE_SLAVE;
  char bond_name[32] = {};
  int slave_time = 0;
  int up_down_stat_xor[3] = {};
  bool is_out = false;  // InfiniBand: configured for the bond but out of it now
  uint64_t ping_switch_tick = 0;
};

struct bond_info {
  char name[32] = {};
  char vlan[32] = {};
  uint8_t storage_net_type = 0;  // 0 back end, 1 front end
  int use_type = INTERFACE_USE_STORAGE;
  int mode = MODE_INVALID;
  int stat = 0;
  int fast_stat = 0;
  int action_switch = 0;
  std::list<bond_nic> nic;
  char relation_ip[64] = {};
  int notify_time = 0;
  int silence_time = 0;
  int silence_stat = 0;
  int need_sync_role = 0;
  int bond_drop_alarm_type = 0;
  int bond_drop_alarm_send_status = 0;
  char drop_additional_info[256] = {};
  int bond_lat_alarm_type = 0;
  int bond_lat_alarm_send_status = 0;
  char lat_additional_info[256] = {};
  int bond_link_alarm_type = 0;
  int bond_link_alarm_send_status = 0;
  char link_additional_info[256] = {};
  int nic_num = 0;
  int bond_up_down_stat_xor = 0;
  long bond_up_down_time_xor[2] = {};
  bool need_up_all_nic = false;
};

struct sys_network {
  sys_network_stat_t be_stat;
  sys_network_stat_t be_stat_stop;
  sys_network_stat_t fe_stat;
  sys_network_stat_t fe_stat_stop;
  int event_type = 0;
  int notify_time = 0;
  std::list<bond_info> sys_bond;
  int reload = need_reload;
  std::mutex lock;
};

extern sys_network g_sys_network;

// Empty bond list, reload needed, the four plane states {0, 0}. 0.
int net_sub_health_init_sys_network();
// Rebuilds the bond list under net->lock. 0; else the first failure's result.
int net_sub_health_reload_bond(sys_network *net);
// Frees every bond, resets both plane states and drops both planes' free-ARP items. Caller holds the lock.
void net_sub_health_release_bond(sys_network *net);
// Runs the handler's sub_command and appends its bonds to the list: 0; the script's status; 1 when the
// answer does not parse.
int get_bond_list(sys_network *net, const char *sub_command, int use_type);
// Parses "name=plane=vlan" items joined by '@' into bonds appended to list: 0, or 1 (bonds before the
// bad item stay). text is not changed.
int parer_bond_info(const char *text, std::list<bond_info> *list, int use_type);
// Fills a new bond. 0, or 1 when a name does not fit.
int SetBondInfo(bond_info *bond, const char *name, const char *vlan, uint8_t plane, int use_type);
// Mode and members from /proc/net/bonding/<name>. 0, or 1 when the file cannot be opened.
int get_bond_property(bond_info *bond);
// InfiniBand: adds the configured members that are out of the bond. 0, or 1 when the script fails.
int get_bond_out_nic(bond_info *bond);
// The bond's IP from the handler into relation_ip. 0, or 1.
int net_sub_health_query_bond_relation_ip(bond_info *bond);
// Restores every bond's members through the handler. 0, or 1.
int recover_orign_sys_bond_nic();
// InfiniBand reset when sub-health is switched off: restore members, reload, clear the stat map.
void ib_reset_subhealth_by_switch_off();
