/*
 * Decides which blocks of a shared segment still have a live user and returns the others to their
 * free lists or buddy pools. shm_recover works as mark and sweep: it restores the pool locks,
 * waits for live slots whose shm_ref is above zero, clears old marks, marks what queues, free
 * lists and live holders account for, and frees the class blocks left unmarked. Slot states drive
 * this through shm_active_mask, so a dead slot's state must change before its blocks can come
 * back. Reference words have two forms, three bits per slot or one owner number for device keys,
 * and each needs its own tests.
 */
#include "shm_recovery.h"

#include <unistd.h>

#include "shm_buddy.h"
#include "shm_data.h"
#include "shm_log.h"
#include "shm_msg.h"
#include "shm_segment.h"

namespace {

// Scratch marks of one repair. shm_recover clears them first, so a class block with none of them
// at the sweep is in no live queue, on no free list and held by no live slot.
constexpr uint8_t kMarks = SHM_BLK_MARK_QUEUED | SHM_BLK_MARK_FREE | SHM_BLK_MARK_HELD;
// Bits 60 to 63 lie above the twenty 3-bit slot fields. Keeping them while masking a reference
// word preserves the queue bit when the counts of dead slots are dropped.
constexpr uint64_t kTopBits = 0xF000000000000000ull;

// Counts the steps of a loop that should end soon; past the limit it says so every 50 steps, and never
// stops the loop.
struct DeadLoop {
  int limit;
  int count = 0;
  void step() {
    if (++count > limit && count % 50 == 0) {
      SHM_LOG_E("the proc may be in dead loop, the times = %d, max_count = %d.", count, limit);
    }
  }
};

uint8_t *rec_base(shm_area *a) { return reinterpret_cast<uint8_t *>(a); }
mem_blk_hdr *rec_hdr_at(shm_area *a, shm_ptr_t off) { return reinterpret_cast<mem_blk_hdr *>(rec_base(a) + off); }
mem_blk_hdr *rec_hdr_of(void *user) { return reinterpret_cast<mem_blk_hdr *>(static_cast<uint8_t *>(user) - 16); }
// The lower bound leaves room for a header in front of the buffer. It also puts v above m, so the
// subtraction in the second test cannot wrap.
bool rec_in_seg(shm_area *a, const void *p) {
  auto v = reinterpret_cast<uint64_t>(p);
  auto m = reinterpret_cast<uint64_t>(a);
  return v >= m + sizeof(mem_blk_hdr) && v - m < a->head.total_size;
}
// An unknown slot gives 0 here although shm_active_mask counts it: its references stay, but
// shm_recover does not treat its queue as a live one.
int proc_alive(shm_area *a, int i) {
  int32_t st = __atomic_load_n(&a->procs[i].state, __ATOMIC_ACQUIRE);
  return st == SHM_PROC_ALIVE || st == SHM_PROC_CHECKING ? 1 : 0;
}

template <typename Fn>
void for_each_class_block(shm_area *a, Fn fn) {
  int n = a->head.nr_mem_class < SHM_MAX_MEM_CLASS ? a->head.nr_mem_class : SHM_MAX_MEM_CLASS;
  for (int i = 0; i < n; ++i) {
    const shm_mem_list &m = a->mem_list[i];
    // Blocks never handed out hold no header and belong to nobody: they stay untouched.
    const int laid = shm_class_laid(m);
    for (int k = 0; k < laid; ++k) {
      // The stride is the 16-byte header plus the class size: with size 40, block 2 starts at
      // m.start + 112.
      fn(rec_hdr_at(a, m.start + static_cast<uint32_t>(k) * (16u + static_cast<uint32_t>(m.size))));
    }
  }
}

// Returns a block whatever its count says. Blocks inside a buddy pool go back through buddy_free,
// the others are pushed on the free list named by list_id. The caller must know that the block is
// not on a list already, or it would be linked twice.
void force_free(shm_area *a, mem_blk_hdr *h) {
  int buddy_id = get_buddy_blk_index(a, h);
  SHM_LOG_E("all_shm = 0x%lx all_shm->head.buddy_start = 0x%lx buddy_id = %d blk = 0x%lx",
            reinterpret_cast<unsigned long>(a), reinterpret_cast<unsigned long>(a->head.buddy_start), buddy_id,
            reinterpret_cast<unsigned long>(h));
  __atomic_store_n(&h->ref_proc, 0, __ATOMIC_RELEASE);
  if (buddy_id >= 0 && buddy_id < a->head.buddy_num) {
    buddy_free(a->head.buddy[buddy_id], h, -1);
    return;
  }
  if (h->list_id >= a->head.nr_mem_class || h->list_id >= SHM_MAX_MEM_CLASS) {
    SHM_LOG_E("the hdr = %p names no class, list_id = %d; left where it is", static_cast<void *>(h), h->list_id);
    return;
  }
  h->flags &= static_cast<uint8_t>(~SHM_BLK_ALLOCATED);
  shm_mem_list &m = a->mem_list[h->list_id];
  auto off = static_cast<shm_ptr_t>(reinterpret_cast<uint8_t *>(h) - rec_base(a));
  shm_free_list old{};
  old.word = __atomic_load_n(&m.free_list.word, __ATOMIC_ACQUIRE);
  for (;;) {
    // The link is written before the exchange publishes the block. A failed exchange reloads old,
    // so the link is written again for the new head.
    __atomic_store_n(&h->next, old.head, __ATOMIC_RELEASE);
    shm_free_list nw{};
    nw.head = off;
    // The version changes with each push, so an exchange based on an older list word fails even if
    // the same block is at the head again.
    nw.fl_version = old.fl_version + 1;
    if (__atomic_compare_exchange_n(&m.free_list.word, &old.word, nw.word, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      return;
    }
  }
}

// A block of a dead queue: kept (queue bit cleared) while a live slot holds it, else freed. A device
// key's queued block is in flight, given away by its sender: freed.
void release_queued(shm_area *a, mem_blk_hdr *h, uint64_t active, bool single_owner = false) {
  uint64_t ref = __atomic_load_n(&h->ref_proc, __ATOMIC_ACQUIRE);
  // With slot 1 live, a word of bit 63 plus 1 << 3 meets the active bits 7 << 3: only bit 63 goes
  // and slot 1 keeps its reference.
  if (!single_owner && (ref & active) != 0) {
    SHM_LOG_E("The hdr = %p have been used, proc_ref = 0x%lx", static_cast<void *>(h), static_cast<unsigned long>(ref));
    __atomic_and_fetch(&h->ref_proc, ~SHM_REF_QUEUE_BIT, __ATOMIC_ACQ_REL);
    return;
  }
  force_free(a, h);
}

// Empties one of slot i's receive queues, releasing each message's buffers and then the message.
void drain_queue(shm_area *a, int i, uint64_t active, shm_rcvq shm_proc::*queue = &shm_proc::rcvq_high,
                 bool single_owner = false) {
  shm_rcvq &q = a->procs[i].*queue;
  shm_rcvq old{};
  old.word = __atomic_load_n(&q.word, __ATOMIC_ACQUIRE);
  for (;;) {
    shm_rcvq nw{};
    // The head becomes 0 and the version moves on in a single exchange, which takes the whole
    // chain off the queue before any block of it is freed.
    nw.q_version = old.q_version + 1;
    if (__atomic_compare_exchange_n(&q.word, &old.word, nw.word, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) break;
  }
  DeadLoop dl{2000};
  for (shm_ptr_t off = old.q_head; off != 0;) {
    mem_blk_hdr *h = rec_hdr_at(a, off);
    // The link must be read first: force_free reuses next for the free list.
    off = h->next;
    SHM_LOG_E("recv queue blk free, hdr = %p, flags=0x%02x, proc_ref = 0x%lx, proc_id = %d", static_cast<void *>(h),
              h->flags, static_cast<unsigned long>(h->ref_proc), i);
    dl.step();
    auto *m = reinterpret_cast<nrv_message_block_t *>(reinterpret_cast<uint8_t *>(h) + 16);
    int n = shm_msg_seg_num(m);
    for (int j = 0; j < n; ++j) {
      void *buf = shm_msg_seg_buf(m, j);
      if (rec_in_seg(a, buf)) {
        release_queued(a, rec_hdr_of(buf), active, single_owner);
      } else {
        SHM_LOG_E("recv queue blk %p of proc_id = %d has a buffer outside the segment: %p", static_cast<void *>(h), i, buf);
      }
    }
    // The message goes last because its descriptors name the buffers released above.
    release_queued(a, h, active, single_owner);
  }
}

// Marks a live slot's queued messages and their buffers.
void mark_queue(shm_area *a, int i, shm_rcvq shm_proc::*queue = &shm_proc::rcvq_high) {
  DeadLoop dl{2000};
  for (shm_ptr_t off = __atomic_load_n(&(a->procs[i].*queue).q_head, __ATOMIC_ACQUIRE); off != 0;) {
    mem_blk_hdr *h = rec_hdr_at(a, off);
    dl.step();
    h->flags |= SHM_BLK_MARK_QUEUED;
    auto *m = reinterpret_cast<nrv_message_block_t *>(reinterpret_cast<uint8_t *>(h) + 16);
    int n = shm_msg_seg_num(m);
    for (int j = 0; j < n; ++j) {
      void *buf = shm_msg_seg_buf(m, j);
      if (rec_in_seg(a, buf)) rec_hdr_of(buf)->flags |= SHM_BLK_MARK_QUEUED;
    }
    off = h->next;
  }
}

void restore_locks(shm_seg_sysv_s *seg) {
  shm_area *a = seg->all_seg_shm;
  if (seg->shm_key.type != SHM_KEY_MMAP) {
    uint32_t revived = 0, died = 0;
    // shm_recover calls this on each turn of its wait, so ticks age there too: a slot that does
    // not reset its counter is declared dead within six calls and the wait for it ends.
    shm_check_proc(seg, &revived, &died);
    SHM_LOG_I("is_revived = 0x%04x, is_died = 0x%04x", revived, died);
  }
  // Taken after the tick check, so slots that just died are no longer in the mask.
  uint64_t active = shm_active_mask(a);
  if (a->head.total_buddy_size != 0) {
    for (int64_t k = 0; k < a->head.buddy_num; ++k) buddy_log_restore(a->head.buddy[k], active);
  }
}

int clear_buddy_flags(shm_buddy_s *, uint32_t, uint32_t, void *blk, uint64_t) {
  static_cast<mem_blk_hdr *>(blk)->flags &= static_cast<uint8_t>(~kMarks);
  // Zero means the block stays: this callback uses the pool walk only to clear marks, whereas
  // buddy_unheld returns 1 for a block to take back.
  return 0;
}
int buddy_unheld(shm_buddy_s *, uint32_t, uint32_t, void *blk, uint64_t active) {
  auto *h = static_cast<mem_blk_hdr *>(blk);
  return (h->ref_proc & active) == 0 && (h->flags & SHM_BLK_MARK_QUEUED) == 0 ? 1 : 0;
}

// Device keys: a reference word names one owner (its slot number plus 1, bit 63 while in flight).
// live: bit i for each slot whose blocks stay, the slots of the active mask.
uint64_t live_slots(uint64_t active) {
  // Example: an active mask of (7 << 12) | (7 << 21) gives bits 4 and 7, which is 0x90.
  uint64_t live = 0;
  for (int i = 0; i < SHM_MAX_PROC; ++i) {
    if (((active >> (3 * i)) & SHM_REF_MASK) != 0) live |= 1ull << i;
  }
  return live;
}
bool owner_live(uint64_t live, uint64_t word) {
  uint64_t owner = word & ~SHM_REF_QUEUE_BIT;
  // Word 5, with or without bit 63, names slot 4. Zero means no owner, and the range test also
  // keeps the shift within the word.
  return owner >= 1 && owner <= SHM_MAX_PROC && ((live >> (owner - 1)) & 1) != 0;
}
int buddy_unowned(shm_buddy_s *, uint32_t, uint32_t, void *blk, uint64_t live) {
  auto *h = static_cast<mem_blk_hdr *>(blk);
  return !owner_live(live, __atomic_load_n(&h->ref_proc, __ATOMIC_ACQUIRE)) && (h->flags & SHM_BLK_MARK_QUEUED) == 0
             ? 1
             : 0;
}

}  // namespace

// Unknown slots count because a master that reattaches to a segment in use sets the slots to that
// state; leaving them out would make their blocks look abandoned.
uint64_t shm_active_mask(shm_area *a) {
  uint64_t mask = 0;
  for (int i = 0; i < SHM_MAX_PROC; ++i) {
    int32_t st = __atomic_load_n(&a->procs[i].state, __ATOMIC_ACQUIRE);
    if (st == SHM_PROC_ALIVE || st == SHM_PROC_CHECKING || st == SHM_PROC_UNKNOWN) mask |= SHM_REF_MASK << (3 * i);
  }
  return mask;
}

// Each call adds one tick. A counter left alone from 0 reads 1 to 5 on five calls and 6 on the
// next, which is death; a lower value turns any other state into alive. The masks are only added
// to, so the caller zeroes them.
void shm_check_proc(shm_seg_sysv_s *seg, uint32_t *revived, uint32_t *died) {
  shm_area *a = seg->all_seg_shm;
  for (int i = 0; i < SHM_MAX_PROC; ++i) {
    shm_proc &p = a->procs[i];
    uint64_t t = __atomic_load_n(&p.last_ticks, __ATOMIC_ACQUIRE);
    if (t == SHM_TICKS_NOT_RUNNING) continue;
    t = __atomic_add_fetch(&p.last_ticks, 1, __ATOMIC_ACQ_REL);
    if (t > 5) {
      SHM_LOG_E("[%s] the proc_id = %d is dead!", key_name(seg->shm_key), i);
      __atomic_store_n(&p.last_ticks, SHM_TICKS_NOT_RUNNING, __ATOMIC_RELEASE);
      __atomic_store_n(&p.state, SHM_PROC_NOT_RUNNING, __ATOMIC_RELEASE);
      *died |= 1u << i;
    } else if (__atomic_load_n(&p.state, __ATOMIC_ACQUIRE) != SHM_PROC_ALIVE) {
      SHM_LOG_I("[%s] the proc_id = %d is alived!", key_name(seg->shm_key), i);
      __atomic_store_n(&p.state, SHM_PROC_ALIVE, __ATOMIC_RELEASE);
      *revived |= 1u << i;
    }
  }
}

int shm_sysv_proc_alive(shm_seg_s *seg, int proc_id) {
  auto *r = seg != nullptr ? static_cast<shm_seg_sysv_s *>(seg->priv) : nullptr;
  SHM_ASSERT(r != nullptr && r->all_seg_shm != nullptr, "the segment is NULL!please check the code!");
  SHM_ASSERT(proc_id >= 0 && proc_id < SHM_MAX_PROC, "the proc_id is %d !please check the code!", proc_id);
  return proc_alive(r->all_seg_shm, proc_id);
}

void shm_recover(shm_seg_sysv_s *seg) {
  shm_area *a = seg->all_seg_shm;
  restore_locks(seg);
  for (int i = 0; i < SHM_MAX_PROC; ++i) {
    DeadLoop dl{20};
    for (;;) {
      int32_t st = __atomic_load_n(&a->procs[i].state, __ATOMIC_ACQUIRE);
      if (st == SHM_PROC_UNKNOWN) {
        SHM_LOG_I("[%s] the proc id = %d state is UNKNOWN", key_name(seg->shm_key), i);
        break;
      }
      int ref = __atomic_load_n(&a->procs[i].shm_ref, __ATOMIC_ACQUIRE);
      // The count of a dead slot is ignored: its process can no longer lower it, and waiting would
      // not end.
      if (!proc_alive(a, i) || ref <= 0) break;
      dl.step();
      SHM_LOG_I("[%s] the proc id = %d still operating on shared memory, shm_ref = %d, shm_head->procs[i].state = %d .",
                key_name(seg->shm_key), i, ref, st);
      usleep(1000);
      restore_locks(seg);
    }
  }
  bool pools = a->head.total_buddy_size != 0;
  if (pools) {
    for (int64_t k = 0; k < a->head.buddy_num; ++k) buddy_reclaim_suspended_blocks(a->head.buddy[k], 0, clear_buddy_flags);
  }
  SHM_LOG_I("the seg [%s] will start recovery proc.", key_name(seg->shm_key));
  for_each_class_block(a, [](mem_blk_hdr *h) { h->flags &= static_cast<uint8_t>(~kMarks); });
  // Read after the waits, which may have changed slot states.
  uint64_t active = shm_active_mask(a);
  // Device keys: one owner per block (its number plus 1, bit 63 while in flight) and two queues.
  const bool single_owner = seg->shm_key.type == SHM_KEY_IVSHM;
  // Queues come before the free lists: drained blocks land on a free list and get their free mark
  // from the walk below. In the other order the sweep would find them unmarked and free them a
  // second time.
  for (int i = 0; i < SHM_MAX_PROC; ++i) {
    if (proc_alive(a, i)) {
      mark_queue(a, i);
      if (single_owner) mark_queue(a, i, &shm_proc::rcvq_normal);
    } else {
      drain_queue(a, i, active, &shm_proc::rcvq_high, single_owner);
      if (single_owner) drain_queue(a, i, active, &shm_proc::rcvq_normal, true);
    }
  }
  int n = a->head.nr_mem_class < SHM_MAX_MEM_CLASS ? a->head.nr_mem_class : SHM_MAX_MEM_CLASS;
  for (int i = 0; i < n; ++i) {
    const shm_mem_list &m = a->mem_list[i];
    if (m.total == 0) continue;
    DeadLoop dl{m.total};
    // A list longer than the class holds is broken: the walk stops at the class's size.
    shm_ptr_t off = __atomic_load_n(&m.free_list.head, __ATOMIC_ACQUIRE);
    for (int k = 0; off != 0 && k <= m.total; ++k) {
      dl.step();
      mem_blk_hdr *h = rec_hdr_at(a, off);
      h->flags |= SHM_BLK_MARK_FREE;
      off = h->next;
    }
  }
  const uint64_t live = live_slots(active);
  for_each_class_block(a, [active, live, single_owner](mem_blk_hdr *h) {
    // An owner number must not be masked like slot bits: word 2 (slot 1) masked with 7 << 3 would
    // become 0. A block queued to a live slot is kept by its queued mark, even if its owner died.
    if (single_owner) {
      if (owner_live(live, __atomic_load_n(&h->ref_proc, __ATOMIC_ACQUIRE)) && (h->flags & kMarks) == 0) {
        h->flags |= SHM_BLK_MARK_HELD;
      }
      return;
    }
    // Drops the counts of dead slots: 0x48, held by slots 1 and 2, becomes 0x8 once slot 2 is
    // dead.
    uint64_t ref = __atomic_and_fetch(&h->ref_proc, active | kTopBits, __ATOMIC_ACQ_REL);
    if ((ref & active) != 0 && (h->flags & kMarks) == 0) h->flags |= SHM_BLK_MARK_HELD;
  });
  for_each_class_block(a, [a](mem_blk_hdr *h) {
    if ((h->flags & kMarks) != 0) return;
    SHM_LOG_E("shm_free_invalid: force free: %p, flags=0x%02x hdr->proc_ref = 0x%lx list_id = %d", static_cast<void *>(h),
              h->flags, static_cast<unsigned long>(h->ref_proc), h->list_id);
    force_free(a, h);
  });
  if (pools) {
    for (int64_t k = 0; k < a->head.buddy_num; ++k) {
      if (single_owner) {
        // The mask must match the callback: one bit per slot for buddy_unowned, three for
        // buddy_unheld.
        buddy_reclaim_suspended_blocks(a->head.buddy[k], live, buddy_unowned);
      } else {
        buddy_reclaim_suspended_blocks(a->head.buddy[k], active, buddy_unheld);
      }
    }
  }
}

void shm_recovery_proc_rcvq(shm_seg_sysv_s *seg) {
  shm_area *a = seg->all_seg_shm;
  int me = seg->seg_proc;
  if (me < 0 || me >= SHM_MAX_PROC) return;
  uint64_t active = 0;
  for (int i = 0; i < SHM_MAX_PROC; ++i) {
    // Every other slot counts as active whatever its state, so a queued block is freed only if
    // none of them has a reference.
    if (i != me) active |= SHM_REF_MASK << (3 * i);
  }
  SHM_LOG_I("the active mask = 0x%lx", static_cast<unsigned long>(active));
  drain_queue(a, me, active);
}

void shm_buddy_recovery_lock(shm_seg_sysv_s *seg) {
  shm_area *a = seg->all_seg_shm;
  // Raises and lowers the flag itself, so a caller that had set it finds it cleared afterwards.
  // Processes attaching meanwhile wait in shm_was_init.
  __atomic_store_n(&a->head.recovering, 1, __ATOMIC_RELEASE);
  usleep(100000);
  uint64_t active = shm_active_mask(a);
  if (a->head.total_buddy_size != 0) {
    for (int64_t k = 0; k < a->head.buddy_num; ++k) buddy_log_restore(a->head.buddy[k], active);
  }
  __atomic_store_n(&a->head.recovering, 0, __ATOMIC_RELEASE);
}
