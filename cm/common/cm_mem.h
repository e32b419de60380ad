// CM memory: object pools by pool id, LV size classes, dynamic and OS-heap memory, process kind, pool
// statistics and the "mem" debug command. All CM code takes its memory here, never from the heap.
//
// Pool and LV tables stay their registrar's (the CM client's memory set-up; tests register their own):
// the module writes memPoolId and stat into them, so they outlive their registration. Registration,
// overrides and teardown run at start-up and close with no allocation in flight; allocation and free
// are safe from any thread (they read the tables and count atomically; an LV class counts per thread,
// summed by cm_memStatRead). Pool, LV and OS-heap blocks come zero-filled. Every failure is a null or -1 with its log line (module 392).
#pragma once

#include <stddef.h>

#include "cm_types.h"
#include "tvax_atomic.h"
#include "tvmm.h"

typedef struct tagCM_UMM_MEM_STAT_S {
  tvax_atomic64_t total;     // allocations since creation
  tvax_atomic64_t burst;     // blocks handed out now
  tvax_atomic64_t burstMax;  // highest burst seen (approximate under concurrency)
} CM_UMM_MEM_STAT_S;

// A pool's or LV class's statistics as read at one moment.
typedef struct tagCM_UMM_MEM_COUNT_S {
  s64 total;
  s64 burst;
  s64 burstMax;
} CM_UMM_MEM_COUNT_S;

typedef enum tagCM_UMM_RECOVER_TYPE_E {
  CM_UMM_RECOVER_TYPE_EXHAUST = 0,
  CM_UMM_RECOVER_TYPE_LEAK = 1,
  CM_UMM_RECOVER_TYPE_BUTT = 2,
} CM_UMM_RECOVER_TYPE_E;

typedef enum tagCM_MEM_TYPE_E {
  cm_mem_type_server = 1,
  cm_mem_type_client = 2,
  cm_mem_type_public = 3,
} CM_MEM_TYPE_E;

// One pool of a group table, or one class of the LV table.
typedef struct tagCM_UMM_MEM_INFO_S {
  tvmm_slab_id_t memPoolId;  // the slab; 0 = not created
  u32 idx;                   // pool id in a group table; class number in the LV table
  const char *name;          // slab name, at most 31 characters used
  u32 type;                  // CM_MEM_TYPE_E (the listing filters on it)
  u32 fixsize;               // block size; 0 = no slab for this entry
  u32 minnum;                // blocks from the start
  u32 maxnum;                // most blocks
  u32 multiuse;              // 0: a request must ask for fixsize exactly; else any size up to it
  s32 recoverType;           // CM_UMM_RECOVER_TYPE_E
  bool needMlock;            // lock the slab's memory in RAM
  CM_UMM_MEM_STAT_S stat;
} CM_UMM_MEM_INFO_S;

typedef struct tagCM_UMM_MEM_GROUP_S {
  u32 group_id;
  u32 num;
  CM_UMM_MEM_INFO_S *mem_info;
} CM_UMM_MEM_GROUP_S;

typedef struct tagCM_UMM_MEM_SPEC_S {
  u32 idx;
  u32 minnum;
  u32 maxnum;
} CM_UMM_MEM_SPEC_S;

typedef struct tagCM_CURRENT_PROCESS_INFO_S {
  tvax_atomic_t inited;
  bool isSecondLevelProc;  // the process is "dpc"
  bool isDazProc;          // the process is "daz" or "java"
} CM_CURRENT_PROCESS_INFO_S;

#define CM_MEM_GROUP_MAX 5
#define CM_MEM_LV_PREFIX_SIZE 8
#define CM_DBG_MEM_LEAK_NUM_MAX 11000

typedef enum tagCM_MPOOL_INDEX_E {
  CM_MPOOL_ls_view = 0,
  CM_MPOOL_ls_array = 1,
  CM_MPOOL_cm_list_t = 2,
  CM_MPOOL_adapter_msg_ctx_t = 3,
  CM_MPOOL_cm_kv_s = 4,
  CM_MPOOL_cmc_report_kv_state_t = 5,
  CM_MPOOL_CM_ZK_PATH_LEN = 6,
  CM_MPOOL_cm_msg_sch_s = 7,
  CM_MPOOL_CM_SYN_OP_QUEUE_S = 8,
  CM_MPOOL_CM_SYN_OP_QUEUE_ITEM_S = 9,
  CM_MPOOL_CM_SYN_OP_QUEUE_BATCH_ITEM_S = 10,
  CM_MPOOL_cm_session_hash_data_s = 11,
  CM_MPOOL_cm_fault_reason_hash_data_s = 12,
  CM_MPOOL_adapter_hash_data_s = 13,
  CM_MPOOL_NS_DATA_SIZE_512 = 14,
  CM_MPOOL_NS_DATA_SIZE_1K = 15,
  CM_MPOOL_NS_DATA_SIZE_16K = 16,
  CM_MPOOL_NS_DATA_SIZE_32K = 17,
  CM_MPOOL_NS_DATA_SIZE_64K = 18,
  CM_MPOOL_NS_DATA_SIZE_128K = 19,
  CM_MPOOL_NS_DATA_SIZE_256K = 20,
  CM_MPOOL_NS_DATA_SIZE_512K = 21,
  CM_MPOOL_ds_hb_nodes_t = 22,
  CM_MPOOL_pruv_event_s = 23,
  CM_MPOOL_create_topic_res_t = 24,
  CM_MPOOL_ns_create_t = 25,
  CM_MPOOL_ns_delete_t = 26,
  CM_MPOOL_ns_set_t = 27,
  CM_MPOOL_ns_get_t = 28,
  CM_MPOOL_ns_watch_t = 29,
  CM_MPOOL_ns_unwatch_t = 30,
  CM_MPOOL_cm_client_instance_ht_data_s = 31,
  CM_MPOOL_cm_ns_instance_ht_data_s = 32,
  CM_MPOOL_cm_zk_subhealth_list_t = 33,
  CM_MPOOL_cm_net_subhealth_kv_state_t = 34,
  CM_MPOOL_cm_version_t = 35,
  CM_MPOOL_cm_fsm_inst_t = 36,
  CM_MPOOL_cm_fsm_event_t = 37,
  CM_MPOOL_cm_fsm_action_t = 38,
  CM_MPOOL_cm_zk_stat_ctx_t = 39,
  CM_MPOOL_cm_elect_list_t = 40,
  CM_MPOOL_cmc_report_state_asyn_t = 41,
  CM_MPOOL_cmc_get_ls_view_res_t = 42,
  CM_MPOOL_send_cm_cmd_ctx_t = 43,
  CM_MPOOL_cm_chain_node_t = 44,
  CM_MPOOL_elect_vote_t = 45,
  CM_MPOOL_cm_syn_op_queue_zk_cb_msg_event_t = 46,
  CM_MPOOL_cm_server_change_master_event_t = 47,
  CM_MPOOL_cm_publish_lsview_event_t = 48,
  CM_MPOOL_cm_redo_pub_all_lsview_t = 49,
  CM_MPOOL_cm_send_zk_event_t = 50,
  CM_MPOOL_cm_send_event_to_ls = 51,
  CM_MPOOL_cm_set_ls_to_rise_drop = 52,
  CM_MPOOL_cm_dbg_hang_thread = 53,
  CM_MPOOL_cm_watch_dog = 54,
  CM_MPOOL_cm_inner_msg_sch_s = 55,
  CM_MPOOL_cm_timer_s = 56,
  CM_MPOOL_cm_ns_finalize_ctx_s = 57,
  CM_MPOOL_cm_report_ls_state_triggered_by_hb = 58,
  CM_MPOOL_cm_fsm_switch_state_queue_item = 59,
  CM_MPOOL_cm_agent_instance_ht_data_s = 60,
  CM_MPOOL_cm_with_extra_uvo_ctx = 61,
  CM_MPOOL_cm_no_extra_uvo_ctx = 62,
  CM_MPOOL_cm_seq_generator = 63,
  CM_MPOOL_cm_seq_generator_ctx_s = 64,
  CM_MPOOL_cm_seq_ctx_s = 65,
  CM_MPOOL_cm_client_for_om = 66,
  CM_MPOOL_cm_om_cmc_ctx = 67,
  CM_MPOOL_cmc_timer_out_cb_s = 68,
  CM_MPOOL_cm_hb_pb_unpack = 69,
  CM_MPOOL_cm_zk_version_array_t = 70,
  CM_MPOOL_dscfg = 71,
  CM_MPOOL_cm_ds_net_monitor_s = 72,
  CM_MPOOL_cm_send_resultcb_to_ls = 73,
  CM_MPOOL_cm_last_rcv_hb_s = 74,
  CM_MPOOL_cm_publish_ns_data_s = 75,
  CM_MPOOL_srv_view = 76,
  CM_MPOOL_cmc_command_runner_s = 77,
  CM_MPOOL_cm_handle_command_result = 78,
  CM_MPOOL_cmc_command_ctx_s = 79,
  CM_MPOOL_cm_mdmaster_change_master_event_t = 80,
  CM_MPOOL_cm_send_subscribe_event_t = 81,
  CM_MPOOL_cms_root_publish_ptview_t = 82,
  CM_MPOOL_cms_root_worker_view_event_t = 83,
  CM_MPOOL_cms_root_mdomain_fsm_look_event_t = 84,
  CM_MPOOL_cms_root_mdomain_fsm_drop_succ_event_t = 85,
  CM_MPOOL_ns_sync_t = 86,
  CM_MPOOL_BUTT = 87,
} CM_MPOOL_INDEX_E;

// Process kind.
s32 CmInitCurrentProcessInfo(const char *func_name);
CM_CURRENT_PROCESS_INFO_S *CmGetProcessInfoMgr(void);
bool CmIsSecondLevelProc(void);
bool CmIsDazProc(void);
bool CmIsDazProcessName(const char *programName);

// Registration and teardown.
s32 cm_reset_mem_spec(CM_UMM_MEM_SPEC_S *spec_array, u32 num, CM_UMM_MEM_INFO_S *mem_array, u32 mem_array_len);
s32 cm_init_mem_info(CM_UMM_MEM_GROUP_S *group_info);
s32 cm_init_lv_mem_info(CM_UMM_MEM_INFO_S *lv_info, u32 num);
// Creates the slabs of any table under module pid without registering it; a failure destroys what this
// call made and tears down every registered group and the LV table.
s32 cm_init_mpool(u16 pid, CM_UMM_MEM_INFO_S *cm_mem_info, u32 size);
s32 cm_fini_mem_info(void);
s32 cm_finit_umm(void);
s32 cm_tv_mm_pool_exit(void);
u32 cm_find_reg_mem_array_pos(void);
u64 cm_set_mem_attribue(const CM_UMM_MEM_INFO_S *info);
void cm_setMemIsNeedWatch(char flag);
char cm_getMemIsNeedWatch(void);

// Object pools: file is the caller's function name (the block's owner in the memory-pool library).
void *__cm_mem_malloc(const char *file, s32 line, u32 pool_id, size_t size);
void __cm_mem_free(const char *file, s32 line, u32 pool_id, void *mem);
void *cm_malloc_umm(const char *file, s32 line, u32 pool_id, size_t size);
void cm_free_umm(const char *file, s32 line, u32 pool_id, void *mem);
// LV classes: the smallest class whose fixsize - 8 holds size, moving up while classes are exhausted.
void *__cm_mem_malloc_lv(const char *func_name, s32 line, u64 size);
void __cm_mem_free_lv(const char *file, s32 line, void *mem);
// Dynamic memory of the memory-pool library (not cleared) and the process heap (cleared).
void *__cm_dynamic_mem_malloc(u64 size, const char *function_name);
void __cm_dynamic_mem_free(void *mem, const char *function_name);
void *cm_malloc_os(size_t size);
void cm_free_os(void *mem);
CM_UMM_MEM_INFO_S *cm_find_mem_info_by_index(u32 index);

#define cm_mem_malloc(pool_id, size) __cm_mem_malloc(__func__, __LINE__, (pool_id), (size))
#define cm_mem_free(pool_id, mem) __cm_mem_free(__func__, __LINE__, (pool_id), (mem))
#define cm_mem_malloc_lv(size) __cm_mem_malloc_lv(__func__, __LINE__, (size))
#define cm_mem_free_lv(mem) __cm_mem_free_lv(__func__, __LINE__, (mem))

// Statistics.
void cm_initMemStat(CM_UMM_MEM_STAT_S *stat);
void cm_mallocMemStat(const char *name, CM_UMM_MEM_STAT_S *stat);
void cm_freeMemStat(CM_UMM_MEM_STAT_S *stat);
// The statistics of a pool or LV class now. A registered LV class counts in per-thread cells, which
// this sums (and writes into info->stat); other entries are read from info->stat as they stand.
CM_UMM_MEM_COUNT_S cm_memStatRead(const CM_UMM_MEM_INFO_S *info);

// The "mem" debug sub-command: argv[2] is "show", "leak pool_idx leak_num" or "leakLv size leak_num";
// mem_type selects the pools listed (1 server, 2 client; public pools always). Output through DBG_Print.
void cm_dbgMem(s32 argc, char **argv, s32 mem_type);
void cm_dbgMemShowServer(void);
void cm_dbgMemShow(CM_UMM_MEM_INFO_S *array, u32 num, s32 recoverType, s32 mem_type);
s32 cm_dbg_get_pool_index_by_id(u32 pool_id, u32 *pool_index, u32 *mem_size);
s32 cm_dbgMemLeakAlloc(u32 pool_idx, u32 leak_num);
void cm_dbgMemLeak(u32 pool_idx, u32 leak_num);
s32 cm_dbgMemLeakAlloc_lv(u32 leak_num, u32 size);
void cm_dbgMemLeakLv(u32 size, u32 leak_num);
