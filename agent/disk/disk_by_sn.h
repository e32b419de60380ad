// Device names of disks by serial, and the virtualisation product's claim on a disk.
#pragma once

#include <stddef.h>

// "/dev/<name>" of the hard disk, else of the SSD or NVMe disk, whose serial equals esn: 0;
// DA_ERR_ADD_ZK when no disk has it or a list cannot be read; DA_ERR_INNER_ERROR for a missing
// argument or an ESN or buffer with an injection character.
int get_device_name_by_sn(const char *esn, char *buffer, size_t size);

// 0 when the virtualisation product does not use the disk (also for an empty name); 1 when it does,
// when the check fails or check_type is unknown. check_type 1 data disks, 2 ZooKeeper, 3 replication
// coordination-service and CCDB disks.
int harrowby_in_use(const char *disk_name, unsigned check_type);
