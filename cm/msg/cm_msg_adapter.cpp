// The request adapter: outstanding requests, their sends and resends, answers and time-outs.
#include "cm_msg_adapter.h"

#include <string.h>

#include <atomic>
#include <vector>

#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "common/cm_tracepoint.h"
#include "msg/cm_pb_msg.h"
#include "msg/cmc_server_client_codec.h"
#include "tvax_time.h"
#include "tvuc.h"

// Pairs requests with their answers: sending puts a record in the table and on the time-out list
// before the message goes out, and an answer, the timer's sweep, a failed send or a stop later
// takes the record over. The takeover is decided under the spinlock, by setting is_find or by
// unlinking, so one party wins. An asynchronous record is released by whoever took it, a
// synchronous one by its sender once the semaphore is raised. Where both locks are needed, the big
// lock is taken first. The start has to run before anything else, since it makes the spinlock, the
// table and the timer.
cm_msg_adapter_global_s g_msg_adapter_global_mgr = {};

namespace {

cm_msg_adapter_global_s &g_adp = g_msg_adapter_global_mgr;
std::atomic<u64> g_last_req_id{0};

cm_flow_ctrl_param_s g_adapter_flow = {1, CM_MSG_DROP_NEW, 2000, 250};

// start_flag is written under the spinlock and read without it by senders and answers, which the
// table and the list check again under the spinlock. The sweep looks at it and reports its time-outs
// under the big lock, which the stop takes too: no sweep runs while the adapter stops, nor reports a
// time-out after it (but for a callback that lets the big lock go and takes it again itself).
bool adapter_started() { return __atomic_load_n(&g_adp.start_flag, __ATOMIC_ACQUIRE) != 0; }
void adapter_set_started(u32 on) { __atomic_store_n(&g_adp.start_flag, on, __ATOMIC_RELEASE); }

void adapter_hash_list_lock() { tvax_spinlock_lock(&g_adp.hash_list_lock); }
void adapter_hash_list_unlock() { tvax_spinlock_unlock(&g_adp.hash_list_lock); }

void *adapter_alloc_rsp_buf(u32 size) {
  void *p = cm_mem_malloc_lv(size);
  if (p != nullptr) memset(p, 0, size);
  return p;
}

void adapter_free_rsp_buf(void *p) {
  if (p != nullptr) cm_mem_free_lv(p);
}

// The clearing matters: a new record counts as unlinked, unclaimed, successful and without buffers
// until someone says otherwise.
adapter_hash_data_s *adapter_alloc_hash_data(u32 size) {
  auto *d = static_cast<adapter_hash_data_s *>(cm_mem_malloc(CM_MPOOL_adapter_hash_data_s, size));
  if (d != nullptr) memset(d, 0, size);
  return d;
}

// Takes a record out of the table and the list; the spinlock is held. False when it was not in them.
bool adapter_unlink_no_lock(adapter_hash_data_s *d) {
  // The flag turns a second removal into a no-op: an answer's claimer and a stop can both come
  // here for one record, and the later one gets false.
  if (!d->linked) return false;
  void *found = nullptr;
  (void)cm_hash_delete(&g_adp.req_hash, d->hash.uiKey1, d->hash.ullKey2, &found);
  tvax_list_del(&d->time_out_node);
  d->linked = false;
  return true;
}

s32 adapter_hash_list_insert(adapter_hash_data_s *d, u32 ls_id) {
  d->hash.uiKey1 = ls_id;
  d->hash.ullKey2 = d->req_id;
  adapter_hash_list_lock();
  // Checked again under the lock: a stop may have destroyed the table since the sender's first
  // look, and a record added now would be missed by its walk.
  s32 ret = g_adp.start_flag ? cm_hash_insert(&g_adp.req_hash, d) : -1;
  if (ret == 0) {
    tvax_list_add_tail(&d->time_out_node, &g_adp.time_out_list);
    d->linked = true;
  }
  adapter_hash_list_unlock();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "tvax_hash_insert failed, req_id=%lu, ls_id=%u.", d->req_id, ls_id);
    CM_LOG(CM_LOG_ERR, "adapter_hash_list_insert failed, dstLsId=%u.", ls_id);
    return -1;
  }
  return 0;
}

// Removes the record with the spinlock held; false (and the failure line) when it is not there.
bool adapter_del_hash_list_no_lock(u64 req_id, u32 ls_id) {
  void *found = nullptr;
  if (g_adp.req_hash.hash == nullptr || cm_hash_search(&g_adp.req_hash, ls_id, req_id, &found) != 0 ||
      found == nullptr || !adapter_unlink_no_lock(static_cast<adapter_hash_data_s *>(found))) {
    CM_LOG(CM_LOG_ERR, "tvax_hash_delete failed, req_id=%lu, ls_id=%u.", req_id, ls_id);
    return false;
  }
  return true;
}

// Copies the addressing only; the payload and its length are set by the caller. The last byte of
// dstIp is not written here, so the caller must pass a zeroed param for the string to be
// terminated.
void adapter_fill_msg_param(cm_msg_send_param_s *param, const msg_adapter_send_req_s *req) {
  param->cmd_type = req->ma_cmd_type;
  param->dst_ls_id = req->dst_ls_id;
  param->src_ls_id = req->src_ls_id;
  param->dst_mid = req->dst_mid;
  param->dst_sub_mid = req->dst_sub_mid;
  if (req->dstIp[0] != '\0') {
    const size_t n = strnlen(req->dstIp, sizeof(param->dstIp) - 1);
    memcpy(param->dstIp, req->dstIp, n);
    memset(param->dstIp + n, 0, sizeof(param->dstIp) - 1 - n);
  }
}

// Sends one message made of the 16-byte prefix and the payload, so 100 payload bytes travel as
// 116. The block is a temporary copy and is released on each path, whether the send worked or not.
// Serves the first send and the resends.
s32 cm_adapter_send_msg(const msg_adapter_send_req_s *req, u64 req_id, const void *pMsgObj, bool need_forward) {
  const u32 total = static_cast<u32>(sizeof(adapter_request_msg_t)) + req->buf_len;
  auto *block = static_cast<adapter_request_msg_t *>(adapter_alloc_rsp_buf(total));
  if (block == nullptr) {
    CM_LOG(CM_LOG_ERR, "malloc pAdapter_req failed.");
    return CM_ERR_MALLOC_FAIL;
  }
  block->req_id = req_id;
  block->ma_cmd_type = req->ma_cmd_type;
  block->buf_len = req->buf_len;
  if (req->buf_len != 0) {
    // A length without bytes is an error, whereas a zero length with a null pointer goes out as
    // the bare prefix.
    if (req->pMsg_buf == nullptr) {
      CM_LOG(CM_LOG_ERR, "Memcpy failed, len: %u.", req->buf_len);
      adapter_free_rsp_buf(block);
      return -1;
    }
    memcpy(block->buf, req->pMsg_buf, req->buf_len);
  }
  cm_msg_send_param_s param{};
  adapter_fill_msg_param(&param, req);
  param.pMsg_buf = reinterpret_cast<char *>(block);
  param.buf_len = total;
  s32 ret = need_forward ? cm_send_forward_msg(&param, 1, pMsgObj) : cm_msg_send(&param, 1, pMsgObj);
  if (ret != 0) CM_LOG_CONT(CM_LOG_ERR, 120, 3, "CM_SEND_MSG_TO_SERVER failed.");
  adapter_free_rsp_buf(block);
  return ret;
}

void cm_adapter_retry_msg(cm_msg_retry_param_s *state) {
  if (state == nullptr) {
    CM_LOG(CM_LOG_ERR, "%s is NULL.", "param");
    return;
  }
  CM_LOG_CONT(CM_LOG_INFO, 120, 3, "retry msg: reqid %lu, lsid %u, mid %u, type %u", state->req_id,
              state->send_req.dst_ls_id, state->send_req.dst_mid, state->send_req.ma_cmd_type);
  s32 ret = cm_adapter_send_msg(&state->send_req, state->req_id, state->pMsgObj, state->need_forward);
  if (ret != 0) CM_LOG(CM_LOG_ERR, "retry msg failed, ret %d", ret);
}

// Builds the record in full before anyone else can see it. Null means that the record could not be
// allocated; failing to copy the payload only turns resending off.
adapter_hash_data_s *CmGetAdapterMsgDataItem(const msg_adapter_send_req_s *req, bool is_sync, const void *pMsgObj,
                                             bool need_retry, bool need_forward) {
  adapter_hash_data_s *d = adapter_alloc_hash_data(sizeof(adapter_hash_data_s));
  if (d == nullptr) {
    CM_LOG(CM_LOG_ERR, "adapter_alloc_hash_data failed.");
    return nullptr;
  }
  d->req_id = adapter_get_req_id();
  d->time = cm_get_cur_time();
  d->time_out = req->time_out == 0 ? CM_ADAPTER_DEFAULT_TIMEOUT_US : req->time_out;
  d->is_sync = is_sync;
  d->pCtx = req->pCtx;
  d->pCb = req->pCb;
  tvax_sem_init(&d->sem, 0);
  cm_msg_retry_param_s &rp = d->retry_param;
  rp.send_req = *req;
  rp.send_req.pMsg_buf = nullptr;  // the caller's bytes are theirs once the call returns
  rp.req_id = d->req_id;
  // Kept as a pointer and passed on with each resend, so the object must outlive the record when
  // need_retry is set.
  rp.pMsgObj = pMsgObj;
  rp.need_forward = need_forward;
  if (need_retry) {
    rp.data = static_cast<char *>(adapter_alloc_rsp_buf(req->buf_len == 0 ? 1 : req->buf_len));
    if (rp.data == nullptr) {
      CM_LOG(CM_LOG_ERR, "malloc retry_param failed, buflen %u.", req->buf_len);
    } else {
      if (req->buf_len != 0 && req->pMsg_buf != nullptr) memcpy(rp.data, req->pMsg_buf, req->buf_len);
      rp.send_req.pMsg_buf = rp.data;
      rp.need_retry = 1;
    }
  }
  return d;
}

// The first test keeps the unsigned subtraction from wrapping when the clock reads earlier than
// the creation time. The limit is exclusive: a record made at 1000000 with a limit of 6000000 is
// still waiting at 7000000 and has timed out at 7000001.
bool is_adapter_node_time_out(const adapter_hash_data_s *d, u64 now) {
  return now > d->time && now - d->time > d->time_out;
}
bool is_adapter_node_can_retry(const adapter_hash_data_s *d) { return d->retry_param.need_retry != 0; }
bool is_adapter_node_not_reach(const adapter_hash_data_s *d) { return d->is_find; }

// The record is out of the table and the list; the big lock is held.
void adapter_report_time_out_node(adapter_hash_data_s *d) {
  // Set before the semaphore is raised, as the sender may read the result and free the record at
  // once.
  d->rsp_ret = CM_ERROR_CODE_TIMEOUT;
  if (d->is_sync) {
    tvax_sem_up(&d->sem);  // the sender releases it
    return;
  }
  msg_adapter_req_cb cb = d->pCb;
  d->pCb = nullptr;
  if (cb != nullptr) cb(CM_ERROR_CODE_TIMEOUT, d->pCtx, d->pRsp_buf, d->rsp_buf_len);
  tvax_sem_destroy(&d->sem);
  adapter_free_hash_data(d);
}

// Hands over an answered record. The callback runs without the spinlock while is_find keeps the
// sweep and a repeated answer away from the record. The response buffer is freed with the record,
// so the callback has to copy what it wants to keep.
void msg_adapter_raise_req(adapter_hash_data_s *d) {
  if (d->is_sync) {
    tvax_sem_up(&d->sem);
    return;
  }
  msg_adapter_req_cb cb = d->pCb;
  d->pCb = nullptr;
  if (cb != nullptr) cb(d->rsp_ret, d->pCtx, d->pRsp_buf, d->rsp_buf_len);
  tvax_sem_destroy(&d->sem);
  adapter_hash_list_lock();
  (void)adapter_unlink_no_lock(d);  // a stop may have unlinked it already
  adapter_hash_list_unlock();
  adapter_free_hash_data(d);
}

// One walk of the list; true when it reported a time-out.
bool adapter_handle_single_timeout_node() {
  adapter_hash_list_lock();
  if (tvax_list_empty(&g_adp.time_out_list) || CM_TRACEPOINT("CM_ADAPTER_TIMEOUT_EXEC_IGNORE_392_0_1", CM_TP_QUIET)) {
    adapter_hash_list_unlock();
    return false;
  }
  const u64 now = cm_get_cur_time();
  list_head *pos = nullptr;
  list_head *next = nullptr;
  tvax_list_for_each_safe(pos, next, &g_adp.time_out_list) {
    auto *d = tvax_list_entry(pos, adapter_hash_data_s, time_out_node);
    if (is_adapter_node_not_reach(d)) continue;
    if (is_adapter_node_time_out(d, now)) {
      (void)adapter_unlink_no_lock(d);
      // The lock is dropped before the callback, which may itself send a request and need it. The
      // list can change meanwhile, so the walk ends here and the next call begins again at the
      // head.
      adapter_hash_list_unlock();
      adapter_report_time_out_node(d);
      return true;
    }
    if (is_adapter_node_can_retry(d)) {
      // The spinlock stays held during the resend, which keeps the record and its payload copy
      // from being freed under it.
      cm_adapter_retry_msg(&d->retry_param);
      (void)CM_TRACEPOINT("CM_ADAPTER_SEND_DOUBLE_392_0_1", CM_TP_QUIET, cm_adapter_retry_msg, &d->retry_param);
    }
  }
  adapter_hash_list_unlock();
  return false;
}

void adapter_check_time_out_req() {
  const u64 start = cm_get_cur_time();
  u32 count = 0;
  bool over = false;
  // The budget is looked at after each report, so a sweep that finds an expired record gets at
  // least one through. If the third report ends 95000 us after the start, the loop stops at a
  // count of 3 and the rest wait for a later tick.
  while (adapter_handle_single_timeout_node()) {
    ++count;
    if (cm_get_cur_time() - start >= CM_ADAPTER_SWEEP_BUDGET_US) {
      over = true;
      break;
    }
  }
  if (over) CM_LOG(CM_LOG_INFO, "exec timeout adapter_data count=%u", count);
}

s32 adapter_create_timer() {
  s32 ret = cm_timer_create(&g_adp.check_time, "cm_adapter_check_timer", adapter_check_time_out, &g_adp, 1,
                            CM_ADAPTER_CHECK_INTERVAL_US);
  if (ret != 0) CM_LOG(CM_LOG_ERR, "tvax_timer_create failed.");
  return ret;
}

void adapter_destory_timer() { cm_timer_delete(&g_adp.check_time); }

}  // namespace

u64 adapter_get_req_id(void) {
  const u64 now = tvax_time_getnanosec();
  u64 last = g_last_req_id.load();
  u64 id = 0;
  // A failed exchange loads the newer value into last. With now at 1000 and another thread moving
  // last from 500 to 1200, the second turn picks 1201.
  do {
    id = now > last ? now : last + 1;
  } while (!g_last_req_id.compare_exchange_weak(last, id));
  g_adp.req_id = id;
  return id;
}

// Frees the record and both its buffers. The caller must have unlinked the record and destroyed
// its semaphore, as neither is done here.
void adapter_free_hash_data(adapter_hash_data_s *d) {
  if (d == nullptr) return;
  adapter_free_rsp_buf(d->pRsp_buf);
  adapter_free_rsp_buf(d->retry_param.data);
  cm_mem_free(CM_MPOOL_adapter_hash_data_s, d);
}

// Claims the record for an answer. Setting is_find under the lock lets one caller win: a duplicate
// answer gets null, as does one that comes after a time-out or a stop.
adapter_hash_data_s *msg_adapter_find_hash_node(u64 req_id, u32 ls_id) {
  adapter_hash_data_s *d = nullptr;
  adapter_hash_list_lock();
  void *found = nullptr;
  if (g_adp.start_flag && cm_hash_search(&g_adp.req_hash, ls_id, req_id, &found) == 0 && found != nullptr) {
    d = static_cast<adapter_hash_data_s *>(found);
    if (d->is_find) {
      d = nullptr;
    } else {
      d->is_find = true;
    }
  }
  adapter_hash_list_unlock();
  return d;
}

void adapter_hash_list_remove(u64 req_id, u32 ls_id) {
  adapter_hash_list_lock();
  (void)adapter_del_hash_list_no_lock(req_id, ls_id);
  adapter_hash_list_unlock();
}

void adapter_check_time_out(void *arg) {
  (void)arg;
  CM_BIG_LOCK();
  // Tested under the big lock, because a tick may have waited for that lock while a stop ran.
  if (adapter_started()) adapter_check_time_out_req();
  CM_BIG_UNLOCK();
}

namespace {
// The synchronous sender's end of a record: waits for its claimer (an answer, the sweep or a stop),
// hands an answer to sync_handle and releases the record; the record's result.
s32 adapter_finish_sync(adapter_hash_data_s *d, msg_adapter_handle_rsp_fn sync_handle, u32 ls_id) {
  const u64 id = d->req_id;
  tvax_sem_down(&d->sem);
  tvax_sem_destroy(&d->sem);
  const s32 ret = d->rsp_ret;
  // Runs on the sender's own thread and only for a result of 0; the buffer is freed below, so the
  // handler cannot keep the pointer.
  if (sync_handle != nullptr && ret == 0) sync_handle(d->pCtx, d->pRsp_buf, d->rsp_buf_len);
  adapter_hash_list_lock();
  if (!adapter_unlink_no_lock(d)) CM_LOG(CM_LOG_ERR, "tvax_hash_delete failed, req_id=%lu, ls_id=%u.", id, ls_id);
  adapter_hash_list_unlock();
  adapter_free_hash_data(d);
  return ret;
}
}  // namespace

// Stores the record, sends, and for a synchronous request waits. For an asynchronous one 0 means
// accepted, not answered; a synchronous call that was sent returns the record's result, with 0 for
// an answer.
s32 msg_adapter_send_req(msg_adapter_send_req_s *pReq_param, bool is_sync, uint64_t *req_id,
                         msg_adapter_handle_rsp_fn sync_handle, const void *pMsgObj, bool need_retry,
                         bool need_forward) {
  if (!adapter_started()) return CM_ERR_UNABLE_WORKING;
  if (pReq_param == nullptr) return -1;
  adapter_hash_data_s *d = CmGetAdapterMsgDataItem(pReq_param, is_sync, pMsgObj, need_retry, need_forward);
  if (d == nullptr) return CM_ERR_MALLOC_FAIL;
  const u64 id = d->req_id;
  const u32 ls_id = pReq_param->dst_ls_id;
  if (req_id != nullptr) *req_id = id;
  // Inserted before the send, or a quick answer would find no record and be dropped.
  if (adapter_hash_list_insert(d, ls_id) != 0) {
    tvax_sem_destroy(&d->sem);
    adapter_free_hash_data(d);
    return -1;
  }
  // From here the record may be answered, timed out or released by a stop at any moment: only the
  // request itself and the synchronous wait below touch it.
  if (!CM_TRACEPOINT("CM_ADAPTER_SEND_FAIL_392_0_1", CM_TP_QUIET)) {
    // Sends from the caller's parameter and not from the record's copy, since the record may
    // already be gone.
    s32 ret = cm_adapter_send_msg(pReq_param, id, pMsgObj, need_forward);
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "adapter_send_msg failed, dstLsId=%u.", ls_id);
      // Looked up again: an answer or the sweep may already own (or have released) the record.
      adapter_hash_list_lock();
      void *found = nullptr;
      auto *own = g_adp.start_flag && cm_hash_search(&g_adp.req_hash, ls_id, id, &found) == 0
                      ? static_cast<adapter_hash_data_s *>(found)
                      : nullptr;
      if (own != nullptr && (own->is_find || !adapter_unlink_no_lock(own))) own = nullptr;
      adapter_hash_list_unlock();
      if (own != nullptr) {
        tvax_sem_destroy(&own->sem);
        adapter_free_hash_data(own);
      } else if (is_sync) {
        // Its claimer wakes the sender and leaves the release to it, as for a sent request.
        (void)adapter_finish_sync(d, nullptr, ls_id);
      }
      // The send's error is returned even if an answer came in. For an asynchronous request that
      // someone else took over, d is not touched, as it may be freed.
      return ret;
    }
  }
  CM_LOG_NOLIMIT(CM_LOG_DEBUG, "Send req, req_id=%lu, dst_ls_id=%u, ma_cmd_type=%u.", id, ls_id,
                 pReq_param->ma_cmd_type);
  if (!is_sync) return 0;
  return adapter_finish_sync(d, sync_handle, ls_id);
}

void msg_adapter_handle_rsp(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *pCtx) {
  if (pBuf == nullptr || buf_len == 0 || pCtx == nullptr) {
    CM_LOG(CM_LOG_ERR, "param error, buf_len=%u", buf_len);
    return;
  }
  // Has to give the dst_ls_id the request was stored under: a request to LS 7 is found only when
  // this yields 7. The source eid serves when the context names no LS.
  const u32 ls_id = pCtx->dstLsid != 0 ? pCtx->dstLsid : tvuc_get_serviceid_from_eid(pCtx->commCtx.srcEid);
  if (!adapter_started()) {
    CM_LOG(CM_LOG_ERR, "not start");
    return;
  }
  // The name-service set binds this point to a result-writing hook: it writes here and is not read.
  s32 unused_result = 0;
  if (CM_TRACEPOINT("CM_MSG_NO_RESP_392_1", CM_TP_QUIET, &unused_result)) return;
  adapter_response_msg_t *rsp = nullptr;
  if (decodeAdapterResponseMsg(pBuf, buf_len, &rsp) != 0 || rsp == nullptr) {
    CM_LOG(CM_LOG_ERR, "decode adapter response msg failed.");
    return;
  }
  adapter_hash_data_s *d = msg_adapter_find_hash_node(rsp->req_id, ls_id);
  if (d == nullptr) {
    CM_LOG_CONT(CM_LOG_WARN, 1200, 1, "Req is not exist in hash, req_id=%lu.", rsp->req_id);
    freeAdapterResponseMsg(rsp);
    return;
  }
  // An empty answer is a success too: the receiver gets a null buffer, length 0 and result 0.
  if (rsp->buf_len != 0) {
    d->pRsp_buf = adapter_alloc_rsp_buf(rsp->buf_len);
    if (d->pRsp_buf == nullptr) {
      CM_LOG(CM_LOG_ERR, "malloc failed, req_id=%lu", rsp->req_id);
      // The record is already claimed and the sweep skips it, so the loss has to be reported here;
      // the requester sees a time-out with no buffer.
      d->rsp_ret = CM_ERROR_CODE_TIMEOUT;
    } else {
      d->rsp_buf_len = rsp->buf_len;
      memcpy(d->pRsp_buf, rsp->buf, rsp->buf_len);
    }
  }
  freeAdapterResponseMsg(rsp);
  // Has to be the last step: after it d may be freed, by the callback path or by the woken sender.
  msg_adapter_raise_req(d);
}

namespace {

// Packs an answer to req_id; 0 with the packed bytes (freePbMsg), or -1.
s32 adapter_pack_rsp(u64 req_id, const char *buf, u32 buf_len, void **packed, u32 *packed_len) {
  // A null buffer counts as empty whatever length was given, so null with 50 goes out as 0 bytes.
  const u32 carried = buf == nullptr ? 0 : buf_len;
  auto *msg = static_cast<adapter_response_msg_t *>(adapter_alloc_rsp_buf(16 + carried));
  if (msg == nullptr) {
    CM_LOG(CM_LOG_ERR, "malloc pRsp_msg failed.");
    return -1;
  }
  msg->req_id = req_id;
  msg->buf_len = carried;
  if (carried != 0) memcpy(msg->buf, buf, carried);
  s32 ret = encodeAdapterResponseMsg(msg, packed, packed_len);
  adapter_free_rsp_buf(msg);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "pb encode adapter response msg failed.");
    freePbMsg(packed);
    return -1;
  }
  return 0;
}

}  // namespace

// Packs the answer, then forwards it or sends it to src_eid, and frees the packed bytes whatever
// the send returned. v_pFunction and v_uiLine are used for the log line only.
s32 msg_adapter_send_rsp(u64 req_id, tvuc_eid_t src_eid, char *buf, u32 buf_len, const void *pMsgObj,
                         bool need_forward, const char *v_pFunction, uint32_t v_uiLine) {
  if (!adapter_started()) return CM_ERR_UNABLE_WORKING;
  void *packed = nullptr;
  u32 len = 0;
  if (adapter_pack_rsp(req_id, buf, buf_len, &packed, &len) != 0) return -1;
  s32 ret = need_forward
                ? cm_forward_rsp(src_eid, CM_CMD_TYPE_RESPONCE, static_cast<char *>(packed), len, nullptr, pMsgObj)
                : cm_msg_send_rsp_with_stat(src_eid, CM_CMD_TYPE_RESPONCE, static_cast<char *>(packed), len,
                                            nullptr, pMsgObj, "msg_adapter_send_rsp", __LINE__);
  CM_LOG_NOLIMIT(CM_LOG_DEBUG, "%s, %u, Send rsp, req_id=%lu, src_eid=0x%lx.", v_pFunction, v_uiLine, req_id,
                 static_cast<unsigned long>(src_eid));
  freePbMsg(&packed);
  return ret;
}

// Takes the request id from the handling context, so it has to be the context of the request being
// answered.
s32 msg_adapter_send_rsp_with_ctx(CM_MSG_HANDLE_CTX_S *pCtx, char *buf, u32 buf_len, const void *pMsgObj,
                                  const char *v_pFunction, uint32_t v_uiLine) {
  if (!adapter_started()) return CM_ERR_UNABLE_WORKING;
  if (pCtx == nullptr) return -1;
  const u64 req_id = pCtx->commCtx.requestId;
  void *packed = nullptr;
  u32 len = 0;
  if (adapter_pack_rsp(req_id, buf, buf_len, &packed, &len) != 0) return -1;
  s32 ret = cm_msg_send_rsp_with_stat_with_ctx(pCtx, CM_CMD_TYPE_RESPONCE, static_cast<char *>(packed), len,
                                               nullptr, pMsgObj, "msg_adapter_send_rsp_with_ctx", __LINE__);
  CM_LOG_NOLIMIT(CM_LOG_DEBUG, "%s, %u, Send rsp, req_id=%lu.", v_pFunction, v_uiLine, req_id);
  freePbMsg(&packed);
  return ret;
}

// Holds the spinlock from the first check to the end, so of two concurrent starts the second finds
// the flag set by the first and returns 0.
s32 cm_msg_adapter_init(void) {
  // The lock is made once: a stop leaves it, so a later start finds it free.
  static bool lock_made = [] {
    tvax_spinlock_init(&g_msg_adapter_global_mgr.hash_list_lock);
    return true;
  }();
  (void)lock_made;
  adapter_hash_list_lock();
  if (g_adp.start_flag) {
    adapter_hash_list_unlock();
    CM_LOG(CM_LOG_INFO, "msg adapter has been inited.");
    return 0;
  }
  (void)CM_TRACEPOINT("CM_ADAPTER_MSG_INIT_PAUSE_392_0", CM_TP_QUIET, static_cast<const char *>(nullptr));
  (void)CM_TRACEPOINT("CM_ADAPTER_MSG_INIT_PAUSE_395_0", CM_TP_QUIET);
  s32 ret = cm_msg_reg_handle_tbl(CM_CMD_TYPE_RESPONCE, "CM_CMD_TYPE_RESPONCE", msg_adapter_handle_rsp, CM_MSG_REQ,
                                  &g_adapter_flow, cm_flow_ctrl_add, nullptr);
  if (ret != 0) {
    adapter_hash_list_unlock();
    CM_LOG(CM_LOG_ERR, "CM_MSG_REGEDIT_HANDLE_FN failed.");
    return ret;
  }
  // The timer exists before the table, but a tick does nothing until the flag is set.
  ret = adapter_create_timer();
  if (ret != 0) {
    adapter_hash_list_unlock();
    CM_LOG(CM_LOG_ERR, "adapter_create_timer failed.");
    return ret;
  }
  ret = cm_hash_create(CM_ADAPTER_HASH_BUCKETS, &g_adp.req_hash);
  if (ret != 0) {
    adapter_destory_timer();
    adapter_hash_list_unlock();
    CM_LOG(CM_LOG_ERR, "tvax_hash_create failed.");
    return ret;
  }
  tvax_list_init(&g_adp.time_out_list);
  // Set last, since readers without the lock take it as a sign that the table and the list are
  // ready.
  adapter_set_started(1);
  adapter_hash_list_unlock();
  CM_LOG(CM_LOG_INFO, "cm_msg_adapter_init successs.");
  return 0;
}

void cm_msg_adapter_finit(void) {
  CM_BIG_LOCK();
  adapter_hash_list_lock();
  if (!g_adp.start_flag) {
    adapter_hash_list_unlock();
    CM_BIG_UNLOCK();
    return;
  }
  adapter_set_started(0);
  adapter_destory_timer();
  // Waiting senders are woken with a time-out and release their own records; a record an answer has
  // claimed stays its claimer's; the rest go without notice.
  std::vector<adapter_hash_data_s *> wake;
  list_head *pos = nullptr;
  list_head *next = nullptr;
  tvax_list_for_each_safe(pos, next, &g_adp.time_out_list) {
    auto *d = tvax_list_entry(pos, adapter_hash_data_s, time_out_node);
    (void)adapter_unlink_no_lock(d);
    if (d->is_find) continue;
    if (d->is_sync) {
      d->rsp_ret = CM_ERROR_CODE_TIMEOUT;
      // The record stays alive off the list because its sender does not release it before the
      // semaphore is raised.
      wake.push_back(d);
    } else {
      tvax_sem_destroy(&d->sem);
      adapter_free_hash_data(d);
    }
  }
  (void)cm_hash_destory(&g_adp.req_hash, nullptr);
  tvax_list_init(&g_adp.time_out_list);
  adapter_hash_list_unlock();
  CM_BIG_UNLOCK();
  // Raised after both locks are free, since a woken sender takes the spinlock to finish. Once
  // raised, the record may be gone, so the loop does not look at it again.
  for (adapter_hash_data_s *d : wake) tvax_sem_up(&d->sem);
  CM_LOG(CM_LOG_INFO, "cm_msg_adapter_finit.");
}
