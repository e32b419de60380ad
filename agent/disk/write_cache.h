// Switching disks' volatile write cache off through the product scripts, and ending the read-only
// state of the node's disks. Each returns 0, 1 for bad arguments or a command that can't be built,
// else the script's non-zero result; an NVMe device (type 8) of the user-mode DIDO service has no cache
// and gives 0 at once. Names, paths and pools reach the script as one argument each.
#pragma once

int close_disk_write_cache(int disk_type, char *disk_name, int pool_id, int start_flag, int readonly_flag);
int CloseDiskWriteCache(int diskType, char *diskName, int poolId, int startFlag, int readonlyFlag);
int fast_add_osd_close_disk_write_cache(int disk_type, char *disk_name_with_dev, int pool_id, int start_flag,
                                        int readonly_flag);
int close_disk_write_cache_all(int disk_type, char *disk_name, int pool_id);
void close_readonly();
