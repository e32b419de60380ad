// The slab allocator of one memory pool: 576 size classes, one slab of the memory-pool library per class,
// created on the class's first request. Objects, free lists, thread caches and leak ages live in the
// library; this keeps the class table.
#pragma once

#include "tvax_sync.h"
#include "tvmm.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

#define NRV_POOL_ALLOCATOR_SLABS 576
#define NRV_POOL_TYPE_NORMAL 1u
#define NRV_POOL_TYPE_IO 2u

struct nrv_allocator;  // the outside segment allocator (memory adapter)

typedef struct nrv_slab_entry {
  tvmm_slab_id_t slab_id;  // 0 while the class has no slab
  nrv_u64 object_size;     // class size plus the caller's head room
  nrv_u64 last_fail_time;  // ms of the first failure since the last success; 0 when none
} nrv_slab_entry_t;

typedef struct nrv_pool_allocator {
  nrv_slab_entry_t slab_table[NRV_POOL_ALLOCATOR_SLABS];
  tvmm_pool_id_t pool_id;
  nrv_u64 pool_type;
  char pool_name[32];
  struct nrv_allocator *nrv_alloctor;
  nrv_u64 cache_size;  // largest class that may get a per-thread cache
  nrv_u64 align_size;
  nrv_u64 exhaust_show_time;
  nrv_u32 exhaust_flag;
  nrv_u8 is_tarnet_iopool;
  nrv_u8 pad;
  nrv_u16 pad1;
  tvax_spinlock_t slab_lock;  // held only while a slab is created
} nrv_pool_allocator_t;

typedef nrv_int (*nrv_pool_object_handler_t)(void *object, void *context);

// 0, or -1 when the name does not fit.
nrv_int nrv_pool_allocator_init(nrv_pool_allocator_t *pool_allocator, struct nrv_allocator *nrv_alloctor,
                                const char *pool_name, tvmm_pool_id_t pool_id, nrv_u64 pool_type,
                                nrv_u64 cache_size, nrv_u64 align_size);
// An object of head_size + the class size of need_size, or null. *slab_id: the class's slab (0 when it
// has none); *slab_index: the class (untouched when need_size has no class).
void *nrv_pool_allocator_malloc(nrv_pool_allocator_t *pool_allocator, nrv_u64 need_size, nrv_u64 head_size,
                                tvmm_slab_id_t *slab_id, nrv_u64 *slab_index, nrv_u32 moudule_id,
                                const char *func_name);
void nrv_pool_allocator_usage_dump(nrv_pool_allocator_t *pool_allocator);
// Adds the leaked bytes of the classes, largest first, onto *leak_size; 1 as soon as the sum reaches
// leak_mem_threshold, else 0.
nrv_s32 nrv_pool_allocator_leak_check(nrv_pool_allocator_t *pool_allocator, nrv_u64 *leak_size,
                                      nrv_u64 leak_mem_threshold);
// Walks every live object of every class; context is an nrv_obj_handler_t whose slab_id is set before
// each slab. 0, or -1 at the first slab whose walk fails.
nrv_s32 nrv_pool_allocator_object_traverse(nrv_pool_allocator_t *pool_allocator, nrv_pool_object_handler_t handler,
                                           void *context);

// The class of need_size (at least 1): 0 and the class size, or -1 when it has none (above 71,565,312).
nrv_int nrv_get_slab_idx_and_size(nrv_u64 need_size, nrv_u64 *actual_size, nrv_u64 *slab_idx);

}  // namespace nrv_frm
