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

// Disk lights on /dev/damctl: one light request, read and written by the driver.
typedef enum {
  DISK_POWER_LIGHT = 0,
  DISK_ALARM_LIGHT = 1,
  DISK_LOCATE_LIGHT = 2,
  DISK_HOTPLUG_LIGHT = 3,
  DISK_PREALARM_LIGHT = 4,
  DISK_LOW_RATE_LIGHT = 5,
  DISK_HIGH_RATE_LIGHT = 6,
  DISK_FLIP_BOOK_LIGHT = 7,
  DISK_LIGHT_TYPE_BUTT = 8,
} DISK_LIGHT_TYPE_E;

typedef enum {
  DISK_LIGHT_COLSE = 0,
  DISK_LIGHT_OPEN = 1,
  DISK_LIGHT_BLINK = 2,
  DISK_SHARED_LIGHT_CLOSE = 3,
  DISK_SHARED_LIGHT_OPEN = 4,
  DISK_SHARED_LIGHT_BLINK = 5,
  DISK_LIGHT_STATE_BUTT = 6,
} DISK_LIGHT_STATE_E;

typedef enum {
  DISK_LIGHT_OP_CLOSE = 0,
  DISK_LIGHT_OP_OPEN = 1,
  DISK_LIGHT_OP_QUERY = 2,
  DISK_LIGHT_OP_BUTT = 3,
} DISK_LIGHT_OP_E;

#pragma pack(push, 1)
struct DiskLightCtrl {
  int32_t lightType;   // DISK_LIGHT_TYPE_E
  int32_t lightState;  // DISK_LIGHT_STATE_E
  int32_t op;          // DISK_LIGHT_OP_E
  uint32_t slot;
  uint32_t subslot;
  uint32_t reserved[16];
};
#pragma pack(pop)

static_assert(sizeof(DiskLightCtrl) == 84, "disk light request record");

#define DAMCTL_IOCTL_DISK_LIGHT 0xC0545BF4UL
