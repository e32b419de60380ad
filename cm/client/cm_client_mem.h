// The CM memory of a client process and of the CM agent: the pool tables, their choice and re-sizing by
// the kind of process, and the counted set-up and tear-down that create and release them.
//
// Every user (the client library, the name-service client, the OM client's first open, the CM agent)
// sets up once and tears down once; the first set-up creates the pools of its kind, later ones only
// count, the last tear-down releases everything. Set-up and tear-down are not safe against each other:
// callers serialise them under their open and close locks. The tables are process-wide and written by
// the set-up (pool handles, locking, re-sized counts).
#pragma once

#include "common/cm_mem.h"
#include "tvax_atomic.h"

#define CM_CLIENT_MEM_NUM 34u
#define CM_CLIENT_LV_MEM_SLOTS 13u
#define CM_CLIENT_LV_MEM_NORMAL_NUM 12u
#define CM_CLIENT_LV_MEM_VBS_NUM 8u
#define CM_AGENT_LV_MEM_NUM 5u
#define CM_AGENT_MEM_NUM 8u
#define CM_LS_ARRAY_SLAB_NUM 2u
#define CM_CLIENT_MEM_DPC_SPEC_NUM 4u
#define CM_CLIENT_LV_MEM_DPC_SPEC_NUM 10u

// The LV class indexes of the client tables.
typedef enum tagCM_MPOOL_SIZE_INDEX_E {
  CM_MPOOL_SIZE_16 = 0,
  CM_MPOOL_SIZE_32 = 1,
  CM_MPOOL_SIZE_64 = 2,
  CM_MPOOL_SIZE_128 = 3,
  CM_MPOOL_SIZE_256 = 4,
  CM_MPOOL_SIZE_512 = 5,
  CM_MPOOL_SIZE_1K = 6,
  CM_MPOOL_SIZE_4K = 7,
  CM_MPOOL_SIZE_64K = 8,
  CM_MPOOL_SIZE_256K = 9,
  CM_MPOOL_SIZE_512K = 10,
  CM_MPOOL_SIZE_1M = 11,
  CM_MPOOL_SIZE_3M = 12,
} CM_MPOOL_SIZE_INDEX_E;

// The LS-array pool indexes.
#define CM_MPOOL_ls_array_256 4u
#define CM_MPOOL_ls_array_max 7u

extern int g_cm_umm_init_flag;
extern tvax_atomic_t g_cm_umm_ref_count;

extern CM_UMM_MEM_INFO_S s_cm_client_mem_info[CM_CLIENT_MEM_NUM];
extern CM_UMM_MEM_INFO_S s_cm_client_lv_mem_info_normal[CM_CLIENT_LV_MEM_NORMAL_NUM];
extern CM_UMM_MEM_INFO_S s_cm_client_lv_mem_info_vbs[CM_CLIENT_LV_MEM_VBS_NUM];
extern CM_UMM_MEM_INFO_S s_cm_client_lv_mem_info[CM_CLIENT_LV_MEM_SLOTS];  // the working table
extern CM_UMM_MEM_INFO_S s_cm_agent_lv_mem_info[CM_AGENT_LV_MEM_NUM];
extern CM_UMM_MEM_INFO_S s_cm_agent_mem_info[CM_AGENT_MEM_NUM];
extern CM_UMM_MEM_INFO_S g_cmc_ls_array_slab_info[CM_LS_ARRAY_SLAB_NUM];
extern CM_UMM_MEM_SPEC_S s_cm_client_mem_dpc_spec[CM_CLIENT_MEM_DPC_SPEC_NUM];
extern CM_UMM_MEM_SPEC_S s_cm_client_lv_mem_dpc_spec[CM_CLIENT_LV_MEM_DPC_SPEC_NUM];

// Set-up and tear-down. 0, or a non-zero result after the failed step was rolled back (flag and count
// as they were).
int cm_client_init_mem(char is_need_watch);
int cm_client_fini_mem(void);
int cm_agent_init_mem(char is_need_watch);

// The steps of the client set-up.
int cm_client_create_mem_ptt(char is_need_watch);
void cm_client_del_mem_ptt(void);
void cm_initMemIsneedWatchCp(char isNeedWatch);
int cm_resetMemInit(void);
int cm_initMemIsDpc(void);
void cm_client_set_mlock(CM_UMM_MEM_INFO_S *memArray, u32 arrayLen, bool b);
int cm_fill_and_init_mem_info(void);
int cm_init_mem_and_hb_pb(void);
