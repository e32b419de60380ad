// The generator table, the segment requests and their answers, and the taking of numbers.
#include "cm_seq.h"

#include <string.h>

#include <atomic>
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
  CM_SEQ_BUF_NOT_READY = 1,
  CM_SEQ_BUF_BEYOUND_THRESHOLD = 2,
  CM_SEQ_BUF_PRE_ALLOCED = 3,
  CM_SEQ_BUF_EXHAUSTED = 4,
  CM_SEQ_BUF_PRE_ALLOCETING = 5,
};
constexpr u32 bit(u32 n) { return 1u << n; }
constexpr s32 kDuplicate = -104;  // already open with a segment

struct cm_seq_buffer_s {
  u64 start_seq_num = 0;
  u64 buffer_len = 0;
  u64 current_seq_num = 0;
  std::atomic<u32> state{0};
};

struct cm_seq_generator_s {
  u32 cli_id = 0;
  char name[CM_SEQ_NAME_LEN] = {};
  u64 serial = 0;  // tells this generator from a later one in the same slot
  std::mutex lock;
  cm_seq_buffer_s *current_buffer = nullptr;  // buffer 0 once the first segment came
  cm_seq_buffer_s buffer[2];
  std::atomic<s32> ref_idx{1};
};
using generator_ptr = std::shared_ptr<cm_seq_generator_s>;

// A slot's generator is freed when the last close has cleared the slot and no lookup still holds it.
std::mutex seq_alloc_lock;
generator_ptr g_cm_seq_instance[CM_SEQ_MAX_GENERATORS];
u64 g_next_serial = 0;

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

generator_ptr get_seq_instance(CM_SEQ_HANDLE handle) {
  if (handle >= CM_SEQ_MAX_GENERATORS) return nullptr;
  std::lock_guard<std::mutex> g(seq_alloc_lock);
  return g_cm_seq_instance[handle];
}

// The generator at handle when it is still the one a request was made for.
generator_ptr get_same_instance(CM_SEQ_HANDLE handle, u32 serial) {
  generator_ptr gen = get_seq_instance(handle);
  return gen != nullptr && static_cast<u32>(gen->serial) == serial ? gen : nullptr;
}

bool same_name(const char *a, const char *b) { return strncmp(a, b, CM_SEQ_NAME_LEN) == 0; }

s32 cm_seq_generator_open(u32 client_id, const char *name, CM_SEQ_HANDLE *handle, u64 *serial) {
  std::lock_guard<std::mutex> g(seq_alloc_lock);
  for (u32 i = 0; i < CM_SEQ_MAX_GENERATORS; ++i) {
    generator_ptr &slot = g_cm_seq_instance[i];
    if (slot == nullptr) {
      auto gen = std::make_shared<cm_seq_generator_s>();
      gen->cli_id = client_id;
      memcpy(gen->name, name, strnlen(name, CM_SEQ_NAME_LEN - 1));
      gen->serial = ++g_next_serial;
      slot = gen;
      *handle = i;
      *serial = gen->serial;
      CM_LOG(CM_LOG_INFO, "client(%u) seq generator(%s) alloced success.", client_id, gen->name);
      return 0;
    }
    if (slot->cli_id == client_id && same_name(slot->name, name)) {
      slot->ref_idx.fetch_add(1);
      *handle = i;
      *serial = slot->serial;
      std::lock_guard<std::mutex> l(slot->lock);
      CM_LOG(CM_LOG_WARN, "client(%u) seq generator(%s) has been existed, current_buffer is (%p).", client_id,
             slot->name, static_cast<void *>(slot->current_buffer));
      return slot->current_buffer != nullptr ? kDuplicate : 0;
    }
  }
  CM_LOG(CM_LOG_ERR, "no free seq generator slot, client(%u) seq generator(%.127s).", client_id, name);
  return -1;
}

void cm_seq_generator_close(CM_SEQ_HANDLE handle) {
  std::lock_guard<std::mutex> g(seq_alloc_lock);
  generator_ptr &slot = g_cm_seq_instance[handle];
  if (slot == nullptr) return;
  if (slot->ref_idx.fetch_sub(1) - 1 > 0) {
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
  req.dst_ls_id = master.ls_id;
  req.dst_mid = CM_MODULE_ID;
  req.dst_sub_mid = CM_MSG_SUB_MID_SERVER;
  memcpy(req.dstIp, master.ip, strnlen(master.ip, sizeof req.dstIp - 1));
  req.pCb = cb;
  req.pCtx = rec;
  return cmc_adapter_send_resend(&req, ls->get_communicate_msg_obj());
}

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
        if (ret != 0) {
          CM_LOG(CM_LOG_ERR, "cm alloc seq async failed, client id(%u), ret(%d)", client_id, ret);
          __cm_mem_free(__func__, __LINE__, CM_MPOOL_cm_seq_ctx_s, rec);
        }
      }
    }
  }
  if (ret == CM_ERR_MALLOC_FAIL && cb != nullptr) {
    ret = cm_client_setup_timer_out_seq(cb, ctx);
    CM_LOG(CM_LOG_DEBUG, "Alloc seq from server fn end, client(%u), ret(%d)", client_id, ret);
    return ret;
  }
  if (ret != 0) CM_LOG(CM_LOG_INFO, "Alloc seq from server fn end, client(%u), ret(%d)", client_id, ret);
  return ret == 0 ? 0 : 1;
}

void fill_seq_head_buf(cm_seq_generator_s *gen, u64 start, u64 length) {
  std::lock_guard<std::mutex> l(gen->lock);
  for (u32 i = 0; i < 2; ++i) {
    cm_seq_buffer_s &b = gen->buffer[i];
    b.start_seq_num = start + i * static_cast<u32>(length / 2);
    b.buffer_len = length;
    b.state = 0;
    b.current_seq_num = b.start_seq_num;
  }
  gen->current_buffer = &gen->buffer[0];
}

s32 update_seq_tail_buf(cm_seq_generator_s *gen, u64 start, u64 length) {
  std::lock_guard<std::mutex> l(gen->lock);
  CM_LOG(CM_LOG_DEBUG, "the tail buffer state is (%u).", gen->buffer[1].state.load());
  gen->buffer[1].start_seq_num = start;
  gen->buffer[1].buffer_len = length;
  gen->buffer[1].state = 0;
  if (gen->current_buffer == nullptr) {
    CM_LOG(CM_LOG_ERR, "generator current buffer is null");
    return -1;
  }
  gen->current_buffer->state.fetch_or(bit(CM_SEQ_BUF_PRE_ALLOCED));
  return 0;
}

// The spare into the active buffer, when it lies beyond it (the generator's lock held): 0 or 1.
s32 swap_buff(cm_seq_buffer_s *dst, cm_seq_buffer_s *src) {
  if (src->start_seq_num < dst->start_seq_num + dst->buffer_len) {
    CM_LOG(CM_LOG_ERR, "dst_buf->start_num(%lu), dst_buf->buf_len(%lu), src_buf(%lu).", dst->start_seq_num,
           dst->buffer_len, src->start_seq_num);
    return 1;
  }
  dst->start_seq_num = src->start_seq_num;
  dst->buffer_len = src->buffer_len;
  dst->current_seq_num = src->start_seq_num;
  dst->state = 0;
  src->state.fetch_or(bit(CM_SEQ_BUF_NOT_READY));
  return 0;
}

// Takes step numbers from the active segment, switching to the spare when the active one cannot serve
// them: 0; 1 before the first segment came; -1 with nothing taken (the output untouched) while no
// newer spare has come.
s32 cm_seq_get_num(cm_seq_generator_s *gen, u64 step, u64 *number) {
  std::lock_guard<std::mutex> l(gen->lock);
  cm_seq_buffer_s *buf = gen->current_buffer;
  if (buf == nullptr) return 1;
  if (buf->current_seq_num + step > buf->start_seq_num + buf->buffer_len - 1) {
    if (swap_buff(buf, &gen->buffer[1]) != 0) {
      CM_LOG(CM_LOG_ERR, "swap buffer(src buffer: %lu) failed", gen->buffer[1].start_seq_num);
      return -1;
    }
  }
  *number = buf->current_seq_num;
  buf->current_seq_num += step;
  if (buf->current_seq_num < buf->start_seq_num + buf->buffer_len / 2) {
    buf->state = 0;
  } else {
    buf->state.fetch_or(bit(CM_SEQ_BUF_BEYOUND_THRESHOLD));
  }
  return 0;
}

s32 cm_seq_get(CM_SEQ_HANDLE handle, const generator_ptr &gen, u64 step, u64 *number) {
  if (cm_seq_get_num(gen.get(), step, number) != 0) return 1;
  cm_seq_buffer_s *buf = &gen->buffer[0];  // the active buffer once numbers are taken
  const u32 state = buf->state.load();
  if ((state & bit(CM_SEQ_BUF_BEYOUND_THRESHOLD)) == 0 || (state & bit(CM_SEQ_BUF_PRE_ALLOCED)) != 0) return 0;
  // One taker asks for the spare; the others see the bit set.
  if ((buf->state.fetch_or(bit(CM_SEQ_BUF_PRE_ALLOCETING)) & bit(CM_SEQ_BUF_PRE_ALLOCETING)) != 0) return 0;
  const s32 ret =
      cm_seq_alloc_from_server_async(gen->cli_id, gen->name, CM_SEQ_SPARE_BUF_LEN, handle, gen->serial, nullptr, nullptr);
  if (ret != 0) {
    // The number taken is good: the next take past the middle asks again.
    buf->state.fetch_and(~bit(CM_SEQ_BUF_PRE_ALLOCETING));
    CM_LOG(CM_LOG_INFO, "cm client(%u) seq generator(%s) prealloc from server fail, ret(%d).", gen->cli_id, gen->name,
           ret);
  }
  return 0;
}

void cmc_clear_allocating_flag(const generator_ptr &gen) {
  if (gen == nullptr) return;
  std::lock_guard<std::mutex> l(gen->lock);
  if (gen->current_buffer != nullptr) gen->current_buffer->state.fetch_and(~bit(CM_SEQ_BUF_PRE_ALLOCETING));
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
  if (ret != 0) __cm_mem_free(__func__, __LINE__, CM_MPOOL_cm_seq_generator_ctx_s, rec);
  return ret;
}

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
  for (generator_ptr &slot : g_cm_seq_instance) slot.reset();
  return 0;
}

// Generators still in the table are not freed: their users may still hold handles.
void cm_seq_module_exit(void) {}

u32 cm_seq_open_count(void) {
  std::lock_guard<std::mutex> g(seq_alloc_lock);
  u32 n = 0;
  for (const generator_ptr &slot : g_cm_seq_instance) n += slot != nullptr ? 1 : 0;
  return n;
}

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

int32 CM_getSeq(CM_SEQ_HANDLE handle, u64 preAlloc, u64 *seq) {
  if (preAlloc > CM_SEQ_MAX_PRE_ALLOC) {
    CM_LOG(CM_LOG_ERR, "CMC: invalid preAlloc=%lu to larget", preAlloc);
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  if (seq == nullptr) return CM_ERROR_CODE_PARAM_ERROR;
  if (handle >= CM_SEQ_MAX_GENERATORS) {
    CM_LOG(CM_LOG_ERR, "handle[%u] exceeds max instance num[%u]", handle, CM_SEQ_MAX_GENERATORS);
  }
  const generator_ptr gen = get_seq_instance(handle);
  if (gen == nullptr) {
    CM_LOG(CM_LOG_ERR, "Inpur param handle(%u) is invalid", handle);
    return CM_ERROR_CODE_NOT_EXIST;
  }
  return cm_seq_get(handle, gen, preAlloc, seq) == 0 ? 0 : CM_ERROR_CODE_FAIL;
}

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

int32 CM_deleteSeqGenerator(u32 clientId, const char *name) {
  if (name == nullptr) {
    CM_LOG(CM_LOG_ERR, "INPUT name is null.");
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  if (same_name(name, CM_SEQ_DEFAULT_GENERATOR)) {
    CM_LOG(CM_LOG_INFO, "CMC:[%s] can't be delete.", name);
    return 0;
  }
  std::promise<int32> done;
  const int32 ret = CM_deleteSeqGeneratorAsyn(
      clientId, name, [](void *ctx, int32 result) { static_cast<std::promise<int32> *>(ctx)->set_value(result); },
      &done);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: cm delete seq generator failed, ret(%d).", ret);
    return CM_ERROR_CODE_FAIL;
  }
  const int32 result = done.get_future().get();
  CM_LOG(CM_LOG_INFO, "CMC: cm delete seq generator complete,result(%d) clientId(%d) name(%.127s).", result,
         static_cast<int32>(clientId), name);
  return result;
}

void cmc_handle_alloc_seq_rsp(s32, void *pCtx, const void *pRspBuf, u32 rsp_buf_len) {
  if (pCtx == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: bad input, pCtx:%p ", pCtx);
    return;
  }
  auto *rec = static_cast<cm_seq_msg_ctx_s *>(pCtx);
  torvo::scope_guard release([rec] { __cm_mem_free(__func__, __LINE__, CM_MPOOL_cm_seq_ctx_s, rec); });
  // An answer for a generator closed meanwhile (its slot maybe reused) touches nothing.
  const generator_ptr gen = get_same_instance(rec->seq_handle, rec->serial);
  cmc_clear_allocating_flag(gen);
  cm_seq_msg_rsp_info_t rsp{};
  bool ok = parse_rsp(pRspBuf, rsp_buf_len, &rsp);
  if (ok) {
    rec->start_seq_num = rsp.start_seq_num;
    ok = rsp.result == CM_ERR_SEQ_OK;
    CM_LOG(CM_LOG_DEBUG, "CMC: pre alloc buf return retsult: %d, start_seq_num(%lu), buffer_len(%lu)", rsp.result,
           rsp.start_seq_num, rec->pre_buffer_len);
  }
  if (rec->cb != nullptr) {
    ok = ok && gen != nullptr;
    if (ok) fill_seq_head_buf(gen.get(), rec->start_seq_num, rec->pre_buffer_len);
    const int32 result = ok ? 0 : CM_ERROR_CODE_TIMEOUT;
    const CM_SEQ_HANDLE handle = ok ? rec->seq_handle : CM_SEQ_HANDLE_INVALID;
    CM_LOG(CM_LOG_INFO, "callback open seq generator result(%d), handle(%u)", result, handle);
    cmc_call_unlocked(__func__, __LINE__, [&] { rec->cb(rec->ctx, result, handle); });
    return;
  }
  if (ok && gen != nullptr) ok = update_seq_tail_buf(gen.get(), rec->start_seq_num, rec->pre_buffer_len) == 0;
  CM_LOG(ok ? CM_LOG_DEBUG : CM_LOG_INFO,
         "callback pre alloc seq generator result(%d), handle(%u), start(%lu), len(%lu)", ok ? 0 : 1,
         rec->seq_handle, rec->start_seq_num, rec->pre_buffer_len);
}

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

void cm_seq_show(CM_SEQ_HANDLE handle, void (*print)(const char *fmt, ...)) {
  const generator_ptr gen = get_seq_instance(handle);
  if (gen == nullptr) return;
  std::lock_guard<std::mutex> l(gen->lock);
  for (int i = 0; i < 2; ++i) {
    const cm_seq_buffer_s &b = gen->buffer[i];
    print("-----------------------------------\n");
    print("buffer[%d].start_seq_num:     %lu\n", i, b.start_seq_num);
    print("buffer[%d].buffer_len:        %lu\n", i, b.buffer_len);
    print("buffer[%d].state:            0x%x\n", i, b.state.load());
    print("buffer[%d].current_seq_num:   %lu\n", i, b.current_seq_num);
  }
}
