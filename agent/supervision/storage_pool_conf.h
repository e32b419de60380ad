// The storage pools' keys of the cluster information file (conf/norvane_cluster_info): the own
// controller's under "NORVANE_CLUSTER_INFO" as "osd_<pool>_...", the opposite controller's under
// "OPPOSITE_NORVANE_CLUSTER_INFO" as "opposite_osd_<pool>_..."; side 1 is own, 0 opposite. The pool
// lists themselves belong to the pool script (multi_pool_oper.sh). None of these functions holds the
// pool list's lock across a file write or a script.
#pragma once

#include <stdint.h>

#include <memory>

#include "handlers/deploy_records.h"
#include "storage_pool.h"
#include "utility/nrv_types.h"

// The step "StoragePoolConf": loads the own pools into the list. Never fails.
int InitStoragePoolConf();
int norvane_agent_init_pool_storage_info();
// Loads every own pool of "osd_pool_list" whose record builds; the others are left out (logged).
void read_storage_pool_info_from_conf();

// A pool's record of one side built from the file, or null (missing or bad card count, unreadable keys).
std::unique_ptr<storage_param> get_pool_info_from_norvane_cluster_cfg(nrv_u16 poolId, nrv_u8 controller_side);
// Builds the record and, for side 1, puts it in the list. 0 or 1.
int read_pool_info(nrv_u16 poolId, nrv_u8 controller_side);
// Fills array (len entries, preset to POOL_SLOT_END) from a flat "3,4,5," key. 0 (also for an absent
// key: empty list), 1 for an empty value or a bad argument.
int read_storage_pool_param_slot_list(const char *key, nrv_u16 *array, int len);

// Writes a record's parameter keys and runs the pool script's add. 0; 0x3000003 for null; 1 on any
// failure (keys already written stay).
int save_stoarge_pool_info_2_conf(const storage_param *p_s_param);
// The pool script's "add_storage_pool_info pool serviceType side" / "rmv_storage_pool_info pool side".
int save_pool_id_2_conf(nrv_u16 poolId, nrv_u16 serviceType, nrv_u8 own_side);
int del_stoarge_pool_info_from_conf(nrv_u16 poolId, nrv_u8 own_side);

// Writes status, bounds and slot list (entries up to len or the first empty one) of a pool into the
// file, then into the record (whose whole slot list is copied from array, 128 entries). 0 or 1.
int refresh_norvane_cluster_osd(nrv_u32 osd_status, int min_slot, int max_slot, const nrv_u16 *array, int len,
                                storage_param *p_s_param, nrv_u8 own_side);
// Records the slots of a pool's new OSDs and of the dead slots (u16[128] ended by POOL_SLOT_END, may be
// null) in the file and, for the own side, in the list. 0 or 1; for the own side a failed key write
// answers 1 and leaves the list as it was.
int set_norvane_cluster_osd_info(nrv_u16 poolId, const osd_info_v52 *osds, uint32_t osd_num, const nrv_u16 *dead_slot,
                                 nrv_u8 controller_side);

// Forgets a pool: the list (own side) and the file through the pool script. 0 or 1.
int clear_storage_pool_info(nrv_u16 poolId, nrv_u8 own_side);
// Stops every pool's OSD state (resume alarms sent) and forgets the pools of one side. 0, else the
// failing step's result.
int norvane_agent_clear_all_pool_osd(nrv_u8 controller_side);
