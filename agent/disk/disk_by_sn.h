// Device names of disks by serial, and the virtualisation product's claim on a disk.
#pragma once

#include <stddef.h>

#include "disk/sys_disk.h"  // harrowby_in_use

// "/dev/<name>" of the hard disk, else of the SSD or NVMe disk, whose serial equals esn: 0;
// DA_ERR_ADD_ZK when no disk has it or a list cannot be read; DA_ERR_INNER_ERROR for a missing
// argument or an ESN or buffer with an injection character.
int get_device_name_by_sn(const char *esn, char *buffer, size_t size);
