// The disks that no pool may take: the system disks (one disk or a RAID pair), the disk holding the
// local ZooKeeper partition and the disks the virtualisation platform uses, as the host's inquiry
// scripts name them; the two caches of system-disk names; the system-disk record's refresh; the RAID
// state of a system disk; and the system-media scan (0x306, 0xB11).
//
// Results are int, 0 success and 1 failure unless said. Threads: the listings run on the caller's
// thread and share nothing; the caches are copied or filled whole under a lock of their own; the
// system-disk record is touched only under its mutex (disk_records.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "disk/disk_records.h"
#include "disk/media_types.h"
#include "utility/nrv_req.h"

#define SYS_DISK_CACHE_LEN 1024

// 1 when name and one of the list's names denote the same disk (strncmp_disk_name), else 0.
int is_sys_disk(const char *name, const uvo_disk_info_t *list);
// 0 when the medium is a system disk; 1 otherwise and for an absent or empty name.
int check_disk_is_sys(const char *name, const uvo_disk_info_t *list);
// The old ("get_sys_disk") and the new ("get_sys_disk_new") listing, straight from the script (20 s).
// The bare "sys_disk:" gives an empty list.
int get_sys_disk(uvo_disk_info_t *list);
int get_sys_disk_new(uvo_disk_info_t *list);
// Refreshes one cache with a listing sub-command (60 s). A bare answer leaves it as it was; a failed
// run leaves it unchanged and gives 1.
int put_sys_disk_info_to_cache(char *cache_str, size_t cache_size, const char *get_sys_disk_str);
// Refreshes both caches; a failed refresh empties its cache.
void update_sys_disk_cache();
// The listing from its cache, or from the script while the cache is empty.
int get_sys_disk_new_prefer_cache(uvo_disk_info_t *list);
int get_sys_disk_old_prefer_cache(uvo_disk_info_t *list);
// TEST_ helpers: the cache texts as they stand.
void TEST_sys_disk_caches(char *new_cache, char *old_cache);

// The disk of the local ZooKeeper partition (600 s); an empty name when there is none.
int get_zk_partition_disk(_uvo_disk_info_t *disk);
// 1 when the first strlen(name) characters of the partition disk's name equal name.
int is_zk_partition_disk(const char *name, const _uvo_disk_info_t *disk);
// 1 when the virtualisation platform uses the disk or the question cannot be asked; 0 when it does
// not, and for an absent or empty name. check_type 1 disk check, 2 ZooKeeper check, 3 replication
// ZooKeeper/CCDB check.
int harrowby_in_use(const char *name, uint32_t check_type);
// 0 RAID state optimal, 1 not optimal, -1 not known.
int get_disk_raid_state(const char *disk_name);

// The hardware system-disk records into rsp (at least 512 entries of room). The ESN and slot of table
// entry i of g_ds_sys_disk_info follow record i; the caller holds the table's mutex.
int get_hard_sys_disk_info(scan_media_rsp_t *rsp);
int parse_sys_disk_info(scan_media_rsp_t *rsp, char *text, int size);

// Fills a table of the caller's (zeroed here) with the DIDO system disks: 1 or 2 of them.
int get_sys_disk_info(ds_sys_disk_info_t *info);
// Refreshes g_ds_sys_disk_info; any failure, three disks or a mixed pair empty the record.
void ds_update_sysdisk_info();
// 1 and the index of the first table entry whose dev_name is "/dev/<name>"; 0 when none. The caller
// holds the table's mutex.
int match_sys_disk_name(const char *name, int *index);
// The copy step of the system-media scan; the caller holds the table's mutex.
void copy_system_media_info(scan_media_rsp_t *rsp, const dido_media_intf_req_t *scan, const uvo_disk_info_t *list);

// 0x306 and 0xB11: the system media, 133,122 bytes.
int uvo_api_scan_system_media(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
