// The report of a bond's active-port switch to the management service (request 0x840).
#pragma once

#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 1)
struct bond_switch_event_t {
  char bond_name[32];
  char manager_ip[64];
  char storage_ip[64];
};
// Host byte order; texts NUL-terminated and zero-padded.
struct bond_switch_event_notify_t {
  uint32_t bond_num;  // always 1
  bond_switch_event_t event;
};
#pragma pack(pop)
static_assert(sizeof(bond_switch_event_notify_t) == 164);

inline constexpr int32_t BOND_SWITCH_REPORT_TYPE = 0x840;

// Reports that bond (its first len characters, at most 31) switched its active port, with the node's
// management address and storage_ip. The send's result; 1 for an empty bond name.
int net_bond_switch_event_handler(const char *bond, size_t len, const char *storage_ip);
