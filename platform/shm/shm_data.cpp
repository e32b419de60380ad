/*
 * Hands out and takes back fixed-size blocks in a memory area that several processes map, without
 * locks. An allocation finds the class list for the rounded size, pops a freed block or carves a
 * new one, and sets the reference word. A free lowers the calling slot's field in that word, and
 * whoever brings the whole word to zero pushes the block back. Alloc and free run between
 * guard_enter and guard_leave, so a recovery can hold them off. Links are offsets from the start
 * of the area, because each process may map it at a different address.
 */
#include "shm_data.h"

#include <unistd.h>

#include "shm_data_internal.h"
#include "shm_log.h"

thread_local int t_thread_nr[SHM_MAX_SEG];

// A handle whose record has no mapping fails here as well, so callers use all_seg_shm without a
// check of their own.
shm_seg_sysv_s *shm_record(shm_seg_s *seg) {
  auto *r = seg != nullptr ? static_cast<shm_seg_sysv_s *>(seg->priv) : nullptr;
  SHM_ASSERT(r != nullptr && r->all_seg_shm != nullptr, "the segment is NULL!please check the code!");
  return r;
}

namespace {
uint8_t *base(shm_area *a) { return reinterpret_cast<uint8_t *>(a); }
}  // namespace

void guard_enter(shm_area *a, int proc) {
  for (;;) {
    // The count goes up before the flag is read. With the opposite order a recovery could start
    // between the two steps and miss this operation.
    __atomic_add_fetch(&a->procs[proc].shm_ref, 1, __ATOMIC_ACQ_REL);
    if (__atomic_load_n(&a->head.recovering, __ATOMIC_ACQUIRE) == 0) return;
    // Step back out before sleeping, or the recovery would wait for this slot while this slot
    // waits for the recovery.
    __atomic_sub_fetch(&a->procs[proc].shm_ref, 1, __ATOMIC_ACQ_REL);
    usleep(10000);
  }
}
void guard_leave(shm_area *a, int proc) { __atomic_sub_fetch(&a->procs[proc].shm_ref, 1, __ATOMIC_ACQ_REL); }

namespace {

// The slot number becomes a shift count and an array index, so it is checked before either use.
int my_slot(shm_seg_sysv_s *r) {
  SHM_ASSERT(r->seg_proc >= 0 && r->seg_proc < SHM_MAX_PROC, "the proc_id is %d !please check the code!", r->seg_proc);
  return r->seg_proc;
}

// The next block never handed out, its header written; null when none is left.
mem_blk_hdr *shm_take_untouched(shm_area *a, shm_mem_list *m) {
  int32_t left = __atomic_load_n(&m->untouched, __ATOMIC_ACQUIRE);
  while (left > 0 && left <= m->total) {
    // A failed swap reloads left, so the loop tests the new value before trying again.
    if (!__atomic_compare_exchange_n(&m->untouched, &left, left - 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      continue;
    }
    // Blocks are carved in address order: with total 4, left 4 gives block 0 and left 3 gives
    // block 1. For size 40 the stride is 56 bytes, so block 1 begins at start + 56.
    uint64_t k = static_cast<uint64_t>(m->total - left);
    auto *blk = reinterpret_cast<mem_blk_hdr *>(base(a) + m->start + k * (16 + static_cast<uint64_t>(m->size)));
    blk->hdr_magic = SHM_BLK_MAGIC;
    blk->list_id = m->list_id;
    blk->flags = 0;
    blk->next = 0;
    __atomic_store_n(&blk->ref_proc, 0, __ATOMIC_RELEASE);
    return blk;
  }
  return nullptr;
}

// Freed blocks are used first, and new ones are carved only when the free list is empty. The
// popped block comes back with its old reference word, which the caller must set.
mem_blk_hdr *shm_get_blk_from_list(shm_area *a, shm_mem_list *m) {
  shm_free_list old{};
  old.word = __atomic_load_n(&m->free_list.word, __ATOMIC_ACQUIRE);
  for (;;) {
    if (old.head == 0) {
      if (mem_blk_hdr *fresh = shm_take_untouched(a, m)) return fresh;
      SHM_LOG_E("free list is NULL, list id = %d, total = %d, blk size = %d", m->list_id, m->total, m->size);
      return nullptr;
    }
    auto *blk = reinterpret_cast<mem_blk_hdr *>(base(a) + old.head);
    SHM_ASSERT(blk->hdr_magic == SHM_BLK_MAGIC, "hdr->hdr_magic = 0x%x", blk->hdr_magic);
    shm_free_list nw{};
    // Another process may pop this block meanwhile, so the link read here can be stale. It is used
    // only if the swap finds both head and version unchanged.
    nw.head = __atomic_load_n(&blk->next, __ATOMIC_ACQUIRE);
    nw.fl_version = old.fl_version + 1;
    if (__atomic_compare_exchange_n(&m->free_list.word, &old.word, nw.word, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      blk->list_id = m->list_id;
      return blk;
    }
  }
}

}  // namespace

void shm_release_block(shm_area *a, mem_blk_hdr *blk) {
  // The flag is cleared while the block is still private. Once the swap below succeeds another
  // process may pop the block, and a later write here would damage its header.
  blk->flags &= static_cast<uint8_t>(~SHM_BLK_ALLOCATED);
  shm_mem_list &m = a->mem_list[blk->list_id];
  auto off = static_cast<shm_ptr_t>(reinterpret_cast<uint8_t *>(blk) - base(a));
  shm_free_list old{};
  old.word = __atomic_load_n(&m.free_list.word, __ATOMIC_ACQUIRE);
  for (;;) {
    // Repeated on each retry, because a failed swap loads a new head into old and the block must
    // link to that one.
    __atomic_store_n(&blk->next, old.head, __ATOMIC_RELEASE);
    shm_free_list nw{};
    nw.head = off;
    nw.fl_version = old.fl_version + 1;
    if (__atomic_compare_exchange_n(&m.free_list.word, &old.word, nw.word, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      return;
    }
  }
}

void *shm_alloc_block(shm_area *a, uint32_t size, int proc_id, int qbit_op) {
  // The limit keeps the rounded size inside int: 0x7FFFFFF8 rounds to itself, while one more would
  // round up to 0x80000000.
  shm_mem_list *m = size <= 0x7FFFFFF8u ? find_mem_list(a, static_cast<int>(size)) : nullptr;
  // The larger class stands in only when there is no 184-byte class. If that class exists but is
  // exhausted, the allocation fails.
  if (m == nullptr && size == 184) m = find_mem_list(a, 1024);
  if (m == nullptr) {
    SHM_LOG_E("Alloc error!The size %d is not in the mem_class[] and buddy pool is NULL.", static_cast<int>(size));
    return nullptr;
  }
  mem_blk_hdr *blk = shm_get_blk_from_list(a, m);
  if (blk == nullptr) return nullptr;
  uint64_t word = proc_id >= 0 ? 1ull << (SHM_REF_BITS * proc_id) : 0;
  if (qbit_op == 1) word |= SHM_REF_QUEUE_BIT;
  // The block is in no list at this point, so a plain store of the whole word cannot overwrite
  // another slot's count.
  __atomic_store_n(&blk->ref_proc, word, __ATOMIC_RELEASE);
  blk->flags |= SHM_BLK_ALLOCATED;
  return reinterpret_cast<uint8_t *>(blk) + sizeof(mem_blk_hdr);
}

// The class must match the rounded size exactly; a larger one is not taken. For example, 174
// becomes 176 and finds only a 176-byte class.
shm_mem_list *find_mem_list(shm_area *all_shm, int size) {
  uint32_t rounded = (static_cast<uint32_t>(size) + 7u) & ~7u;
  shm_ptr_t off = all_shm->size_chain[shm_size_bucket(rounded)];
  // The step limit ends the walk even if the chain loops back on itself.
  for (int guard = 0; off != 0 && guard < SHM_MAX_MEM_CLASS; ++guard) {
    auto *m = reinterpret_cast<shm_mem_list *>(base(all_shm) + off);
    if (static_cast<uint32_t>(m->size) == rounded) return m;
    off = m->next;
  }
  return nullptr;
}

int get_buddy_blk_index(shm_area *all_shm, mem_blk_hdr *hdr) {
  shm_head &h = all_shm->head;
  auto *p = reinterpret_cast<uint8_t *>(hdr);
  auto *start = reinterpret_cast<uint8_t *>(h.buddy_start);
  if (h.buddy_num <= 0 || start == nullptr || p <= start || h.each_buddy_size == 0) return -1;
  return static_cast<int>(static_cast<uint64_t>(p - start) / h.each_buddy_size);
}

// Only the word changes here; a block whose word reaches zero is not put on its free list. Each
// slot has three bits: with word 0x40, slot 2 and delta 1, the shift is 6, the field goes from 1
// to 2 and the new word is 0x80.
void __shm_change_ref(void *blk, int proc_id, int delta, int qbit_op) {
  auto *hdr = reinterpret_cast<mem_blk_hdr *>(static_cast<uint8_t *>(blk) - sizeof(mem_blk_hdr));
  uint64_t old = __atomic_load_n(&hdr->ref_proc, __ATOMIC_ACQUIRE);
  for (;;) {
    uint64_t nw = old;
    if (proc_id >= 0) {
      int shift = SHM_REF_BITS * proc_id;
      int64_t field = static_cast<int64_t>((old >> shift) & SHM_REF_MASK) + delta;
      // A carry would change the next slot's count: a broken rule, like the double free.
      SHM_ASSERT(field >= 0 && field <= static_cast<int64_t>(SHM_REF_MASK),
                 "reference count of slot %d out of range, hdr = %p, ref = %lu, delta = %d", proc_id,
                 static_cast<void *>(hdr), static_cast<unsigned long>(old), delta);
      nw = (old & ~(SHM_REF_MASK << shift)) | (static_cast<uint64_t>(field) << shift);
    }
    if (qbit_op == 1) nw |= SHM_REF_QUEUE_BIT;
    if (qbit_op == 2) nw &= ~SHM_REF_QUEUE_BIT;
    if (__atomic_compare_exchange_n(&hdr->ref_proc, &old, nw, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return;
  }
}

void *shm_sysv_alloc(shm_seg_s *seg, uint32_t size) {
  shm_seg_sysv_s *r = shm_record(seg);
  int proc = my_slot(r);
  guard_enter(r->all_seg_shm, proc);
  void *p = shm_alloc_block(r->all_seg_shm, size, proc, 0);
  guard_leave(r->all_seg_shm, proc);
  return p;
}

void shm_sysv_add_ref(shm_seg_s *seg, void *blk) {
  shm_seg_sysv_s *r = shm_record(seg);
  while (__atomic_load_n(&r->all_seg_shm->head.recovering, __ATOMIC_ACQUIRE) != 0) usleep(1000);
  __shm_change_ref(blk, my_slot(r), 1, 0);
}

void shm_sysv_free(shm_seg_s *seg, void *blk) {
  shm_seg_sysv_s *r = shm_record(seg);
  SHM_ASSERT(sysv_is_shm(seg, blk) == 1, "address error ! the blk = %p is not in the shm_area", blk);
  shm_area *a = r->all_seg_shm;
  int proc = my_slot(r);
  guard_enter(a, proc);
  auto *hdr = reinterpret_cast<mem_blk_hdr *>(static_cast<uint8_t *>(blk) - sizeof(mem_blk_hdr));
  SHM_ASSERT(hdr->hdr_magic == SHM_BLK_MAGIC, "hdr->hdr_magic = 0x%x", hdr->hdr_magic);
  int shift = SHM_REF_BITS * proc;
  uint64_t old = __atomic_load_n(&hdr->ref_proc, __ATOMIC_ACQUIRE);
  uint64_t nw = 0;
  for (;;) {
    if (((old >> shift) & SHM_REF_MASK) == 0) {
      uint64_t again = __atomic_load_n(&hdr->ref_proc, __ATOMIC_ACQUIRE);
      SHM_LOG_E("warning! may it is a cache miss or a double free, don't metion it, hdr = %p, old_ref = %lu, "
                "proc_ref = %lu, new_ref = %lu",
                static_cast<void *>(hdr), static_cast<unsigned long>(old), static_cast<unsigned long>(again), 0ul);
      // If the word has changed since the first read, the zero was stale and the loop tries again.
      // If it is the same, this slot really holds no reference.
      SHM_ASSERT(again != old, "double free of %p by slot %d", blk, proc);
      old = again;
      continue;
    }
    nw = old - (1ull << shift);
    if (__atomic_compare_exchange_n(&hdr->ref_proc, &old, nw, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) break;
  }
  // The test covers the whole word, so other slots' counts or a set queue bit keep the block
  // allocated. Only one caller's swap can produce the zero, so the block is pushed once.
  if (nw == 0) shm_release_block(a, hdr);
  guard_leave(a, proc);
}

int sysv_is_shm(shm_seg_s *seg, void *addr) {
  shm_seg_sysv_s *r = shm_record(seg);
  auto p = reinterpret_cast<uint64_t>(addr);
  auto m = reinterpret_cast<uint64_t>(r->all_seg_shm);
  // The lower bound is tested first, since the unsigned subtraction would wrap for an address
  // below the mapping.
  return p >= m && p - m <= 0xFFFFFFFFull ? 1 : 0;
}

int shm_sysv_thread_id(shm_seg_s *seg) {
  shm_seg_sysv_s *r = shm_record(seg);
  return r->seg_id >= 0 && r->seg_id < SHM_MAX_SEG ? t_thread_nr[r->seg_id] : 0;
}

int shm_sysv_proc_set_poll_count(shm_seg_s *seg, int proc_id, int poll_min_count, int) {
  shm_seg_sysv_s *r = shm_record(seg);
  SHM_ASSERT(proc_id >= 0 && proc_id < SHM_MAX_PROC, "the proc_id is %d !please check the code!", proc_id);
  SHM_ASSERT(poll_min_count >= 0, "poll count %d is negative", poll_min_count);
  SHM_LOG_I("set poll num: proc_id = %d poll num = %d", proc_id, poll_min_count);
  __atomic_store_n(&r->all_seg_shm->procs[proc_id].nr_poll_init, static_cast<uint32_t>(poll_min_count),
                   __ATOMIC_RELEASE);
  return 0;
}
