// The shared request path: per-server slots of a request context, the fan-out from the master index,
// answer look-up by key, the first-master-answer rule with the cancellation of the other sends, the
// fallback timer after an adapter allocation failure, and the code conversions.
#include "ns_client_distribute.h"

#include <string.h>

#include "common/cm_tracepoint.h"
#include "common/cm_util.h"

namespace {

// Written under the big lock and the instance lock.
u32 g_ns_master_index = 0;
// The start a request falls back to when it ends without a master answer. It may equal the server
// count, because the fan-out reduces its start modulo that count.
u32 g_ns_candidate_index = 0;
ns_adapter_send_fn g_ns_adapter_send = msg_adapter_send_req;

struct NsRetConvert {
  s32 zk_ret;
  s32 cm_ret;
};
// Searched from the top by cm_ns_alter_err_code. Several codes share one result, so the conversion
// cannot be reversed.
constexpr NsRetConvert kNsRetArray[] = {
    {0, NS_ERROR_CODE_OK},         {205, NS_ERROR_CODE_FAIL},     {203, NS_ERROR_CODE_EXIST},
    {204, NS_ERROR_CODE_NOT_EXIST}, {-101, NS_ERROR_CODE_TIMEOUT}, {206, NS_ERROR_CODE_TIMEOUT},
    {-601, NS_ERROR_CODE_TIMEOUT}, {-118, NS_ERROR_CODE_NOMASTER}, {-117, NS_ERROR_CODE_NOMASTER},
    {-109, NS_ERROR_CODE_NOMASTER}, {-602, NS_ERROR_CODE_FAIL},
};

// The cast holds only while the head is the first member of the request context.
ns_ctx_head_s *ns_head_of(void *ctx) { return static_cast<ns_ctx_head_s *>(ctx); }

void cm_ns_timer_out_cb(void *arg) {
  // The timer argument is an engine key, not a pointer. Once clear_ns_ctx_head has taken the key
  // back, a late firing finds nothing here instead of reading a freed context.
  const u64 key = reinterpret_cast<uintptr_t>(arg);
  void *found = nullptr;
  if (fsmResumeAction(key, &found) != 0 || found == nullptr) {
    CM_LOG(CM_LOG_ERR, "fsmResumeAction error");
    return;
  }
  auto *timer_out = static_cast<CM_NS_TIMER_OUT_CB_S *>(found);
  // The callback may finish the request and free the context that holds this record: read it first.
  const msg_adapter_req_cb cb = timer_out->send_ns_msg_cb;
  const s32 result = timer_out->result;
  const u64 hash_key = timer_out->hashKey;
  // This deletes the timer and zeroes the record, so it comes after the three reads and before the
  // callback, which may free the memory.
  clear_ns_timer_out(timer_out);
  if (cb != nullptr) cb(result, reinterpret_cast<void *>(static_cast<uintptr_t>(hash_key)), nullptr, 0);
}

}  // namespace

void cm_ns_set_adapter_send_fn(ns_adapter_send_fn fn) { g_ns_adapter_send = fn != nullptr ? fn : msg_adapter_send_req; }
s32 cm_ns_adapter_send(msg_adapter_send_req_s *req, bool is_sync, uint64_t *req_id,
                       msg_adapter_handle_rsp_fn sync_handle, const void *msg_obj, bool need_retry, bool need_forward) {
  return g_ns_adapter_send(req, is_sync, req_id, sync_handle, msg_obj, need_retry, need_forward);
}

void cm_ns_set_master_index(u32 index) { g_ns_master_index = index; }
u32 cm_ns_get_master_index(void) { return g_ns_master_index; }
void cm_ns_set_candidate_index(u32 index) { g_ns_candidate_index = index; }
u32 cm_ns_get_candidate_index(void) { return g_ns_candidate_index; }

// Only the two role codes mark an answer as not the master's. Any other code, failures included,
// counts as a master answer and can end the request.
s32 CmIsMasterRsp(s32 ret) { return ret == NS_RSP_SLAVE_ROLE || ret == NS_RSP_UNSTABLE_ROLE ? 0 : 1; }

// Takes the raw server code: 203 gives NS_ERROR_CODE_EXIST, while a code without a row, such as
// 999, gives NS_ERROR_CODE_TIMEOUT.
s32 cm_ns_alter_err_code(s32 ret) {
  for (const NsRetConvert &row : kNsRetArray) {
    if (row.zk_ret == ret) return row.cm_ret;
  }
  return NS_ERROR_CODE_TIMEOUT;
}

// Takes an already converted result and folds whatever is outside the known set into the time-out
// result.
s32 cm_ns_alter_err_finish(s32 ret) {
  switch (ret) {
    case NS_ERROR_CODE_OK:
    case NS_ERROR_CODE_FAIL:
    case NS_ERROR_CODE_EXIST:
    case NS_ERROR_CODE_NOT_EXIST:
    case NS_ERROR_CODE_NOMASTER:
      return ret;
    default:
      return NS_ERROR_CODE_TIMEOUT;
  }
}

// Must run before the head is used: the free mark is all ones, so a merely zeroed head would look
// as if each slot still awaited key 0. All NS_MAX_CM_SERVER slots are set, whatever the number of
// servers.
void cm_ns_init_ctx_head(void *data, u32) {
  ns_ctx_head_s *head = ns_head_of(data);
  for (u32 i = 0; i < NS_MAX_CM_SERVER; ++i) {
    head->hashKey[i] = NS_SLOT_FREE;
    head->adapterMsgItemIndex[i].dstLsid = 0xFFFFFFFFu;
    head->adapterMsgItemIndex[i].hashAdapterIndex = NS_SLOT_FREE;
  }
  head->timerHashKey = NS_SLOT_FREE;
  memset(&head->timer_out, 0, sizeof(head->timer_out));
}

// Writes only destination, command type and time-out, so one parameter block serves the whole
// fan-out and the caller's pCb survives from server to server.
void ns_client_fill_send_param(const cm_watcher_ip_info_s *watcher_ip, u32 cmd_type, msg_adapter_send_req_s *param) {
  param->dst_ls_id = watcher_ip->ls_id;
  param->dst_mid = get_ns_client_global()->mid;
  param->dst_sub_mid = 0;
  param->ma_cmd_type = cmd_type;
  param->time_out = NS_SEND_TIMEOUT_US;
  (void)snprintf(param->dstIp, sizeof(param->dstIp), "%.*s", NS_ENTRY_MAX_LEN, watcher_ip->ip);
}

void clear_ns_timer_out(CM_NS_TIMER_OUT_CB_S *timer_out) {
  if (timer_out == nullptr) return;
  cm_timer_delete(&timer_out->cbTimer);
  memset(timer_out, 0, sizeof(*timer_out));
}

// Two keys are in play: nsHashKey is the server slot's key, handed to cb when the timer fires, and
// t leads the timer to this record. On failure nothing stays armed.
s32 setup_ns_timer_out(ns_ctx_head_s *head, s32 result, u64 nsHashKey, msg_adapter_req_cb cb) {
  head->timer_out.result = result;
  head->timer_out.hashKey = nsHashKey;
  head->timer_out.send_ns_msg_cb = cb;
  u64 t = 0;
  s32 ret = fsmSuspendAction(&head->timer_out, &t);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "create hashKey failed, ret=%d", ret);
    return -1;
  }
  ret = cm_timer_create(&head->timer_out.cbTimer, "nsCbTimer", cm_ns_timer_out_cb_withlock,
                        reinterpret_cast<void *>(static_cast<uintptr_t>(t)), CM_TIMER_ONE_SHOT, NS_CB_TIMER_US);
  if (ret != 0) {
    (void)fsmResumeAction(t, nullptr);
    memset(&head->timer_out, 0, sizeof(head->timer_out));
    return -1;
  }
  // Kept so that clear_ns_ctx_head can cancel the timer when the request ends first.
  head->timerHashKey = t;
  return 0;
}

void cm_ns_timer_out_cb_withlock(void *arg) {
  CM_BIG_LOCK();
  cm_ns_timer_out_cb(arg);
  CM_BIG_UNLOCK();
}

// Returns 0 when the send was accepted. After a failed send the slot is freed again, except when
// the fallback timer has started and will answer in the server's place.
s32 cm_ns_fill_ctx_send_msg(void *ctx, msg_adapter_send_req_s *send_param, u32 index) {
  ns_ctx_head_s *head = ns_head_of(ctx);
  u64 k = 0;
  s32 ret = fsmSuspendAction(ctx, &k);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "send msg error ret=%d", ret);
    return ret == CM_ERR_NO_MEMORY ? CM_ERR_MALLOC_FAIL : ret;
  }
  // The slot gets its key before the send, because the answer brings back only this key and the
  // slot index is found by comparing it.
  head->hashKey[index] = k;
  send_param->pCtx = reinterpret_cast<void *>(static_cast<uintptr_t>(k));
  u64 req_id = 0;
  // When the tracepoint takes over, the real send is skipped and ret decides which path below is
  // taken.
  if (!CM_TRACEPOINT("CM_NS_SND_MSG_392_2_1", CM_TP_QUIET, &ret)) {
    ret = g_ns_adapter_send(send_param, false, &req_id, nullptr, get_ns_client_global()->pMsgObj, false, true);
  }
  if (ret == 0) {
    head->adapterMsgItemIndex[index].dstLsid = send_param->dst_ls_id;
    head->adapterMsgItemIndex[index].hashAdapterIndex = req_id;
    return 0;
  }
  // Key k stays live in its slot here: the timer later calls pCb with it, and the failure passes
  // through the same look-up as a server's answer.
  if (ret == CM_ERR_MALLOC_FAIL && setup_ns_timer_out(head, CM_ERR_MALLOC_FAIL, k, send_param->pCb) == 0) {
    return CM_ERR_MALLOC_FAIL;
  }
  if (ret == CM_ERR_MALLOC_FAIL) ret = -1;  // the timer did not start: this server is given up, go on
  (void)fsmResumeAction(k, nullptr);
  head->hashKey[index] = NS_SLOT_FREE;
  CM_LOG(CM_LOG_ERR, "send msg error ret=%d", ret);
  return ret;
}

// Tries each server once, wrapping round: with start 2 and three servers the order is 2, 0, 1.
// Only an allocation failure stops the loop. Otherwise the last non-zero code is returned, so a
// non-zero result does not mean that no server was reached. With no servers the loop is skipped
// and the result is 0.
s32 send_ns_req_to_cm_master(void *ctx, cm_ns_instance_ht_data_s *pNs_instance, u32 cmd_type,
                             msg_adapter_send_req_s *pSend_param) {
  const u32 start = g_ns_master_index;
  const u32 n = pNs_instance->watcher_ip_num;
  s32 result = 0;
  for (u32 i = start; i < start + n; ++i) {
    const u32 j = i % n;
    const cm_watcher_ip_info_s *server = &pNs_instance->watcher_ip[j];
    ns_client_fill_send_param(server, cmd_type, pSend_param);
    const s32 rc = cm_ns_fill_ctx_send_msg(ctx, pSend_param, j);
    if (rc != 0) result = rc;
    if (rc == CM_ERR_MALLOC_FAIL) {
      CM_LOG(CM_LOG_ERR, "send ns req msg, alloc failed, cm server ip:%s.", server->ip);
      // A failure at the first server moves the candidate past it, a later one keeps the failing
      // server. With start 2 of three, failing at once stores 3, which wraps to 0 next time;
      // failing on the second try stores 0.
      g_ns_candidate_index = i == start ? j + 1 : j;
      return CM_ERR_MALLOC_FAIL;
    }
    CM_LOG(CM_LOG_DEBUG, "cm server ip:%s", server->ip);
  }
  return result;
}

void *cm_ns_get_ctx_with_key(u64 hashKey, u32 *cm_index) {
  void *ctx = nullptr;
  // An answer arriving after the request was decided ends here, since clear_ns_ctx_head has
  // withdrawn its key.
  if (fsmResumeAction(hashKey, &ctx) != 0 || ctx == nullptr) {
    CM_LOG(CM_LOG_DEBUG, "Resume null ctx with hash key(%llu).", static_cast<unsigned long long>(hashKey));
    return nullptr;
  }
  ns_ctx_head_s *head = ns_head_of(ctx);
  for (u32 i = 0; i < NS_MAX_CM_SERVER; ++i) {
    if (head->hashKey[i] == hashKey) {
      // Freeing the slot is what counts this server as answered; cm_ns_check_need_cb looks for
      // slots still held.
      head->hashKey[i] = NS_SLOT_FREE;
      *cm_index = i;
      break;
    }
  }
  return ctx;
}

bool cm_ns_check_need_cb(void *ctx) {
  const ns_ctx_head_s *head = ns_head_of(ctx);
  for (u32 i = 0; i < NS_MAX_CM_SERVER; ++i) {
    if (head->hashKey[i] != NS_SLOT_FREE) return false;
  }
  return true;
}

// Returns 0 to finish now, 1 to keep waiting. With three servers, a slave answering first leaves
// two slots held and gives 1; a master answering next clears the third and gives 0.
s32 cm_ns_trigger_cb(void **ctx, bool masterRsp) {
  if (cm_ns_check_need_cb(*ctx)) return 0;
  if (!masterRsp) return 1;
  clear_ns_ctx_head(ns_head_of(*ctx));
  return 0;
}

// Withdraws the timer, the awaited keys and the adapter's records. Each entry is marked free once
// handled, so a second call finds nothing to do.
void clear_ns_ctx_head(ns_ctx_head_s *head) {
  if (head->timerHashKey != NS_SLOT_FREE) {
    void *found = nullptr;
    if (fsmResumeAction(head->timerHashKey, &found) == 0 && found != nullptr) {
      clear_ns_timer_out(static_cast<CM_NS_TIMER_OUT_CB_S *>(found));
    }
    head->timerHashKey = NS_SLOT_FREE;
  }
  for (u32 i = 0; i < NS_MAX_CM_SERVER; ++i) {
    if (head->hashKey[i] != NS_SLOT_FREE) {
      (void)fsmResumeAction(head->hashKey[i], nullptr);
      head->hashKey[i] = NS_SLOT_FREE;
    }
    ns_adapter_item_s *item = &head->adapterMsgItemIndex[i];
    if (item->hashAdapterIndex != NS_SLOT_FREE) {
      // Null when the adapter no longer holds this request; only the mark is then reset.
      adapter_hash_data_s *d = msg_adapter_find_hash_node(item->hashAdapterIndex, item->dstLsid);
      if (d != nullptr) {
        tvax_sem_destroy(&d->sem);
        // The node leaves the adapter's list before its data is freed, so the list does not keep a
        // dangling entry.
        adapter_hash_list_remove(item->hashAdapterIndex, item->dstLsid);
        adapter_free_hash_data(d);
      }
      item->hashAdapterIndex = NS_SLOT_FREE;
    }
  }
}

// A non-null return obliges the caller to go on to ns_answer_decide, which releases the instance
// lock.
void *ns_answer_find(void *key, u32 *slot) {
  cm_ns_instance_lock();
  void *ctx = cm_ns_get_ctx_with_key(reinterpret_cast<uintptr_t>(key), slot);
  if (ctx == nullptr) cm_ns_instance_unlock();
  return ctx;
}

bool ns_answer_decide(void *ctx, bool master, u32 slot, s32 status, s32 answer_code, s32 *ret) {
  if (master) g_ns_master_index = slot;
  if (cm_ns_trigger_cb(&ctx, master) != 0) {
    cm_ns_instance_unlock();
    // The context stays alive for the answers still outstanding, so the caller must not finish or
    // free it.
    return false;
  }
  if (master) {
    *ret = answer_code;
  } else {
    g_ns_master_index = g_ns_candidate_index;
    *ret = status;
  }
  cm_ns_instance_unlock();
  return true;
}

bool ns_finish_unregister(ns_hdl_t ns_hdl, const void *ctx, bool reg_failed) {
  s32 validity = 0;
  // Called even when registration failed; validity starts at 0 and reports whether the context was
  // found.
  ns_free_finalize_ctx_in_finish(ns_hdl, ctx, &validity);
  if (validity == 1 || reg_failed) return true;
  CM_LOG(CM_LOG_ERR, "Not found the ctx.");
  return false;
}

// Runs for each request, so the type is registered repeatedly; that result is ignored and only the
// allocation decides.
s32 initNsFsm(u32 fsmType, const FSM_STATE_S *fsm, u32 stateNum, FSM_INSTANCE_S **instance, void *obj) {
  (void)fsmRegType(fsmType, fsm, stateNum);
  *instance = fsmAllocInstanceIntf(fsmType, nullptr, obj, "initNsFsm", __LINE__);
  if (*instance == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc ns fsm instance fail!");
    return -1;
  }
  CM_LOG(CM_LOG_INFO, "alloc ns fsm instance ok.");
  return 0;
}

void ns_post_event(FSM_INSTANCE_S *instance, u32 event, void *ctx, const char *what) {
  const s32 ret = fsmSendEvent(instance, event, ctx);
  if (ret != 0) CM_LOG(CM_LOG_ERR, "%s, event=%u, ret=%d", what, event, ret);
}

extern "C" void ns_result_inner_cb(s32 result, void *context) {
  auto *wait = static_cast<ns_result_asyn_ctx_t *>(context);
  // The result is stored before the semaphore is raised, because the waiter may then return and
  // its stack record is gone.
  wait->result = result;
  (void)tvax_sem_up(wait->sema);
}

s32 ns_wait_for_result(const std::function<int(result_fn, void *)> &start) {
  tvax_sem_t sem;
  (void)tvax_sem_init(&sem, 0);
  ns_result_asyn_ctx_t wait = {&sem, 1};
  // A start that returns non-zero must not call back later: the semaphore and wait record live in
  // this frame. A callback that runs before the wait below is not lost, as the semaphore keeps its
  // count.
  if (start(ns_result_inner_cb, &wait) != 0) {
    tvax_sem_destroy(&sem);
    return 1;
  }
  (void)tvax_sem_down(&sem);
  tvax_sem_destroy(&sem);
  return wait.result;
}
