// Set: the request with an expected version and its one-state machine (send, publish, finish), the
// answer handling that keeps the node's new stat, and the synchronous form.
#include <string.h>

#include "cm_md_ns_client.h"
#include "common/cm_mem.h"
#include "msg/ns_msg_codec.h"
#include "ns_client_distribute.h"
#include "ns_client_value.h"

namespace {

struct ns_set_res_s {
  ns_ctx_head_s head;
  ns_hdl_t ns_hdl;
  char path[NS_PATH_LEN];
  s32 value_len;
  const void *value;
  s32 modify_idx;
  stat_fn result_f;
  ns_stat_t stat;
  void *context;
  s32 ret;
  u32 pbBufLen;
  void *pbMsg;
  u32 pbPublishBufLen;
  void *pbPublishMsg;
  FSM_INSTANCE_S *instance;
  bool needCallBack;
  bool regFailed;
  ns_set_rsp_s rsp;
};
static_assert(sizeof(ns_set_res_s) <= 616, "a set context fits its pool's block");

struct ns_set_asyn_ctx_t {
  tvax_sem_t *sema;
  s32 result;
  ns_stat_t stat;
};

void ns_set_inner_cb(s32 result, const ns_stat_t *stat, void *context) {
  auto *wait = static_cast<ns_set_asyn_ctx_t *>(context);
  wait->result = result;
  if (stat != nullptr) wait->stat = *stat;
  (void)tvax_sem_up(wait->sema);
}

void finish_set_ns(ns_set_res_s *ctx) {
  freePbMsg(&ctx->pbMsg);
  clear_ns_ctx_head(&ctx->head);
  const bool owned = ns_finish_unregister(ctx->ns_hdl, ctx, ctx->regFailed);
  const s32 result = cm_ns_alter_err_finish(ctx->ret);
  if (ctx->needCallBack && ctx->result_f != nullptr) {
    const bool waiter = ctx->result_f == ns_set_inner_cb;
    ns_call_user_unlocked(ctx->ns_hdl, waiter, __func__, __LINE__,
                          [&] { ctx->result_f(result, &ctx->stat, ctx->context); });
  }
  if (ctx->instance != nullptr) (void)fsmFreeInstance(ctx->instance);
  ctx->instance = nullptr;
  if (owned) cm_mem_free(CM_MPOOL_ns_set_t, ctx);
}

void send_set_ns_msg_cb(s32 result, void *key, const void *buf, u32 len) {
  u32 slot = 0;
  auto *ctx = static_cast<ns_set_res_s *>(ns_answer_find(key, &slot));
  if (ctx == nullptr) return;
  s32 status = NS_ERROR_CODE_NOMASTER;
  bool master = false;
  ns_set_rsp_s rsp = {};
  if (result != 0) {
    status = NS_ERROR_CODE_TIMEOUT;
  } else if (buf == nullptr || decodeNsSetRsp(buf, len, &rsp) != 0) {
    CM_LOG(CM_LOG_ERR, "decode set rsp msg error, len=%u", len);
    status = NS_ERROR_CODE_TIMEOUT;
  } else if (CmIsMasterRsp(rsp.ret) != 0) {
    master = true;
    ctx->rsp.ret = cm_ns_alter_err_code(rsp.ret);
    ctx->rsp.stat = rsp.stat;
    // The node's stat only from a master that set it.
    if (ctx->rsp.ret == NS_ERROR_CODE_OK) ctx->stat = rsp.stat;
  }
  CM_LOG(CM_LOG_INFO, "callback result=%d, ret=%d", result, ctx->rsp.ret);
  s32 ret = 0;
  if (!ns_answer_decide(ctx, master, slot, status, ctx->rsp.ret, &ret)) return;
  ctx->ret = ret;
  const bool done = master && ctx->rsp.ret == NS_ERROR_CODE_OK;
  ns_post_event(ctx->instance, done ? FSM_EVENT_NS_SET_PUBLISH : FSM_EVENT_NS_SET_FINISH, ctx, "send event error ret");
}

s32 send_set_ns_msg(void *data, cm_ns_instance_ht_data_s *record) {
  auto *ctx = static_cast<ns_set_res_s *>(data);
  ctx->rsp.ret = NS_ERROR_CODE_TIMEOUT;
  msg_adapter_send_req_s param = {};
  param.pMsg_buf = static_cast<char *>(ctx->pbMsg);
  param.buf_len = ctx->pbBufLen;
  param.pCb = send_set_ns_msg_cb;
  const s32 ret = send_ns_req_to_cm_master(ctx, record, MA_CMD_NS_SET, &param);
  if (ret != 0) ctx->ret = ret;
  if (cm_ns_check_need_cb(ctx)) ns_post_event(ctx->instance, FSM_EVENT_NS_SET_FINISH, ctx, "fsmSendEvent");
  return ret;
}

void ns_set_check_fail_fn(void *data, s32 ret) {
  auto *ctx = static_cast<ns_set_res_s *>(data);
  ctx->ret = ret;
  ns_post_event(ctx->instance, FSM_EVENT_NS_SET_FINISH, ctx, "fsmSendEvent");
}

void procNsSetZkInfo(FSM_INSTANCE_S *instance, void *arg) {
  auto *ctx = static_cast<ns_set_res_s *>(arg);
  CM_LOG(CM_LOG_INFO, "ns set zk info");
  cm_ns_check_and_proc_with_lock(instance, ctx, send_set_ns_msg, ctx->ns_hdl, ns_set_check_fail_fn);
}

void procNsSetPublish(FSM_INSTANCE_S *instance, void *arg) {
  auto *ctx = static_cast<ns_set_res_s *>(arg);
  CM_LOG(CM_LOG_INFO, "ns set publish");
  ctx->pbPublishMsg = nullptr;
  ctx->pbPublishBufLen = 0;
  ns_post_event(instance, FSM_EVENT_NS_SET_FINISH, ctx, "fsmSendEvent");
}

void procNsSetFinish(FSM_INSTANCE_S *, void *arg) {
  CM_LOG(CM_LOG_INFO, "ns finish set");
  finish_set_ns(static_cast<ns_set_res_s *>(arg));
}

const FSM_STATE_TRANSFORM_RULE_S m_state_rulesetNS_SET_STATE_SET[] = {
    {FSM_EVENT_NS_SET_ZK_INFO, procNsSetZkInfo},
    {FSM_EVENT_NS_SET_PUBLISH, procNsSetPublish},
    {FSM_EVENT_NS_SET_FINISH, procNsSetFinish},
};
const FSM_STATE_S g_nsClientSetFsm[] = {{0, nullptr, 3, m_state_rulesetNS_SET_STATE_SET}};

void ns_set_ctx_finalize(void *data) {
  auto *ctx = static_cast<ns_set_res_s *>(data);
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, "finish error, ctx=%p", data);
    return;
  }
  freePbMsg(&ctx->pbMsg);
  ctx->pbPublishMsg = nullptr;
  clear_ns_ctx_head(&ctx->head);
  if (ctx->instance != nullptr) (void)fsmFreeInstance(ctx->instance);
  // A synchronous caller waits on its own semaphore: wake it with 4 rather than leave it for ever.
  if (ctx->result_f == ns_set_inner_cb) {
    const ns_stat_t none = {};
    ns_set_inner_cb(NS_ERROR_CODE_TIMEOUT, &none, ctx->context);
  }
  cm_mem_free(CM_MPOOL_ns_set_t, ctx);
}

ns_set_res_s *prepare_set_ns_res(ns_hdl_t ns_hdl, const char *path, const void *value, int value_len, long version,
                                 stat_fn cb, void *context, bool *tooBig) {
  u32 servers = 0;
  if (cm_getServerNum(ns_hdl, &servers) != 0) return nullptr;
  auto *ctx = static_cast<ns_set_res_s *>(cm_mem_malloc(CM_MPOOL_ns_set_t, sizeof(ns_set_res_s)));
  if (ctx == nullptr) return nullptr;
  memset(ctx, 0, sizeof(*ctx));
  cm_ns_init_ctx_head(ctx, servers);
  ctx->ns_hdl = ns_hdl;
  if (ns_set_full_path(ns_hdl, path, ctx->path) != 0) {
    CM_LOG(CM_LOG_ERR, "NS set full path failed, child is %s.", path);
    cm_mem_free(CM_MPOOL_ns_set_t, ctx);
    return nullptr;
  }
  ctx->value = value;
  ctx->value_len = value_len;
  // The version travels as its low 32 bits, read as signed.
  ctx->modify_idx = static_cast<s32>(static_cast<u32>(static_cast<unsigned long>(version) & 0xffffffffu));
  ctx->result_f = cb;
  ctx->context = context;
  ns_set_req_s req = {ns_hdl, {ctx->path, {0, 0, ctx->modify_idx}, static_cast<char *>(const_cast<void *>(value)),
                               value_len}};
  if (encodeNsSetReq(&req, &ctx->pbMsg, &ctx->pbBufLen) != 0) {
    cm_mem_free(CM_MPOOL_ns_set_t, ctx);
    return nullptr;
  }
  if (!ns_request_fits_send_class(value_len, ctx->pbBufLen)) {
    *tooBig = true;
    freePbMsg(&ctx->pbMsg);
    cm_mem_free(CM_MPOOL_ns_set_t, ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

extern "C" int ns_setAsyn(ns_hdl_t ns_hdl, const char *path, const void *value, int value_len, long version,
                          stat_fn stat, void *context) {
  if (!ns_check_value_args(path, value, value_len, reinterpret_cast<const void *>(stat))) return 1;
  CM_LOG(CM_LOG_INFO, "ns_setAsyn input, path=%s, value=%p, value_len=%d, result=%p, ctx=%p", path, value, value_len,
         reinterpret_cast<void *>(stat), context);
  if (is_mdns_instance(ns_hdl) == 0) return mdns_setAsyn(ns_hdl, path, value, value_len, version, stat, context);
  CM_BIG_LOCK();
  bool tooBig = false;
  ns_set_res_s *ctx = prepare_set_ns_res(ns_hdl, path, value, value_len, version, stat, context, &tooBig);
  if (ctx == nullptr) {
    if (!tooBig) CM_LOG(CM_LOG_ERR, "prepare error ret=%d", 1);
    CM_BIG_UNLOCK();
    return 1;
  }
  const int ret = ns_machine_start(ns_hdl, ctx, FSM_TYPE_NODE_NS_SET, g_nsClientSetFsm, FSM_EVENT_NS_SET_ZK_INFO,
                                   "initNsFsm error, ret=", finish_set_ns, CM_MPOOL_ns_set_t, ns_set_ctx_finalize);
  CM_BIG_UNLOCK();
  return ret;
}

extern "C" int ns_set(ns_hdl_t ns_hdl, const char *path, const void *value, int value_len, long version,
                      ns_stat_t *stat) {
  CM_LOG(CM_LOG_INFO, "NS: set ns, hdl(%d) path(%s) value_len(%u) version(%u).", static_cast<s32>(ns_hdl),
         path != nullptr ? path : "", static_cast<u32>(value_len), static_cast<u32>(version));
  if (is_mdns_instance(ns_hdl) == 0) return mdns_set(ns_hdl, path, value, value_len, version, stat);
  tvax_sem_t sem;
  (void)tvax_sem_init(&sem, 0);
  ns_set_asyn_ctx_t wait = {&sem, 1, {}};
  const int ret = ns_setAsyn(ns_hdl, path, value, value_len, version, ns_set_inner_cb, &wait);
  if (ret != 0) {
    tvax_sem_destroy(&sem);
    CM_LOG(CM_LOG_ERR, "set ns failed, ret(%d).", ret);
    return 1;
  }
  (void)tvax_sem_down(&sem);
  tvax_sem_destroy(&sem);
  CM_LOG(CM_LOG_INFO, "NS: set ns complete,result(%d) hdl(%d) path(%s) ver(%lu) m_index(%lu) c_index(%lu).",
         wait.result, static_cast<s32>(ns_hdl), path, static_cast<unsigned long>(wait.stat.version),
         static_cast<unsigned long>(wait.stat.modify_idx), static_cast<unsigned long>(wait.stat.create_idx));
  if (stat != nullptr) *stat = wait.stat;
  return wait.result;
}
