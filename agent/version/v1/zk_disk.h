// The ZooKeeper disk: its preparation (partition, directory or whole disk), the slot file, the start
// through the handle script and its registration, and the disk lookups the preparation needs.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "disk/disk_identity.h"
#include "disk/zk_slot_file.h"  // ZK_SLOT_PARTITION 1024, ZK_SLOT_DIR_A 129, ZK_SLOT_DIR_B 130 (LVM flow control on add)

// operate: 0 add, 1 restore; passed on to the scripts.
// Prepares the disk of slot: esn is the request's serial, dev_name (dev_name_size) receives the device
// text, zk_esn (zk_esn_size) the serial to record. 0 or the failing step's code.
int zk_v1_zk_disk_opareter(uint16_t slot, const char *esn, char *dev_name, size_t dev_name_size, char *zk_esn,
                           size_t zk_esn_size, int operate);
// Records slot and serial in the slot file and reads it back; deletes the file on failure (add).
int write_zk_disk_slot_cfg(uint16_t slot, const char *zk_esn);
// Disk preparation, then slot file and read-back, keeping the file on failure (restore).
int close_cache_and_write_slot_cfg(uint16_t slot, const char *esn, char *dev_name, size_t size, int operate);
// The start script alone: its result mapped to the answer code.
int start_zk_service(uint16_t slot, uint16_t zk_id, const char *disk_sn, const char *dev_name, int operate);
// LVM scan, start script, supervision, zk_status, backup copies and the disk statistics restart.
int start_zk_server(uint16_t slot, uint16_t zk_id, const char *disk_sn, const char *dev_name, int operate);

// Partition steps of slot 1024: checks the partition, finds its disk and that disk's serial (zk_esn,
// 64 bytes) and closes its write cache. 0 or the failing step's code.
int zk_v1_virtual_zk_disk_opareter(const char *partition, char *zk_esn, int operate);

// The SSD, NVMe or M.2 disk whose serial equals disk_sn: 0 with the record, 2 none, 1 a null argument
// or a failed disk read.
int get_ssd_or_nvme_disk_info_by_sn(const char *disk_sn, dm_disk_info_t *dm_disk_info);
