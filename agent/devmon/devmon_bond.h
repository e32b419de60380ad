// The device monitor's bond list: the bonds it watches, with their members and the active member of an
// active-backup bond. Records are added by the bond subscription (devmon_add_bond_monitor, later work);
// until then the list stays empty and every lookup answers "not listed".
//
// Threads: g_bond_dev_chain_lock guards the list and every field of its records. Taken after the
// device list's lock where both are held (device list, then bond list).
#pragma once

#include <stddef.h>

#include <mutex>

#define DEVMON_BOND_NAME_LEN 16
#define DEVMON_BOND_MEMBER_MAX 4

struct nrv_bond_dev_t {
  char bond_dev[DEVMON_BOND_NAME_LEN];
  char member[DEVMON_BOND_MEMBER_MAX][DEVMON_BOND_NAME_LEN];
  int ha_active_nic_index;  // 0 to 3 in an active-backup bond, else none
  int need_check;
};

extern std::mutex g_bond_dev_chain_lock;

// Empties the list.
void nrv_init_bond_dev();
// 1 when a listed bond's name equals name over 16 characters, else 0 (also for a null name).
int devmon_check_bond_exist(const char *bond_name);
int is_bond_dev(const char *name);
// 1 when some listed bond records nic_name (compared over len characters) as its active member.
int is_ha_active_nic(const char *nic_name, size_t len);

// Sets the need-check mark of the first bond of that name (16 characters); none: no effect.
void set_bond_check(const char *bond_name, int value);
// Clears every bond's need-check mark (each logged).
void clear_all_bond_check();

// Tests: puts a record in the list as the subscription will.
void devmon_bond_TEST_add(const nrv_bond_dev_t &bond);
bool devmon_bond_TEST_get(const char *bond_name, nrv_bond_dev_t *out);
