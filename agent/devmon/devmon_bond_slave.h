// The bond member roles the device monitor announces to the sub-health manager (queue tag 53): the
// bond's name and its members, each with its role.
#pragma once

#include <stdint.h>

#pragma pack(push, 1)
struct nic_role_entry {
  char nic_name[16];
  uint32_t role;  // bond_nic_role: 0 slave, 1 active
  uint8_t reserved[4];
};
struct bond_slave {
  char bond_name[16];
  uint32_t num;
  uint8_t reserved[32];
  nic_role_entry slave_chains[];
};
#pragma pack(pop)
static_assert(sizeof(nic_role_entry) == 24);
static_assert(sizeof(bond_slave) == 52);
