// Resolution of a requested metadata volume (device path, slot, VBS volume, M.2 device or the system
// disk and directory markers) into the identity the volume store keeps.
#pragma once

#include "rep/component_vol.h"
#include "utility/nrv_types.h"

#pragma pack(push, 1)
// One requested volume: key, slot (-1 given by name), value length, then the value.
struct vol_parameter {
  char key[48];
  nrv_s16 slot;
  nrv_u16 value_len;
  char value[];
};
// One resolved volume.
struct rsp_vol_parameter {
  char key[48];
  char value[256];
  char disk_name[64];
  nrv_u16 vol_type;
  nrv_s16 slot;
};
#pragma pack(pop)
static_assert(sizeof(vol_parameter) == 52, "requested volume head is 52 bytes");
static_assert(sizeof(rsp_vol_parameter) == 372, "resolved volume is 372 bytes");

// Resolves param (its value NUL-terminated) for the request kind "physicalVolume", "norvaneVolume"
// or "m2_disk" into vol (zeroed first). 0 or 1.
int init_vol_info_from_param(const vol_parameter *param, process_vol *vol, const char *type);
// Copies a resolved record and refreshes its device name by its identity. 0 or 1.
int check_and_init_vol_info(const rsp_vol_parameter *record, process_vol *vol);
// 1 whole disk, 0 partition, DA_ERR_PARA for a null or empty name or n <= 0.
int check_is_partition(const char *name, int n);
// Replaces name (without "/dev/") by its disk's name through component_process_disk.sh get_disk. 0 or 1.
int remove_partition_from_dev(char *name, int n);
