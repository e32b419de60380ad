// Each management cycle's verdicts on a storage bond: its silence, the operation each member port needs
// (switch the active port, take a port down, remove or add an InfiniBand port), whether operations on
// the bond are allowed (action_switch) and the bond's health state. Read from the device stat map; run
// on the management thread with g_sys_network.lock held (the storage-network lock and the map's lock
// are taken inside, one at a time).
#pragma once

#include <stddef.h>

#include "network_subhealth/bond_list.h"
#include "network_subhealth/nic_state.h"

enum SYS_NET_SUB_HEALTH_STAT : int {
  NET_UNKOWN = 0,
  NET_NORMAL = 1,
  NET_PART_SUBHEALTH = 2,
  NET_BEYOND_HALF_SUBHEALTH = 3,
  NET_ALL_FAULT = 4,
};

enum DEV_OPERATION_ACTION : int {
  DEV_INIT_ACTION = 0,
  DEV_DOWN = 1,
  DEV_UP = 2,
  DEV_DOWN_UP = 3,
  DEV_SWITCH_MASTER = 4,
  DEV_SWITCH_SLAVE = 5,
  DEV_SWITCH_AND_REMOVE = 6,
  DEV_REMOVE_SLAVE = 7,
  DEV_ADD_NIC = 8,
  DEV_REMOVE_SLAVE_FOR_DOWN = 9,
  DEV_ACTION_MAX = 10,
};

// The script's action names by DEV_OPERATION_ACTION; null where an operation has none.
extern const char *const action_array[DEV_ACTION_MAX];

// Silence count-down, then the mode's action pass, then its state decision (modes 1, 2 and 4).
void network_bond_callback(bond_info *bond);
void bond_for_silence_time(bond_info *bond);
void decision_bond_action(bond_info *bond);
void decision_bond_stat(bond_info *bond);
// The bond's own record (down 4, flashing 3) and its VLAN's (flashing 3).
void check_bond_self_stat(bond_info *bond);

// A member's pending operation from its record (a copy whose alarm_level is set); now in seconds.
void decision_bond_reflash_nic_stat(const sub_health_device_stat *rec, bond_info *bond, bond_nic *nic, int now);
void process_nic_action(const sub_health_device_stat *rec, bond_info *bond, bond_nic *nic, int now);
void ib_process_nic_action(const sub_health_device_stat *rec, bond_info *bond, bond_nic *nic, int now);
void process_major_alarm(const sub_health_device_stat *rec, bond_info *bond, bond_nic *nic, int now);

// Roles from the active port (active-backup only). 0, or the script's status (roles kept).
int decision_bond_get_nic_active_stat(bond_info *bond);
// "get_active_port_name_by_bond" (5 s): 0 with the first len - 1 characters of the port's name; else
// the script's status.
int decision_bond_get_active_port(const char *bond, char *buf, size_t len);

void decision_bond_action_ha(bond_info *bond);
void decision_bond_action_xor(bond_info *bond);
void decsion_bond_stat_for_ha(bond_info *bond);
void decsion_bond_stat_for_xor(bond_info *bond);
