// The memory-pool library: slabs of fixed-size blocks and dynamic memory, charged to a module.
//
// A slab holds min_number blocks from its creation and grows in steps (each twice the last) up to
// max_number; beyond that an allocation returns null. Allocation and free are safe from any number of
// threads: a thread keeps a few blocks it freed (at most 32, and at most 1/64 of max_number, so slabs
// under 64 blocks keep none; all threads' keeps of a slab at most 1/8 of max_number, and threads past
// that keep none of it) and hands them out again without a lock; behind that the free blocks are
// spread over per-thread shards, so threads seldom meet on one lock, and an allocation that finds its
// keep and shard empty takes blocks from the other shards, then grows the slab, before it reports
// exhaustion. A thread's keep goes back to the shards when the thread ends (or calls
// tvmm_threadcache_clean); until then its blocks count as free but serve that thread only. A block freed to a slab it does not belong to (or not at a block's start), and a
// dynamic block that tvmm_malloc did not hand out, are refused with a log line under the caller's module.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t tvmm_slab_id_t;  // 0: no slab; live slabs have small ids (the lowest free first)

#define TVMM_ATTR_NONE 0x0u
#define TVMM_ATTR_MAGIC 0x1u
#define TVMM_ATTR_THREAD_CACHE 0x2u
#define TVMM_ATTR_LEAK_DETECTABLE 0x4u    // a destroy with blocks still handed out is logged
#define TVMM_ATTR_EXHAUST_DETECTABLE 0x8u  // an allocation refused at max_number is logged
#define TVMM_ATTR_DESTROY_FORCE 0x10u
#define TVMM_ATTR_MEMORY_HOLD 0x20u  // the slab is kept for the life of the process, outside the partition
#define TVMM_ATTR_NON_IMPORTANT 0x40u
#define TVMM_ATTR_MAX_EFFECTIVE 0x80u
#define TVMM_ATTR_OBJ_NEED_INIT 0x100u
#define TVMM_ATTR_RESERVED_MEM_MLOCK 0x200u  // the slab's memory is locked in RAM where the process may

#define TVMM_SLAB_PARAM_MAGIC 0x74766d6du

typedef struct tvmm_slab_param {
  char name[32];
  uint32_t module_id;
  uint32_t magic;  // set by tvmm_slab_param_init
  uint64_t object_size;
  uint64_t attribute;
  uint64_t min_number;
  uint64_t max_number;
  uint32_t alignment;
  uint32_t pool_id;
  void *allocator_lite;
  uint32_t recycle;
  uint32_t reserve;
  uint64_t numa_node_mask;
} tvmm_slab_param_t;

// Fills the defaults of a parameter block (magic, alignment 8, recycle on, every NUMA node). 0, or -1
// for null.
int32_t tvmm_slab_param_init(tvmm_slab_param_t *param);
// A slab per param; 0 when param was not initialised, object_size is 0, max_number is 0 or below
// min_number, or memory for the first min_number blocks is missing.
tvmm_slab_id_t tvmm_create_slab(const tvmm_slab_param_t *param, uint32_t module_id, const char *owner);
// Releases the slab and all its memory (blocks still handed out included). 0, or -1 for an unknown slab.
// No allocation or free of the slab may run meanwhile.
int32_t tvmm_destory_slab(tvmm_slab_id_t slab, uint32_t module_id, const char *owner);
// One block (not cleared), or null when the slab is unknown or exhausted.
void *tvmm_slab_malloc(tvmm_slab_id_t slab, uint32_t module_id, const char *owner);
// The same, with the block's hand-out time (for leak numbers) taken from now_ns, the caller's own
// reading of tvax_time_getnanosec_coarse, instead of a reading of the library's.
void *tvmm_slab_malloc_at(tvmm_slab_id_t slab, uint32_t module_id, const char *owner, uint64_t now_ns);
// Returns a block. 0, or -1 (logged) for an unknown slab or a block that is not one of the slab's.
int32_t tvmm_slab_free(tvmm_slab_id_t slab, void *block, uint32_t module_id, const char *owner);

// Dynamic memory of at least size bytes (not cleared), or null.
void *tvmm_malloc(size_t size, uint32_t module_id, const char *owner);
// 0; -1 (logged) for null or a block tvmm_malloc did not hand out.
int32_t tvmm_free(void *p, uint32_t module_id, const char *owner);
// Tests: the next `after` dynamic allocations succeed and every one after them fails (null), until the
// next call; a negative count (the default) fails none.
void tvmm_test_fail_dynamic_after(int64_t after);
// Tests: hook runs in a thread that found no free block of a slab, just before that thread grows the
// slab or finds it exhausted; null (the default) runs none.
void tvmm_test_before_grow(void (*hook)(void));

// The process's memory partition: every init (need_watch: whether usage is watched; recorded only)
// adds a user, every exit removes one. A slab created while the partition is held lives in it (unless
// made with TVMM_ATTR_MEMORY_HOLD), and the last user's exit is refused while any of those slabs is
// still live, so that a release before the pools shows. 0; tv_mm_pool_exit without a user, or refused
// (logged, the user stays): -1.
int32_t tv_mm_pool_init(int32_t need_watch);
int32_t tv_mm_pool_exit(void);

// Gives what the calling thread keeps of every slab back to the slabs (a thread's end does the same).
void tvmm_threadcache_clean(void);

// For tests and listings: a slab's counts.
typedef struct tvmm_slab_info {
  uint64_t object_size;  // bytes per block as laid out
  uint64_t created;      // blocks the slab holds (handed out or free)
  uint64_t free_blocks;
  uint64_t max_number;
  uint32_t chunks;  // growth steps taken, the first included
  uint32_t mlocked;  // 1 when all of the slab's memory is locked
} tvmm_slab_info_t;
// 0, or -1 for an unknown slab.
int32_t tvmm_slab_get_info(tvmm_slab_id_t slab, tvmm_slab_info_t *info);

// Pools: memory ranges that slabs carve their chunks from. A pool made by parameters maps its reserve at
// once and grows by expand_size steps (a larger request takes a larger step) until max_size; the
// expand_handle, when set, is called with each range added after the reserve, and a range it refuses
// is unmapped and not used. A pool made over outside segments never grows and never unmaps them.
// Carved memory goes back to the pool only when the pool is destroyed.
typedef uint64_t tvmm_pool_id_t;  // 0: no pool
typedef enum tvmm_pool_type { TVMM_POOL_TYPE_NONE = 0, TVMM_POOL_TYPE_TCP = 1, TVMM_POOL_TYPE_RDMA = 2 } tvmm_pool_type_t;
typedef int32_t (*tvmm_pool_range_handle_t)(uint64_t pool_id, uint64_t numa_id, void *start, uint64_t length);

#define TVMM_POOL_PARAM_MAGIC 0x706f6f6cu

typedef struct tvmm_pool_param {
  char name[32];
  uint32_t magic;
  tvmm_pool_type_t pool_type;
  uint64_t block_size;
  uint64_t reserved_size;
  uint64_t expand_size;
  uint64_t max_size;
  uint64_t numa_node_mask;
  uint64_t max_limit;
  uint32_t expand_ratio;
  uint32_t reclaim_ratio;
  tvmm_pool_range_handle_t expand_handle;
  tvmm_pool_range_handle_t reclaim_handle;  // recorded; this library never gives ranges back early
} tvmm_pool_param_t;

#define TVMM_POOL_SEGMENTS 64
typedef struct tvmm_pool_segment {
  uint32_t is_rsv;
  uint32_t numa_id;
  void *address;
  uint64_t length;
} tvmm_pool_segment_t;
typedef struct tvmm_pool_segment_info {
  tvmm_pool_segment_t segments[TVMM_POOL_SEGMENTS];
  uint64_t segment_num;
} tvmm_pool_segment_info_t;

// The library's start; 0. Pools, slabs and contexts work without it as well.
int32_t tvmm_init(uint32_t flags);
// Defaults: magic, TCP, expand steps of 20 MiB, every NUMA node. 0, or -1 for null.
int32_t tvmm_pool_param_init(tvmm_pool_param_t *param);
// A pool, or 0 (logged) for bad parameters (no magic, reserve 0 or above max_size) or no memory.
tvmm_pool_id_t tvmm_pool_create_by_param(const tvmm_pool_param_t *param, uint32_t module_id, const char *owner);
// A pool over the listed segments (at most 64, each with an address and a length); its size is their
// total. 0 (logged) for a bad list.
tvmm_pool_id_t tvmm_pool_create_by_segment(const tvmm_pool_param_t *param, const tvmm_pool_segment_info_t *segs,
                                           uint32_t module_id, const char *owner);
// Unmaps what the pool mapped. 0, or -1 (logged) for an unknown pool or one that slabs still draw from.
int32_t tvmm_pool_destory(tvmm_pool_id_t pool, uint32_t module_id, const char *owner);
// The first range of NUMA node numa_id (the reserve of a pool by parameters lies on node 0). 0, or -1.
int32_t tvmm_pool_get_address(tvmm_pool_id_t pool, uint32_t numa_id, void **start, uint64_t *length);
// Bytes carved by slabs / the size the pool may reach; 0 for an unknown pool.
uint64_t tvmm_pool_get_used_size(tvmm_pool_id_t pool);
uint64_t tvmm_pool_get_max_size(tvmm_pool_id_t pool);
// Adds size bytes (rounded up to 4096) as one range now, beyond max_size if need be (max_size grows to
// cover it); the expand_handle sees the range. 0, or -1.
int32_t tvmm_pool_expand(tvmm_pool_id_t pool, uint64_t size);
// Logs the pool's ranges and sizes under module_id.
void tvmm_pool_dump_usageinfo(tvmm_pool_id_t pool, uint32_t module_id, const char *owner);

// Live blocks of a slab, for dumps, leak numbers and walks. A block is live from its tvmm_slab_malloc to
// its tvmm_slab_free; the library keeps its owner module (the low 16 bits of module_id) and the time it
// was handed out.
typedef int32_t (*tvmm_object_handler_t)(void *object, void *context);
// Logs the slab's counts under module_id. 0, or -1 for an unknown slab.
int32_t tvmm_slab_dump_usageinfo(tvmm_slab_id_t slab, uint32_t module_id, const char *owner);
// Live blocks handed out longer than the leak age ago; 0 for an unknown slab.
uint64_t tvmm_slab_get_leak_number(tvmm_slab_id_t slab);
// The leak age in milliseconds of the platform clock (default 600,000), a process-wide setting.
void tvmm_set_leak_age_ms(uint64_t ms);
uint64_t tvmm_leak_age_ms_get(void);
// Calls handler for every live block, in address order within each chunk; stops at the first non-zero
// answer and returns -1. 0 when all were visited; -1 for an unknown slab or no handler. No allocation or
// free of the slab may run meanwhile; the handler may free the block it is given only after the walk.
int32_t tvmm_slab_traverse_object(tvmm_slab_id_t slab, tvmm_object_handler_t handler, void *context);
// Charges a live block to another module. 0, or -1 (logged) for a block that is not live in the slab.
int32_t tvmm_object_update_owner(tvmm_slab_id_t slab, void *block, uint32_t module_id, const char *owner);
// The module a live block is charged to, or -1.
int32_t tvmm_object_get_owner(tvmm_slab_id_t slab, void *block);

// Contexts: an arena grown in steps, from which blocks are taken one by one and released all at once.
typedef uint64_t tvmm_context_id_t;  // 0: no context
// A context whose first step holds size bytes (later steps: step bytes, or a block's size if larger);
// size 0 maps nothing until the first block. 0 when the memory is missing.
tvmm_context_id_t tvmm_context_create(uint64_t size, uint64_t step, const char *name, uint32_t module_id,
                                      const char *owner);
// 16-byte aligned memory of the context (not cleared), or null for an unknown context or size 0.
void *tvmm_context_malloc(tvmm_context_id_t ctx, uint64_t size, uint32_t module_id, const char *owner);
// Releases every block of the context at once. 0, or -1 (logged) for an unknown context.
int32_t tvmm_context_destory(tvmm_context_id_t ctx, uint32_t module_id, const char *owner);

// Bytes of dynamic memory (tvmm_malloc) a module holds now; modules above 255 share the last count.
uint64_t tvmm_module_dynamic_used(uint32_t module_id);

#ifdef __cplusplus
}
#endif
