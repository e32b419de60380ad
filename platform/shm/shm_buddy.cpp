/*
 * Hands out power-of-two blocks from a pool shared between processes, and can undo a step whose
 * process died halfway. The pool is a header, a status bitmap and the block area; free blocks hang
 * on one circular list per order, and two bits per tree node tell whether a block is free and
 * whether it is whole. After set-up, lists and bits change under buddy_sem between log_start and
 * log_commit, each old value being logged before it is overwritten. buddy_free only gives a block
 * back; buddies are joined when buddy_alloc finds nothing large enough.
 */
#include "shm_buddy.h"

#include <string.h>
#include <unistd.h>

#include "shm_log.h"

#ifdef NRV_SHM_TEST_HOOKS
// Called after a record is sealed and before the change it describes is made, so a test can stop a
// process at exactly that point.
void (*g_buddy_test_record_hook)(shm_buddy_s *buddy, const shm_logrec_s *rec) = nullptr;
uint32_t g_buddy_restore_check_us = 10000;
#define BUDDY_RECORD_HOOK(b, r)                          \
  do {                                                   \
    if (g_buddy_test_record_hook != nullptr) g_buddy_test_record_hook(b, r); \
  } while (0)
#define BUDDY_CHECK_US g_buddy_restore_check_us
#else
#define BUDDY_RECORD_HOOK(b, r) \
  do {                          \
  } while (0)
#define BUDDY_CHECK_US 10000u
#endif

namespace {

constexpr uint32_t kNodeOff = 8;  // a free block's list node sits after hdr_magic..next

// Smallest s with 2^s >= v: 100 and 128 give 7, 129 gives 8, and 0 and 1 both give 0.
uint32_t ceil_log2(uint64_t v) {
  uint32_t s = 0;
  while ((1ull << s) < v) ++s;
  return s;
}

// Room for two bits per node of a tree whose leaves are 32-byte blocks, rounded up to 32 bytes.
// Shift 20 has 32768 leaves and 65535 nodes, so 4 bits per leaf, 16384 bytes in all, are enough.
uint32_t bitmap_size(uint32_t shift) {
  uint64_t bytes = ((1ull << (shift - 5)) * 4 + 7) / 8;
  return static_cast<uint32_t>((bytes + 31) / 32 * 32);
}

uint8_t *base(shm_buddy_s *b) { return static_cast<uint8_t *>(b->shm_start_addr); }
shm_list_hdr_s *node_at(shm_buddy_s *b, uint32_t off) { return reinterpret_cast<shm_list_hdr_s *>(base(b) + off); }
// List heads are addressed by pool offset just like block nodes, so adding and removing need no
// special case at the ends of a list.
uint32_t head_off(uint32_t order) {
  return static_cast<uint32_t>(offsetof(shm_buddy_s, free_list) + order * sizeof(shm_list_hdr_s));
}
// Pool-relative offset of the list node of the block at area offset blk.
uint32_t blk_node_off(shm_buddy_s *b, uint32_t blk) {
  return static_cast<uint32_t>(b->blk_start_addr - base(b)) + blk + kNodeOff;
}
uint32_t blk_of_node_off(shm_buddy_s *b, uint32_t node_off) {
  return node_off - kNodeOff - static_cast<uint32_t>(b->blk_start_addr - base(b));
}

// Takes the next slot of the ring. The slot keeps its old xid until log_seal, so a half-filled
// record is not mistaken for one of the current step. A split or join writes up to 20 records, and
// the ring has to hold a whole step for it to be undone.
shm_logrec_s *log_take(shm_buddy_s *b, uint8_t op) {
  shm_log_s &log = b->log;
  shm_logrec_s *r = &log.log_rec[log.log_alloc_ptr];
  log.log_alloc_ptr = (log.log_alloc_ptr + 1) % SHM_BUDDY_LOG_RECS;
  r->op = op;
  r->lsn = log.log_lsn;
  log.log_lsn = static_cast<uint8_t>(log.log_lsn + 1);
  // Counts records across all steps; buddy_log_restore watches it to see whether the lock holder
  // is still moving.
  ++log.log_rnum;
  return r;
}

// The xid is written last, fenced on both sides: a record carrying the current xid is complete.
void log_seal(shm_buddy_s *b, shm_logrec_s *r) {
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  __atomic_store_n(&r->xid, b->log.log_xid, __ATOMIC_RELAXED);
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  BUDDY_RECORD_HOOK(b, r);
}

void log_start(shm_buddy_s *b) {
  b->log.log_lsn = 0;
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  // Makes all earlier records stale at once. A process that dies before the START record is sealed
  // has changed nothing yet.
  ++b->log.log_xid;
  shm_logrec_s *r = log_take(b, SHM_LOG_START);
  r->addr = nullptr;
  r->old_v = r->new_v = 0;
  log_seal(b, r);
}

// Once this record is sealed, a restore keeps the step instead of undoing it.
void log_commit(shm_buddy_s *b) {
  shm_logrec_s *r = log_take(b, SHM_LOG_COMMIT);
  r->addr = nullptr;
  r->old_v = r->new_v = 0;
  log_seal(b, r);
}

// The old value is sealed before the store. Death between the two is harmless, because undoing
// then writes back what is already there.
void log_set_ptr(shm_buddy_s *b, uint32_t *addr, uint32_t v) {
  shm_logrec_s *r = log_take(b, SHM_LOG_CHGPTR);
  r->addr = addr;
  r->old_v = *addr;
  r->new_v = v;
  log_seal(b, r);
  *addr = v;
}

void log_set_byte(shm_buddy_s *b, uint8_t *addr, uint8_t v) {
  shm_logrec_s *r = log_take(b, SHM_LOG_CHGBIT);
  r->addr = addr;
  r->old_v = *addr;
  r->new_v = v;
  log_seal(b, r);
  *addr = v;
}

// Logs the whole byte, and only if the bit really changes. Node 5 owns bits 10 and 11, which are
// bits 2 and 3 of byte 1.
void set_bit(shm_buddy_s *b, uint32_t bit, bool on) {
  uint8_t *byte = b->status_bits + bit / 8;
  uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
  uint8_t v = on ? static_cast<uint8_t>(*byte | mask) : static_cast<uint8_t>(*byte & ~mask);
  if (v != *byte) log_set_byte(b, byte, v);
}
void set_free(shm_buddy_s *b, uint32_t node, bool on) { set_bit(b, 2 * node, on); }
// Set on both halves by a split and on the parent by a join. buddy_free accepts a block as
// allocated when this bit is set and the free bit is clear.
void set_intact(shm_buddy_s *b, uint32_t node, bool on) { set_bit(b, 2 * node + 1, on); }
bool is_free(const shm_buddy_s *b, uint32_t node) { return buddy_bit(b, 2 * node) != 0; }

// prev and next must be neighbours on the list. All arguments are node offsets, and the caller
// must have a log step open.
void list_add(shm_buddy_s *b, uint32_t nw, uint32_t prev, uint32_t next) {
  log_set_ptr(b, &node_at(b, next)->h_prev, nw);
  log_set_ptr(b, &node_at(b, nw)->h_next, next);
  log_set_ptr(b, &node_at(b, nw)->h_prev, prev);
  log_set_ptr(b, &node_at(b, prev)->h_next, nw);
}

void list_del(shm_buddy_s *b, uint32_t entry) {
  shm_list_hdr_s *e = node_at(b, entry);
  log_set_ptr(b, &node_at(b, e->h_next)->h_prev, e->h_prev);
  log_set_ptr(b, &node_at(b, e->h_prev)->h_next, e->h_next);
  // Cleared last, because the two steps above still read these links.
  log_set_ptr(b, &e->h_prev, 0);
  log_set_ptr(b, &e->h_next, 0);
}

// Puts the block at area offset blk on the free list of `order`, at the front.
void put(shm_buddy_s *b, uint32_t order, uint32_t blk) {
  // Leaves the intact bit alone; callers that create a block set it themselves.
  uint32_t h = head_off(order);
  list_add(b, blk_node_off(b, blk), h, node_at(b, h)->h_next);
  set_free(b, buddy_node_of(b, blk, order), true);
}

bool list_empty(shm_buddy_s *b, uint32_t order) { return node_at(b, head_off(order))->h_next == head_off(order); }

// One committed step: the first free block of `order` becomes two free halves of order - 1, the lower
// one first on its list.
void split_step(shm_buddy_s *b, uint32_t order) {
  log_start(b);
  // The list must not be empty, or this would be the head itself and not a block.
  uint32_t node_off = node_at(b, head_off(order))->h_next;
  uint32_t blk = blk_of_node_off(b, node_off);
  uint32_t n = buddy_node_of(b, blk, order);
  list_del(b, node_off);
  set_free(b, n, false);
  set_intact(b, n, false);
  // A block of order 12 at offset 8192 becomes two of order 11, at 8192 and 10240.
  uint32_t half = 1u << (order - 1);
  set_intact(b, buddy_node_of(b, blk + half, order - 1), true);
  set_intact(b, buddy_node_of(b, blk, order - 1), true);
  // Each put goes to the front, so the upper half goes first and the lower one is handed out or
  // split next.
  put(b, order - 1, blk + half);
  put(b, order - 1, blk);
  log_commit(b);
}

// Joins the free block at area offset blk of `order` with its buddy when that is free too.
void join(shm_buddy_s *b, uint32_t order, uint32_t blk) {
  uint32_t i = buddy_node_of(b, blk, order);
  if (!is_free(b, i)) return;
  // The children of node p are 2p + 1 and 2p + 2, so an odd node is the lower half: 5 pairs with
  // 6, and both have parent 2. The root has no buddy, so order must be below shift.
  uint32_t bi = (i & 1) ? i + 1 : i - 1;
  if (!is_free(b, bi)) return;
  uint32_t size = 1u << order;
  uint32_t bblk = (i & 1) ? blk + size : blk - size;
  log_start(b);
  list_del(b, blk_node_off(b, bblk));
  set_free(b, bi, false);
  set_intact(b, bi, false);
  list_del(b, blk_node_off(b, blk));
  set_free(b, i, false);
  set_intact(b, i, false);
  uint32_t lower = blk < bblk ? blk : bblk;
  put(b, order + 1, lower);
  set_intact(b, (i - 1) / 2, true);
  log_commit(b);
}

// Joins what it can on one list; each joined pair moves to the list of the next order.
void walk_join(shm_buddy_s *b, uint32_t order) {
  uint32_t h = head_off(order);
  uint32_t cur = node_at(b, h)->h_next;
  while (cur != h) {
    uint32_t next = node_at(b, cur)->h_next;
    join(b, order, blk_of_node_off(b, cur));
    if (next == h) break;
    // The join may have taken next off this list as the buddy of cur. Its free bit is then clear
    // and its links are gone, so the walk restarts at the front. Each restart follows a join that
    // removed two blocks, so the loop ends.
    cur = is_free(b, buddy_node_of(b, blk_of_node_off(b, next), order)) ? next : node_at(b, h)->h_next;
  }
}

int find_order(shm_buddy_s *b, uint32_t from) {
  for (uint32_t j = from; j <= b->shift; ++j) {
    if (!list_empty(b, j)) return static_cast<int>(j);
  }
  return -1;
}

void lock(shm_buddy_s *b, int proc_id) {
  while (shm_sem_wait(&b->buddy_sem) != 0) {
  }
  // Recorded after the semaphore is taken, so that a restore can tell whose lock it is looking at.
  b->proc_id = proc_id;
}

void unlock(shm_buddy_s *b) {
  // Cleared while the semaphore is still held; afterwards it could wipe the id of the next holder.
  b->proc_id = -1;
  shm_sem_post(&b->buddy_sem);
}

void release_restored(shm_buddy_s *b) {
  // Forces the count to 0 first, so the post leaves it at 1 whatever value it had.
  __atomic_store_n(&b->buddy_sem.value, 0, __ATOMIC_RELEASE);
  shm_sem_post(&b->buddy_sem);
}

}  // namespace

// Numbers the tree level by level from the root at 0. With shift 20, the order 18 block at offset
// 524288 is 3 + 2 = node 5.
uint32_t buddy_node_of(const shm_buddy_s *buddy, uint32_t off, uint32_t order) {
  return ((1u << (buddy->shift - order)) - 1) + (off >> order);
}

int buddy_bit(const shm_buddy_s *buddy, uint32_t bit) { return (buddy->status_bits[bit / 8] >> (bit % 8)) & 1; }

// Rounds mem_size up to a power of two and returns the size of the whole pool, or 0 when the order
// is out of range. With a buddy pointer it also wipes and sets up that many bytes, so the caller
// must know beforehand that they fit.
uint32_t buddy_total_size(shm_buddy_s *buddy, uint32_t mem_size) {
  uint32_t shift = ceil_log2(mem_size);
  if (shift < SHM_BUDDY_MIN_SHIFT || shift > SHM_BUDDY_MAX_SHIFT) {
    SHM_LOG_E("Error ocurrs at %d", __LINE__);
    return 0;
  }
  uint32_t bits = bitmap_size(shift);
  uint32_t total = (1u << shift) + bits + SHM_BUDDY_HDR_SIZE;
  SHM_LOG_I("buddy head struct size = %u bit map size = %u buddy pool mem = %u", SHM_BUDDY_HDR_SIZE, bits, total);
  if (buddy != nullptr) {
    memset(static_cast<void *>(buddy), 0, total);
    buddy->shift = shift;
    buddy->total_size = total;
    buddy->hdr_size = SHM_BUDDY_HDR_SIZE;
    buddy->mem_size = 1u << shift;
    buddy->status_bits_size = bits;
    shm_sem_init(&buddy->buddy_sem, 1);
    buddy->proc_id = -1;
  }
  return total;
}

shm_buddy_s *shm_buddy_new(uint32_t mem_size, uint32_t total_size, void *ptr) {
  SHM_ASSERT(mem_size > 0, "mem_size>0");
  if (ptr == nullptr) {
    SHM_LOG_E("Error ocurrs at %d", __LINE__);
    return nullptr;
  }
  uint32_t need = buddy_total_size(nullptr, mem_size);
  if (need == 0 || need > total_size) {
    SHM_LOG_E("Error ocurrs at %d", __LINE__);
    return nullptr;
  }
  auto *b = static_cast<shm_buddy_s *>(ptr);
  buddy_total_size(b, mem_size);
  b->version = 0;
  // Absolute addresses are kept here and in the log records, so each process using the pool needs
  // it mapped at the same address.
  b->shm_start_addr = ptr;
  b->status_bits = static_cast<uint8_t *>(ptr) + SHM_BUDDY_HDR_SIZE;
  b->blk_start_addr = b->status_bits + b->status_bits_size;
  // An empty list is a head that points at itself.
  for (uint32_t j = 0; j < 31; ++j) b->free_list[j] = {head_off(j), head_off(j)};
  uint32_t root = blk_node_off(b, 0);
  uint32_t h = head_off(b->shift);
  // The whole area starts as one free block of the top order, linked by hand because there is
  // nothing to undo yet.
  b->free_list[b->shift] = {root, root};
  *node_at(b, root) = {h, h};
  b->status_bits[0] |= 1;  // node 0: free, not intact
  SHM_LOG_I("total_size = %u, mem_size=%u", b->total_size, b->mem_size);
  return b;
}

// Returns the address of the block's header, not of the bytes behind it, and buddy_free expects
// that same address. nullptr means that no block was large enough even after joining; a request
// beyond the pool size hits the assertion instead.
void *buddy_alloc(shm_buddy_s *buddy, uint32_t size, int proc_id) {
  SHM_ASSERT(size > 0, "size>0");
  // 16 bytes are added for the header: a request of 112 needs order 7, one of 113 order 8, before
  // the minimum is applied.
  uint32_t j0 = ceil_log2(static_cast<uint64_t>(size) + 16);
  if (j0 < SHM_BUDDY_MIN_SHIFT) j0 = SHM_BUDDY_MIN_SHIFT;
  SHM_ASSERT(j0 <= buddy->shift, "shift<=buddy->shift");
  lock(buddy, proc_id);
  int j = find_order(buddy, j0);
  if (j < 0) {
    // Goes upwards, so that a pair joined at one order can be joined again at the next, up to a
    // block of order j0.
    for (uint32_t o = SHM_BUDDY_MIN_SHIFT; o < j0; ++o) walk_join(buddy, o);
    j = find_order(buddy, j0);
    if (j < 0) {
      unlock(buddy);
      return nullptr;
    }
  }
  // From order 10 to order 7 this takes three steps. Each is committed on its own, so the pool is
  // consistent between them.
  for (uint32_t o = static_cast<uint32_t>(j); o > j0; --o) split_step(buddy, o);
  log_start(buddy);
  uint32_t node_off = node_at(buddy, head_off(j0))->h_next;
  uint32_t blk = blk_of_node_off(buddy, node_off);
  list_del(buddy, node_off);
  set_free(buddy, buddy_node_of(buddy, blk, j0), false);
  log_commit(buddy);
  unlock(buddy);
  auto *hdr = reinterpret_cast<mem_blk_hdr *>(buddy->blk_start_addr + blk);
  // buddy_free reads the order back from here, so the user of the block must not overwrite it.
  hdr->list_id = static_cast<uint8_t>(j0);
  return hdr;
}

void buddy_free(shm_buddy_s *buddy, void *ptr, int proc_id) {
  auto *p = static_cast<uint8_t *>(ptr);
  SHM_ASSERT(p >= buddy->blk_start_addr && p < buddy->blk_start_addr + buddy->mem_size,
             "buddy_free: %p is not in the pool at %p", ptr, buddy->shm_start_addr);
  auto off = static_cast<uint32_t>(p - buddy->blk_start_addr);
  uint32_t order = static_cast<mem_blk_hdr *>(ptr)->list_id;
  // A block starts at a multiple of its size, so order 7 needs an offset divisible by 128.
  SHM_ASSERT(order >= SHM_BUDDY_MIN_SHIFT && order <= buddy->shift && (off & ((1u << order) - 1)) == 0,
             "buddy_free: bad block %p, order %u", ptr, order);
  lock(buddy, proc_id);
  uint32_t n = buddy_node_of(buddy, off, order);
  // Catches a second free: the block is then marked free, or has lost its intact bit in a join.
  bool allocated = buddy_bit(buddy, 2 * n + 1) != 0 && !is_free(buddy, n);
  // Released before the assertion, so that a bad pointer does not leave the pool locked.
  if (!allocated) unlock(buddy);
  SHM_ASSERT(allocated, "buddy_free: block %p (order %u) is not allocated", ptr, order);
  log_start(buddy);
  put(buddy, order, off);
  log_commit(buddy);
  unlock(buddy);
}

// Frees the semaphore when its holder is gone, rolling back an unfinished step first. It backs off
// if the pool shows progress during three short waits or if the holder is still marked active.
void buddy_log_restore(shm_buddy_s *buddy, uint64_t active_mask) {
  SHM_LOG_E("line = %d, ", 1);
  int32_t holder = buddy->proc_id;
  uint64_t xid = __atomic_load_n(&buddy->log.log_xid, __ATOMIC_ACQUIRE);
  uint64_t rnum = __atomic_load_n(&buddy->log.log_rnum, __ATOMIC_ACQUIRE);
  for (int i = 0; i < 3; ++i) {
    usleep(BUDDY_CHECK_US);
    int v = 0;
    shm_sem_getvalue(&buddy->buddy_sem, &v);
    if (v == 1 || __atomic_load_n(&buddy->log.log_xid, __ATOMIC_ACQUIRE) != xid ||
        __atomic_load_n(&buddy->log.log_rnum, __ATOMIC_ACQUIRE) != rnum) {
      SHM_LOG_E("line = %d, ", 2);
      return;
    }
  }
  // Locked with no holder on record: the process stopped just after taking the semaphore or just
  // before posting it. No step is open at either point, so there is nothing to undo.
  if (holder < 0) {
    SHM_LOG_E("line = %d, ", 3);
    release_restored(buddy);
    return;
  }
  // Each process has three bits in the mask and the lowest one is tested: bit 15 for process 5.
  if (holder < SHM_MAX_PROC && ((active_mask >> (3 * holder)) & 1) != 0) {
    SHM_LOG_E("line = %d, ", 4);
    return;
  }
  __atomic_store_n(&buddy->buddy_sem.value, -1, __ATOMIC_RELEASE);
  int start = -1;
  bool committed = false;
  for (int i = 0; i < SHM_BUDDY_LOG_RECS; ++i) {
    const shm_logrec_s &r = buddy->log.log_rec[i];
    if (r.xid != xid) continue;
    if (r.op == SHM_LOG_START) start = i;
    if (r.op == SHM_LOG_COMMIT) committed = true;
  }
  // Without a START nothing was changed, and with a COMMIT the step is complete. In both cases the
  // lists and bits stand as they are.
  if (start < 0 || committed) {
    SHM_LOG_E("line = %d, ", start < 0 ? 5 : 6);
    release_restored(buddy);
    return;
  }
  // Walks back from the slot before START around the ring, so newer records are undone before
  // older ones. A split can change the same link twice, and the oldest value has to be written
  // last.
  for (int n = 0; n < SHM_BUDDY_LOG_RECS; ++n) {
    // The second modulo handles negative numbers: start = 0 and n = 0 give -1, which becomes the
    // last slot.
    int i = ((start - 1 - n) % SHM_BUDDY_LOG_RECS + SHM_BUDDY_LOG_RECS) % SHM_BUDDY_LOG_RECS;
    const shm_logrec_s &r = buddy->log.log_rec[i];
    if (r.xid != xid) continue;
    if (r.op == SHM_LOG_CHGBIT) {
      *static_cast<uint8_t *>(r.addr) = static_cast<uint8_t>(r.old_v);
    } else if (r.op == SHM_LOG_CHGPTR) {
      *static_cast<uint32_t *>(r.addr) = r.old_v;
    } else {
      continue;
    }
    SHM_LOG_E("line = %d, restore:   n=%3u, i=%3u, op=%d, lsn=%2u, addr=%16p, old_v=%4u, new_v=%4u, xid=%lu\n", 7,
              static_cast<unsigned>(n), static_cast<unsigned>(i), r.op, r.lsn, r.addr, r.old_v, r.new_v,
              static_cast<unsigned long>(r.xid));
  }
  // The records stay in the log; the next log_start makes them stale by raising the xid.
  release_restored(buddy);
}

// Offers each block that is whole and not free to fn, and puts it on its free list if fn returns
// nonzero. fn runs with the semaphore held, so it must not call buddy_alloc or buddy_free on this
// pool.
void buddy_reclaim_suspended_blocks(shm_buddy_s *buddy, uint64_t active_mask, walk_blk_fun fn) {
  while (shm_sem_wait(&buddy->buddy_sem) != 0) {
  }
  for (uint32_t s = buddy->shift; s >= SHM_BUDDY_MIN_SHIFT; --s) {
    uint32_t count = 1u << (buddy->shift - s);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t n = buddy_node_of(buddy, i << s, s);
      if (buddy_bit(buddy, 2 * n + 1) == 0 || is_free(buddy, n)) continue;
      void *blk = buddy->blk_start_addr + (static_cast<uint64_t>(i) << s);
      if (fn(buddy, s, i, blk, active_mask) != 0) {
        log_start(buddy);
        put(buddy, s, i << s);
        log_commit(buddy);
      }
    }
  }
  shm_sem_post(&buddy->buddy_sem);
}

// Reads without taking the semaphore, so it also prints while the pool is locked.
void buddy_show_all(shm_buddy_s *buddy) {
  static const char *const kOps[] = {"NOP", "START", "COMMIT", "CHGBIT", "CHGPTR"};
  for (uint32_t j = SHM_BUDDY_MIN_SHIFT; j < buddy->shift; ++j) {
    SHM_LOG_E("line = %d, i=%u", __LINE__, j);
    uint32_t h = head_off(j);
    for (uint32_t cur = node_at(buddy, h)->h_next; cur != h; cur = node_at(buddy, cur)->h_next) {
      SHM_LOG_E("  shift = %u, blk = %u", j, blk_of_node_off(buddy, cur) >> j);
    }
  }
  for (uint32_t s = buddy->shift; s >= SHM_BUDDY_MIN_SHIFT; --s) {
    uint32_t count = 1u << (buddy->shift - s);
    SHM_LOG_E("  level = %u, shift = %u, n = %u, size = %u", buddy->shift - s, s, count, 1u << s);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t n = buddy_node_of(buddy, i << s, s);
      if (buddy_bit(buddy, 2 * n + 1) != 0) shm_trace_print("    [%u]=%u", i, static_cast<unsigned>(is_free(buddy, n)));
    }
    shm_trace_print("\n");
  }
  SHM_LOG_E("  log_xid: %lu", static_cast<unsigned long>(buddy->log.log_xid));
  SHM_LOG_E("  log_lsn: %u", buddy->log.log_lsn);
  SHM_LOG_E("  log_alloc_ptr: %u", buddy->log.log_alloc_ptr);
  for (uint32_t k = 0; k < SHM_BUDDY_LOG_RECS; ++k) {
    // Starts at the slot to be overwritten next, which lists the records from oldest to newest
    // once the ring has filled.
    uint32_t i = (buddy->log.log_alloc_ptr + k) % SHM_BUDDY_LOG_RECS;
    const shm_logrec_s &r = buddy->log.log_rec[i];
    SHM_LOG_E("    k=%3u, i=%3u, op=%6s, lsn=%2u, addr=%16p, old_v=%4u, new_v=%4u, xid=%lu", k, i,
              r.op < 5 ? kOps[r.op] : "?", r.lsn, r.addr, r.old_v, r.new_v, static_cast<unsigned long>(r.xid));
  }
}
