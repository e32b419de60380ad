// The generator table, the segment requests and their answers, and the taking of numbers.
#include "cm_seq.h"

#include <string.h>

#include <future>
#include <memory>
#include <mutex>

#include "adapter/cm_adapter.h"
#include "cm_client_adapter_send.h"
#include "cm_client_manager.h"
#include "cm_client_unlocked_call.h"
#include "cm_local_service.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "common/cpp/cm_scope_guard.h"
#include "msg/cm_msg_head.h"

using torvo::cm::client::local_service;

namespace {

// Bits of a buffer's state.
enum : u32 {
  // These are bit positions, not masks: bit(2) is 0x4, bit(3) is 0x8 and bit(5) is 0x20. Testing a
  // state against the bare constant would look at the wrong bits.
  CM_SEQ_BUF_NOT_READY = 1,
  CM_SEQ_BUF_BEYOUND_THRESHOLD = 2,
  CM_SEQ_BUF_PRE_ALLOCED = 3,
  CM_SEQ_BUF_EXHAUSTED = 4,
  CM_SEQ_BUF_PRE_ALLOCETING = 5,
};
constexpr u32 bit(u32 n) { return 1u << n; }
constexpr s32 kDuplicate = -104;  // already open with a segment

// One segment of numbers, start_seq_num up to start_seq_num + buffer_len - 1. current_seq_num is
// the next number to hand out and moves only in the active buffer; a spare's position is set when
// it is swapped in.
struct cm_seq_buffer_s {
  u64 start_seq_num = 0;
  u64 buffer_len = 0;
  u64 current_seq_num = 0;
  u32 state = 0;
};

// Numbers are taken from buffer 0, while buffer 1 holds the spare. The first answer fills buffer 0
// and sets current_buffer, which stays there: a switch copies the spare into buffer 0 and does not
// move the pointer. Once a take passes the middle, one taker asks the server for a spare, the
// answer lands in buffer 1, and a later take that no longer fits copies it over. ref_idx counts
// opens, beginning with the one that made the generator.
struct cm_seq_generator_s {
  u32 cli_id = 0;
  char name[CM_SEQ_NAME_LEN] = {};
  u64 serial = 0;  // tells this generator from a later one in the same slot
  cm_seq_buffer_s *current_buffer = nullptr;  // buffer 0 once the first segment came
  cm_seq_buffer_s buffer[2];
  s32 ref_idx = 1;
};

// One lock guards the table and every generator in it: a taker holds it from the lookup to the end of
// its take, so the last close frees a generator no one is using, and a take costs one lock pair.
std::mutex seq_alloc_lock;
// The index in this table is the handle given to users, so a generator must keep its slot for as
// long as it lives.
std::unique_ptr<cm_seq_generator_s> g_cm_seq_instance[CM_SEQ_MAX_GENERATORS];
// Raised before use, so the first generator gets 1. cm_seq_module_init leaves it alone: were it to
// restart, a late answer could match a new generator in an old slot.
u64 g_next_serial = 0;

// Travels with the request and comes back to cmc_handle_alloc_seq_rsp, which frees it. It names
// the generator by handle and serial instead of by pointer, since the generator may be closed
// while the request is under way. A non-null cb marks the first segment of an open; a null cb
// marks a spare.
struct cm_seq_msg_ctx_s {
  u64 start_seq_num;
  u64 pre_buffer_len;
  CM_SEQ_HANDLE seq_handle;
  u32 serial;  // of the generator asked for, in the padding after the handle
  CM_SEQ_GENERATOR_OPEN_CALLBACK cb;
  void *ctx;
};
static_assert(sizeof(cm_seq_msg_ctx_s) == 40, "the request context pool's size");
struct cm_seq_generator_ctx_s {
  CM_SEQ_GENERATOR_RESULT_CALLBACK cb;
  void *ctx;
};

// The generator at handle (seq_alloc_lock held).
cm_seq_generator_s *get_seq_instance(CM_SEQ_HANDLE handle) {
  return handle < CM_SEQ_MAX_GENERATORS ? g_cm_seq_instance[handle].get() : nullptr;
}

// The generator at handle when it is still the one a request was made for (seq_alloc_lock held).
cm_seq_generator_s *get_same_instance(CM_SEQ_HANDLE handle, u32 serial) {
  cm_seq_generator_s *gen = get_seq_instance(handle);
  // Both sides are cut to 32 bits because the context carries only that much of the serial.
  // Without this test, an answer meant for a closed generator would fill whatever took its slot.
  return gen != nullptr && static_cast<u32>(gen->serial) == serial ? gen : nullptr;
}

bool same_name(const char *a, const char *b) { return strncmp(a, b, CM_SEQ_NAME_LEN) == 0; }

// Takes a free slot or joins an existing generator of the same client and name. It returns 0 when
// the caller still has to ask for the first segment, kDuplicate when one is already there, and -1
// when the table is full. Handle and serial are set in the first two cases.
s32 cm_seq_generator_open(u32 client_id, const char *name, CM_SEQ_HANDLE *handle, u64 *serial) {
  std::lock_guard<std::mutex> g(seq_alloc_lock);
  for (u32 i = 0; i < CM_SEQ_MAX_GENERATORS; ++i) {
    std::unique_ptr<cm_seq_generator_s> &slot = g_cm_seq_instance[i];
    if (slot == nullptr) {
      slot = std::make_unique<cm_seq_generator_s>();
      slot->cli_id = client_id;
      // At most CM_SEQ_NAME_LEN - 1 bytes are copied into an array that starts zeroed, so the
      // stored name is always terminated.
      memcpy(slot->name, name, strnlen(name, CM_SEQ_NAME_LEN - 1));
      slot->serial = ++g_next_serial;
      *handle = i;
      *serial = slot->serial;
      CM_LOG(CM_LOG_INFO, "client(%u) seq generator(%s) alloced success.", client_id, slot->name);
      return 0;
    }
    if (slot->cli_id == client_id && same_name(slot->name, name)) {
      // Each further open counts, so each one needs its own close before the slot is freed.
      ++slot->ref_idx;
      *handle = i;
      *serial = slot->serial;
      CM_LOG(CM_LOG_WARN, "client(%u) seq generator(%s) has been existed, current_buffer is (%p).", client_id,
             slot->name, static_cast<void *>(slot->current_buffer));
      // Without a segment yet, the earlier open is still waiting for its answer. Returning 0 makes
      // this caller send a request of its own, so its callback is called as well.
      return slot->current_buffer != nullptr ? kDuplicate : 0;
    }
  }
  CM_LOG(CM_LOG_ERR, "no free seq generator slot, client(%u) seq generator(%.127s).", client_id, name);
  return -1;
}

// handle is used as an index unchecked; CM_closeSeqGenerator tests the range first. Closing an
// empty slot does nothing. With two opens, ref_idx goes from 2 to 1 and the generator stays; the
// second close reaches 0 and frees it.
void cm_seq_generator_close(CM_SEQ_HANDLE handle) {
  std::lock_guard<std::mutex> g(seq_alloc_lock);
  std::unique_ptr<cm_seq_generator_s> &slot = g_cm_seq_instance[handle];
  if (slot == nullptr) return;
  if (--slot->ref_idx > 0) {
    CM_LOG(CM_LOG_WARN, "cm client(%u) seq generato(%s) is busy, cannot free it.", slot->cli_id, slot->name);
    return;
  }
  CM_LOG(CM_LOG_INFO, "cm client(%u) seq generator(%s) free success, recycle handle(%u).", slot->cli_id, slot->name,
         handle);
  slot.reset();
}

// The request to the master of the LS (the big lock held): 0, 1, or the adapter's result.
template <typename Ctx>
s32 send_seq_req(const std::shared_ptr<local_service> &ls, u32 cmd, const char *name, u64 length, Ctx *rec,
                 msg_adapter_req_cb cb) {
  cm_seq_msg_req_info_t body{};
  body.pre_buf_len = length;
  // The body was zeroed above, so a short name is followed by zeros and no stray stack bytes are
  // sent.
  memcpy(body.seq_gen_name, name, strnlen(name, CM_SEQ_NAME_LEN - 1));
  cm_server_ip_info_s master{};
  if (ls->get_master_address(&master) != 0) {
    CM_LOG(CM_LOG_ERR, "get master addr failed, ls_id=%u.", ls->get_lsid());
    return 1;
  }
  msg_adapter_send_req_s req{};
  req.pMsg_buf = reinterpret_cast<char *>(&body);
  req.buf_len = sizeof body;
  req.ma_cmd_type = cmd;
  // The master is read from the service for each request, so a new request follows a change of
  // master.
  req.dst_ls_id = master.ls_id;
  req.dst_mid = CM_MODULE_ID;
  req.dst_sub_mid = CM_MSG_SUB_MID_SERVER;
  memcpy(req.dstIp, master.ip, strnlen(master.ip, sizeof req.dstIp - 1));
  req.pCb = cb;
  req.pCtx = rec;
  return cmc_adapter_send_resend(&req, ls->get_communicate_msg_obj());
}

// Asks for length numbers and returns without waiting; the answer comes to
// cmc_handle_alloc_seq_rsp. The caller must not hold seq_alloc_lock: this takes the big lock, and
// the callers release the table lock first so that the two are not nested in that order. Any
// failure becomes 1, apart from the timer path below, which returns that call's own result.
s32 cm_seq_alloc_from_server_async(u32 client_id, const char *name, u64 length, CM_SEQ_HANDLE handle, u64 serial,
                                   CM_SEQ_GENERATOR_OPEN_CALLBACK cb, void *ctx) {
  CM_LOG(CM_LOG_DEBUG, "Begin to prealloc from server, client_id(%u)", client_id);
  s32 ret = 0;
  {
    CM_BIG_LOCK();
    torvo::scope_guard unlock([] { CM_BIG_UNLOCK(); });
    std::shared_ptr<local_service> ls;
    ret = cm_get_connected_client_instance_by_client_id(client_id, &ls);
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "cm client get valid instance failed, client id(%u), ret(%d).", client_id, ret);
    } else {
      auto *rec = static_cast<cm_seq_msg_ctx_s *>(
          __cm_mem_malloc(__func__, __LINE__, CM_MPOOL_cm_seq_ctx_s, sizeof(cm_seq_msg_ctx_s)));
      if (rec == nullptr) {
        CM_LOG(CM_LOG_ERR, "cmc alloc mem failed, size(%u)", static_cast<u32>(sizeof(cm_seq_msg_ctx_s)));
        ret = 1;
      } else {
        *rec = {0, length, handle, static_cast<u32>(serial), cb, ctx};
        ret = send_seq_req(ls, MA_CMD_TYPE_SEQ_ALLOC_BUF, name, length, rec, cmc_handle_alloc_seq_rsp);
        // Ownership of rec depends on this result: after 0 the answer handler frees it, otherwise
        // nobody else will and it is freed here.
        if (ret != 0) {
          CM_LOG(CM_LOG_ERR, "cm alloc seq async failed, client id(%u), ret(%d)", client_id, ret);
          __cm_mem_free(__func__, __LINE__, CM_MPOOL_cm_seq_ctx_s, rec);
        }
      }
    }
  }
  // Applies only to an open, which has a callback. The big lock is already released and rec
  // already freed, so callback and context are passed on directly. A spare request has no one to
  // notify and simply fails.
  if (ret == CM_ERR_MALLOC_FAIL && cb != nullptr) {
    ret = cm_client_setup_timer_out_seq(cb, ctx);
    CM_LOG(CM_LOG_DEBUG, "Alloc seq from server fn end, client(%u), ret(%d)", client_id, ret);
    return ret;
  }
  if (ret != 0) CM_LOG(CM_LOG_INFO, "Alloc seq from server fn end, client(%u), ret(%d)", client_id, ret);
  return ret == 0 ? 0 : 1;
}

// The first segment into both buffers (seq_alloc_lock held).
void fill_seq_head_buf(cm_seq_generator_s *gen, u64 start, u64 length) {
  // With start 1000 and length 100, buffer 0 covers 1000 to 1099 and buffer 1 starts at 1050. As
  // 1050 lies inside the active segment, swap_buff refuses buffer 1 until a real spare has
  // replaced it.
  for (u32 i = 0; i < 2; ++i) {
    cm_seq_buffer_s &b = gen->buffer[i];
    b.start_seq_num = start + i * static_cast<u32>(length / 2);
    b.buffer_len = length;
    b.state = 0;
    b.current_seq_num = b.start_seq_num;
  }
  // Set last: a non-null current_buffer is the sign that numbers can be taken, which
  // cm_seq_get_num and cm_seq_generator_open both rely on.
  gen->current_buffer = &gen->buffer[0];
}

// A spare into the tail buffer (seq_alloc_lock held): 0 or -1.
s32 update_seq_tail_buf(cm_seq_generator_s *gen, u64 start, u64 length) {
  CM_LOG(CM_LOG_DEBUG, "the tail buffer state is (%u).", gen->buffer[1].state);
  gen->buffer[1].start_seq_num = start;
  gen->buffer[1].buffer_len = length;
  gen->buffer[1].state = 0;
  if (gen->current_buffer == nullptr) {
    CM_LOG(CM_LOG_ERR, "generator current buffer is null");
    return -1;
  }
  // The mark goes on the active buffer, not on the spare, because claim_spare_ask looks there to
  // see that no further request is needed.
  gen->current_buffer->state |= bit(CM_SEQ_BUF_PRE_ALLOCED);
  return 0;
}

// The spare into the active buffer, when it lies beyond it (seq_alloc_lock held): 0 or 1.
s32 swap_buff(cm_seq_buffer_s *dst, cm_seq_buffer_s *src) {
  // A spare must begin at or after the end of the active segment, or numbers could be given out
  // twice. With 1000 and length 100 active, a spare at 1100 is accepted. Afterwards both buffers
  // start at 1100, below the new end 1200, so the same spare cannot be used a second time.
  if (src->start_seq_num < dst->start_seq_num + dst->buffer_len) return 1;
  dst->start_seq_num = src->start_seq_num;
  dst->buffer_len = src->buffer_len;
  dst->current_seq_num = src->start_seq_num;
  // Clears the marks for the old segment, which lets the new one ask for its own spare when it
  // passes the middle.
  dst->state = 0;
  src->state |= bit(CM_SEQ_BUF_NOT_READY);
  return 0;
}

// The two buffers of a take that found no newer spare, logged once seq_alloc_lock is released.
struct swap_miss_s {
  u64 dst_start;
  u64 dst_len;
  u64 src_start;
};

void log_swap_miss(const swap_miss_s &m) {
  CM_LOG(CM_LOG_ERR, "dst_buf->start_num(%lu), dst_buf->buf_len(%lu), src_buf(%lu).", m.dst_start, m.dst_len,
         m.src_start);
  CM_LOG(CM_LOG_ERR, "swap buffer(src buffer: %lu) failed", m.src_start);
}

// Takes step numbers from the active segment, switching to the spare when the active one cannot serve
// them (seq_alloc_lock held): 0; 1 before the first segment came; -1 with nothing taken (the output
// untouched, *miss filled) while no newer spare has come.
s32 cm_seq_get_num(cm_seq_generator_s *gen, u64 step, u64 *number, swap_miss_s *miss) {
  cm_seq_buffer_s *buf = gen->current_buffer;
  if (buf == nullptr) return 1;
  // With start 1000 and length 100 the bound is 1099. At 1090 a step of 9 gives 1099 and is served
  // here; a step of 30 gives 1120 and needs the spare. After a switch to 1100 the take starts
  // there, and 1090 to 1099 are never handed out: numbers rise but can have gaps.
  if (buf->current_seq_num + step > buf->start_seq_num + buf->buffer_len - 1 &&
      swap_buff(buf, &gen->buffer[1]) != 0) {
    *miss = {buf->start_seq_num, buf->buffer_len, gen->buffer[1].start_seq_num};
    return -1;
  }
  *number = buf->current_seq_num;
  buf->current_seq_num += step;
  // With start 1000 and length 100 the middle is 1050. A take that leaves the position at 1049
  // keeps the state at 0, and one that reaches 1050 sets the mark that makes claim_spare_ask act.
  if (buf->current_seq_num < buf->start_seq_num + buf->buffer_len / 2) {
    buf->state = 0;
  } else {
    buf->state |= bit(CM_SEQ_BUF_BEYOUND_THRESHOLD);
  }
  return 0;
}

// What a taker copies out to ask for the spare once seq_alloc_lock is released.
struct spare_ask_s {
  u32 cli_id;
  u64 serial;
  char name[CM_SEQ_NAME_LEN];
};

// Whether this take asks for the spare (seq_alloc_lock held): past the middle, no spare yet and no
// other taker asking. The asking bit keeps the others off until the answer or a failed send.
bool claim_spare_ask(cm_seq_generator_s *gen, spare_ask_s *ask) {
  cm_seq_buffer_s *buf = &gen->buffer[0];  // the active buffer once numbers are taken
  const u32 state = buf->state;
  // A state of 0x4 asks and becomes 0x24, so other takers are turned away by the 0x20 bit. A good
  // answer clears that bit and sets 0x8, giving 0xc, which keeps takers from asking until the swap
  // resets the state to 0.
  if ((state & bit(CM_SEQ_BUF_BEYOUND_THRESHOLD)) == 0 ||
      (state & (bit(CM_SEQ_BUF_PRE_ALLOCED) | bit(CM_SEQ_BUF_PRE_ALLOCETING))) != 0) {
    return false;
  }
  buf->state = state | bit(CM_SEQ_BUF_PRE_ALLOCETING);
  ask->cli_id = gen->cli_id;
  ask->serial = gen->serial;
  // The name is copied because the generator may be closed as soon as the lock is released.
  memcpy(ask->name, gen->name, sizeof ask->name);
  return true;
}

// seq_alloc_lock held.
void cmc_clear_allocating_flag(cm_seq_generator_s *gen) {
  // Accepts null, so callers can pass the result of a lookup that found no generator.
  if (gen != nullptr && gen->current_buffer != nullptr) gen->current_buffer->state &= ~bit(CM_SEQ_BUF_PRE_ALLOCETING);
}

// The spare's request, sent with seq_alloc_lock released. The number already taken is good: after a
// failed send the next take past the middle asks again.
void ask_for_spare(CM_SEQ_HANDLE handle, const spare_ask_s &ask) {
  const s32 ret =
      cm_seq_alloc_from_server_async(ask.cli_id, ask.name, CM_SEQ_SPARE_BUF_LEN, handle, ask.serial, nullptr, nullptr);
  if (ret == 0) return;
  {
    // The lock was free during the send, so the generator is looked up again by serial. If it was
    // closed meanwhile there is no flag to clear.
    std::lock_guard<std::mutex> g(seq_alloc_lock);
    cmc_clear_allocating_flag(get_same_instance(handle, static_cast<u32>(ask.serial)));
  }
  CM_LOG(CM_LOG_INFO, "cm client(%u) seq generator(%s) prealloc from server fail, ret(%d).", ask.cli_id, ask.name,
         ret);
}

// create or delete of a named generator (the big lock held): 0, 1, or the adapter's result.
s32 cmc_seq_handle_in_server_async(const char *name, u32 cmd, CM_SEQ_GENERATOR_RESULT_CALLBACK cb, void *ctx,
                                   const std::shared_ptr<local_service> &ls) {
  auto *rec = static_cast<cm_seq_generator_ctx_s *>(
      __cm_mem_malloc(__func__, __LINE__, CM_MPOOL_cm_seq_generator_ctx_s, sizeof(cm_seq_generator_ctx_s)));
  if (rec == nullptr) {
    CM_LOG(CM_LOG_ERR, "cmc alloc mem failed, size(%u)", static_cast<u32>(sizeof(cm_seq_generator_ctx_s)));
    return 1;
  }
  *rec = {cb, ctx};
  const s32 ret = send_seq_req(ls, cmd, name, 0, rec, cmc_handle_seq_deal_rsp);
  // After a successful send the record belongs to cmc_handle_seq_deal_rsp; only a failed one is
  // freed here.
  if (ret != 0) __cm_mem_free(__func__, __LINE__, CM_MPOOL_cm_seq_generator_ctx_s, rec);
  return ret;
}

// Shared path of create and delete, where cmd also picks the log texts. A return of 0 means only
// that the request was sent; the server's verdict comes later through cb. After a failure the
// callback is not called, as no request is outstanding.
int32 seq_in_server(u32 clientId, const char *name, u32 cmd, CM_SEQ_GENERATOR_RESULT_CALLBACK cb, void *ctx) {
  const bool create = cmd == MA_CMD_TYPE_CREATE_SEQ_GEN;
  s32 ret = 0;
  {
    CM_BIG_LOCK();
    torvo::scope_guard unlock([] { CM_BIG_UNLOCK(); });
    std::shared_ptr<local_service> ls;
    ret = cm_get_connected_client_instance_by_client_id(clientId, &ls);
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "CMC:cm_get_connected_client_instance_by_client_id faild, client_id=%u.", clientId);
    } else {
      ret = cmc_seq_handle_in_server_async(name, cmd, cb, ctx, ls);
      if (ret != 0 && create) CM_LOG(CM_LOG_ERR, "CMC:cm create seq failed, client_id(%u), ret(%d)", clientId, ret);
      if (ret != 0 && !create) CM_LOG(CM_LOG_ERR, "CMC:cm delete seq failed, client_id %u, ret %d ", clientId, ret);
    }
  }
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, create ? "CMC:CM_createSeqGenerator faild, ret(%d)" : "CMC:CM_deleteSeqGeneratorAsyn faild, ret(%d)",
           ret);
    return CM_ERROR_CODE_FAIL;
  }
  CM_LOG(CM_LOG_INFO,
         create ? "CMC:create sequence generator end, client_id(%u), seq_name(%s)."
                : "CMC:delete sequence generator end, client_id(%u), seq_name(%s).",
         clientId, name);
  return 0;
}

// The answer's result: 0 success; a missing or short body fails.
bool parse_rsp(const void *buf, u32 len, cm_seq_msg_rsp_info_t *rsp) {
  if (buf == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: pRspBuf is null, ret=%d.", 1);
    return false;
  }
  // A longer body is accepted and its tail ignored, while a shorter one would make the copy below
  // read past the end.
  if (len < sizeof *rsp) {
    CM_LOG(CM_LOG_ERR, "CMC: seq answer of %u bytes, want %u.", len, static_cast<u32>(sizeof *rsp));
    return false;
  }
  memcpy(rsp, buf, sizeof *rsp);
  return true;
}

}  // namespace

s32 cm_seq_module_init(void) {
  std::lock_guard<std::mutex> g(seq_alloc_lock);
  // Frees every generator whatever its ref_idx, so handles from before this call are no longer
  // valid.
  for (auto &slot : g_cm_seq_instance) slot.reset();
  return 0;
}

// Generators still in the table are not freed: their users may still hold handles.
void cm_seq_module_exit(void) {}

u32 cm_seq_open_count(void) {
  std::lock_guard<std::mutex> g(seq_alloc_lock);
  u32 n = 0;
  for (const auto &slot : g_cm_seq_instance) n += slot != nullptr ? 1 : 0;
  return n;
}

// Success means that the callback has the outcome or will get it; the handle is passed only there.
// Names other than the default one are refused, so the table holds entries for that single name,
// told apart by client id.
int32 CM_openSeqGenerator(u32 clientId, const char *name, CM_SEQ_GENERATOR_OPEN_CALLBACK cb, void *ctx) {
  if (name == nullptr || cb == nullptr) {
    CM_LOG(CM_LOG_ERR, "Input param invalid.");
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  if (!same_name(name, CM_SEQ_DEFAULT_GENERATOR)) {
    CM_LOG(CM_LOG_ERR, "CMC: only support default_seq_generator");
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  CM_LOG(CM_LOG_INFO, "CMC:open sequence generator begin, client_id(%u), seq_name(%s), cb(%p).", clientId, name,
         reinterpret_cast<void *>(cb));
  CM_SEQ_HANDLE handle = 0;
  u64 serial = 0;
  const s32 ret = cm_seq_generator_open(clientId, name, &handle, &serial);
  if (ret == kDuplicate) {
    // The segment is already there, so the callback runs on the caller's thread before this
    // function returns. The caller must be ready for that, for instance by not holding a lock the
    // callback needs.
    cb(ctx, 0, handle);
    return 0;
  }
  if (ret != 0) return CM_ERROR_CODE_FAIL;
  if (cm_seq_alloc_from_server_async(clientId, name, CM_SEQ_FIRST_BUF_LEN, handle, serial, cb, ctx) != 0) {
    CM_LOG(CM_LOG_ERR, "cm seq alloc from server faild, ret(%d)", 1);
    return CM_ERROR_CODE_FAIL;
  }
  CM_LOG(CM_LOG_INFO, "CMC:open sequence generator end, client_id(%u), seq_name(%s), cb(%p).", clientId, name,
         reinterpret_cast<void *>(cb));
  return 0;
}

// Hands out preAlloc numbers, of which *seq is the first; the caller owns *seq up to *seq +
// preAlloc - 1. Only the take itself happens under the lock. Logging and the request for a spare
// wait until it is released, so other takers are not held up by a send.
int32 CM_getSeq(CM_SEQ_HANDLE handle, u64 preAlloc, u64 *seq) {
  if (preAlloc > CM_SEQ_MAX_PRE_ALLOC) {
    CM_LOG(CM_LOG_ERR, "CMC: invalid preAlloc=%lu to larget", preAlloc);
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  if (seq == nullptr) return CM_ERROR_CODE_PARAM_ERROR;
  // Only logs; get_seq_instance gives null for such a handle, and the call ends with
  // CM_ERROR_CODE_NOT_EXIST below.
  if (handle >= CM_SEQ_MAX_GENERATORS) {
    CM_LOG(CM_LOG_ERR, "handle[%u] exceeds max instance num[%u]", handle, CM_SEQ_MAX_GENERATORS);
  }
  s32 got = 0;
  bool found = false, asking = false;
  swap_miss_s miss;
  spare_ask_s ask;
  {
    std::lock_guard<std::mutex> g(seq_alloc_lock);
    cm_seq_generator_s *gen = get_seq_instance(handle);
    if (gen != nullptr) {
      found = true;
      got = cm_seq_get_num(gen, preAlloc, seq, &miss);
      // Evaluated only after a successful take, which guarantees that the active buffer is filled.
      asking = got == 0 && claim_spare_ask(gen, &ask);
    }
  }
  if (!found) {
    CM_LOG(CM_LOG_ERR, "Inpur param handle(%u) is invalid", handle);
    return CM_ERROR_CODE_NOT_EXIST;
  }
  if (got < 0) log_swap_miss(miss);
  // The result of this request does not change the return value, since the numbers are already
  // taken.
  if (asking) ask_for_spare(handle, ask);
  return got == 0 ? 0 : CM_ERROR_CODE_FAIL;
}

// An index in range whose slot is empty also returns 0, so closing twice is not reported as an
// error.
int32 CM_closeSeqGenerator(CM_SEQ_HANDLE handle) {
  if (handle >= CM_SEQ_MAX_GENERATORS) {
    CM_LOG(CM_LOG_ERR, "input handle is (%u)", handle);
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  cm_seq_generator_close(handle);
  return 0;
}

int32 CM_createSeqGenerator(u32 clientId, const char *name, CM_SEQ_GENERATOR_RESULT_CALLBACK cb, void *ctx) {
  CM_LOG(CM_LOG_INFO, "CMC:create sequence generator begin, client_id(%u), seq_name(%.128s), cb(%p).", clientId,
         name != nullptr ? name : "(null)", reinterpret_cast<void *>(cb));
  if (name == nullptr || cb == nullptr || strnlen(name, CM_SEQ_NAME_LEN + 1) > CM_SEQ_NAME_LEN) {
    CM_LOG(CM_LOG_ERR, "Input param invalid.");
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  // Answers on the caller's thread without contacting the server, before the function returns.
  if (same_name(name, CM_SEQ_DEFAULT_GENERATOR)) {
    cb(ctx, 0);
    CM_LOG(CM_LOG_INFO, "CMC:[%s] no need to create.", name);
    return 0;
  }
  return seq_in_server(clientId, name, MA_CMD_TYPE_CREATE_SEQ_GEN, cb, ctx);
}

int32 CM_deleteSeqGeneratorAsyn(u32 clientId, const char *name, CM_SEQ_GENERATOR_RESULT_CALLBACK cb, void *ctx) {
  if (name == nullptr || cb == nullptr) {
    CM_LOG(CM_LOG_ERR, "Input param invalid.");
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  CM_LOG(CM_LOG_INFO, "CMC:delete sequence generator begin, client_id(%u), seq_name(%.127s), cb(%p).", clientId, name,
         reinterpret_cast<void *>(cb));
  return seq_in_server(clientId, name, MA_CMD_TYPE_DEL_SEQ_GEN, cb, ctx);
}

// Waiting form of CM_deleteSeqGeneratorAsyn. The calling thread blocks, with no time limit, until
// the answer handler runs the callback, so it must not be the thread that has to deliver that
// answer. The default generator is left alone and reported as success.
int32 CM_deleteSeqGenerator(u32 clientId, const char *name) {
  if (name == nullptr) {
    CM_LOG(CM_LOG_ERR, "INPUT name is null.");
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  if (same_name(name, CM_SEQ_DEFAULT_GENERATOR)) {
    CM_LOG(CM_LOG_INFO, "CMC:[%s] can't be delete.", name);
    return 0;
  }
  // Lives on this stack frame while the callback holds a pointer to it, so after a successful
  // request the function may not return before the result is in.
  std::promise<int32> done;
  const int32 ret = CM_deleteSeqGeneratorAsyn(
      clientId, name, [](void *ctx, int32 result) { static_cast<std::promise<int32> *>(ctx)->set_value(result); },
      &done);
  // No callback will come in this case, and waiting on the promise would never end.
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: cm delete seq generator failed, ret(%d).", ret);
    return CM_ERROR_CODE_FAIL;
  }
  const int32 result = done.get_future().get();
  CM_LOG(CM_LOG_INFO, "CMC: cm delete seq generator complete,result(%d) clientId(%d) name(%.127s).", result,
         static_cast<int32>(clientId), name);
  return result;
}

// Completes both kinds of segment request. The outcome is read from the body, the context tells
// which generator and which kind it was, and the table is changed under seq_alloc_lock. An open is
// then told its result; a spare is only logged.
void cmc_handle_alloc_seq_rsp(s32, void *pCtx, const void *pRspBuf, u32 rsp_buf_len) {
  if (pCtx == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: bad input, pCtx:%p ", pCtx);
    return;
  }
  auto *rec = static_cast<cm_seq_msg_ctx_s *>(pCtx);
  // Frees the record on every way out, and only after the callback, which still reads cb and ctx
  // from it.
  torvo::scope_guard release([rec] { __cm_mem_free(__func__, __LINE__, CM_MPOOL_cm_seq_ctx_s, rec); });
  cm_seq_msg_rsp_info_t rsp{};
  bool ok = parse_rsp(pRspBuf, rsp_buf_len, &rsp);
  if (ok) {
    rec->start_seq_num = rsp.start_seq_num;
    ok = rsp.result == CM_ERR_SEQ_OK;
    CM_LOG(CM_LOG_DEBUG, "CMC: pre alloc buf return retsult: %d, start_seq_num(%lu), buffer_len(%lu)", rsp.result,
           rsp.start_seq_num, rec->pre_buffer_len);
  }
  bool found = false;
  {
    std::lock_guard<std::mutex> g(seq_alloc_lock);
    // An answer for a generator closed meanwhile (its slot maybe reused) touches nothing.
    cm_seq_generator_s *gen = get_same_instance(rec->seq_handle, rec->serial);
    found = gen != nullptr;
    // Done for failed answers too, so that after a refused spare a later take can ask again.
    cmc_clear_allocating_flag(gen);
    // The length is the one asked for, kept in the context; the answer supplies only the start.
    // With a callback the segment fills buffer 0 and makes the generator usable, without one it
    // goes into buffer 1.
    if (found && ok && rec->cb != nullptr) fill_seq_head_buf(gen, rec->start_seq_num, rec->pre_buffer_len);
    if (found && ok && rec->cb == nullptr) ok = update_seq_tail_buf(gen, rec->start_seq_num, rec->pre_buffer_len) == 0;
  }
  if (rec->cb != nullptr) {
    ok = ok && found;
    // Every kind of failure, be it a short body, a refusal or a generator closed meanwhile,
    // reaches the user as CM_ERROR_CODE_TIMEOUT with an invalid handle.
    const int32 result = ok ? 0 : CM_ERROR_CODE_TIMEOUT;
    const CM_SEQ_HANDLE handle = ok ? rec->seq_handle : CM_SEQ_HANDLE_INVALID;
    CM_LOG(CM_LOG_INFO, "callback open seq generator result(%d), handle(%u)", result, handle);
    // seq_alloc_lock was released above. It is not recursive, so a callback that calls CM_getSeq
    // or CM_closeSeqGenerator at once would otherwise block on itself.
    cmc_call_unlocked(__func__, __LINE__, [&] { rec->cb(rec->ctx, result, handle); });
    return;
  }
  CM_LOG(ok ? CM_LOG_DEBUG : CM_LOG_INFO,
         "callback pre alloc seq generator result(%d), handle(%u), start(%lu), len(%lu)", ok ? 0 : 1,
         rec->seq_handle, rec->start_seq_num, rec->pre_buffer_len);
}

// Completes a create or delete. No table entry is touched, since these requests concern the
// generator on the server; the result just goes to the callback.
void cmc_handle_seq_deal_rsp(s32, void *pCtx, const void *pRspBuf, u32 rsp_buf_len) {
  if (pCtx == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: bad input, pCtx:%p ", pCtx);
    return;
  }
  auto *rec = static_cast<cm_seq_generator_ctx_s *>(pCtx);
  torvo::scope_guard release([rec] { __cm_mem_free(__func__, __LINE__, CM_MPOOL_cm_seq_generator_ctx_s, rec); });
  cm_seq_msg_rsp_info_t rsp{};
  bool ok = parse_rsp(pRspBuf, rsp_buf_len, &rsp);
  if (ok) {
    CM_LOG(CM_LOG_INFO, "CMC: cmc_handle_seq_deal_rsp return. result(%d), cb(%p).", rsp.result,
           reinterpret_cast<void *>(rec->cb));
    ok = rsp.result == CM_ERR_SEQ_OK;
  }
  if (rec->cb == nullptr) return;
  if (ok) CM_LOG(CM_LOG_INFO, "CMC: callback deal seq generator result(%d)", 0);
  const int32 result = ok ? 0 : CM_ERROR_CODE_TIMEOUT;
  cmc_call_unlocked(__func__, __LINE__, [&] { rec->cb(rec->ctx, result); });
}

// Prints under seq_alloc_lock for a consistent picture of both buffers, so print must not call
// back into functions that take this lock. An unknown handle prints nothing.
void cm_seq_show(CM_SEQ_HANDLE handle, void (*print)(const char *fmt, ...)) {
  std::lock_guard<std::mutex> g(seq_alloc_lock);
  const cm_seq_generator_s *gen = get_seq_instance(handle);
  if (gen == nullptr) return;
  for (int i = 0; i < 2; ++i) {
    const cm_seq_buffer_s &b = gen->buffer[i];
    print("-----------------------------------\n");
    print("buffer[%d].start_seq_num:     %lu\n", i, b.start_seq_num);
    print("buffer[%d].buffer_len:        %lu\n", i, b.buffer_len);
    print("buffer[%d].state:            0x%x\n", i, b.state);
    print("buffer[%d].current_seq_num:   %lu\n", i, b.current_seq_num);
  }
}
