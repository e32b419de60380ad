// The opposite controller's pool record in this controller's pool list: merged in when this controller
// takes the peer's OSDs over, taken out again when it gives them back, and the peer's storage addresses
// recorded when its OSDs are placed through this node. Every function hands back a copy of the list's
// record taken under the list's lock, so a pool command replacing the record meanwhile never leaves the
// caller with a dangling record.
#pragma once

#include <stdint.h>

#include "supervision/storage_pool.h"
#include "utility/nrv_types.h"

// Merges the opposite record into the own record of its pool (or adds it when there is none); the
// result's copy into *p_new_storage_param. 0 or 1.
int tavirn_add_pool_opposite_info(storage_param *p_new_storage_param);
// Takes the opposite slots out of the own record of the opposite pool; its copy into
// *p_new_storage_param. 0 or 1.
int tavirn_del_pool_opposite_info(storage_param *p_new_storage_param);
// Fills a zeroed record from the "opposite_" keys of the cluster information file. 0 or 1.
int tavirn_get_opposite_storage_param(storage_param *p_opposite_storage_param);
// Bounds widened (unsigned), opposite slots added at the first empty entries while there are any.
void tavirn_update_local_storage_param(storage_param *local, const storage_param *opposite);
// The opposite slots emptied in local (not compacted), bounds recomputed over the entries up to the
// first empty one (none: 0xFFFF and 0).
void find_min_max_slot_one(const storage_param *opposite, storage_param *local);
// find_min_max_slot_one on the own record of the opposite's pool, under the lock. 0, or 1 when absent.
int find_min_max_slot(const storage_param *opposite, storage_param *p_new_storage_param);
// One key of "OPPOSITE_NORVANE_CLUSTER_INFO" in decimal (text of at most 31 characters, default "0").
// 1 only for an absent key.
int tavirn_read_storage_pool_param_u32(const char *key, nrv_u32 *pvalue);
int tavirn_read_storage_pool_param_u8(const char *key, nrv_u8 *pvalue);
// Writes "opposite_cluster_ip" and "opposite_storage_ip" from the first OSD entry (osd_info_v52 records).
// 0 (also for own_side 1, nothing done) or 1.
int refresh_cluster_opposite_ip_info(nrv_u8 own_side, const void *p_osd, uint32_t osd_info_len, nrv_u8 version);
