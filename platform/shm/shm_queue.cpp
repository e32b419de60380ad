// Sending messages to a slot's receive queue and the receive threads that deliver them.
#include <pthread.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "shm_data.h"
#include "shm_data_internal.h"
#include "shm_log.h"
#include "shm_msg.h"
#include "shm_segment.h"
#include "shm_sem.h"
#include "shm_stat.h"

namespace {

shm_ptr_t offset_of(shm_area *a, mem_blk_hdr *h) {
  return static_cast<shm_ptr_t>(reinterpret_cast<uint8_t *>(h) - reinterpret_cast<uint8_t *>(a));
}
mem_blk_hdr *hdr_at(shm_area *a, shm_ptr_t off) {
  return reinterpret_cast<mem_blk_hdr *>(reinterpret_cast<uint8_t *>(a) + off);
}
mem_blk_hdr *hdr_of(void *user) { return reinterpret_cast<mem_blk_hdr *>(static_cast<uint8_t *>(user) - sizeof(mem_blk_hdr)); }
nrv_message_block_t *msg_of(mem_blk_hdr *h) {
  return reinterpret_cast<nrv_message_block_t *>(reinterpret_cast<uint8_t *>(h) + sizeof(mem_blk_hdr));
}

bool in_seg(shm_area *a, const void *p) {
  auto v = reinterpret_cast<uint64_t>(p);
  auto m = reinterpret_cast<uint64_t>(a);
  return v >= m && v - m <= 0xFFFFFFFFull;
}

void wait_recovery(shm_area *a) {
  while (__atomic_load_n(&a->head.recovering, __ATOMIC_ACQUIRE) != 0) usleep(1000);
}

}  // namespace

int shm_proc_is_alive(shm_proc_t *p) { return shm_get_proc_state(p) == SHM_PROC_ALIVE ? 1 : 0; }
int shm_proc_is_checking(shm_proc_t *p) { return shm_get_proc_state(p) == SHM_PROC_CHECKING ? 1 : 0; }
int shm_get_proc_state(shm_proc_t *p) { return __atomic_load_n(&p->state, __ATOMIC_ACQUIRE); }

int shm_sysv_send_msg(shm_seg_s *seg, int proc_id, nrv_message_block_t *msg) {
  shm_seg_sysv_s *r = shm_record(seg);
  SHM_ASSERT(proc_id >= 0 && proc_id < SHM_MAX_PROC, "the proc_id is %d !please check the code!", proc_id);
  shm_area *a = r->all_seg_shm;
  if (msg == nullptr) {
    SHM_LOG_E("[%s] send to proc_id = %d without a message", key_name(r->shm_key), proc_id);
    return -1;
  }
  int nseg = shm_msg_bytes(msg)[SHM_MSG_SEG_NUM_OFF];
  if (nseg > SHM_MSG_SEG_MAX) {
    SHM_LOG_E("[%s] the seg_num = %d of a message to proc_id = %d is above %d, send failed!", key_name(r->shm_key),
              nseg, proc_id, SHM_MSG_SEG_MAX);
    return -1;
  }
  wait_recovery(a);

  void *allocated[1 + SHM_MSG_SEG_MAX];
  int nalloc = 0;
  bool qbit_set[SHM_MSG_SEG_MAX] = {};  // in-segment buffers marked by this call
  nrv_message_block_t *copy = nullptr;
  nrv_message_block_t *queued = msg;
  bool msg_marked = false;
  bool ok = true;
  auto make_copy = [&]() {
    if (copy != nullptr) return true;
    void *b = shm_alloc_block(a, SHM_MSG_SIZE, -1, 1);
    if (b == nullptr) return false;
    memcpy(b, msg, SHM_MSG_SIZE);
    copy = static_cast<nrv_message_block_t *>(b);
    allocated[nalloc++] = b;
    return true;
  };
  if (!in_seg(a, msg)) ok = make_copy();
  for (int i = 0; ok && i < nseg; ++i) {
    void *buf = shm_msg_seg_buf(msg, i);
    if (in_seg(a, buf)) {
      __shm_change_ref(buf, -1, 0, 1);
      qbit_set[i] = true;
      continue;
    }
    uint32_t len = shm_msg_seg_len(msg, i);
    if (!make_copy()) {
      ok = false;
      break;
    }
    void *b = shm_alloc_block(a, len, -1, 1);
    if (b == nullptr) {
      ok = false;
      break;
    }
    allocated[nalloc++] = b;
    if (len != 0 && buf != nullptr) memcpy(b, buf, len);
    shm_msg_set_seg_buf(copy, i, b);
  }
  if (ok) {
    if (copy != nullptr) {
      queued = copy;
    } else {
      __shm_change_ref(msg, -1, 0, 1);
      msg_marked = true;
    }
    shm_proc &target = a->procs[proc_id];
    if (__atomic_load_n(&target.state, __ATOMIC_ACQUIRE) == SHM_PROC_NOT_RUNNING) {
      SHM_LOG_E("[%s] the proc_id = %d is dead, send failed!", key_name(r->shm_key), proc_id);
      ok = false;
    } else {
      shm_delay_start(r, queued);
      mem_blk_hdr *h = hdr_of(queued);
      shm_ptr_t off = offset_of(a, h);
      shm_rcvq old{};
      old.word = __atomic_load_n(&target.rcvq_high.word, __ATOMIC_ACQUIRE);
      for (;;) {
        __atomic_store_n(&h->next, old.q_head, __ATOMIC_RELEASE);
        shm_rcvq nw{};
        nw.q_head = off;
        nw.q_version = old.q_version + 1;
        if (__atomic_compare_exchange_n(&target.rcvq_high.word, &old.word, nw.word, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
          break;
        }
      }
      shm_sem_post(&target.sem);
      return 0;
    }
  }
  // Undo: the queue bits this call set, then the blocks it allocated that nobody holds.
  if (msg_marked) __shm_change_ref(msg, -1, 0, 2);
  for (int i = 0; i < nseg; ++i) {
    if (qbit_set[i]) __shm_change_ref(shm_msg_seg_buf(msg, i), -1, 0, 2);
  }
  for (int i = 0; i < nalloc; ++i) {
    mem_blk_hdr *h = hdr_of(allocated[i]);
    __shm_change_ref(allocated[i], -1, 0, 2);
    if (__atomic_load_n(&h->ref_proc, __ATOMIC_ACQUIRE) == 0) shm_release_block(a, h);
  }
  return -1;
}

shm_ptr_t reverse_list(shm_area *all_shm, shm_ptr_t head, uint64_t *qlen, uint64_t *msg) {
  shm_ptr_t prev = 0;
  uint64_t k = 0;
  while (head != 0) {
    mem_blk_hdr *h = hdr_at(all_shm, head);
    shm_ptr_t next = __atomic_load_n(&h->next, __ATOMIC_ACQUIRE);
    h->next = prev;
    prev = head;
    head = next;
    if (k >= 1) {
      *msg += 1;
      *qlen += k - 1;
    }
    ++k;
  }
  return prev;
}

namespace {

// The slot's queue words, semaphore, poll budget and tick counter share one cache line, onto which
// every send of another process writes. A receive thread that wrote there on every empty check would
// take the line from the sender each time; it writes only what changes.

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The tick counter is raised by the master's timer and cleared by the receive threads.
void clear_ticks(shm_proc &p) {
  if (__atomic_load_n(&p.last_ticks, __ATOMIC_RELAXED) != 0) __atomic_store_n(&p.last_ticks, 0, __ATOMIC_RELAXED);
}

// Spends the slot's poll budget on empty checks of the queue head: the budget is taken at once, spun
// down here, and what is left when a message shows (or the process stops its threads) is given back
// (the statistics count the polls used). Another receive thread of the slot that finds the budget
// taken sleeps, as it would find it spent.
void busy_poll(shm_proc &p, const int32_t *running) {
  uint32_t budget = __atomic_exchange_n(&p.nr_poll, 0, __ATOMIC_RELAXED);
  uint32_t left = budget;
  while (left > 0 && __atomic_load_n(&p.rcvq_high.q_head, __ATOMIC_ACQUIRE) == 0 &&
         __atomic_load_n(running, __ATOMIC_ACQUIRE) != 0) {
    --left;
    clear_ticks(p);  // a long budget must not look like a stalled slot to the master's timer
    cpu_relax();
  }
  if (left == 0) return;
  uint32_t cur = __atomic_load_n(&p.nr_poll, __ATOMIC_RELAXED);
  for (;;) {
    uint32_t cap = __atomic_load_n(&p.nr_poll_init, __ATOMIC_RELAXED);
    uint32_t nw = cur + left > cap ? cap : cur + left;
    if (__atomic_compare_exchange_n(&p.nr_poll, &cur, nw, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) return;
  }
}

// Without a callback the references the receipt gave this slot are dropped again, so nothing leaks.
void drop_delivery(shm_seg_s *handle, nrv_message_block_t *m) {
  int n = shm_msg_seg_num(m);
  for (int j = 0; j < n; ++j) shm_sysv_free(handle, shm_msg_seg_buf(m, j));
  shm_sysv_free(handle, m);
}

}  // namespace

void *shm_proc_func(void *arg) {
  auto *pa = static_cast<shm_proc_arg_s *>(arg);
  shm_seg_s *handle = pa->seg;
  shm_seg_sysv_s *r = shm_record(handle);
  const int proc = pa->proc_id;
  SHM_ASSERT(proc >= 0 && proc < SHM_MAX_PROC, "the proc_id is %d !please check the code!", proc);
  shm_area *a = r->all_seg_shm;
  shm_proc &p = a->procs[proc];
  const int seg_id = r->seg_id;
  // Counted in nr_proc before the thread number shows: a start waits for the numbers, an exit for nr_proc.
  __atomic_add_fetch(&r->nr_proc, 1, __ATOMIC_ACQ_REL);
  int nr = __atomic_fetch_add(&r->t_thread_nr, 1, __ATOMIC_ACQ_REL);
  if (seg_id >= 0 && seg_id < SHM_MAX_SEG) t_thread_nr[seg_id] = nr;
  bool leave = false;
  while (!leave && __atomic_load_n(&r->running, __ATOMIC_ACQUIRE) == 1) {
    while (__atomic_load_n(&p.rcvq_high.q_head, __ATOMIC_ACQUIRE) == 0) {
      if (__atomic_load_n(&p.nr_poll, __ATOMIC_RELAXED) > 0) {
        busy_poll(p, &r->running);
      } else {
        timespec until{};
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_nsec += 100 * 1000000;
        if (until.tv_nsec >= 1000000000) {
          until.tv_sec += 1;
          until.tv_nsec -= 1000000000;
        }
        shm_sem_timedwait(&p.sem, &until);
      }
      clear_ticks(p);
      if (__atomic_load_n(&r->running, __ATOMIC_ACQUIRE) == 0) {
        leave = true;
        break;
      }
    }
    if (leave) break;
    clear_ticks(p);
    guard_enter(a, proc);
    shm_rcvq old{};
    old.word = __atomic_load_n(&p.rcvq_high.word, __ATOMIC_ACQUIRE);
    for (;;) {
      shm_rcvq nw{};
      nw.q_version = old.q_version + 1;
      if (__atomic_compare_exchange_n(&p.rcvq_high.word, &old.word, nw.word, false, __ATOMIC_ACQ_REL,
                                      __ATOMIC_ACQUIRE)) {
        break;
      }
    }
    if (old.q_head == 0) {
      guard_leave(a, proc);
      continue;
    }
    shm_ptr_t head = reverse_list(a, old.q_head, &p.nr_total_qlen, &p.nr_total_msg);
    for (shm_ptr_t off = head; off != 0; off = hdr_at(a, off)->next) {
      nrv_message_block_t *m = msg_of(hdr_at(a, off));
      __shm_change_ref(m, proc, 1, 2);
      int n = shm_msg_seg_num(m);
      for (int j = 0; j < n; ++j) __shm_change_ref(shm_msg_seg_buf(m, j), proc, 1, 2);
    }
    guard_leave(a, proc);
    for (shm_ptr_t off = head; off != 0;) {
      mem_blk_hdr *h = hdr_at(a, off);
      off = h->next;  // the callback may free and reuse the block
      nrv_message_block_t *m = msg_of(h);
      shm_delay_end(r, shm_stat_1, m);
      shm_recv_msg_fn fn = p.recv_msg;
      shm_proc_delay_start(shm_stat_2);
      if (fn != nullptr) {
        fn(handle, m);
      } else {
        SHM_LOG_E("[%s] the proc_id = %d has no receive function, message dropped", key_name(r->shm_key), proc);
        drop_delivery(handle, m);
      }
      shm_proc_delay_end(shm_stat_2);
      shm_add_poll(seg_id, nr, static_cast<int>(p.nr_poll_init) - static_cast<int>(p.nr_poll));
    }
    uint32_t init = __atomic_load_n(&p.nr_poll_init, __ATOMIC_RELAXED);
    if (__atomic_load_n(&p.nr_poll, __ATOMIC_RELAXED) != init) __atomic_store_n(&p.nr_poll, init, __ATOMIC_RELAXED);
  }
  __atomic_sub_fetch(&r->nr_proc, 1, __ATOMIC_ACQ_REL);
  pthread_detach(pthread_self());
  delete pa;
  return nullptr;
}
