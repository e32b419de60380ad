// The device transport's data path: single-owner blocks, sends that copy private memory into the
// segment, two receive queues per process, and workers woken by interrupt vectors.
#include "shm_ivshm.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "shm_data.h"
#include "shm_data_internal.h"
#include "shm_ivshm_client.h"
#include "shm_log.h"
#include "shm_msg.h"
#include "shm_segment.h"
#include "shm_stat.h"

namespace {

// Lists and queue heads in the segment hold offsets from this base instead of pointers, so they do
// not depend on where a process has it mapped. Offset 0 ends a list.
uint8_t *ivshm_base(shm_area *a) { return reinterpret_cast<uint8_t *>(a); }
// Callers hold a pointer to the bytes just behind the header, while the queues link the headers
// themselves. iv_msg_of goes the other way.
mem_blk_hdr *iv_hdr_of(void *user) { return reinterpret_cast<mem_blk_hdr *>(static_cast<uint8_t *>(user) - sizeof(mem_blk_hdr)); }
mem_blk_hdr *iv_hdr_at(shm_area *a, shm_ptr_t off) { return reinterpret_cast<mem_blk_hdr *>(ivshm_base(a) + off); }
nrv_message_block_t *iv_msg_of(mem_blk_hdr *h) {
  return reinterpret_cast<nrv_message_block_t *>(reinterpret_cast<uint8_t *>(h) + sizeof(mem_blk_hdr));
}
bool iv_in_seg(shm_area *a, const void *p) {
  auto v = reinterpret_cast<uint64_t>(p);
  auto m = reinterpret_cast<uint64_t>(a);
  // Subtracting after the lower bound is checked avoids an overflow of base plus size. With base
  // 0x10000 and size 0x1000, 0x10fff is inside and 0x11000 is not. Null lies below the base and
  // counts as outside.
  return v >= m && v - m < a->head.total_size;
}

int own_proc(shm_seg_sysv_s *r) {
  SHM_ASSERT(r->seg_proc >= 0 && r->seg_proc < SHM_MAX_PROC, "the proc_id is %d !please check the code!", r->seg_proc);
  return r->seg_proc;
}

// A block of the class of `size` owned by proc (bit 63 with in_flight), or NULL with the lines.
void *take_block(shm_area *a, uint32_t size, int proc, bool in_flight) {
  void *p = shm_alloc_block(a, size, -1, 0);  // reference word 0, allocated flag set
  if (p == nullptr) return nullptr;
  // The owner is stored plus one because 0 means free: process 3 gives 4, and a block in flight
  // has bit 63 set on top.
  uint64_t word = static_cast<uint64_t>(proc + 1) | (in_flight ? SHM_IV_INFLIGHT : 0);
  __atomic_store_n(&iv_hdr_of(p)->ref_proc, word, __ATOMIC_RELEASE);
  return p;
}

// A plain store rather than a change of bits: it replaces any former owner and clears the
// in-flight mark together.
void set_owner(void *blk, int proc) {
  __atomic_store_n(&iv_hdr_of(blk)->ref_proc, static_cast<uint64_t>(proc + 1), __ATOMIC_RELEASE);
}

// Back to its list, whoever the word named: for blocks a failed send took itself.
void release_taken(shm_area *a, void *blk) {
  mem_blk_hdr *h = iv_hdr_of(blk);
  // Cleared before the block goes back to its list. Once there it can be handed out again, and a
  // later store would wipe the new owner's word.
  __atomic_store_n(&h->ref_proc, 0, __ATOMIC_RELEASE);
  shm_release_block(a, h);
}

long now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000L + t.tv_nsec;
}

// One limiter per side for all receivers of the process: a raise within 10 us of the last one is left
// out, and its receiver wakes on its own next wait.
std::atomic<long> g_host_last_raise{0};
std::atomic<long> g_guest_last_raise{0};
constexpr long kRaiseGapNs = 10000;

bool limiter_pass(std::atomic<long> &last) {
  long now = now_ns();
  long prev = last.load(std::memory_order_relaxed);
  // A stamp of 0 means nothing was raised yet. A refused call leaves the stamp alone, so the gap
  // counts from the last raise let through: of raises at 1, 5 and 12 us the second is dropped and
  // the third passes.
  if (prev != 0 && now - prev < kRaiseGapNs) return false;
  last.store(now, std::memory_order_relaxed);
  return true;
}

// Several workers of a process may wait on the same vectors: one drain at a time, and only of counters
// that are ready, so no read blocks.
std::mutex g_drain_mutex;

void drain_ready(const fd_set &ready, int maxfd) {
  std::lock_guard<std::mutex> lock(g_drain_mutex);
  for (int fd = 0; fd < maxfd && fd < FD_SETSIZE; ++fd) {
    if (!FD_ISSET(fd, &ready)) continue;
    // Asked again under the lock, since another worker may have emptied the counter after this
    // one's select returned. Reading it then could block while the mutex is held.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 1 || (p.revents & POLLIN) == 0) continue;
    uint64_t counter = 0;
    (void)!read(fd, &counter, sizeof counter);
  }
}

// Delivers one queue; false when it was empty.
bool deliver_queue(shm_seg_s *handle, shm_seg_sysv_s *r, shm_proc &p, shm_rcvq &q, int proc, int nr) {
  shm_area *a = r->all_seg_shm;
  guard_enter(a, proc);
  shm_rcvq old{};
  old.word = __atomic_load_n(&q.word, __ATOMIC_ACQUIRE);
  for (;;) {
    shm_rcvq nw{};
    // Head 0 takes the whole list in one exchange, and the version grows with every change of the
    // queue. A sender that read head 0x40 at version 5 fails its exchange after the list was taken
    // and block 0x40 queued again, as the version is 7 by then.
    nw.q_version = old.q_version + 1;
    if (__atomic_compare_exchange_n(&q.word, &old.word, nw.word, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) break;
  }
  if (old.q_head == 0) {
    guard_leave(a, proc);
    return false;
  }
  // Senders push at the head, so the detached list runs from newest to oldest until it is turned
  // round here.
  shm_ptr_t head = reverse_list(a, old.q_head, &p.nr_total_qlen, &p.nr_total_msg);
  const int me = r->seg_proc;
  for (shm_ptr_t off = head; off != 0; off = iv_hdr_at(a, off)->next) {
    nrv_message_block_t *m = iv_msg_of(iv_hdr_at(a, off));
    // Slot 0 is the message and the rest are its buffers. Each is a block with an owner word of
    // its own, so all of them have to change hands.
    void *blocks[1 + SHM_MSG_SEG_MAX] = {m};
    int n = shm_msg_seg_num(m);
    for (int j = 0; j < n; ++j) blocks[1 + j] = shm_msg_seg_buf(m, j);
    for (int j = 0; j <= n; ++j) {
      mem_blk_hdr *h = iv_hdr_of(blocks[j]);
      uint64_t w = __atomic_load_n(&h->ref_proc, __ATOMIC_ACQUIRE);
      // Ownership passes to the receiver: a message from process 2 to process 5 goes from 3 with
      // bit 63 set to plain 6. Without this the callback could not free the blocks, because
      // shm_ivadp_free accepts only the owner. If this process has no valid number, just the
      // in-flight mark is dropped.
      uint64_t nw = me >= 0 && me < SHM_MAX_PROC ? static_cast<uint64_t>(me + 1) : (w & ~SHM_IV_INFLIGHT);
      __atomic_store_n(&h->ref_proc, nw, __ATOMIC_RELEASE);
    }
  }
  guard_leave(a, proc);
  for (shm_ptr_t off = head; off != 0;) {
    mem_blk_hdr *h = iv_hdr_at(a, off);
    off = h->next;  // the callback may free and reuse the block
    nrv_message_block_t *m = iv_msg_of(h);
    shm_delay_end(r, shm_stat_1, m);
    // Loaded for each message, so a receive function that is set or replaced while a list is being
    // delivered applies from the next message on.
    shm_recv_msg_fn fn = __atomic_load_n(&p.recv_msg, __ATOMIC_ACQUIRE);
    shm_proc_delay_start(shm_stat_2);
    if (fn != nullptr) {
      fn(handle, m);
    } else {
      SHM_LOG_E("[%s] the proc_id = %d has no receive function, message dropped", key_name(r->shm_key), proc);
      int k = shm_msg_seg_num(m);
      // The buffers go before the message, because their addresses are read out of the message
      // block.
      for (int j = 0; j < k; ++j) shm_ivadp_free(handle, shm_msg_seg_buf(m, j));
      shm_ivadp_free(handle, m);
    }
    shm_proc_delay_end(shm_stat_2);
    shm_add_poll(r->seg_id, nr, static_cast<int>(p.nr_poll_init) - static_cast<int>(p.nr_poll));
  }
  return true;
}

}  // namespace

void *shm_ivadp_alloc(shm_seg_s *seg, uint32_t size) {
  shm_seg_sysv_s *r = shm_record(seg);
  int proc = own_proc(r);
  guard_enter(r->all_seg_shm, proc);
  void *p = take_block(r->all_seg_shm, size, proc, false);
  guard_leave(r->all_seg_shm, proc);
  return p;
}

// Only the owner can free a block, and only while it is not in flight. After process 2 sends a
// block its word is 3 with bit 63 set, which no longer equals 3, so a free by the sender is logged
// and the block left alone until the receiver has taken it over. A word of 0 is logged as a second
// free.
void shm_ivadp_free(shm_seg_s *seg, void *blk) {
  shm_seg_sysv_s *r = shm_record(seg);
  shm_area *a = r->all_seg_shm;
  SHM_ASSERT(iv_in_seg(a, blk), "address error ! the blk = %p is not in the shm_area", blk);
  int proc = own_proc(r);
  guard_enter(a, proc);
  mem_blk_hdr *h = iv_hdr_of(blk);
  SHM_ASSERT(h->hdr_magic == SHM_BLK_MAGIC || h->hdr_magic == SHM_IV_BLK_MAGIC2, "hdr->hdr_magic = 0x%x",
             h->hdr_magic);
  uint64_t w = __atomic_load_n(&h->ref_proc, __ATOMIC_ACQUIRE);
  if (w == 0) {
    SHM_LOG_E("shm blk have been free! hdr = %p", static_cast<void *>(h));
  } else if (w == static_cast<uint64_t>(proc + 1)) {
    __atomic_store_n(&h->ref_proc, 0, __ATOMIC_RELEASE);
    shm_release_block(a, h);  // clears the allocated flag
  } else {
    SHM_LOG_E("shm_free failed! ref_proc_id = %d, hdr = %p", static_cast<int>(w & ~SHM_IV_INFLIGHT) - 1,
              static_cast<void *>(h));
  }
  guard_leave(a, proc);
}

// Nothing is counted here: a block has a single owner, and this call makes the calling process
// that owner, whatever the word said before.
void shm_ivadp_add_ref(shm_seg_s *seg, void *blk) {
  shm_seg_sysv_s *r = shm_record(seg);
  SHM_ASSERT(iv_in_seg(r->all_seg_shm, blk), "address error ! the blk = %p is not in the shm_area", blk);
  set_owner(blk, own_proc(r));
}

// On 0 the message is queued, and those of its blocks that lie in the segment now belong to the
// receiver, so the caller must not touch them again. Private memory was copied and stays the
// caller's. On -1 nothing was queued and the caller still owns all it passed in.
int shm_ivadp_send_msg(shm_seg_s *seg, int proc_id, nrv_message_block_t *msg) {
  auto *r = seg != nullptr ? static_cast<shm_seg_sysv_s *>(seg->priv) : nullptr;
  SHM_ASSERT(r != nullptr && r->all_seg_shm != nullptr, "the segment is NULL!please check the code!");
  SHM_ASSERT(proc_id >= 0 && proc_id < SHM_MAX_PROC, "the proc_id is %d !please check the code!", proc_id);
  shm_area *a = r->all_seg_shm;
  if (msg == nullptr) {
    SHM_LOG_E("[%s] send to proc_id = %d without a message", key_name(r->shm_key), proc_id);
    return -1;
  }
  int nseg = shm_msg_bytes(msg)[SHM_MSG_SEG_NUM_OFF];
  if (nseg > SHM_MSG_SEG_MAX) {  // the pointer array holds four
    SHM_LOG_E("[%s] the seg_num = %d of a message to proc_id = %d is above %d, send failed!", key_name(r->shm_key),
              nseg, proc_id, SHM_MSG_SEG_MAX);
    return -1;
  }
  const int me = own_proc(r);
  while (__atomic_load_n(&a->head.recovering, __ATOMIC_ACQUIRE) != 0) usleep(1000);

  // Every block this call takes is noted here, at most one message copy and one block for each
  // buffer, so that a failure can give them all back.
  void *taken[1 + SHM_MSG_SEG_MAX];
  int ntaken = 0;
  nrv_message_block_t *copy = nullptr;
  bool ok = true;
  // Makes the copy at most once, however often it is called. It starts with the buffer pointers of
  // the original; the loop below replaces the private ones, and those into the segment stay valid
  // as they are.
  auto make_copy = [&] {
    if (copy != nullptr) return true;
    void *b = take_block(a, SHM_MSG_SIZE, me, true);
    if (b == nullptr) return false;
    memcpy(b, msg, SHM_MSG_SIZE);
    copy = static_cast<nrv_message_block_t *>(b);
    taken[ntaken++] = b;
    return true;
  };
  if (!iv_in_seg(a, msg)) ok = make_copy();
  for (int i = 0; ok && i < nseg; ++i) {
    void *buf = shm_msg_seg_buf(msg, i);
    if (iv_in_seg(a, buf)) {
      // Memory already in the segment is marked instead of copied. From here on the sender's own
      // free of this buffer is refused.
      __atomic_fetch_or(&iv_hdr_of(buf)->ref_proc, SHM_IV_INFLIGHT, __ATOMIC_ACQ_REL);
      continue;
    }
    // A private buffer in a message that lies in the segment: the message is copied too, so the
    // caller's own message is never changed.
    uint32_t len = shm_msg_seg_len(msg, i);
    void *b = make_copy() ? take_block(a, len, me, true) : nullptr;
    if (b == nullptr) {
      ok = false;
      break;
    }
    taken[ntaken++] = b;
    // An empty or null buffer gets a block as well, since the receiver works out a header from
    // every buffer pointer in the message.
    if (len != 0 && buf != nullptr) memcpy(b, buf, len);
    shm_msg_set_seg_buf(copy, i, b);
  }
  nrv_message_block_t *queued = copy != nullptr ? copy : msg;
  // Needed just for an original that is queued itself; a copy got its mark when the block was
  // taken.
  if (ok && copy == nullptr) __atomic_fetch_or(&iv_hdr_of(msg)->ref_proc, SHM_IV_INFLIGHT, __ATOMIC_ACQ_REL);
  shm_proc &target = a->procs[proc_id];
  // A process that is still being checked counts as reachable. By now blocks may be taken and
  // marked, so a refusal has to go through the cleanup at the end instead of returning here.
  if (ok && !shm_proc_is_alive(&target) && !shm_proc_is_checking(&target)) {
    SHM_LOG_E("the proc_id = %d is dead, send failed!", proc_id);
    ok = false;
  }
  uint16_t prio = shm_msg_priority(queued);
  if (ok && prio != 0 && prio != 1) {
    SHM_LOG_E("send to rcvq nothing to do!");
    ok = false;
  }
  if (ok) {
    // Must come before the exchange: once the block is in the queue, the receiver can take, free
    // and reuse it at any time.
    shm_delay_start(r, queued);
    shm_rcvq &q = prio == 1 ? target.rcvq_high : target.rcvq_normal;
    mem_blk_hdr *h = iv_hdr_of(queued);
    auto off = static_cast<shm_ptr_t>(reinterpret_cast<uint8_t *>(h) - ivshm_base(a));
    shm_rcvq old{};
    old.word = __atomic_load_n(&q.word, __ATOMIC_ACQUIRE);
    for (;;) {
      // Set anew on each round, because a failed exchange loads the current queue word into old.
      // Pushing 0x80 onto head 0x40 at version 7 sets next to 0x40 and makes the word head 0x80,
      // version 8.
      __atomic_store_n(&h->next, old.q_head, __ATOMIC_RELEASE);
      shm_rcvq nw{};
      nw.q_head = off;
      nw.q_version = old.q_version + 1;
      if (__atomic_compare_exchange_n(&q.word, &old.word, nw.word, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) break;
    }
    // Raised after the message is in the queue, so a receiver that wakes finds it. The send
    // succeeds even if the raise is left out or fails.
    shm_iv_proc_post(r, &target, proc_id);
    return 0;
  }
  // Failure: the caller keeps its message and its buffers (owner the sender, not in flight); the copies
  // this send took go back to their lists.
  if (iv_in_seg(a, msg)) set_owner(msg, me);
  for (int i = 0; i < nseg; ++i) {
    void *buf = shm_msg_seg_buf(msg, i);
    if (iv_in_seg(a, buf)) set_owner(buf, me);
  }
  // These blocks still carry the in-flight mark, which shm_ivadp_free would refuse, so they are
  // released directly.
  for (int i = 0; i < ntaken; ++i) release_taken(a, taken[i]);
  return -1;
}

// Body of a receive worker. It takes over arg and deletes it at the end, and it runs until running
// is no longer 1.
void *shm_iv_proc_func(void *arg) {
  auto *pa = static_cast<shm_proc_arg_s *>(arg);
  shm_seg_s *handle = pa->seg;
  shm_seg_sysv_s *r = shm_record(handle);
  const int proc = pa->proc_id;
  SHM_ASSERT(proc >= 0 && proc < SHM_MAX_PROC, "the proc_id is %d !please check the code!", proc);
  shm_proc &p = r->all_seg_shm->procs[proc];
  __atomic_add_fetch(&r->nr_proc, 1, __ATOMIC_ACQ_REL);
  int nr = __atomic_fetch_add(&r->t_thread_nr, 1, __ATOMIC_ACQ_REL);
  if (r->seg_id >= 0 && r->seg_id < SHM_MAX_SEG) t_thread_nr[r->seg_id] = nr;
  while (__atomic_load_n(&r->running, __ATOMIC_ACQUIRE) == 1) {
    // A look at both heads without the guard. It saves entering the guard and raising the queue
    // versions while there is nothing to deliver.
    if (__atomic_load_n(&p.rcvq_high.q_head, __ATOMIC_ACQUIRE) != 0 ||
        __atomic_load_n(&p.rcvq_normal.q_head, __ATOMIC_ACQUIRE) != 0) {
      __atomic_add_fetch(&p.last_ticks, 1, __ATOMIC_RELAXED);
      // High priority goes first in each pass. A high message that arrives while the normal list
      // is being delivered waits for the next pass, as a detached list is always finished.
      deliver_queue(handle, r, p, p.rcvq_high, proc, nr);
      deliver_queue(handle, r, p, p.rcvq_normal, proc, nr);
      __atomic_store_n(&p.nr_poll, __atomic_load_n(&p.nr_poll_init, __ATOMIC_RELAXED), __ATOMIC_RELAXED);
    } else {
      // On the host this returns after 100 ms at the latest, so a cleared running flag, or a
      // message whose raise the limiter left out, is noticed by then.
      shm_iv_proc_wait(r->is_server, &p, proc);
    }
  }
  __atomic_sub_fetch(&r->nr_proc, 1, __ATOMIC_ACQ_REL);
  // The thread detaches itself so that its resources are freed on return without a join. nr_proc
  // is what shows that a worker has left its loop.
  pthread_detach(pthread_self());
  delete pa;
  return nullptr;
}

int shm_iv_proc_wait(int is_host, shm_proc *p, int proc_id) {
  if (!is_host) {
    int ret = ivadp_usr_cdev_wait(proc_id);
    if (ret < 0) usleep(100 * 1000);  // a refused request must not turn the worker into a spin
    return ret;
  }
  shm_ivadp_event &ev = p->ivadp_event;
  int efd = ev.efd, efd_max = ev.efd_max, peer = ev.peer_id, vec = ev.vector_id;
  fd_set fds;
  // select overwrites the set it is given, so it works on a local copy and the full set stays in
  // the event record.
  memcpy(&fds, ev.fds, sizeof fds);
  // Fresh values are written back to the process entry in the segment, where shm_iv_proc_post
  // reads the peer and the vector. On any other result the record keeps what it had.
  if (ivshmem_client_info_get2(&efd, &efd_max, &peer, &vec, &fds) == 0) {
    ev.efd = efd;
    ev.efd_max = efd_max;
    ev.peer_id = peer;
    ev.vector_id = vec;
    memcpy(ev.fds, &fds, sizeof fds);
  }
  timeval tv = {0, 100 * 1000};
  // efd_max is used as an upper bound that is itself not included, as select expects. With 0 there
  // is nothing to watch and the call is simply a 100 ms sleep.
  int ret = select(efd_max > 0 ? efd_max : 0, &fds, nullptr, nullptr, &tv);
  if (ret < 0) {
    fprintf(stderr, "select err, err=%d:%s.\n", errno, strerror(errno));
    return ret;
  }
  // Each raised counter is emptied, so one raise wakes one wait rather than every later one.
  if (ret > 0) drain_ready(fds, efd_max);
  return ret;
}

void shm_iv_proc_post(shm_seg_sysv_s *seg, shm_proc *p, int proc_id) {
  const shm_ivadp_event &ev = p->ivadp_event;
  if (seg->is_server) {
    // Set before the limiter is asked, so the bit marks the target even when the raise is left
    // out. Process 3 sets 0x8.
    __atomic_fetch_or(&seg->all_seg_shm->head.forvm_bits_map[0], 1ull << proc_id, __ATOMIC_ACQ_REL);
    if (!limiter_pass(g_host_last_raise)) return;
    if (ivshmem_client_efd_notify2(ev.peer_id, ev.vector_id) != 0) {
      int efd = ivshmem_client_efd_get2(ev.peer_id, ev.vector_id);
      fprintf(stderr, "could not write to efd=%d, err=%d:%s\n", efd, errno, strerror(errno));
    }
    return;
  }
  if (!limiter_pass(g_guest_last_raise)) return;
  // The peer goes in the upper 16 bits and the vector in the lower 16: peer 2 with vector 3 gives
  // 0x00020003. The mask keeps a negative or large vector from spilling into the peer's half.
  ivadp_guest_doorbell((static_cast<uint32_t>(ev.peer_id) << 16) | (static_cast<uint32_t>(ev.vector_id) & 0xFFFF));
}
