/*
 * Routes each library call to the transport that owns the segment, and keeps the table from
 * address slots of this process to segments. Creating a segment picks the transport from the key
 * type; later calls take it from the handle, where op_of logs a missing table or entry. Calls that
 * pass only an address depend on shm_init or shm_set_slot having registered the segment first, and
 * shm_seg_exit ends that.
 */
#include "shm_ops.h"

#include <atomic>

#include "shm_log.h"

namespace {

// A free slot holds null, and entries change only by compare-exchange, so two segments can't both
// claim one slot. The acquire loads pair with those exchanges: a thread that finds a segment here
// also sees what was written to it before it was registered.
std::atomic<shm_seg_s *> g_slot2seg[SHM_SLOT_NUM];

// Indexed by key type, so the order matters: types 1 and 2 share the System V table, 3 and 4 the
// socket one, 5 is the device, and 0 has none.
const shm_ops_s *const shm_ops[6] = {nullptr, &g_shm_sysv_ops, &g_shm_sysv_ops, &g_shm_vsock_ops, &g_shm_vsock_ops,
                                     &g_shm_ivshm_ops};

// The table entry of a call, or NULL after the "SHM_CALL_OP error" line.
template <typename Fn>
Fn op_of(shm_seg_s *seg, Fn shm_ops_s::*entry, const char *name) {
  const shm_ops_s *ops = seg != nullptr ? seg->ops : nullptr;
  Fn fn = ops != nullptr ? ops->*entry : nullptr;
  if (fn == nullptr) {
    SHM_LOG_E("SHM_CALL_OP error, op_name=%s, shm_seg=%p, ops=%p, shm_op=%p", name, static_cast<void *>(seg),
              static_cast<const void *>(ops), nullptr);
  }
  return fn;
}

}  // namespace

const shm_ops_s *shm_ops_of_type(int type) { return type >= 0 && type < 6 ? shm_ops[type] : nullptr; }

shm_seg_s *shm_seg_of_addr(const void *addr) {
  int slot = shm_addr_slot(reinterpret_cast<uint64_t>(addr));
  return slot < 0 ? nullptr : g_slot2seg[slot].load(std::memory_order_acquire);
}

shm_seg_s *shm_init(shm_key_t *key, int is_server) {
  const shm_ops_s *ops = key != nullptr ? shm_ops_of_type(key->type) : nullptr;
  if (ops == nullptr || ops->shm_init == nullptr) {
    SHM_LOG_E("init function is NULL");
    return nullptr;
  }
  void *addr = nullptr;
  shm_seg_s *seg = ops->shm_init(key, is_server, &addr);
  if (seg == nullptr) {
    SHM_LOG_E("initailization fail");
    return nullptr;
  }
  // From here on the segment is returned even if it gets no slot; calls that pass only an address
  // then can't find it through the table.
  int slot = shm_addr_slot(reinterpret_cast<uint64_t>(addr));
  if (slot < 0) {
    SHM_LOG_E("seg's address(%p) is out of range.", addr);
    return seg;
  }
  shm_seg_s *expected = nullptr;
  if (!g_slot2seg[slot].compare_exchange_strong(expected, seg, std::memory_order_acq_rel)) {
    SHM_LOG_E("set shm_seg_addr table fail");
  }
  return seg;
}

// Makes a segment of this process findable by address (the master's creation uses it too).
int shm_set_slot(shm_seg_s *seg, void *addr) {
  int slot = shm_addr_slot(reinterpret_cast<uint64_t>(addr));
  if (slot < 0) return -1;
  shm_seg_s *expected = nullptr;
  return g_slot2seg[slot].compare_exchange_strong(expected, seg, std::memory_order_acq_rel) ? 0 : -1;
}

// The slot is cleared before the transport's exit runs, so a new lookup by address no longer
// returns a segment being torn down. A second exit of the same segment finds no slot and stops; if
// two threads race, the exchange lets just one through.
void shm_seg_exit(shm_seg_s *seg) {
  int slot = -1;
  for (int i = 0; i < SHM_SLOT_NUM && seg != nullptr; ++i) {
    if (g_slot2seg[i].load(std::memory_order_acquire) == seg) {
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    SHM_LOG_E("shm_get_slot fail");
    return;
  }
  shm_seg_s *expected = seg;
  if (!g_slot2seg[slot].compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) {
    SHM_LOG_E("set shm_seg_addr table fail");
    return;
  }
  if (auto fn = op_of(seg, &shm_ops_s::shm_seg_exit, "shm_seg_exit")) fn(seg);
}

// Gives 0, without a log line, for an address in no registered slot, and -1 when the table lacks
// the entry, so a plain non-zero test would take that failure for a yes.
int is_shm(shm_seg_s *seg, void *addr) {
  if (seg == nullptr) {
    seg = shm_seg_of_addr(addr);
    if (seg == nullptr) return 0;
  }
  auto fn = op_of(seg, &shm_ops_s::is_shm, "is_shm");
  return fn != nullptr ? fn(seg, addr) : -1;
}

void shm_free(shm_seg_s *seg, void *blk) {
  if (seg == nullptr) seg = shm_seg_of_addr(blk);
  if (auto fn = op_of(seg, &shm_ops_s::shm_free, "shm_free")) fn(seg, blk);
}

void shm_add_ref(shm_seg_s *seg, void *blk) {
  if (seg == nullptr) seg = shm_seg_of_addr(blk);
  if (auto fn = op_of(seg, &shm_ops_s::shm_add_ref, "shm_add_ref")) fn(seg, blk);
}

void *shm_alloc(shm_seg_s *seg, uint32_t size) {
  auto fn = op_of(seg, &shm_ops_s::shm_alloc, "shm_alloc");
  return fn != nullptr ? fn(seg, size) : nullptr;
}

int shm_thread_id(shm_seg_s *seg) {
  auto fn = op_of(seg, &shm_ops_s::shm_thread_id, "shm_thread_id");
  return fn != nullptr ? fn(seg) : -1;
}

int shm_proc_start(shm_seg_s *seg, int proc, int nr_thread, shm_recv_msg_fn recv) {
  auto fn = op_of(seg, &shm_ops_s::shm_proc_start, "shm_proc_start");
  return fn != nullptr ? fn(seg, proc, nr_thread, recv) : -1;
}

int shm_proc_set_poll_count(shm_seg_s *seg, int proc, int min, int max) {
  auto fn = op_of(seg, &shm_ops_s::shm_proc_set_poll_count, "shm_proc_set_poll_count");
  return fn != nullptr ? fn(seg, proc, min, max) : -1;
}

int shm_proc_alive(shm_seg_s *seg, int proc) {
  auto fn = op_of(seg, &shm_ops_s::shm_proc_alive, "shm_proc_alive");
  return fn != nullptr ? fn(seg, proc) : -1;
}

int shm_send_msg(shm_seg_s *seg, int proc, nrv_message_block_t *msg) {
  auto fn = op_of(seg, &shm_ops_s::shm_send_msg, "shm_send_msg");
  return fn != nullptr ? fn(seg, proc, msg) : -1;
}

shm_seg_s *shm_master_init(shm_key_t *key, shm_mem_class_t *mem_class, int nr_mem_class) {
  const shm_ops_s *ops = key != nullptr ? shm_ops_of_type(key->type) : nullptr;
  if (ops == nullptr || ops->shm_master_init == nullptr) return nullptr;
  return ops->shm_master_init(key, mem_class, nr_mem_class);
}

void shm_master_main(shm_seg_s *seg) {
  if (auto fn = op_of(seg, &shm_ops_s::shm_master_main, "shm_master_main")) fn(seg);
}

int shm_master_exit(shm_seg_s *seg) {
  auto fn = op_of(seg, &shm_ops_s::shm_master_exit, "shm_master_exit");
  return fn != nullptr ? fn(seg) : -1;
}

// With a null segment op_of would log an error and drop the call, so that case goes straight to
// the System V set-up.
void shm_master_set_hb(shm_seg_s *seg, int seconds, shm_hb_fn hb, void *arg) {
  if (seg == nullptr) {
    shm_sysv_master_set_hb(seg, seconds, hb, arg);
    return;
  }
  if (auto fn = op_of(seg, &shm_ops_s::shm_master_set_hb, "shm_master_set_hb")) fn(seg, seconds, hb, arg);
}
