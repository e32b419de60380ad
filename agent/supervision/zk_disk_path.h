// The device path of a whole-disk metadata slot (the ZooKeeper and component metadata disks).
#pragma once

#include "utility/nrv_types.h"

// Finds the disk in zk_slot, among the HDDs first and then among the SSD cards and NVMe disks, and
// writes "/dev/<name>" into the path (cut to path_length). With an ESN a disk in the slot counts only
// when its serial matches over 32 characters, and the SSD/NVMe list is also searched by serial alone.
// 0 found; 1 a list cannot be read or allocated; 2 no disk matches.
int GetZkDiskPath(int zk_slot, char *p_zk_disk_path, nrv_u32 path_length, const char *p_zk_disk_esn);
