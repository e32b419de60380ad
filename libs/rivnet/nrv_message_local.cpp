// Local delivery: one queue and one delivery thread for the process, started by the first send.
#include "nrv_message_local.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace {

// What the allocation really creates: the public block followed by the library's own fields. Each
// block passed to this library must come from its allocation, since a bare nrv_message_block_t has
// no reference count behind it.
struct local_block {
  nrv_message_block_t blk;  // first: the caller's pointer is the wrapper's
  std::atomic<uint32_t> refs;
  bool from_network;
};

local_block *wrapper_of(nrv_message_block_t *msg) { return reinterpret_cast<local_block *>(msg); }
const local_block *wrapper_of(const nrv_message_block_t *msg) { return reinterpret_cast<const local_block *>(msg); }

// mu guards queue and started. The entries and the segment release are atomics, read without the
// lock; 256 slots cover every value of the 8-bit module id.
struct delivery {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<nrv_message_block_t *> queue;
  std::atomic<uint32_t> in_flight{0};
  bool started = false;
  std::atomic<nrv_message_entry_t> entries[NRV_MSG_LOCAL_MID_NUM] = {};
  std::atomic<nrv_message_seg_release_t> seg_release{nullptr};

  void run() {
    for (;;) {
      nrv_message_block_t *msg;
      {
        std::unique_lock<std::mutex> g(mu);
        cv.wait(g, [this] { return !queue.empty(); });
        msg = queue.front();
        queue.pop_front();
      }
      // Looked up at delivery and called outside the lock, so an entry may itself send blocks.
      nrv_message_entry_t entry = entries[msg->head.dst_mid].load(std::memory_order_acquire);
      if (entry != nullptr) {
        entry(msg);  // the entry owns the library's reference
      } else {
        __nrv_message_free_func(msg, __func__, __LINE__);  // removed since the send
      }
      // Counted down only after the entry returned, so 0 means that no block is queued or still
      // inside an entry.
      in_flight.fetch_sub(1, std::memory_order_acq_rel);
    }
  }
};

delivery *g_dlv = nullptr;

// A forked child has no delivery thread: the next send there starts its own. What was queued belongs
// to the parent and is dropped (the blocks stay allocated).
void after_fork_in_child() {
  delivery *d = g_dlv;
  // The mutex may have been copied while a parent thread held it, and nobody in the child would
  // unlock it; new objects are built over the old ones without destroying them. The entries and
  // the segment release stay as set.
  new (&d->mu) std::mutex();
  new (&d->cv) std::condition_variable();
  new (&d->queue) std::deque<nrv_message_block_t *>();
  d->in_flight.store(0);
  d->started = false;
}

// Never destroyed: the delivery thread may still run while the process exits.
delivery &dlv() {
  static delivery *d = [] {
    g_dlv = new delivery();
    pthread_atfork(nullptr, nullptr, after_fork_in_child);
    return g_dlv;
  }();
  return *d;
}

}  // namespace

void nrv_message_set_module_entry(uint8_t mid, nrv_message_entry_t entry) {
  dlv().entries[mid].store(entry, std::memory_order_release);
}

void nrv_message_set_segment_release(nrv_message_seg_release_t release) {
  dlv().seg_release.store(release, std::memory_order_release);
}

nrv_message_block_t *__nrv_message_alloc_dynamic_func(uint8_t mid, uint32_t count, uint16_t handle_id, const char *,
                                                      uint32_t) {
  // Several blocks in one call are not supported; any count but 1 gives null.
  if (count != 1) return nullptr;
  auto *w = new (std::nothrow) local_block();
  if (w == nullptr) return nullptr;
  w->refs.store(1, std::memory_order_relaxed);
  w->blk.head.magic = NRV_MSG_MAGIC;
  w->blk.head.version = NRV_MSG_VERSION;
  w->blk.head.src_mid = mid;
  w->blk.head.handle_id = handle_id;
  w->blk.msg_node.prev = w->blk.msg_node.next = &w->blk.msg_node;
  return &w->blk;
}

int nrv_message_send(nrv_message_block_t *msg) {
  if (msg == nullptr) return -1;
  delivery &d = dlv();
  // A refused send takes no reference: the caller still owns exactly what it had.
  if (d.entries[msg->head.dst_mid].load(std::memory_order_acquire) == nullptr) return -1;
  // Both counts rise before the block is queued, as delivery may finish at once: in_flight would
  // otherwise drop below 0 and wrap. With one sender reference refs goes 1 to 2, and the block
  // lives until both sides have released.
  wrapper_of(msg)->refs.fetch_add(1, std::memory_order_relaxed);
  d.in_flight.fetch_add(1, std::memory_order_acq_rel);
  {
    std::lock_guard<std::mutex> g(d.mu);
    // Tested under mu, so two simultaneous first sends start one thread.
    if (!d.started) {
      std::thread([&d] { d.run(); }).detach();
      d.started = true;
    }
    d.queue.push_back(msg);
  }
  d.cv.notify_one();
  return 0;
}

void __nrv_message_inc_ref_func(nrv_message_block_t *msg, const char *, uint32_t) {
  if (msg != nullptr) wrapper_of(msg)->refs.fetch_add(1, std::memory_order_relaxed);
}

void __nrv_message_free_func(nrv_message_block_t *msg, const char *, uint32_t) {
  if (msg == nullptr) return;
  local_block *w = wrapper_of(msg);
  // fetch_sub returns the count before the drop: 2 means another holder remains, 1 that this was
  // the last.
  if (w->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  nrv_message_seg_release_t release = dlv().seg_release.load(std::memory_order_acquire);
  // Walks all four pointers whatever seg_num says; without a registered release the buffers are
  // left alone.
  for (char *seg : msg->seg_buf) {
    if (seg != nullptr && release != nullptr) release(seg);
  }
  delete w;
}

void nrv_message_mark_from_network(nrv_message_block_t *msg) {
  if (msg != nullptr) wrapper_of(msg)->from_network = true;
}

int nrv_message_is_from_network(const nrv_message_block_t *msg) {
  return msg != nullptr && wrapper_of(msg)->from_network ? 1 : 0;
}

uint32_t nrv_message_local_in_flight(void) { return dlv().in_flight.load(std::memory_order_acquire); }
