#include "devmon/devmon_bond.h"

#include <string.h>

#include <list>

#include "utility/oru_sub_health_log.h"

std::mutex g_bond_dev_chain_lock;

namespace {

// Only the HA thread unlinks; std::list keeps the other records in place while it walks.
std::list<devmon_bond_param> g_bond_dev_chain;  // under g_bond_dev_chain_lock

bool ListedLocked(const char *name) {
  for (const devmon_bond_param &b : g_bond_dev_chain) {
    if (strncmp(b.bond_dev, name, DEVMON_BOND_NAME_LEN) == 0) return true;
  }
  return false;
}

}  // namespace

void nrv_init_bond_dev() {
  std::lock_guard<std::mutex> lk(g_bond_dev_chain_lock);
  g_bond_dev_chain.clear();
}

int devmon_check_bond_exist(const char *bond_name) {
  if (bond_name == nullptr) return 0;
  std::lock_guard<std::mutex> lk(g_bond_dev_chain_lock);
  return ListedLocked(bond_name) ? 1 : 0;
}

int is_bond_dev(const char *name) { return devmon_check_bond_exist(name); }

int is_ha_active_nic(const char *nic_name, size_t len) {
  if (nic_name == nullptr) return 0;
  std::lock_guard<std::mutex> lk(g_bond_dev_chain_lock);
  size_t n = len < DEVMON_BOND_NAME_LEN ? len : DEVMON_BOND_NAME_LEN;
  for (const devmon_bond_param &b : g_bond_dev_chain) {
    nrv_u32 i = b.ha_active_nic_index;
    if (i <= 3 && strncmp(b.member[i], nic_name, n) == 0) return 1;
  }
  return 0;
}

void set_bond_check(const char *bond_name, int value) {
  if (bond_name == nullptr) return;
  std::lock_guard<std::mutex> lk(g_bond_dev_chain_lock);
  for (devmon_bond_param &b : g_bond_dev_chain) {
    if (strncmp(b.bond_dev, bond_name, DEVMON_BOND_NAME_LEN) == 0) {
      b.need_check = value;
      return;
    }
  }
}

void clear_all_bond_check() {
  std::lock_guard<std::mutex> lk(g_bond_dev_chain_lock);
  for (devmon_bond_param &b : g_bond_dev_chain) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[clear_check] clear bond need_check flag, devname: %.16s", b.bond_dev);
    b.need_check = 0;
  }
}

std::list<devmon_bond_param> &devmon_bond_chain_locked() { return g_bond_dev_chain; }

void nrv_show_bond_dev() {
  std::lock_guard<std::mutex> lk(g_bond_dev_chain_lock);
  for (const devmon_bond_param &b : g_bond_dev_chain) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "Bonding name = %s", b.bond_dev);
    for (int i = 0; i < b.port_num && i < DEVMON_BOND_MEMBER_MAX; ++i) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "     Slave Interface[%d] = %s", i, b.member[i]);
    }
  }
}

// Tests: a copy of the record of that name; false when none.
bool devmon_bond_TEST_get(const char *bond_name, nrv_bond_dev_t *out) {
  std::lock_guard<std::mutex> lk(g_bond_dev_chain_lock);
  for (const devmon_bond_param &b : g_bond_dev_chain) {
    if (strncmp(b.bond_dev, bond_name, DEVMON_BOND_NAME_LEN) == 0) {
      *out = b;
      return true;
    }
  }
  return false;
}

void devmon_bond_TEST_add(const devmon_bond_param &bond) {
  std::lock_guard<std::mutex> lk(g_bond_dev_chain_lock);
  g_bond_dev_chain.push_back(bond);
}
