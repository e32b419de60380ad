// Create: the request and its one-state machine (topic, send, publish, finish), the answer handling and
// the synchronous form.
#include <string.h>

#include "adapter/cm_adapter.h"
#include "cm_md_ns_client.h"
#include "common/cm_mem.h"
#include "msg/cm_msg_head.h"
#include "msg/ns_msg_codec.h"
#include "ns_client_distribute.h"
#include "ns_client_value.h"

namespace {

// Carries one create request from the call to the caller's result callback. ns_createAsyn checks
// the arguments, encodes the message and starts the machine under the big lock; the topic event
// leads to the send, and an answer, matched to its request by key, posts publish or finish.
// finish_create_ns then reports the outcome and releases the request. This context is the state
// the steps share, so a step stores ret before it posts the event that reads it.
struct ns_create_res_s {
  ns_ctx_head_s head;
  ns_hdl_t ns_hdl;
  char path[NS_PATH_LEN];
  s32 ttl;
  s32 value_len;
  // The caller's own pointer, stored as given; the context holds no copy of the bytes.
  const void *value;
  result_fn result_f;
  void *context;
  // Outcome as the last step left it; finish_create_ns translates it before the caller sees it.
  s32 ret;
  u32 pbBufLen;
  void *pbMsg;
  FSM_INSTANCE_S *instance;
  // While this is false, finish_create_ns releases the request without calling result_f.
  bool needCallBack;
  bool regFailed;
  ns_create_rsp_s rsp;
};
// The pool is asked for sizeof(ns_create_res_s), so a field that outgrows the block stops the
// build instead of failing at run time.
static_assert(sizeof(ns_create_res_s) <= 544, "a create context fits its pool's block");

// Ownership and the translated result are settled before the callback, because the big lock is not
// held while user code runs and the handle may be closed meanwhile. The context itself goes last:
// the callback still reads result_f and context from it, and the instance pointer is taken from it
// afterwards.
void finish_create_ns(ns_create_res_s *ctx) {
  freePbMsg(&ctx->pbMsg);
  clear_ns_ctx_head(&ctx->head);
  const bool owned = ns_finish_unregister(ctx->ns_hdl, ctx, ctx->regFailed);
  const s32 result = cm_ns_alter_err_finish(ctx->ret);
  if (ctx->needCallBack && ctx->result_f != nullptr) {
    // A synchronous caller is recognised by its internal callback. Its wake-up must come even when
    // the handle has been closed, or it would wait for good.
    const bool waiter = ctx->result_f == ns_result_inner_cb;
    ns_call_user_unlocked(ctx->ns_hdl, waiter, __func__, __LINE__, [&] { ctx->result_f(result, ctx->context); });
  }
  if (ctx->instance != nullptr) (void)fsmFreeInstance(ctx->instance);
  ctx->instance = nullptr;
  // Without ownership the block must not be returned to the pool here.
  if (owned) cm_mem_free(CM_MPOOL_ns_create_t, ctx);
}

// Sorts an answer into three cases: a failed transport or an undecodable body counts as a timeout,
// a decoded answer not from the master as no master, and a master's answer supplies its own code.
// ns_answer_decide then says whether the request is settled; if not, no event is posted and the
// machine stays where it is.
void send_create_ns_msg_cb(s32 result, void *key, const void *buf, u32 len) {
  u32 slot = 0;
  auto *ctx = static_cast<ns_create_res_s *>(ns_answer_find(key, &slot));
  if (ctx == nullptr) return;
  s32 status = NS_ERROR_CODE_NOMASTER;
  bool master = false;
  ns_create_rsp_s rsp = {};
  if (result != 0) {
    status = NS_ERROR_CODE_TIMEOUT;
  } else if (buf == nullptr || decodeNsCreateRsp(buf, len, &rsp) != 0) {
    CM_LOG(CM_LOG_ERR, "decode create rsp msg error, len=%u", len);
    status = NS_ERROR_CODE_TIMEOUT;
  } else if (CmIsMasterRsp(rsp.ret) != 0) {
    master = true;
    ctx->rsp.ret = cm_ns_alter_err_code(rsp.ret);
  }
  CM_LOG(CM_LOG_INFO, "callback result=%d, ret=%d", result, ctx->rsp.ret);
  s32 ret = 0;
  if (!ns_answer_decide(ctx, master, slot, status, ctx->rsp.ret, &ret)) return;
  ctx->ret = ret;
  // An existing node counts as created for the choice of step. A master's OK or EXIST goes through
  // publish, while a timeout leaves master false and goes straight to finish.
  const bool created = master && (ctx->rsp.ret == NS_ERROR_CODE_OK || ctx->rsp.ret == NS_ERROR_CODE_EXIST);
  ns_post_event(ctx->instance, created ? FSM_EVENT_NS_CREATE_PUBLISH : FSM_EVENT_NS_CREATE_FINISH, ctx,
                "send event error ret");
}

s32 send_create_ns_msg(void *data, cm_ns_instance_ht_data_s *record) {
  auto *ctx = static_cast<ns_create_res_s *>(data);
  // Preset so that the code reads as a timeout until a master's answer replaces it.
  ctx->rsp.ret = NS_ERROR_CODE_TIMEOUT;
  msg_adapter_send_req_s param = {};
  param.pMsg_buf = static_cast<char *>(ctx->pbMsg);
  param.buf_len = ctx->pbBufLen;
  param.pCb = send_create_ns_msg_cb;
  const s32 ret = send_ns_req_to_cm_master(ctx, record, MA_CMD_NS_CREATE, &param);
  if (ret != 0) ctx->ret = ret;
  // A failed send does not by itself end the request; cm_ns_check_need_cb decides whether finish
  // is posted from here.
  if (cm_ns_check_need_cb(ctx)) ns_post_event(ctx->instance, FSM_EVENT_NS_CREATE_FINISH, ctx, "fsmSendEvent");
  return ret;
}

// Handed to cm_ns_check_and_proc_with_lock as its failure path, so that a request that could not
// be sent still reaches finish with the reason in ret.
void ns_create_check_fail_fn(void *data, s32 ret) {
  auto *ctx = static_cast<ns_create_res_s *>(data);
  ctx->ret = ret;
  ns_post_event(ctx->instance, FSM_EVENT_NS_CREATE_FINISH, ctx, "fsmSendEvent");
}

void procNsCreateTopic(FSM_INSTANCE_S *instance, void *arg) {
  auto *ctx = static_cast<ns_create_res_s *>(arg);
  CM_LOG(CM_LOG_INFO, "ns create topic");
  // Cleared before the event goes out; clearing it afterwards could wipe a code stored by a later
  // step.
  ctx->ret = 0;
  if (fsmSendEvent(instance, FSM_EVENT_NS_CREATE_ZK_INO, ctx) != 0) {
    CM_LOG(CM_LOG_ERR, "create topic error path=%s, ret=%d", ctx->path, 1);
    ctx->ret = 1;
    ns_post_event(instance, FSM_EVENT_NS_CREATE_FINISH, ctx, "fsmSendEvent");
  }
}

void procNsCreateZkInfo(FSM_INSTANCE_S *instance, void *arg) {
  auto *ctx = static_cast<ns_create_res_s *>(arg);
  CM_LOG(CM_LOG_INFO, "ns create zk info ns_hdl:%u  ns_path:%s.", ctx->ns_hdl, ctx->path);
  cm_ns_check_and_proc_with_lock(instance, ctx, send_create_ns_msg, ctx->ns_hdl, ns_create_check_fail_fn);
}

// Leaves ret as the answer handler set it, so the caller's result does not change on the way
// through.
void procNsCreatePublish(FSM_INSTANCE_S *instance, void *arg) {
  CM_LOG(CM_LOG_INFO, "ns create publish");
  ns_post_event(instance, FSM_EVENT_NS_CREATE_FINISH, arg, "fsmSendEvent");
}

// The instance is freed inside its own handler, so nothing may use it or the context after this
// call.
void procNsCreateFinish(FSM_INSTANCE_S *, void *arg) {
  CM_LOG(CM_LOG_INFO, "ns create finish");
  finish_create_ns(static_cast<ns_create_res_s *>(arg));
}

const FSM_STATE_TRANSFORM_RULE_S m_state_rulesetNS_CREATE_STATE_CREATE[] = {
    {FSM_EVENT_NS_CREATE_ZK_INO, procNsCreateZkInfo},
    {FSM_EVENT_NS_CREATE_TOPIC, procNsCreateTopic},
    {FSM_EVENT_NS_CREATE_PUBLISH, procNsCreatePublish},
    {FSM_EVENT_NS_CREATE_FINISH, procNsCreateFinish},
};
// The 4 is the length of the rule table above and must change with it.
const FSM_STATE_S g_nsClientCreateFsm[] = {{0, nullptr, 4, m_state_rulesetNS_CREATE_STATE_CREATE}};

void ns_create_ctx_finalize(void *data) { ns_machine_ctx_finalize<ns_create_res_s>(data, CM_MPOOL_ns_create_t); }

// An empty value is refused, since the length must be at least 1; a length of exactly
// NS_MAX_VALUE_SIZE passes.
bool check_value(const char *path, const void *value, int value_len, const void *cb) {
  if (path == nullptr || value == nullptr || cb == nullptr || value_len < 1) {
    CM_LOG(CM_LOG_ERR, "bad input, path=%p, value=%p, value_len=%d, result=%p", static_cast<const void *>(path), value,
           value_len, cb);
    return false;
  }
  if (value_len > NS_MAX_VALUE_SIZE) {
    CM_LOG(CM_LOG_ERR, "bad input, value_len=%d is larger than ns max value size=%u", value_len, NS_MAX_VALUE_SIZE);
    return false;
  }
  return true;
}

// Returns null on any failure and gives back what it had taken by then. Only an oversized message
// sets tooBig, which lets the caller log the right reason.
ns_create_res_s *prepare_create_ns_res(ns_hdl_t ns_hdl, const char *path, int ttl, const void *value, int value_len,
                                       result_fn result, void *context, bool *tooBig) {
  u32 servers = 0;
  if (cm_getServerNum(ns_hdl, &servers) != 0) return nullptr;
  auto *ctx = static_cast<ns_create_res_s *>(cm_mem_malloc(CM_MPOOL_ns_create_t, sizeof(ns_create_res_s)));
  if (ctx == nullptr) return nullptr;
  memset(ctx, 0, sizeof(*ctx));
  cm_ns_init_ctx_head(ctx, servers);
  ctx->ns_hdl = ns_hdl;
  if (ns_set_full_path(ns_hdl, path, ctx->path) != 0) {
    CM_LOG(CM_LOG_ERR, "NS set full path failed, child is %s.", path);
    cm_mem_free(CM_MPOOL_ns_create_t, ctx);
    return nullptr;
  }
  ctx->ttl = ttl;
  ctx->value = value;
  ctx->value_len = value_len;
  ctx->result_f = result;
  ctx->context = context;
  // The message carries the full path built in the context, not the path the caller passed.
  ns_create_req_s req = {ns_hdl, ttl, {ctx->path, {0, 0, 0}, static_cast<char *>(const_cast<void *>(value)), value_len}};
  if (encodeNsCreateReq(&req, &ctx->pbMsg, &ctx->pbBufLen) != 0) {
    cm_mem_free(CM_MPOOL_ns_create_t, ctx);
    return nullptr;
  }
  if (!ns_request_fits_send_class(value_len, ctx->pbBufLen)) {
    *tooBig = true;
    freePbMsg(&ctx->pbMsg);
    cm_mem_free(CM_MPOOL_ns_create_t, ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

// A request goes out as one message of the NS endpoint's largest send size class, behind the CM head and
// the adapter prefix: a value that makes it larger could never be sent, so it is refused at the call like
// one over the size limit, the line naming the most this request could carry.
bool ns_request_fits_send_class(int value_len, u32 pbBufLen) {
  const tvuc_ctrl_msg_info *send = nullptr;
  const tvuc_ctrl_msg_info *recv = nullptr;
  u32 sendRows = 0;
  u32 recvRows = 0;
  // When the size table cannot be read there is no limit to compare with, so the request is let
  // through.
  if (cm_getCtrlMsgMemFromSubMid(CM_MSG_SUB_MID_NS_CLIENT, &send, &sendRows, &recv, &recvRows) != 0) return true;
  u64 largest = 0;
  for (u32 i = 0; i < sendRows; ++i) largest = send[i].uiMsgSize > largest ? send[i].uiMsgSize : largest;
  const u64 need = static_cast<u64>(CM_MSG_HEAD_LEN) + CM_ADAPTER_PREFIX_LEN + pbBufLen;
  if (need <= largest) return true;
  const u64 over = need - largest;
  // With a largest class of 1000, a need of 1040 and a value of 100 bytes, over is 40 and room is
  // 60. A value of 30 bytes would give 0 rather than wrap below zero.
  const u64 room = static_cast<u64>(value_len) > over ? static_cast<u64>(value_len) - over : 0;
  CM_LOG(CM_LOG_ERR, "bad input, value_len=%d is larger than ns max value size=%u", value_len, static_cast<u32>(room));
  return false;
}

// Shared with set: the same argument rules.
bool ns_check_value_args(const char *path, const void *value, int value_len, const void *cb) {
  return check_value(path, value, value_len, cb);
}

extern "C" int ns_createAsyn(ns_hdl_t ns_hdl, const char *path, int ttl, const void *value, int value_len,
                             result_fn result, void *context) {
  if (!check_value(path, value, value_len, reinterpret_cast<const void *>(result))) {
    CM_LOG(CM_LOG_ERR, "bad input error");
    return 1;
  }
  CM_LOG(CM_LOG_INFO, "NS: ns_createAsyn input, ns_hdl=%d, path=%s, value=%p, value_len=%d, result=%p",
         static_cast<s32>(ns_hdl), path, value, value_len, reinterpret_cast<void *>(result));
  // Zero means yes here: such a handle is served by the mdns functions and never reaches the
  // machine.
  if (is_mdns_instance(ns_hdl) == 0) return mdns_createAsyn(ns_hdl, path, ttl, value, value_len, result, context);
  // Held from building the context until the machine has started, and released on both ways out.
  CM_BIG_LOCK();
  bool tooBig = false;
  ns_create_res_s *ctx = prepare_create_ns_res(ns_hdl, path, ttl, value, value_len, result, context, &tooBig);
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, tooBig ? "bad input error" : "no memory error");
    CM_BIG_UNLOCK();
    return 1;
  }
  const int ret =
      ns_machine_start(ns_hdl, ctx, FSM_TYPE_NODE_NS_CREATE, g_nsClientCreateFsm, FSM_EVENT_NS_CREATE_TOPIC,
                       "init ns fsm error ret=", finish_create_ns, CM_MPOOL_ns_create_t, ns_create_ctx_finalize);
  CM_BIG_UNLOCK();
  return ret;
}

extern "C" int ns_create(ns_hdl_t ns_hdl, const char *path, int ttl, const void *value, int value_len) {
  CM_LOG(CM_LOG_INFO, "NS: create ns, hdl(%d) path(%s) value_len(%u).", static_cast<s32>(ns_hdl),
         path != nullptr ? path : "", static_cast<u32>(value_len));
  if (is_mdns_instance(ns_hdl) == 0) return mdns_create(ns_hdl, path, ttl, value, value_len);
  // Blocks until the callback supplied by ns_wait_for_result is given the result. A null path
  // needs no check here, as ns_createAsyn refuses it with 1.
  const s32 ret = ns_wait_for_result(
      [&](result_fn cb, void *wait) { return ns_createAsyn(ns_hdl, path, ttl, value, value_len, cb, wait); });
  CM_LOG(CM_LOG_INFO, "NS: create ns complete,result(%d) hdl(%d) path(%s) value_len(%u).", ret,
         static_cast<s32>(ns_hdl), path != nullptr ? path : "", static_cast<u32>(value_len));
  return ret;
}
