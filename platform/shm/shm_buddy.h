// Buddy pools: blocks of 32 bytes up to the pool's capacity in powers of two, shared by every process of
// a segment under one process-shared semaphore. Every change to a pool's free lists and status bits is
// recorded first in a redo ring inside the pool, so that the master can undo the open transaction of a
// process that died holding the lock (buddy_log_restore). Each transaction stays well inside the ring:
// an allocation splits one level per committed transaction, so every free block is on its list at every
// commit.
#pragma once

#include <stdint.h>

#include "shm_layout.h"
#include "shm_sem.h"

inline constexpr uint32_t SHM_BUDDY_HDR_SIZE = 4576;
inline constexpr uint32_t SHM_BUDDY_MIN_SHIFT = 5;
inline constexpr uint32_t SHM_BUDDY_MAX_SHIFT = 30;  // the free-list table has 31 entries
inline constexpr int SHM_BUDDY_LOG_RECS = 128;

enum : uint8_t { SHM_LOG_NOP = 0, SHM_LOG_START = 1, SHM_LOG_COMMIT = 2, SHM_LOG_CHGBIT = 3, SHM_LOG_CHGPTR = 4 };

struct shm_logrec_s {
  uint8_t op;
  uint8_t lsn;
  uint16_t pad1;
  uint32_t pad2;
  void *addr;
  uint32_t old_v;
  uint32_t new_v;
  uint64_t xid;
};

struct shm_log_s {
  shm_logrec_s log_rec[SHM_BUDDY_LOG_RECS];
  uint64_t log_xid;
  uint8_t log_lsn;
  uint32_t log_alloc_ptr;
  uint64_t log_rnum;
};

struct shm_buddy_s {
  void *shm_start_addr;
  int32_t version;
  uint32_t total_size;
  uint32_t hdr_size;
  uint32_t mem_size;
  uint32_t status_bits_size;
  uint32_t shift;
  shm_sem buddy_sem;
  uint8_t *status_bits;
  uint8_t *blk_start_addr;
  int32_t proc_id;
  uint8_t reserve[128];
  shm_list_hdr_s free_list[31];
  shm_log_s log;
};

static_assert(sizeof(shm_logrec_s) == 32);
static_assert(offsetof(shm_logrec_s, addr) == 8 && offsetof(shm_logrec_s, xid) == 24);
static_assert(offsetof(shm_log_s, log_xid) == 4096);
static_assert(offsetof(shm_log_s, log_lsn) == 4104);
static_assert(offsetof(shm_log_s, log_alloc_ptr) == 4108);
static_assert(offsetof(shm_log_s, log_rnum) == 4112);
static_assert(sizeof(shm_log_s) == 4120);
static_assert(offsetof(shm_buddy_s, total_size) == 12);
static_assert(offsetof(shm_buddy_s, shift) == 28);
static_assert(offsetof(shm_buddy_s, buddy_sem) == 32);
static_assert(offsetof(shm_buddy_s, status_bits) == 40);
static_assert(offsetof(shm_buddy_s, blk_start_addr) == 48);
static_assert(offsetof(shm_buddy_s, proc_id) == 56);
static_assert(offsetof(shm_buddy_s, reserve) == 60);
static_assert(offsetof(shm_buddy_s, free_list) == 188);
static_assert(offsetof(shm_buddy_s, log) == 440);
static_assert(sizeof(shm_buddy_s) == 4560);

typedef int (*walk_blk_fun)(shm_buddy_s *buddy, uint32_t order, uint32_t index, void *blk, uint64_t active_mask);

// Pool size for a capacity of mem_size rounded up to a power of two; 0 (with a line) below 32 bytes or
// above 2^30. With `buddy`, also zeroes the pool region and sets its sizes, lock and proc_id.
uint32_t buddy_total_size(shm_buddy_s *buddy, uint32_t mem_size);
// Creates a pool in [ptr, ptr + total_size). NULL when ptr is NULL or the pool does not fit.
shm_buddy_s *shm_buddy_new(uint32_t mem_size, uint32_t total_size, void *ptr);
// The block start (its 16-byte header; data follows), or NULL when the pool has no block that large
// after one joining round.
void *buddy_alloc(shm_buddy_s *buddy, uint32_t size, int proc_id);
// ptr: a block start from buddy_alloc. A block that is not an allocated block of this pool is a
// consistency failure.
void buddy_free(shm_buddy_s *buddy, void *ptr, int proc_id);
// Repairs the pool when its lock holder died: undoes the open transaction and releases the lock.
// active_mask: bits 3i..3i+2 set for each live slot i.
void buddy_log_restore(shm_buddy_s *buddy, uint64_t active_mask);
// Calls fn for every allocated block and frees it when fn returns non-zero.
void buddy_reclaim_suspended_blocks(shm_buddy_s *buddy, uint64_t active_mask, walk_blk_fun fn);
void buddy_show_all(shm_buddy_s *buddy);

// Node helpers (also used by pool checks).
uint32_t buddy_node_of(const shm_buddy_s *buddy, uint32_t off, uint32_t order);
int buddy_bit(const shm_buddy_s *buddy, uint32_t bit);

#ifdef NRV_SHM_TEST_HOOKS
// Test builds only: called after every redo record is complete, before the change it describes.
extern void (*g_buddy_test_record_hook)(shm_buddy_s *buddy, const shm_logrec_s *rec);
// Test builds only: the pause between the restore's checks of the lock holder (10 ms otherwise).
extern uint32_t g_buddy_restore_check_us;
#endif
