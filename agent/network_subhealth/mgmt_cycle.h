// The sub-health manager's management cycle, run every 2 seconds on its thread, and the small entry
// points through which request handlers read its state. The cycle's order: bond list rebuild and
// device-monitor subscriptions (first cycle, then every fifth), alarm levels, plane states, the notice
// to the management service, alarms, bond operations.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "config/net_subhealth_switch.h"
#include "network_subhealth/bond_decision.h"
#include "network_subhealth/bond_list.h"

// Bits of the node status word.
inline constexpr uint32_t NODE_STAT_CPU_EXCEED = 0x01;
inline constexpr uint32_t NODE_STAT_FLOW_EXCEED = 0x02;
inline constexpr uint32_t NODE_STAT_PLANE_FAULT = 0x04;

void net_sub_health_dev_mgnt(subscribe_info *subscribe);
void reload_bonding_info();
void resubscribe_for_dev_mon(subscribe_info *subscribe);
// Resource bits 0 and 1 (caller holds network->lock).
uint32_t check_sys_resource_stat(sys_network *network);
// 1 when a resource bit is set, else 0.
int net_sub_health_query_sys_resource_stat_inner();
uint32_t net_sub_health_query_node_stat();
// Asks for a bond-list rebuild at the next 10-second step. 0.
int net_sub_health_set_reload_bond_inner();
bool NicHasStormFromName(const char *nic_name);
// ",name1,name2," of the down NICs without a storm: 1; 0 when the script fails. A name that does not
// fit ends the list (the text stays terminated).
int GetNetSubHealthUpNicName(char *list, size_t len);
// The bond holding the InfiniBand port of lid on the plane (pointer into the bond list), or null.
bond_info *ib_get_bond_info_by_lid(const char *lid, uint8_t storage_net_type);
// Tests: both 10-second counters back to the first cycle.
void net_sub_health_reset_cycle_counters();
