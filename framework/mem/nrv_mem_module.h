// The memory module (module 1): its registration and phase-0 set-up, and the framework's allocation
// interface over the memory adapter (nrv_mem_adapter.h).
#pragma once

#include <pthread.h>
#include <stddef.h>

#include "core/nrv_module.h"
#include "mem/nrv_rdma_mem.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

typedef struct mem_man_m_conf {
  nrv_u32 io_blk_ave_size;
  nrv_u32 io_depth;
} mem_man_m_conf_t;

// Module 1's root: registers its init and message entry, then its configuration. The sum of the two
// results (0, or -1 per refused registration).
nrv_int mem_man_m_root(void);
nrv_int mem_man_m_init(nrv_u8 phase);  // phase 0: nrv_mem_init; others 0
nrv_int mem_man_m_msg_handler(nrv_message_block_t *frm_msg);
void *mem_man_m_create_conf(void);
nrv_u32 mem_man_m_calc_heap_size(void);
// The adapter's set-up; on success the framework's module-memory hook is served by the pools.
nrv_int nrv_mem_init(void);

void *__nrv_mem_palloc(nrv_u16 memid, nrv_u8 mid, nrv_u8 type, nrv_u32 size, const char *func_name,
                       nrv_u32 func_line);
void *__nrv_mem_zpalloc(nrv_u8 mid, nrv_u8 type, nrv_u32 size, const char *func_name, nrv_u32 func_line);
void *__nrv_mem_get_heap(nrv_int memid, nrv_u8 mid, nrv_u32 size, const char *func_name, nrv_u32 func_line);
nrv_s32 __nrv_mem_free(void *unit, const char *func_name, nrv_u32 func_line);
nrv_s32 __nrv_mem_inc_ref(void *unit, const char *func_name, nrv_u32 func_line);
nrv_int __nrv_mem_simple_inc_ref(void *unit, const char *func_name);
nrv_s32 nrv_mem_register_bs_list_info(nrv_u32 unit_num, nrv_u32 unit_size, nrv_s32 *mem_handler);
void *__nrv_mem_small_pool_alloc(nrv_int mem_handler, const char *func_name, nrv_u32 func_line);
nrv_u8 nrv_mem_get_mid(void *data_addr);
// The pools' ranges for the network library to register (nrv_rdma_mem.h). 0, or -1.
nrv_int nrv_mem_get_registered_mem_info(nrv_mem_register_info_t *info);
void *__nrv_mem_get_from_local(nrv_u8 mid, size_t size);

// Zero-filled memory for a named use: the process-instance list, or 512 / 4096-byte aligned. 0; -1 with
// a line (desc names the use); size 0 allocates nothing and leaves *addr.
nrv_int mem_alloc(void **addr, nrv_u64 size, const char *desc);
nrv_int memalign_alloc(void **addr, nrv_u64 size, const char *desc);
nrv_int memalign_alloc_page_size(void **addr, nrv_u64 size, const char *desc);
// Locks a page-aligned range in RAM. 0; -1 for a null address or a range not on page boundaries; a
// refused mlock is fatal.
nrv_int lock_page_size_memory(void *addr, nrv_u64 size);

// The module display names, registered with the platform (ids 0 to 200).
void nrv_pid_name_set(void);
void nrv_pid_name_set_extra(void);

// The earlier memory manager's record, initialised and searched only.
#define NRV_MEM_ID_NUM 288
#define NRV_MEM_MODULE_NUM 201

typedef enum mem_release_type {
  MEM_UNLOCK_FMT_LIST_RELEASE = 0,
  MEM_LOCK_FMT_LIST_RELEASE = 1,
  MEM_NORMAL_POOL_DATA_RELEASE = 2,
  MEM_IO_POOL_DATA_RELEASE = 3,
  MEM_SIMPLE_FMT_LIST_RELEASE = 4,
  MEM_HEAP_RELEASE = 5,
} mem_release_type;

typedef struct nrv_mem_meta_release {
  nrv_u16 mem_id;
  nrv_u32 do_releasing;
  nrv_u32 release_timer_id;
  nrv_u8 checking_break_flag;
  nrv_u8 checking_mid;
  mem_release_type checking_type;
  nrv_u32 checking_list_index;
  nrv_u32 checking_unit_index;
} nrv_mem_meta_release_t;

typedef struct nrv_mem_meta {
  void *heaps;
  void *nvram_window;
  void *fmt_table;
  void *pool_table;
} nrv_mem_meta_t;

typedef struct nrv_mem_meta_mgr {
  pthread_mutex_t lock;
  void *meta_map[NRV_MEM_ID_NUM];  // null: the id is free
  nrv_mem_meta_release_t mem_releases[NRV_MEM_ID_NUM];
  nrv_mem_meta_t metas[NRV_MEM_MODULE_NUM];
  nrv_u16 cur_create_mem_id;
  nrv_u32 mem_id_ref_cnt;
} nrv_mem_meta_mgr_t;

extern nrv_mem_meta_mgr_t osdvar_mem_mgr_single;

nrv_int nrv_mem_mgr_init(nrv_mem_meta_mgr_t *mem_mgr);
nrv_u16 nrv_mem_get_memid(nrv_mem_meta_mgr_t *mem_mgr);  // lowest free of 1..287; 288 when full
nrv_int nrv_mem_mgr_lock(nrv_mem_meta_mgr_t *mem_mgr);
nrv_int nrv_mem_mgr_unlock(nrv_mem_meta_mgr_t *mem_mgr);
nrv_int uadd_ok(nrv_u32 x, nrv_u32 y);  // -1 when x + y overflows 32 bits
void nrv_mem_display_all_info(void);
void set_mem_use_info(nrv_message_block_t *msg);  // logs that it was called; nothing else

// ---- The earlier memory manager's interface: fixed answers, arguments ignored ----

typedef struct mem_data_block {
  char *start_addr;
  nrv_u32 len;
} mem_data_block_t;

typedef struct nrv_mem_pool_hook {
  void *(*create)(nrv_u8 mid, nrv_module_mempool_info_t *info);
  void *(*alloc)(nrv_u8, nrv_u8, nrv_u32);
  void *(*free)(nrv_u8, nrv_u8, nrv_u32);
} nrv_mem_pool_hook_t;

void nrv_set_mem_pool_hook(nrv_mem_pool_hook_t *hook);  // stored; nothing reads it
void show_cur_memory(void);
void mem_print_unit_op_trace(void *unit);
void nrv_mem_print_op_trace(void *unit);
void nrv_mem_group_destroy(void);
void nrv_mem_local_init(void);
void nrv_mem_check_local_timeout(void);
void nrv_mem_debug_scrabble_used_unit(void *unit);
void mem_pthread_key_destroy(void);
void nrv_mem_big_pool_init(void);
void mem_small_pool_init(void);
nrv_int mem_unit_op_trace_is_valid(void *unit);                   // 1
nrv_int nrv_mem_debug_calc_fmt_unit_trace_size(nrv_u32 *size);    // 1
nrv_int nrv_mem_debug_scrabble_fmt_trace(void *unit);             // 1
nrv_bool nrv_is_need_mem_adapter(nrv_u8 node_type);               // TRUE
nrv_int nrv_mem_check_fmt_flag(void);                             // 0 for each of these
nrv_int nrv_mem_config_nvram(void);
nrv_int nrv_mem_group_pre_create(void);
nrv_int nrv_module_append_heap_info(void);
nrv_int nrv_mem_group_create(void);
nrv_int nrv_mem_check_heap(void);
nrv_int nrv_mem_check_nvram(void);
nrv_int nrv_mem_unit_check(void *unit);
nrv_u32 mem_get_used_unit_count(nrv_u8 mid, nrv_u8 lock, nrv_u32 unit_size);          // 0
nrv_bool mem_mgr_unit_addr_is_valid(nrv_u8 mid, void *addr);                          // FALSE
nrv_u32 __mem_get_idle_unit_count(nrv_u16 memid, nrv_u8 mid, nrv_u32 size, nrv_u8 lock);  // 65536
void *mem_get_fmt_list(nrv_u8 mid, nrv_u8 lock, nrv_u32 unit_size);                   // null
void *mem_display_get_fmt_list_of_pool(nrv_u8 mid, nrv_u8 type);                      // null
nrv_int nrv_mem_debug_scrabble_pool_list(void);                                       // -1
nrv_int nrv_mem_debug_scrabble_fmt_list(void);                                        // -1
nrv_int nrv_mem_get_fmt_data_block(void);                                             // -1
nrv_module_memfmt_info_t *nrv_module_get_fmt_info(nrv_u8 mid);         // the shared zeroed scratch record
nrv_module_memfmt_info_t *nrv_module_get_simple_fmt_info(nrv_u8 mid);  // the same record
nrv_module_mempool_info_t *nrv_module_get_pool_info(nrv_u8 mid);       // its own scratch record
// {a private 8,192-byte area, 8192}; 0.
nrv_int nrv_mem_get_pool_data_block(nrv_u16 memid, nrv_u8 mid, nrv_u8 pool_type, mem_data_block_t *data_blk);
void *nrv_mem_create_rcv_buffer(nrv_u8 mid, nrv_u8 type, nrv_u32 size);  // null: no receive buffers here
void *__nrv_mem_get_rdma_rcv_buffer(void *rcv_buf_mgr, nrv_u32 file_id, nrv_u32 line_no);  // null
void *nrv_page_size_memalign(nrv_u64 mem_size, nrv_u64 *actual_size);  // null
nrv_int *nrv_mem_small_pool_init(nrv_u8 mid);                            // a private int holding 0
nrv_u64 get_osd_vozoriz_free_pool_size(void);                            // 50 MiB

}  // namespace nrv_frm
