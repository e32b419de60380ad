// The memory adapter: the two pools of a storage process (normal, type 1; IO, type 2) with their slab
// allocators, the OSD heap context, memory units with their 16-byte header, and what an allocation
// failure sets off. Logs go under module 1.
#pragma once

#include <stdint.h>

#include "mem/nrv_mem_config.h"
#include "mem/nrv_pool_allocator.h"
#include "mem/nrv_rdma_mem.h"
#include "tvax_timer.h"
#include "tvmm.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

// ---- Configuration and pools ----

typedef struct nrv_numa_info {
  bool numa_enable;
  nrv_u32 numa_number;
  nrv_u64 proc_numamask;  // bit n: node n
} nrv_numa_info_t;

#define NRV_IOPOOL_MEMSEGS 128
#define NRV_IOPOOL_MEMSEGS_USED 64

typedef struct nrv_memseg {
  void *vaddr_start;
  nrv_u64 vaddr_len;
  nrv_u32 numa_id;
} nrv_memseg_t;

typedef struct nrv_allocator {
  nrv_memseg_t memsegs[NRV_IOPOOL_MEMSEGS];
  nrv_u64 memseg_num;  // non-zero: the IO pool is built over these segments
  void *(*malloc)(nrv_u64 size, void *context);
  void (*free)(void *p, void *context);
  void *context;
} nrv_allocator_t;

typedef struct nrv_pool_info {
  nrv_u64 reserve_size;
  nrv_u64 max_size;
  nrv_u64 used_size;
  nrv_u64 res0, res1, res2, res3, res4;
} nrv_pool_info_t;

// What the IO-pool extension plugs into the pools. Null slots: ranges are added unregistered, node
// ranges of an RDMA process stay unpinned (with a line), and there are no extension records to set up.
typedef struct nrv_mem_pool_hooks {
  tvmm_pool_range_handle_t expand_handle;              // each range a pool adds after its reserve
  nrv_int (*range_lock)(void *start, nrv_u64 length);  // a node range of an RDMA process, at creation
  void (*extend_info_init)(void);                      // last step of the set-up
} nrv_mem_pool_hooks_t;

extern nrv_numa_info_t g_nrv_numa_info;
extern nrv_allocator_t g_nrv_iopool_allocator;
extern nrv_pool_allocator_t g_io_allocator;
extern nrv_pool_allocator_t g_nor_allocator;
extern tvmm_context_id_t g_heap_context_id_single;
extern char destoryFunc[128][32];
extern int g_mem_pool_ret;

// Copied; null clears the slots. Before the set-up.
void nrv_mem_pool_hooks_set(const nrv_mem_pool_hooks_t *hooks);
// Plugs the RDMA pool memory into the pools: its hooks here, and the pools' answers into its seam.
void nrv_mem_pool_extension_install(void);

nrv_int nrv_mem_mgr_apt_init(void);
nrv_int nrv_init_infra_mem(void);
nrv_int nrv_config_info_get(void);
void nrv_config_info_show(void);
pool_info_t *nrv_global_config_pool_info_get(nrv_u64 pool_id);
nrv_int nrv_set_allocator_for_iopool(nrv_allocator_t *nrv_allocator, nrv_u32 mid, const char *function_name);
nrv_u64 nrv_mem_pool_id_get(nrv_u32 pool_type);
nrv_int nrv_mem_pool_useinfo_get(nrv_u32 pool_type, nrv_u64 *max_size, nrv_u64 *used_size);
nrv_int nrv_mem_pool_info_get(nrv_u32 pool_type, nrv_pool_info_t *info);
void nrv_mem_pool_destory(nrv_u64 pool_id, const char *function_name);
nrv_int plog_create_plog_pools(nrv_u32 node_type);
nrv_pool_allocator_t *nrv_io_allocator_get(nrv_u32 index);   // indexes 0 to 7
nrv_pool_allocator_t *nrv_nor_allocator_get(nrv_u32 index);
// The steps of the set-up, for the tests.
void nrv_io_pool_mem_split(nrv_u64 size, nrv_u64 *first, nrv_u64 *second);
nrv_int nrv_mem_pool_create(void);
nrv_int nrv_heap_mem_create(void);
void nrv_init_destory_funcname(void);

// ---- Units ----

typedef struct nrv_mem_unit_header {
  nrv_u64 slab_id;  // NRV_MEM_ANON_SLAB_ID for anonymous units; 0 once released
  nrv_u16 ref;
  nrv_u16 mid;
  nrv_u8 osd_idx;
  nrv_u8 flag;
  nrv_u16 pad_len;  // object start to unit address: 16, or 4096 for IO-pool units
} nrv_mem_unit_header_t;
static_assert(sizeof(nrv_mem_unit_header_t) == 16, "the unit header is 16 bytes in front of the unit");

#define NRV_MEM_ANON_SLAB_ID 0x1122334455667788ull
#define NRV_MEM_HEAD_NORMAL 16u
#define NRV_MEM_HEAD_IO 4096u
#define NRV_MEM_POOL_UNIT_MAX 0x800000u  // larger units are anonymous
#define NRV_MEM_MID_INVALID 201u
#define NRV_MEM_NODE_TYPE_OSD 1u  // the node type of an OSD process: heap memory from its context

void *nrv_apt_pool_alloc_by_userId(nrv_u16 mid, nrv_u16 userMid, nrv_u8 pool_type, nrv_u32 size,
                                   const char *func_name, nrv_u32 line);
void *nrv_apt_pool_alloc(nrv_u16 mid, nrv_u8 pool_type, nrv_u32 size, const char *func_name, nrv_u32 line);
void *nrv_apt_malloc(nrv_u8 mid, nrv_u32 size, const char *func_name);
void *__nrv_mem_alloc(nrv_u8 mid, nrv_u32 size, nrv_u8 lock, const char *func_name, nrv_u32 line);
void *nrv_mem_apt_get_heap(nrv_u8 mid, nrv_u32 size, const char *func_name);
void *nrv_alloc_from_anonymous(nrv_u16 mid, nrv_u32 size, const char *func_name);
void *nrv_alloc_from_normal_pool(nrv_u16 mid, nrv_u16 userMid, nrv_u32 size, const char *func_name);
void *nrv_alloc_from_io_pool(nrv_u16 mid, nrv_u16 userMid, nrv_u32 size, const char *func_name);
nrv_int nrv_apt_free(void *unit, const char *func_name, nrv_u32 line);
nrv_int __nrv_mem_safe_free(void *unit, const char *func_name, nrv_u32 line);
nrv_int nrv_apt_inc_ref(void *unit, const char *func_name);
nrv_int nrv_apt_simple_inc_ref(void *unit, const char *func_name);
nrv_int __nrv_mem_get_ref(void *unit);
nrv_u8 nrv_apt_mem_get_mid(void *unit);
nrv_int nrv_mem_update_owner(void *unit, nrv_u32 mid, const char *func_name);
nrv_u8 nrv_mem_flag_set(void *unit, nrv_u8 flag);
nrv_u8 nrv_mem_flag_get(void *unit);
nrv_int nrv_apt_mem_register_bs_list_info(nrv_u32 unit_num, nrv_u32 unit_size, nrv_int *handle);
void dump_mem_meta(nrv_mem_unit_header_t *header);

// ---- Failure handling ----

extern nrv_u32 g_np_exhaust_flag, g_ip_exhaust_flag;
extern nrv_u64 g_np_exhaust_show_time, g_ip_exhaust_show_time;
extern nrv_u64 g_ip_leak_check_time;

#define NRV_POOL_SHOW_INTERVAL_MS 1800000ull
#define NRV_SLAB_FAIL_HEAL_MS 300000ull
#define NRV_POOL_LEAK_CHECK_MS 300000ull

// Whether an exhaustion report may be written now (the first at once, then one per 30 minutes).
bool nrv_pool_show_time_check(nrv_u32 *exhaust_flag, nrv_u64 *show_time);
void nrv_pool_usage_dump(nrv_u32 pool_type, nrv_u64 pool_id, nrv_u32 *exhaust_flag, nrv_u64 *show_time,
                         nrv_u32 force);
void nrv_allocator_malloc_fail_heal(nrv_pool_allocator_t *allocator, nrv_u64 slab_idx);
void nrv_pool_leak_handle(nrv_u32 pool_type, nrv_u64 pool_id, pool_info_t *pool, nrv_u64 *check_time,
                          nrv_u64 interval_ms);

// ---- Exhaustion watch ----

#define NRV_MEM_EXHAUST_CHECK_MS 1000u

extern nrv_u64 g_nrv_page_used_percent_peak;
extern tvax_timer_s g_nrv_mem_checker;
extern nrv_s32 g_mem_checker_init;
// Starts the watch on the platform timer, once per process. 0, or -1 when the timer could not be set up.
nrv_int nrv_pool_exhaust_check_timer_create(void);
// The 1000 ms check: pools above seven eighths of their maximum are reported, else the page pool looked
// at; then the timer is armed again.
void nrv_mem_exhaust_check(nrv_u64 data);
void nrv_mem_page_exhaust_check(void);

}  // namespace nrv_frm
