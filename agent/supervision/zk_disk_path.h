// The device path of a whole-disk metadata slot (the ZooKeeper and component metadata disks).
#pragma once

#include "utility/nrv_types.h"

// Finds the disk in zk_slot, among the HDDs first and then among the SSD cards and NVMe disks, and
// writes "/dev/<name>" into the path (cut to path_length). With an ESN a disk in the slot counts only
// when its serial matches over 32 characters, and the SSD/NVMe list is also searched by serial alone.
// 0 found; 1 a list cannot be read or allocated; 2 no disk matches.
int GetZkDiskPath(int zk_slot, char *p_zk_disk_path, nrv_u32 path_length, const char *p_zk_disk_esn);

#define ZK_PATH_LEN 64

// The ZooKeeper device for a start, into p_zk_disk_path (ZK_PATH_LEN bytes): slot 1024 the partition
// the scripts name, 129 and 130 nothing to resolve (the path is left as it is), any other the disk of
// the slot. Fails for a missing argument or while no ZooKeeper slot is configured. 0 or 1.
int check_zk_start_parameter(const char *p_zk_disk_esn, int zk_slot, char *p_zk_disk_path);
// The partition of a slot-1024 ZooKeeper, through the handle script, into ZK_PATH_LEN bytes. 0 or 1.
int get_virtual_zk_dev_name(char *p_zk_disk_path);
