// The storage pools of the node as far as supervision needs them: the in-memory pool list with each
// pool's media type and OSD slots. Until the pool commands fill it, the list stays empty and every
// query answers "no such pool".
#pragma once

#include <stddef.h>

#include "utility/nrv_types.h"

#define POOL_OSD_SLOT_NUM 128
#define POOL_SLOT_END 0xFFFF

typedef struct {
  nrv_u16 poolId;
  nrv_u8 stoarge_type;  // dido_media_type_t of the pool's main media
} pool_param_t;

typedef struct storage_param {
  pool_param_t pool_param;
  nrv_u16 osd_slot_list[POOL_OSD_SLOT_NUM];  // POOL_SLOT_END after the last
  nrv_u32 osd_min_slot;
  nrv_u32 osd_max_slot;
  int osd_status;  // 1 while the pool's OSDs run
} storage_param;

// A copy of the pool's record: 0, or 1 when the list is empty or holds no such pool.
int norvane_agent_qry_pool_stoarge_info(nrv_u16 pool_id, storage_param *out);
// Puts a pool's record in the list, replacing one of the same id. 0, or 1 for a null argument.
int save_pool_storage_info_2_mem(const storage_param *param);
// Takes a pool out of the list (0 also when it was not there).
int del_pool_storage_info_from_mem(nrv_u16 pool_id);
void clear_all_pool_storage_info();

