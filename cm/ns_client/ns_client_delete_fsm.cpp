// Delete: the request with an expected version and its one-state machine (send, topic, finish), the
// answer handling and the synchronous form.
#include <string.h>

#include "cm_md_ns_client.h"
#include "common/cm_mem.h"
#include "msg/ns_msg_codec.h"
#include "ns_client_distribute.h"

namespace {

// Removes a node through the master and reports the outcome to the caller's callback.
// ns_deleteAsyn encodes the request and starts the machine directly with the send. A master's OK
// leads to the topic step, which checks that the handle is still open; other settled answers go
// straight to finish. finish_delete_ns calls back and releases everything, and the steps pass
// their outcome along in ctx->ret.
struct ns_delete_res_s {
  ns_ctx_head_s head;
  ns_hdl_t ns_hdl;
  char path[NS_PATH_LEN];
  // The low 32 bits of the caller's long, as they go into the message.
  s32 version;
  s32 ret;
  u32 pbBufLen;
  // Encoded once in prepare_delete_ns_res, lent to the send, and freed at finish.
  void *pbMsg;
  FSM_INSTANCE_S *instance;
  result_fn result_f;
  void *context;
  bool needCallBack;
  // Passed to ns_finish_unregister, whose answer decides whether the context is freed at finish.
  bool regFailed;
  ns_delete_rsp_s rsp;
};
static_assert(sizeof(ns_delete_res_s) <= 528, "a delete context fits its pool's block");

// The request is unregistered before the callback and freed after it. Turning the order round
// would leave it registered while user code runs without the big lock, or have the callback read
// its function and argument from freed memory.
void finish_delete_ns(ns_delete_res_s *ctx) {
  freePbMsg(&ctx->pbMsg);
  clear_ns_ctx_head(&ctx->head);
  const bool owned = ns_finish_unregister(ctx->ns_hdl, ctx, ctx->regFailed);
  const s32 result = cm_ns_alter_err_finish(ctx->ret);
  CM_LOG(CM_LOG_INFO, "call cb, flag=%d, result_f=%p", ctx->needCallBack ? 1 : 0,
         reinterpret_cast<void *>(ctx->result_f));
  if (ctx->needCallBack && ctx->result_f != nullptr) {
    const bool waiter = ctx->result_f == ns_result_inner_cb;
    ns_call_user_unlocked(ctx->ns_hdl, waiter, __func__, __LINE__, [&] { ctx->result_f(result, ctx->context); });
  }
  CM_LOG(CM_LOG_INFO, "finish call cb, ret %d", result);
  if (ctx->instance != nullptr) (void)fsmFreeInstance(ctx->instance);
  ctx->instance = nullptr;
  // The context may be gone after this line, so the closing log uses nothing from it.
  if (owned) cm_mem_free(CM_MPOOL_ns_delete_t, ctx);
  CM_LOG(CM_LOG_INFO, "finish delete ns success");
}

// An answer whose key no longer finds a context is dropped. Otherwise it is graded as timeout, no
// master or a master's own code, and nothing is posted until ns_answer_decide settles the request.
void send_delete_ns_msg_cb(s32 result, void *key, const void *buf, u32 len) {
  u32 slot = 0;
  auto *ctx = static_cast<ns_delete_res_s *>(ns_answer_find(key, &slot));
  if (ctx == nullptr) return;
  s32 status = NS_ERROR_CODE_NOMASTER;
  bool master = false;
  ns_delete_rsp_s rsp = {};
  if (result != 0) {
    status = NS_ERROR_CODE_TIMEOUT;
  } else if (buf == nullptr || decodeNsDeleteRsp(buf, len, &rsp) != 0) {
    CM_LOG(CM_LOG_ERR, "decode set rsp msg error ");
    status = NS_ERROR_CODE_TIMEOUT;
  } else if (CmIsMasterRsp(rsp.ret) != 0) {
    master = true;
    ctx->rsp.ret = cm_ns_alter_err_code(rsp.ret);
  }
  CM_LOG(CM_LOG_INFO, "callback result=%d, ret=%d", result, ctx->rsp.ret);
  s32 ret = 0;
  if (!ns_answer_decide(ctx, master, slot, status, ctx->rsp.ret, &ret)) return;
  ctx->ret = ret;
  // Deleting a missing node is not a success: the master's code differs from OK, so the request
  // skips the topic step and a synchronous caller gets that code, 3 in the close test.
  const bool deleted = master && ctx->rsp.ret == NS_ERROR_CODE_OK;
  ns_post_event(ctx->instance, deleted ? FSM_EVENT_NS_DELETE_TOPIC : FSM_EVENT_NS_DELETE_FINISH, ctx,
                "send event error ret");
}

s32 send_delete_ns_msg(void *data, cm_ns_instance_ht_data_s *record) {
  auto *ctx = static_cast<ns_delete_res_s *>(data);
  // Stands in for a master's code until one arrives, so an unanswered request does not read as OK,
  // which a zeroed context would suggest.
  ctx->rsp.ret = NS_ERROR_CODE_TIMEOUT;
  msg_adapter_send_req_s param = {};
  param.pMsg_buf = static_cast<char *>(ctx->pbMsg);
  param.buf_len = ctx->pbBufLen;
  param.pCb = send_delete_ns_msg_cb;
  const s32 ret = send_ns_req_to_cm_master(ctx, record, MA_CMD_NS_DELETE, &param);
  // Stored before the check below, because the finish it may post reports ret.
  if (ret != 0) ctx->ret = ret;
  if (cm_ns_check_need_cb(ctx)) ns_post_event(ctx->instance, FSM_EVENT_NS_DELETE_FINISH, ctx, "fsmSendEvent ret");
  return ret;
}

// Takes the code from cm_ns_check_and_proc_with_lock when the send step cannot go ahead; without
// this event the caller would hear nothing.
void ns_delete_check_fail_fn(void *data, s32 ret) {
  auto *ctx = static_cast<ns_delete_res_s *>(data);
  ctx->ret = ret;
  ns_post_event(ctx->instance, FSM_EVENT_NS_DELETE_FINISH, ctx, "fsmSendEvent");
}

// The topic step: nothing is deleted in the notification library; the handle must still be open. It
// keeps the big lock throughout, so that a close cannot free the request under it.
void handle_delete_ns(FSM_INSTANCE_S *instance, ns_delete_res_s *ctx) {
  // Room enough for any u32: 4294967295 takes 10 digits and the terminator.
  char host[16] = {0};
  cm_ns_instance_lock();
  cm_ns_instance_ht_data_s *record = cm_ns_instance_ht_find(ctx->ns_hdl);
  // The host is copied while the instance lock is held. After the unlock, record is compared with
  // null but no longer read.
  if (record != nullptr) (void)snprintf(host, sizeof(host), "%u", record->watcher_ip[0].ls_id);
  cm_ns_instance_unlock();
  if (record == nullptr) {
    CM_LOG(CM_LOG_ERR, "cm_ns_get_valid_instance error, ns_hdl=%u", ctx->ns_hdl);
    // The master has already confirmed the deletion at this point, so this failure says that the
    // handle is gone, not that the node still exists.
    ctx->ret = NS_ERROR_CODE_FAIL;
  } else {
    CM_LOG(CM_LOG_INFO, "pruv_delete_topic host:%s, res path:%s", host, ctx->path);
    ctx->ret = 0;
  }
  // Both outcomes end the machine here; ret alone tells them apart.
  ns_post_event(instance, FSM_EVENT_NS_DELETE_FINISH, ctx, "send finish event error");
}

void procNsDeleteZkInfo(FSM_INSTANCE_S *instance, void *arg) {
  auto *ctx = static_cast<ns_delete_res_s *>(arg);
  CM_LOG(CM_LOG_INFO, "ns delete zk info");
  cm_ns_check_and_proc_with_lock(instance, ctx, send_delete_ns_msg, ctx->ns_hdl, ns_delete_check_fail_fn);
}

void procNsDeleteTopic(FSM_INSTANCE_S *instance, void *arg) {
  CM_LOG(CM_LOG_INFO, "ns delete topic");
  handle_delete_ns(instance, static_cast<ns_delete_res_s *>(arg));
}

// Last step of the machine: instance and context are released inside it and must not be touched
// afterwards.
void procNsDeleteFinish(FSM_INSTANCE_S *, void *arg) {
  CM_LOG(CM_LOG_INFO, "ns delete finish");
  finish_delete_ns(static_cast<ns_delete_res_s *>(arg));
}

const FSM_STATE_TRANSFORM_RULE_S m_state_rulesetNS_DELETE_STATE_DELETE[] = {
    {FSM_EVENT_NS_DELETE_ZK_INFO, procNsDeleteZkInfo},
    {FSM_EVENT_NS_DELETE_TOPIC, procNsDeleteTopic},
    {FSM_EVENT_NS_DELETE_FINISH, procNsDeleteFinish},
};
// The count of 3 must match the rule table; a rule added there needs it raised.
const FSM_STATE_S g_nsClientDeleteFsm[] = {{0, nullptr, 3, m_state_rulesetNS_DELETE_STATE_DELETE}};

// Must name the pool that prepare_delete_ns_res allocates from.
void ns_delete_ctx_finalize(void *data) { ns_machine_ctx_finalize<ns_delete_res_s>(data, CM_MPOOL_ns_delete_t); }

// Builds a request ready to start, or returns null with nothing left allocated. The server count
// comes first because the context head is set up with it.
ns_delete_res_s *prepare_delete_ns_res(ns_hdl_t ns_hdl, const char *path, long version, result_fn result,
                                       void *context) {
  u32 servers = 0;
  if (cm_getServerNum(ns_hdl, &servers) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_getServerNum fail, ns_hdl=%u", ns_hdl);
    return nullptr;
  }
  auto *ctx = static_cast<ns_delete_res_s *>(cm_mem_malloc(CM_MPOOL_ns_delete_t, sizeof(ns_delete_res_s)));
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, "no memory, size=%llu", static_cast<unsigned long long>(sizeof(ns_delete_res_s)));
    return nullptr;
  }
  // Zeroing comes before the head is initialised; the other way round it would wipe the head.
  memset(ctx, 0, sizeof(*ctx));
  cm_ns_init_ctx_head(ctx, servers);
  ctx->ns_hdl = ns_hdl;
  if (ns_set_full_path(ns_hdl, path, ctx->path) != 0) {
    CM_LOG(CM_LOG_ERR, "NS set full path failed, child is %s.", path);
    cm_mem_free(CM_MPOOL_ns_delete_t, ctx);
    return nullptr;
  }
  // Keeps the low 32 bits and reads them as signed: -1 becomes 0xffffffff and then -1 again, while
  // 4294967297 in a 64-bit long becomes 1.
  ctx->version = static_cast<s32>(static_cast<u32>(static_cast<unsigned long>(version) & 0xffffffffu));
  ctx->result_f = result;
  ctx->context = context;
  ns_delete_req_s req = {ns_hdl, ctx->version, ctx->path};
  const s32 ret = encodeNsDeleteReq(&req, &ctx->pbMsg, &ctx->pbBufLen);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "encodeNsSetReq error, ret=%d", ret);
    cm_mem_free(CM_MPOOL_ns_delete_t, ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

// A return of 1 for bad input or failed preparation means the callback is not called. The version
// is not checked here.
extern "C" int ns_deleteAsyn(ns_hdl_t ns_hdl, const char *path, long version, result_fn result, void *context) {
  if (path == nullptr || result == nullptr) {
    CM_LOG(CM_LOG_ERR, "bad input path=%p result=%p, ctx=%p", static_cast<const void *>(path),
           reinterpret_cast<void *>(result), context);
    return 1;
  }
  CM_LOG(CM_LOG_INFO, "ns_deleteAsyn input path=%s result=%p, ctx=%p", path, reinterpret_cast<void *>(result), context);
  // A zero from is_mdns_instance selects the mdns path, before the big lock is taken.
  if (is_mdns_instance(ns_hdl) == 0) return mdns_deleteAsyn(ns_hdl, path, version, result, context);
  CM_BIG_LOCK();
  ns_delete_res_s *ctx = prepare_delete_ns_res(ns_hdl, path, version, result, context);
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, "prepare error ret=%d", 1);
    CM_BIG_UNLOCK();
    return 1;
  }
  // The first event is the send, unlike create, which starts at its topic step.
  const int ret =
      ns_machine_start(ns_hdl, ctx, FSM_TYPE_NODE_NS_DELETE, g_nsClientDeleteFsm, FSM_EVENT_NS_DELETE_ZK_INFO,
                       "initNsFsm error, ret=", finish_delete_ns, CM_MPOOL_ns_delete_t, ns_delete_ctx_finalize);
  CM_BIG_UNLOCK();
  return ret;
}

extern "C" int ns_delete(ns_hdl_t ns_hdl, const char *path, long version) {
  CM_LOG(CM_LOG_INFO, "NS: delete ns, hdl(%d) path(%s) version(%lu).", static_cast<s32>(ns_hdl),
         path != nullptr ? path : "", static_cast<unsigned long>(version));
  if (is_mdns_instance(ns_hdl) == 0) return mdns_delete(ns_hdl, path, version);
  // Waits on the asynchronous form, so argument checks and error codes are the same for both; a
  // null path comes back as 1.
  const s32 ret = ns_wait_for_result(
      [&](result_fn cb, void *wait) { return ns_deleteAsyn(ns_hdl, path, version, cb, wait); });
  CM_LOG(CM_LOG_INFO, "NS: delete ns complete,result(%d) hdl(%d) path(%s).", ret, static_cast<s32>(ns_hdl),
         path != nullptr ? path : "");
  return ret;
}
