// The disk gate of an OSD start: a pool that switches disk verification on only starts OSDs on disks
// the product script accepts.
#pragma once

#include "disk/disk_identity.h"
#include "utility/nrv_types.h"

#define DA_ERR_ILLEGAL_DISK_CODE 501026

// 0 go on; 1 null disk; 501010 the pool's switches cannot be read; 501026 the disk is illegal.
// The model and firmware list with its alarms is not kept here yet: it never changes the result.
int disk_verification_fw_check(dm_disk_info_t *dm_disk_info, nrv_u16 poolId);
