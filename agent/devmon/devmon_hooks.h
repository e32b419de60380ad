// What the sub-health manager registers with the device monitor at its start: the calls of the
// device monitor that reach up into the manager. Each unset hook is logged where it is needed and
// nothing is sent; null unsets.
#pragma once

#include <stddef.h>

#include "utility/nrv_types.h"

// Whether the storage pool is ready (the HA-poll thread waits for it; unset: not ready).
void devmon_bond_set_pool_ready_probe(int (*ready)());
// The receiver of the bond member-role messages (tag 53).
void devmon_bond_set_slave_intake(void (*intake)(void *body, size_t len));
// The receiver of a bond's down-to-up event (tag 71, a 16-byte name).
void devmon_down_set_bond_down_up_intake(void (*intake)(void *body, size_t len));
// Free ARP once for a storage plane after a link-up: 0, or -1.
void devmon_down_set_free_arp(int (*send)(nrv_u8 plane));
