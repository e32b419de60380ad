// The request path the name-service requests share: the context head with one slot per CM server, the
// fan-out to every server of a handle starting at the process-wide master index, the answer look-up by
// slot key, the rule that the first master answer decides and cancels the rest, the 2 s fallback timer
// "nsCbTimer", and the conversions of server codes to the results 0 to 5.
#pragma once

#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include <functional>

#include "ns_client.h"

#define NS_SLOT_FREE (~0ull)

typedef struct ns_adapter_item {
  u32 dstLsid;
  u64 hashAdapterIndex;  // the adapter's request id, NS_SLOT_FREE when none
} ns_adapter_item_s;

typedef struct CM_NS_TIMER_OUT_CB_S {
  CM_TIMER_S cbTimer;
  s32 result;
  u64 hashKey;
  msg_adapter_req_cb send_ns_msg_cb;
} CM_NS_TIMER_OUT_CB_S;

// The head of every request context.
typedef struct ns_ctx_head {
  u64 hashKey[NS_MAX_CM_SERVER];  // the engine key awaiting each server's answer
  ns_adapter_item_s adapterMsgItemIndex[NS_MAX_CM_SERVER];
  u64 timerHashKey;
  CM_NS_TIMER_OUT_CB_S timer_out;
} ns_ctx_head_s;

void cm_ns_init_ctx_head(void *data, u32 srvNum);
s32 send_ns_req_to_cm_master(void *ctx, cm_ns_instance_ht_data_s *pNs_instance, u32 cmd_type,
                             msg_adapter_send_req_s *pSend_param);
s32 cm_ns_fill_ctx_send_msg(void *ctx, msg_adapter_send_req_s *send_param, u32 index);
void ns_client_fill_send_param(const cm_watcher_ip_info_s *watcher_ip, u32 cmd_type, msg_adapter_send_req_s *param);
s32 setup_ns_timer_out(ns_ctx_head_s *head, s32 result, u64 nsHashKey, msg_adapter_req_cb cb);
void cm_ns_timer_out_cb_withlock(void *arg);
void clear_ns_timer_out(CM_NS_TIMER_OUT_CB_S *timer_out);
void *cm_ns_get_ctx_with_key(u64 hashKey, u32 *cm_index);
bool cm_ns_check_need_cb(void *ctx);
s32 cm_ns_trigger_cb(void **ctx, bool masterRsp);
void clear_ns_ctx_head(ns_ctx_head_s *head);
s32 CmIsMasterRsp(s32 ret);
void cm_ns_set_master_index(u32 index);
u32 cm_ns_get_master_index(void);
// Where the next fan-out starts when a request ended without a master answer.
void cm_ns_set_candidate_index(u32 index);
u32 cm_ns_get_candidate_index(void);
s32 cm_ns_alter_err_code(s32 ret);
s32 cm_ns_alter_err_finish(s32 ret);

// The request adapter's send as the fan-out calls it; replaceable so that a case can refuse sends
// (null restores msg_adapter_send_req).
typedef s32 (*ns_adapter_send_fn)(msg_adapter_send_req_s *req, bool is_sync, uint64_t *req_id,
                                  msg_adapter_handle_rsp_fn sync_handle, const void *msg_obj, bool need_retry,
                                  bool need_forward);
void cm_ns_set_adapter_send_fn(ns_adapter_send_fn fn);
// The send through that replaceable function (the md-ns client's requests use it too).
s32 cm_ns_adapter_send(msg_adapter_send_req_s *req, bool is_sync, uint64_t *req_id,
                       msg_adapter_handle_rsp_fn sync_handle, const void *msg_obj, bool need_retry, bool need_forward);

// A user callback of a handle, called with none of the client's locks held: only while the handle is
// open, counted as under way so that the handle's close waits for it; one whose handle has closed since
// (a request's that left its list, a connection event's collected before the close) is skipped. A
// synchronous caller's own wake-up (waiter) is called all the same: nothing else wakes that caller. A
// call over 100 ms is logged.
template <typename Fn>
void ns_call_user(ns_hdl_t ns_hdl, bool waiter, const char *func, u32 line, Fn fn) {
  ns_callback_seam(ns_hdl, NS_SEAM_CALLBACK_WINDOW);
  ns_callback_frame_s frame;
  const bool open = ns_callback_begin(ns_hdl, &frame);
  if (open || waiter) {
    const u64 begin = cm_get_cur_time();
    fn();
    const u64 spent = cm_get_cur_time() - begin;
    if (spent > 100000) CM_LOG(CM_LOG_WARN, "FUNC:%s, %u, exec_time=[ %lu ] us.", func, line, (unsigned long)spent);
  } else {
    CM_LOG(CM_LOG_INFO, "FUNC:%s, %u, ns_hdl=%u closed before the callback: not called.", func, line, ns_hdl);
  }
  if (open) ns_callback_end(&frame);
  ns_callback_seam(ns_hdl, NS_SEAM_CALLBACK_DONE);
}

// ns_call_user from a request's finish, which holds the big lock (and no other of the client's locks):
// released around the call.
template <typename Fn>
void ns_call_user_unlocked(ns_hdl_t ns_hdl, bool waiter, const char *func, u32 line, Fn fn) {
  CM_BIG_UNLOCK();
  ns_call_user(ns_hdl, waiter, func, line, fn);
  CM_BIG_LOCK();
}

// Answer collection, the part every request kind shares. ns_answer_find: the context that awaits key,
// with the instance lock taken (null: no context, lock not held). ns_answer_decide, with that lock: a
// master answer moves the master index to its slot; true when the request ends now, with *ret the
// master's code or, without a master, status (the master index then moves to the candidate); the lock
// is released either way.
void *ns_answer_find(void *key, u32 *slot);
bool ns_answer_decide(void *ctx, bool master, u32 slot, s32 status, s32 answer_code, s32 *ret);

// Whether a context may be freed by its finish: it was on its handle's pending list (and is taken off
// now), or its registration failed and nothing else holds it.
bool ns_finish_unregister(ns_hdl_t ns_hdl, const void *ctx, bool reg_failed);

// ---- the request state machines (create, set, delete): one state, the event selects the step ----

// Registers the machine type's table and allocates an instance with obj as its object; 0, or -1.
s32 initNsFsm(u32 fsmType, const FSM_STATE_S *fsm, u32 stateNum, FSM_INSTANCE_S **instance, void *obj);
// Posts event to the request's machine; a refused post is logged under what (the request then stays
// pending until its handle closes).
void ns_post_event(FSM_INSTANCE_S *instance, u32 event, void *ctx, const char *what);

// The wait record of a synchronous call, on the caller's stack, and the callback that fills it.
typedef struct ns_result_asyn_ctx {
  tvax_sem_t *sema;
  s32 result;
} ns_result_asyn_ctx_t;
extern "C" void ns_result_inner_cb(s32 result, void *context);
// Runs start(callback, wait record) and waits for the callback without a time limit; 1 when start
// refused the request.
s32 ns_wait_for_result(const std::function<int(result_fn, void *)> &start);

// The finaliser of a create or delete request whose handle closed first: its message, head and
// machine go, and a synchronous caller waiting on its own semaphore is woken with 4 rather than left.
template <typename Ctx>
void ns_machine_ctx_finalize(void *data, u32 pool) {
  auto *ctx = static_cast<Ctx *>(data);
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, "finish error, ctx=%p", data);
    return;
  }
  freePbMsg(&ctx->pbMsg);
  clear_ns_ctx_head(&ctx->head);
  if (ctx->instance != nullptr) (void)fsmFreeInstance(ctx->instance);
  if (ctx->result_f == ns_result_inner_cb) ns_result_inner_cb(NS_ERROR_CODE_TIMEOUT, ctx->context);
  cm_mem_free(pool, ctx);
}

// Starts a prepared create, set or delete request, the big lock held: its machine takes the first event
// and the request is registered for its handle's close; 0. 1 when the machine cannot take it (logged,
// the refused machine with init_failed and its code), the request then finished and freed.
template <typename Ctx>
int ns_machine_start(ns_hdl_t ns_hdl, Ctx *ctx, u32 fsm_type, const FSM_STATE_S *fsm, u32 first_event,
                     const char *init_failed, void (*finish)(Ctx *), u32 pool, ctx_finalize_fun finalize) {
  int ret = 0;
  const s32 init = initNsFsm(fsm_type, fsm, 1, &ctx->instance, ctx);
  if (init != 0) {
    CM_LOG(CM_LOG_ERR, "%s%d", init_failed, init);
    ret = 1;
  } else {
    ctx->needCallBack = true;
    const s32 sent = fsmSendEvent(ctx->instance, first_event, ctx);
    if (sent != 0) {
      CM_LOG(CM_LOG_ERR, "send event error, ret=%d", sent);
      ctx->needCallBack = false;
      ret = 1;
    }
  }
  if (ret != 0) {
    finish(ctx);
    cm_mem_free(pool, ctx);
  } else if (ns_finalize_ctx_prepare(ns_hdl, ctx, finalize) != 0) {
    ctx->regFailed = true;
  }
  return ret;
}
