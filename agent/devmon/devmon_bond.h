// The bond manager: the bonds the device monitor watches (one record per subscribed bond), their mode,
// hash policy and members as the sub-health script reports them, and the active member of every
// active-backup bond, followed by the HA-poll thread and announced to the sub-health manager (tag 53).
//
// Threads: g_bond_dev_chain_lock guards the list and every field of its records. Taken after the
// device list's lock where both are held (device list, then bond list); the HA thread never holds it
// while it takes the device list's lock. Records are unlinked only by the HA thread.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <list>
#include <mutex>

#include "devmon/devmon_bond_slave.h"  // nic_role_entry, bond_slave (tag 53)
#include "devmon/devmon_hooks.h"
#include "utility/nrv_types.h"
#include "devmon/devmon_sub_time.h"

#define DEVMON_BOND_NAME_LEN 16
#define DEVMON_BOND_VER_LEN 32
#define DEVMON_BOND_MEMBER_MAX 4
#define DEVMON_BOND_NO_ACTIVE 5u       // ha_active_nic_index: no active member found
#define DEVMON_BOND_SLAVE_EVENT_TAG 53
#define DEVMON_BOND_HA_POLL_US 300000u  // one HA pass every 300 ms
#define DEVMON_BOND_HA_PERIODIC 3000u   // the pass counter grows by 3: every 1000th pass


struct devmon_bond_param {
  char bond_dev[DEVMON_BOND_NAME_LEN];
  char bond_ver[DEVMON_BOND_VER_LEN];
  int bond_mode;   // BOND_MODE (devmon/bond_modes.h)
  int xor_config;  // BOND_XOR_CONFIG
  int port_num;    // 0 to 4
  char member[DEVMON_BOND_MEMBER_MAX][DEVMON_BOND_NAME_LEN];
  nrv_u32 ha_active_nic_index;  // 0 to 3, or DEVMON_BOND_NO_ACTIVE
  int kernel_version;           // not used
  int need_check;               // 0 marks the record for removal by the HA thread
};
typedef devmon_bond_param nrv_bond_dev_t;

extern std::mutex g_bond_dev_chain_lock;

// Empties the list.
void nrv_init_bond_dev();
// Reads the bond's details through the script and lists it with need_check 1: 0, or -1 (nothing
// listed). No duplicate test: callers test devmon_check_bond_exist first.
int devmon_add_bond_monitor(const char *bond_name);
// 1 when a listed bond's name equals name over 16 characters, else 0 (also for a null name).
int devmon_check_bond_exist(const char *bond_name);
int is_bond_dev(const char *name);
// 1 when some listed bond records nic_name (compared over len characters) as its active member.
int is_ha_active_nic(const char *nic_name, size_t len);
// Sets the need-check mark of the first bond of that name (16 characters); none: no effect.
void set_bond_check(const char *bond_name, int value);
// Clears every bond's need-check mark (each logged).
void clear_all_bond_check();

// Readers: a fresh record read through the script (free() it), never listed; null on failure. The
// port count is written only on success.
devmon_bond_param *nrv_get_devmon_bond_info(const char *bond_name, size_t len, int *port_num);
devmon_bond_param *nrv_get_bond_by_ip(const char *ip);
devmon_bond_param *nrv_get_bond_by_storagetype(nrv_u8 plane);
// The plane's first bond's mode; without one 8 (several addresses) or 7 (no bond).
int nrv_get_bond_mode_by_storage_type(nrv_u8 plane);
// Mode and member count of the device carrying ip on that plane: 0, or -1.
int nrv_get_bond_mode_and_port_num_by_type(nrv_u8 plane, const char *ip, int *mode, int *ports);
// Parses one answer of "query_bond_detail_info" into a zeroed record: 0, or -1 (logged).
int nrv_parse_bond_dev(const char *answer, devmon_bond_param *bond);

// Queues the member-role message of a record (tag 53): 0, or -1.
int DevmonBondSlaveEventConstruct(const devmon_bond_param *bond);
void nrv_show_bond_dev();

// The HA-poll thread body and one pass of it (counter: the pass counter after its increase).
void *devmon_ha_poll_active_port_thread_service(void *arg);
void devmon_ha_poll_pass(nrv_u64 counter);
// The active member's index of a record (caller holds the bond lock), DEVMON_BOND_NO_ACTIVE for none.
nrv_u32 nrv_get_ha_active_port_index(const devmon_bond_param *bond);

// Seams: the kernel's slave query (SIOCBONDSLAVEINFOQUERY; fills *state, 0 active; 0 or -1) and the
// HA thread's sleep in microseconds. Null restores the real one. The manager's hooks: devmon_hooks.h.
// Under a sandbox root (NORVANE_ROOT) the real query reads the bond's sysfs files there instead:
// sys/class/net/<bond>/bonding/slaves (members in slave-id order) and .../active_slave.
void devmon_bond_set_slave_query(int (*query)(const char *bond, int slave_id, char *slave_name, int *state));
void devmon_bond_set_sleep(void (*sleep_us)(nrv_u32 us));

// The list itself, for the bond manager; the caller holds g_bond_dev_chain_lock.
std::list<devmon_bond_param> &devmon_bond_chain_locked();

// Tests: puts a record in the list as the subscription will; a copy of a listed record.
void devmon_bond_TEST_add(const nrv_bond_dev_t &bond);
bool devmon_bond_TEST_get(const char *bond_name, nrv_bond_dev_t *out);
