// The bonding enumerations the bond manager and the sub-health manager share.
#pragma once

#include <stdint.h>

// Bonding modes of the kernel (the ones judged and the markers around them).
enum BOND_MODE : int {
  MODE_0 = 0,
  MODE_1 = 1,  // active-backup
  MODE_2 = 2,  // balance-xor
  MODE_3 = 3,
  MODE_4 = 4,  // 802.3ad
  MODE_5 = 5,
  MODE_6 = 6,
  MODE_NOT_BOND = 7,
  MODE_MULTIIP_SINGLE = 8,
  MODE_INVALID = 9,
};
enum BOND_XOR_CONFIG { HASH_INVALID = -1, L2 = 0, L2_AND_L3 = 1, L3_AND_L4 = 2 };
enum BOND_PHASE { PHASE_0 = 0, PHASE_1, PHASE_2, PHASE_3, PHASE_4, PHASE_5, PHASE_6, PHASE_7, PHASE_8 };
enum bond_nic_role : uint32_t { NIC_ROLE_SLAVE = 0, NIC_ROLE_ACTIVE = 1 };
