// The bond manager's enumerations. Kept out of devmon_bond.h: the sub-health manager, which includes
// that header, has its own enumerations of the same names.
#pragma once

enum BOND_MODE { MODE_0 = 0, MODE_1, MODE_2, MODE_3, MODE_4, MODE_5, MODE_6, MODE_NOT_BOND, MODE_MULTIIP_SINGLE,
                 MODE_INVALID };
enum BOND_XOR_CONFIG { HASH_INVALID = -1, L2 = 0, L2_AND_L3 = 1, L3_AND_L4 = 2 };
enum BOND_PHASE { PHASE_0 = 0, PHASE_1, PHASE_2, PHASE_3, PHASE_4, PHASE_5, PHASE_6, PHASE_7, PHASE_8 };
enum bond_nic_role { NIC_ROLE_SLAVE = 0, NIC_ROLE_ACTIVE = 1 };
