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
// Returns a block. 0, or -1 (logged) for an unknown slab or a block that is not one of the slab's.
int32_t tvmm_slab_free(tvmm_slab_id_t slab, void *block, uint32_t module_id, const char *owner);

// Dynamic memory of at least size bytes (not cleared), or null.
void *tvmm_malloc(size_t size, uint32_t module_id, const char *owner);
// 0; -1 (logged) for null or a block tvmm_malloc did not hand out.
int32_t tvmm_free(void *p, uint32_t module_id, const char *owner);
// Tests: the next `after` dynamic allocations succeed and every one after them fails (null), until the
// next call; a negative count (the default) fails none.
void tvmm_test_fail_dynamic_after(int64_t after);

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

#ifdef __cplusplus
}
#endif
