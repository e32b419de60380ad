// The device behind an OSD: lookups by serial among the HDDs, the SSD cards and NVMe drives, by slot
// among the NVMe drives (disk/disk_lists.h), and among the virtual disks into which a pool's SSD cards are split (one per
// OSD, each with a logical slot of the SSD slot table, disk/ssd_slots.h). Lookups answer 0 found (the
// record copied out), 2 not found, 1 for a null argument or a failed device read.
#pragma once

#include <stdint.h>

#include "disk/disk_lists.h"
#include "disk/media_types.h"
#include "storage_pool.h"

// The disk of serial disk_sn among those list_disks lists.
int find_disk_info_by_sn(int (*list_disks)(dm_dev_lis_t *), const char *disk_sn, dm_disk_info_t *dm_disk_info);
// Among the data disks (no system or RAID disk), or a list of them read once.
int get_hdd_disk_info_by_sn(const char *disk_sn, dm_disk_info_t *dm_disk_info);
int get_hdd_disk_info_by_sn_for_batch(const char *disk_sn, dm_disk_info_t *dm_disk_info,
                                      const dm_dev_lis_t *dm_disk_info_local);

// By the pool's media type: split SSD cards (types 1 and 8, or 2 and 3 for pools 128 to 255), else the
// HDDs for types 2, 3, 4, 5 and 11; any other type 1. The batch form takes HDDs from the caller's list
// and never reads SAS or SATA SSDs as split cards.
int separater_get_disk_info_by_sn(const storage_param *pool, const char *disk_sn, dm_disk_info_t *disk);
int separater_get_disk_info_by_sn_for_batch(const storage_param *pool, const char *disk_sn, dm_disk_info_t *disk,
                                            const dm_dev_lis_t *dm_disk_info_local);
int separater_get_ssd_disk_info_by_sn(const storage_param *pool, const char *disk_sn, dm_disk_info_t *disk);

// Drops, in place and in order, every medium whose serial is not among the pool's card serials.
void dm_ssd_filter_invalid_ssd(const storage_param *pool, scan_media_rsp_t *all_media);
// The node's media whose serial is among the pool's card serials, in scan order: 0 with *rsp (free()
// it), 1 when the scan or the allocation fails.
int scan_storage_pool_ssd(const storage_param *pool, scan_media_rsp_t **rsp);
// OSDs per SSD card of the pool: 0 with *osd_num; 1 for an unknown pool, an HDD pool or an OSD size of 0.
int dm_ssd_pool_per_median_osd_num(nrv_u16 poolId, nrv_u32 *osd_num);
// 65573 when bit 0x20000 of the card's health word is set, else 0.
int storage_pool_get_ssd_health(uint64_t health);
// Splits the cards into list (n per card, card order): 0; 543013 when the pool has no OSD count; else
// the failing slot step's result (the list's count then left as it was).
int scan_storage_pool_separate_ssd_2_dm_dev(const storage_param *pool, const scan_media_rsp_t *cards,
                                            dm_dev_lis_t *list);
// The pool's cards split into list: 0, 1 for an unknown pool, else the scan's or the split's result.
int get_storage_pool_disk_2_dm_dev(nrv_u16 poolId, dm_dev_lis_t *list);
// The slice records of the requested SSD OSDs (pool of the first), in request order, from the pool's
// split SSDs: each OSD serial must be there under the OSD's slot. 0 with *found set, or 1.
// 1 (logged) for the first null argument, else 0.
int check_osd_input_param(const void *osd_list, const void *osd_chk, const void *osd_chk_num);
struct osd_info;
struct osd_info_v52;
int check_and_get_ssd_disk_list(const struct osd_info *osd_list, int osd_num, dm_disk_info_t *osd_chk,
                                int *osd_chk_num);
int check_and_get_ssd_disk_list_v52(const struct osd_info_v52 *osd_list, int osd_num, dm_disk_info_t *osd_chk,
                                    int *osd_chk_num);
