// The board driver's records on /dev/damctl: expander and front-panel slot operations. Packed, host
// byte order, passed to ioctls as raw bytes.
#pragma once

#include <stdint.h>

#define DAMCTL_MAX_EXPNODE 8
#define DAMCTL_MAX_SLOT 120
#define DAMCTL_OPS_ASSIGN 1  // assign the listed expanders or slots to this node
#define DAMCTL_OPS_GIVE_BACK 2

#pragma pack(push, 1)
struct expnode_ops_info {
  uint32_t ops;
  uint32_t valid_expnode_cnt;
  uint32_t expnode_id[DAMCTL_MAX_EXPNODE];
  uint32_t pad[64];
};

struct glesk_disk_ops_info {
  uint32_t ops;
  uint32_t valid_slot_cnt;
  uint32_t slot_id[DAMCTL_MAX_SLOT];
  uint32_t reserved[64];
};
#pragma pack(pop)

static_assert(sizeof(expnode_ops_info) == 296, "expander operation record");
static_assert(sizeof(glesk_disk_ops_info) == 744, "front-panel slot operation record");

#define DAMCTL_IOCTL_EXPNODE_OPS 0xC1285BEBUL
#define DAMCTL_IOCTL_DISK_OPS 0xC2E85BEDUL
