// Carrying out the members' operations decided each cycle: one step per member and cycle through the
// sub-health handler script (down, up, a bounce as down then up, switching the active port, taking a
// port out of a bond or putting it back), the bond's bookkeeping of ports out of it, and the shutdown
// of multi-IP ports marked after a PFC storm.
//
// Runs on the management thread. g_sys_network.lock is held for the whole bond step, scripts included;
// the subscription lock is taken inside it. g_storage_net_lock is held for the whole port shutdown.
#pragma once

#include <stddef.h>
#include <time.h>

#include "config/net_subhealth_switch.h"
#include "network_subhealth/bond_decision.h"

// Seconds a bounce waits, past its "down", before its "up" may run.
inline constexpr int BOND_DOWN_UP_WAIT = 5;

// The bond step: every storage bond's members under g_sys_network.lock, then the multi-IP ports.
void operation_bond_action(subscribe_info *subscribe);
void operation_bond_on_nic(bond_info *bond, subscribe_info *subscribe);
// Moves a new need_operation into the cache when no action is under way.
void decision_how_to_action(bond_nic *nic);
// One step of the cached action; recorded only when it succeeded.
void operation_bond_try_to_recover(bond_info *bond, bond_nic *nic, subscribe_info *subscribe);
// 0 done, -1 not done (silence: retried; no other port: dropped; script failure: retried).
int operation_bond_switch_and_remove(bond_info *bond, bond_nic *nic, int operation, time_t curr_time);
// 0 done (*down_out 0 when a removal for down found the port up and left it in), -1 not done.
int operation_bond_other_act(bond_info *bond, bond_nic *nic, const char *action, int operation, time_t curr_time,
                             int *down_out);
// 0 go on, -1 refused (the last port of an InfiniBand bond, or a switch in silence).
int OperationBondActCheck(bond_info *bond, bond_nic *nic, int operation, time_t curr_time);
int operation_ib_bond_act(bond_info *bond, bond_nic *nic, int operation, time_t curr_time);
// The standby that has been one the longest (smallest slave_time): 0 with its name; 1 none.
int get_latest_slave(bond_info *bond, char *nic_name, int len);
void update_nic_operation_info(bond_info *bond, bond_nic *nic, subscribe_info *subscribe, int operation,
                               int curr_time, bool down_out);
// Takes down, once, each multi-IP port marked needDown.
void MultiipOperationNicAction();
