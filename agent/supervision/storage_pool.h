// The storage pools whose OSDs run on this node: one record per pool (parameters and OSD slot
// bookkeeping) in the in-memory pool list, loaded at start from the cluster information file by the
// step "StoragePoolConf". The list's lock is never held across a file write or a script: callers get
// copies. The file keys are in storage_pool_conf.h.
#pragma once

#include <stddef.h>

#include "utility/nrv_types.h"

#define POOL_OSD_SLOT_NUM 128
#define POOL_SLOT_END 0xFFFF
#define POOL_SSD_ESN_MAX 512      // card serials a record holds
#define POOL_SSD_ESN_SAVE_MAX 128  // card serials the parameter save writes
#define POOL_SSD_ESN_LEN 64

typedef struct {
  char card_sn[POOL_SSD_ESN_LEN];
} ssd_esn;

typedef struct {
  nrv_u8 own_side;            // non-zero: a pool of this controller; 0: of the opposite one
  nrv_u16 poolId;
  nrv_u32 storageMinSsdSize;  // one card's nominal size in GB
  nrv_u32 storageMinOsdSize;  // one OSD's size in the same unit
  nrv_u8 stoarge_type;        // dido_media_type_t of the pool's main media
  nrv_u32 ssd_media_num;      // valid entries of ssd_esns
  ssd_esn ssd_esns[POOL_SSD_ESN_MAX];
  nrv_u16 serviceType;        // handed to the pool script, not read here
} pool_param_t;

typedef struct storage_param {
  pool_param_t pool_param;
  nrv_u16 osd_slot_list[POOL_OSD_SLOT_NUM];  // POOL_SLOT_END after the last
  nrv_u32 osd_min_slot;                      // all ones: none
  nrv_u32 osd_max_slot;
  int osd_status;  // 1 once OSD slots have been recorded for the pool
} storage_param;

// A copy of the pool's record: 0, or 1 when the list is empty or holds no such pool.
int norvane_agent_qry_pool_stoarge_info(nrv_u16 pool_id, storage_param *out);
// Puts a copy of a pool's record at the tail of the list, dropping one of the same id first. 0, or 1
// for a null argument.
int save_pool_storage_info_2_mem(const storage_param *param);
// Under the list's lock: edit(record) on the pool's record, or, when the list has none, append a copy of
// *insert_if_absent (when given). *out (when given) gets a copy of the record afterwards, taken under the
// lock, so no caller keeps a pointer into the list. 0, or 1 when the pool is absent and nothing was added.
int pool_storage_info_edit(nrv_u16 pool_id, void (*edit)(storage_param *rec, const void *arg), const void *arg,
                           const storage_param *insert_if_absent, storage_param *out);
// Takes a pool out of the list (0 also when it was not there).
int del_pool_storage_info_from_mem(nrv_u16 pool_id);
void clear_all_pool_storage_info();
// Copies of every record, in list order.
size_t pool_storage_info_snapshot(storage_param *out, size_t max);
// Sets osd_status of every record to 0 and hands each record, under the lock, to fn. false when the
// list is empty.
bool pool_storage_info_reset_osd(void (*fn)(const storage_param *));

// Slot lists: u16[len] filled from the front, POOL_SLOT_END after the last.
// Widens [*min, *max] (signed; negative means none) by cur. 0, or 1 for a null bound.
int set_slot_min_max(int *min_slot, int *max_slot, int cur_slot);
// 0 when the slot is present or added at the first empty entry; 1 for a full or null list.
int update_slot_list(nrv_u16 *array, int len, int cur_slot);
// 0 when present, -1 when the list holds others, -2 when it is empty.
int check_slot_from_list(const nrv_u16 *array, int len, int check_slot);
// 0 when some pool's slot list holds the slot (low 16 bits, all 128 entries compared), 1 when none
// does or the list is empty.
int oper_osd_check_slot_is_exist(int slot);
