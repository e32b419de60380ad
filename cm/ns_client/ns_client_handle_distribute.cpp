// The requests sent at once, without a state machine: get, get children and the existence check of
// many paths. Each prepares its context under the big lock, sends it to every server of the handle,
// collects the answers and finishes with one callback, or none when the handle closed first.
#include <string.h>

#include "cm_md_ns_client.h"
#include "common/cm_mem.h"
#include "msg/ns_msg_codec.h"
#include "ns_client_distribute.h"

namespace {

// State of one get from ns_getAsyn to its end. Two routes can release it: finish_get_ns once the
// outcome is known, or ns_get_ctx_finalize, the function registered with ns_finalize_ctx_prepare.
// Both go by freeRspFlg to tell whether rsp still holds a decoded body.
struct ns_get_res_s {
  ns_ctx_head_s head;
  ns_hdl_t ns_hdl;
  char path[NS_PATH_LEN];
  get_fn get_cb;
  void *context;
  // Set to 1 before the send, to 0 while answers are awaited, and to the final code once
  // ns_answer_decide has settled the request.
  s32 ret;
  // Cleared when the send fails at once, so that the caller learns of the failure from the return
  // value and not from a callback as well.
  bool needCallBack;
  bool freeRspFlg;
  // Set when ns_finalize_ctx_prepare failed; ns_finish_unregister takes it into account when it
  // tells finish_get_ns whether to free the context.
  bool regFailed;
  ns_get_rsp_s rsp;
};
static_assert(sizeof(ns_get_res_s) <= 560, "a get context fits its pool's block");

// Unlike the other two contexts this one comes from cm_mem_malloc_lv and not from a fixed pool, so
// it has no size assertion and must go back through cm_mem_free_lv. It keeps a copy of the child
// list in rsp_vector, and the server's code in rsp_ret, apart from the request's own outcome in
// ret.
struct ns_get_child_res_s {
  ns_ctx_head_s head;
  ns_hdl_t ns_hdl;
  char path[NS_PATH_LEN];
  ns_get_children_fn get_child_cb;
  void *context;
  s32 ret;
  bool needCallBack;
  bool freeRspFlg;
  bool regFailed;
  ns_string_vector_s rsp_vector;
  s32 rsp_ret;
};

struct ns_topic_sync_res_s {
  ns_ctx_head_s head;
  ns_hdl_t ns_hdl;
  // The context's own path array, filled by ns_set_sync_data. It has to be freed before the
  // context on each route that releases the context.
  ns_multi_info_s multi_ns_info;
  s32 version;
  s32 ret;
  ns_check_multi_ns_fn check_cb;
  void *context;
  bool needCallBack;
  bool freeRspFlg;
  bool regFailed;
  ns_sync_rep_s rsp;
};
static_assert(sizeof(ns_topic_sync_res_s) <= 424, "an existence-check context fits its pool's block");

// ---- get ----

void finish_get_ns(ns_get_res_s *ctx) {
  clear_ns_ctx_head(&ctx->head);
  // Ownership is settled before the callback, but the free waits until the end, because the
  // callback's arguments point into the context.
  const bool owned = ns_finish_unregister(ctx->ns_hdl, ctx, ctx->regFailed);
  const s32 result = cm_ns_alter_err_finish(ctx->ret);
  if (ctx->needCallBack && ctx->get_cb != nullptr) {
    ns_name_info_t *info = nullptr;
    if (result == NS_ERROR_CODE_OK) {
      if (ctx->rsp.name_info.path != nullptr) {
        // The key is written back into the buffer that holds the full path, so the path is first
        // copied aside; otherwise source and destination would be the same memory.
        char full[NS_PATH_LEN] = {0};
        (void)snprintf(full, sizeof(full), "%s", ctx->rsp.name_info.path);
        ns_get_key_from_full_path(ctx->ns_hdl, full, ctx->rsp.name_info.path);
      }
      info = &ctx->rsp.name_info;
    }
    // The info handed over is released right after the callback returns, so a user who wants to
    // keep the path or value must copy it. On any result but NS_ERROR_CODE_OK info is null.
    ns_call_user_unlocked(ctx->ns_hdl, false, __func__, __LINE__, [&] { ctx->get_cb(result, info, ctx->context); });
  }
  if (ctx->freeRspFlg) {
    freeForNsGetRsp(&ctx->rsp);
    // When owned is false the context outlives this call, and a set flag would make
    // ns_get_ctx_finalize release the body a second time.
    ctx->freeRspFlg = false;
  }
  if (owned) cm_mem_free(CM_MPOOL_ns_get_t, ctx);
}

// Decodes a get answer: 0 and the body; a non-master answer's body is released here.
s32 ns_decode_get_answer(s32 result, const void *buf, u32 len, ns_get_rsp_s *rsp, bool *master) {
  *master = false;
  // A transport failure, an empty buffer and an undecodable body all count as a timeout. On these
  // returns master stays false, which tells the caller to leave rsp alone.
  if (result != 0) return NS_ERROR_CODE_TIMEOUT;
  if (buf == nullptr || decodeNsGetRsp(buf, len, rsp) != 0) {
    CM_LOG(CM_LOG_ERR, "decode get rsp msg error, len=%u", len);
    return NS_ERROR_CODE_TIMEOUT;
  }
  if (CmIsMasterRsp(rsp->ret) == 0) {
    freeForNsGetRsp(rsp);
    return NS_ERROR_CODE_NOMASTER;
  }
  *master = true;
  return 0;
}

void send_get_ns_msg_cb(s32 result, void *key, const void *buf, u32 len) {
  u32 slot = 0;
  auto *ctx = static_cast<ns_get_res_s *>(ns_answer_find(key, &slot));
  // The key no longer leads to a context, so the answer is dropped before anything is decoded and
  // there is nothing to release.
  if (ctx == nullptr) return;
  ns_get_rsp_s rsp = {};
  bool master = false;
  const s32 status = ns_decode_get_answer(result, buf, len, &rsp, &master);
  if (master) {
    // The struct copy hands the decoded body over to the context, which is why the local rsp is
    // not freed here; freeRspFlg records the new owner.
    ctx->rsp = rsp;
    ctx->rsp.ret = cm_ns_alter_err_code(rsp.ret);
    ctx->freeRspFlg = true;
  }
  CM_LOG(CM_LOG_INFO, "get rsp result=%d, ret=%d", result, ctx->rsp.ret);
  s32 ret = 0;
  // While this answers false the request is undecided and the context must stay alive for a later
  // answer. On true, ret holds the final code and the context may be gone once finish_get_ns
  // returns.
  if (!ns_answer_decide(ctx, master, slot, status, ctx->rsp.ret, &ret)) return;
  ctx->ret = ret;
  finish_get_ns(ctx);
}

// Sends an encoded get request (get and get children share the body); 0 when an answer is awaited.
s32 ns_send_get_body(void *ctx, cm_ns_instance_ht_data_s *record, const char *path, u32 cmd, msg_adapter_req_cb cb) {
  ns_get_req_s req = {record->cur_ns_hdl, const_cast<char *>(path)};
  void *msg = nullptr;
  u32 len = 0;
  s32 ret = encodeNsGetReq(&req, &msg, &len);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "encodeNsGetReq error, ret=%d", ret);
    return 1;
  }
  msg_adapter_send_req_s param = {};
  param.pMsg_buf = static_cast<char *>(msg);
  param.buf_len = len;
  param.pCb = cb;
  (void)send_ns_req_to_cm_master(ctx, record, cmd, &param);
  freePbMsg(&msg);
  // The send's own return value is ignored; the context tells whether an answer is still due. The
  // 1 ends up in ctx->ret and sends the public function down its failure path.
  return cm_ns_check_need_cb(ctx) ? 1 : 0;
}

s32 send_get_ns_msg(void *data, cm_ns_instance_ht_data_s *record) {
  auto *ctx = static_cast<ns_get_res_s *>(data);
  // The memset left 0 here, which would read as success. With the timeout in place before sending,
  // a request that no master answers carries an error into ns_answer_decide.
  ctx->rsp.ret = NS_ERROR_CODE_TIMEOUT;
  ctx->ret = ns_send_get_body(ctx, record, ctx->path, MA_CMD_NS_GET, send_get_ns_msg_cb);
  return ctx->ret;
}

void ns_store_check_fail(void *ctx, s32 ret, s32 *field) {
  (void)ctx;
  *field = ret;
}

// The three context types keep ret at different offsets, so each has its own small function that
// passes the right address to the shared one.
void ns_get_check_fail_fn(void *ctx, s32 ret) { ns_store_check_fail(ctx, ret, &static_cast<ns_get_res_s *>(ctx)->ret); }

// Releases the same things as finish_get_ns but calls no user callback and does not unregister. A
// resource added to the context has to be released in both.
void ns_get_ctx_finalize(void *data) {
  auto *ctx = static_cast<ns_get_res_s *>(data);
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, "finish error, ctx=%p", data);
    return;
  }
  if (ctx->freeRspFlg) freeForNsGetRsp(&ctx->rsp);
  clear_ns_ctx_head(&ctx->head);
  cm_mem_free(CM_MPOOL_ns_get_t, ctx);
}

// ---- get children ----

void finish_get_child_ns(ns_get_child_res_s *ctx) {
  clear_ns_ctx_head(&ctx->head);
  const bool owned = ns_finish_unregister(ctx->ns_hdl, ctx, ctx->regFailed);
  const s32 result = cm_ns_alter_err_finish(ctx->ret);
  if (ctx->needCallBack && ctx->get_child_cb != nullptr) {
    // An empty child list is a success too: the callback then gets a vector with count 0 and null
    // strings, whereas a failure gives it a null vector.
    ns_string_vector_s *children = result == NS_ERROR_CODE_OK ? &ctx->rsp_vector : nullptr;
    ns_call_user_unlocked(ctx->ns_hdl, false, __func__, __LINE__,
                          [&] { ctx->get_child_cb(result, children, ctx->context); });
  }
  if (ctx->freeRspFlg) {
    // The strings are freed once the callback is back, so the user has to copy the names to keep
    // them.
    cm_mem_free_lv(ctx->rsp_vector.strings);
    ctx->freeRspFlg = false;
  }
  if (owned) cm_mem_free_lv(ctx);
}

void send_get_child_ns_msg_cb(s32 result, void *key, const void *buf, u32 len) {
  u32 slot = 0;
  auto *ctx = static_cast<ns_get_child_res_s *>(ns_answer_find(key, &slot));
  if (ctx == nullptr) return;
  ns_get_rsp_s rsp = {};
  bool master = false;
  s32 status = ns_decode_get_answer(result, buf, len, &rsp, &master);
  if (master) {
    ctx->rsp_ret = cm_ns_alter_err_code(rsp.ret);
    const s32 value_len = rsp.name_info.value_len;
    // Without this test an error answer or an empty value would lead to an allocation and a copy
    // of nothing; rsp_vector simply stays zeroed.
    if (ctx->rsp_ret == NS_ERROR_CODE_OK && value_len > 0) {
      ctx->rsp_vector.strings = static_cast<char *>(cm_mem_malloc_lv(static_cast<u64>(value_len)));
      if (ctx->rsp_vector.strings == nullptr) {
        CM_LOG(CM_LOG_ERR, "Ns alloc mem failed.");
        // The master did answer, so master stays true, but its success is turned into a failure
        // because the list can't be handed on.
        ctx->rsp_ret = NS_ERROR_CODE_FAIL;
      } else {
        memcpy(ctx->rsp_vector.strings, rsp.name_info.value, static_cast<size_t>(value_len));
        // The value is a row of fixed slots of NS_PATH_LEN bytes. Three children give value_len =
        // 3 * NS_PATH_LEN, hence count 3, while string_len is the whole 3 * NS_PATH_LEN and not
        // the length of one name. A trailing part shorter than a slot is not counted.
        ctx->rsp_vector.count = static_cast<u32>(value_len) / NS_PATH_LEN;
        ctx->rsp_vector.string_len = static_cast<u32>(value_len);
        ctx->freeRspFlg = true;
      }
    }
    // The names have been copied by now, so the decoded body can go at once, whereas a get keeps
    // it until its callback. A non-master body was already released by ns_decode_get_answer.
    freeForNsGetRsp(&rsp);
  }
  CM_LOG(CM_LOG_INFO, "get children rsp result=%d, ret=%d", result, ctx->rsp_ret);
  s32 ret = 0;
  if (!ns_answer_decide(ctx, master, slot, status, ctx->rsp_ret, &ret)) return;
  ctx->ret = ret;
  finish_get_child_ns(ctx);
}

s32 send_get_child_ns_msg(void *data, cm_ns_instance_ht_data_s *record) {
  auto *ctx = static_cast<ns_get_child_res_s *>(data);
  ctx->rsp_ret = NS_ERROR_CODE_TIMEOUT;
  // Apart from the command and the callback, the request is the same as for a get.
  ctx->ret = ns_send_get_body(ctx, record, ctx->path, MA_CMD_NS_GET_CHILD, send_get_child_ns_msg_cb);
  return ctx->ret;
}

void ns_get_child_check_fail_fn(void *ctx, s32 ret) {
  ns_store_check_fail(ctx, ret, &static_cast<ns_get_child_res_s *>(ctx)->ret);
}

void ns_get_child_ctx_finalize(void *data) {
  auto *ctx = static_cast<ns_get_child_res_s *>(data);
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, "finish error, ctx=%p", data);
    return;
  }
  if (ctx->freeRspFlg) cm_mem_free_lv(ctx->rsp_vector.strings);
  clear_ns_ctx_head(&ctx->head);
  cm_mem_free_lv(ctx);
}

// ---- existence check ----

void finish_sync_ns(ns_topic_sync_res_s *ctx) {
  clear_ns_ctx_head(&ctx->head);
  const bool owned = ns_finish_unregister(ctx->ns_hdl, ctx, ctx->regFailed);
  const s32 result = cm_ns_alter_err_finish(ctx->ret);
  if (ctx->needCallBack && ctx->check_cb != nullptr) {
    ns_multi_info_s *answer = result == NS_ERROR_CODE_OK ? &ctx->rsp.multi_ns_info_rep : nullptr;
    ns_call_user_unlocked(ctx->ns_hdl, false, __func__, __LINE__, [&] { ctx->check_cb(result, answer, ctx->context); });
  }
  if (ctx->freeRspFlg) {
    freeNsInfoArray(ctx->rsp.multi_ns_info_rep.ns_info_arr);
    // The context may live on when owned is false, so neither the pointer nor the flag may still
    // refer to the freed array.
    ctx->rsp.multi_ns_info_rep.ns_info_arr = nullptr;
    ctx->freeRspFlg = false;
  }
  if (owned) {
    // The request array goes along with the context. When owned is false, both are left to
    // ns_checkExistAsyn's failure path or to ns_check_exist_ctx_finalize.
    cm_mem_free_lv(ctx->multi_ns_info.ns_info_arr);
    cm_mem_free(CM_MPOOL_ns_sync_t, ctx);
  }
}

void send_sync_ns_msg_cb(s32 result, void *key, const void *buf, u32 len) {
  u32 slot = 0;
  auto *ctx = static_cast<ns_topic_sync_res_s *>(ns_answer_find(key, &slot));
  if (ctx == nullptr) return;
  bool master = false;
  if (result != 0) {
    CM_LOG(CM_LOG_ERR, "rsp result error result=%d, no need parse rspBuf", result);
  } else {
    ns_sync_rep_s rsp = {};
    const s32 ret = buf == nullptr ? -1 : decodeNsSyncRsp(buf, len, &rsp);
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "decode sync rsp msg error ret=%d", ret);
    } else if (rsp.ret == NS_RSP_SLAVE_ROLE) {
      // A slave's list is not used, so it is released here and master stays false. Any other code,
      // errors included, counts as the master's answer.
      freeNsInfoArray(rsp.multi_ns_info_rep.ns_info_arr);
    } else {
      master = true;
      ctx->rsp = rsp;
      ctx->rsp.ret = cm_ns_alter_err_code(rsp.ret);
      ctx->freeRspFlg = true;
      if (ctx->rsp.ret != 0) CM_LOG(CM_LOG_ERR, "ns_sync rsp ret error ret=%d", ctx->rsp.ret);
    }
  }
  s32 ret = 0;
  // The status is a timeout for every answer that is not the master's, so a slave's answer is not
  // told apart here, whereas a get passes NS_ERROR_CODE_NOMASTER for it.
  if (!ns_answer_decide(ctx, master, slot, NS_ERROR_CODE_TIMEOUT, ctx->rsp.ret, &ret)) return;
  ctx->ret = ret;
  finish_sync_ns(ctx);
}

s32 send_sync_ns_msg(void *data, cm_ns_instance_ht_data_s *record) {
  auto *ctx = static_cast<ns_topic_sync_res_s *>(data);
  // This copies the struct but shares the context's path array, so the request must not free it.
  ns_sync_req_s req = {ctx->multi_ns_info};
  void *msg = nullptr;
  u32 len = 0;
  s32 ret = encodeNsTopicSyncReq(&req, &msg, &len);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "encodeNsGetReq error, ret=%d", ret);
    ctx->ret = ret;
    return ret;
  }
  ctx->rsp.ret = NS_ERROR_CODE_TIMEOUT;
  msg_adapter_send_req_s param = {};
  param.pMsg_buf = static_cast<char *>(msg);
  param.buf_len = len;
  param.pCb = send_sync_ns_msg_cb;
  (void)send_ns_req_to_cm_master(ctx, record, MA_CMD_NS_SYNC, &param);
  ctx->ret = cm_ns_check_need_cb(ctx) ? 1 : 0;
  freePbMsg(&msg);
  return ctx->ret;
}

void ns_sync_check_fail_fn(void *ctx, s32 ret) {
  ns_store_check_fail(ctx, ret, &static_cast<ns_topic_sync_res_s *>(ctx)->ret);
}

void ns_check_exist_ctx_finalize(void *data) {
  auto *ctx = static_cast<ns_topic_sync_res_s *>(data);
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, "finish error, ctx=%p", data);
    return;
  }
  if (ctx->freeRspFlg) freeNsInfoArray(ctx->rsp.multi_ns_info_rep.ns_info_arr);
  clear_ns_ctx_head(&ctx->head);
  cm_mem_free_lv(ctx->multi_ns_info.ns_info_arr);
  cm_mem_free(CM_MPOOL_ns_sync_t, ctx);
}

}  // namespace

extern "C" int ns_getAsyn(ns_hdl_t ns_hdl, const char *path, get_fn cb, void *context) {
  if (path == nullptr || cb == nullptr) {
    CM_LOG(CM_LOG_ERR, "bad input, path=%p, get_cb=%p", static_cast<const void *>(path), reinterpret_cast<void *>(cb));
    CM_LOG(CM_LOG_ERR, "check get error, ret=%d", 1);
    return 1;
  }
  CM_LOG(CM_LOG_INFO, "ns_getAsyn input, path=%s, watcher=%p", path, reinterpret_cast<void *>(cb));
  // Here 0 means that the handle does belong to an mdns instance. Such a get leaves before the big
  // lock is taken and uses no context of this kind.
  if (is_mdns_instance(ns_hdl) == 0) {
    CM_LOG(CM_LOG_INFO, "Mdns instance, ns_hdl=%d.", static_cast<s32>(ns_hdl));
    return mdns_getAsyn(ns_hdl, path, cb, context);
  }
  // Held through preparation, send and registration; each return below has to unlock first.
  CM_BIG_LOCK();
  u32 servers = 0;
  ns_get_res_s *ctx = nullptr;
  if (cm_getServerNum(ns_hdl, &servers) == 0) {
    ctx = static_cast<ns_get_res_s *>(cm_mem_malloc(CM_MPOOL_ns_get_t, sizeof(ns_get_res_s)));
  }
  if (ctx != nullptr) {
    // The flags and body pointers must start out clear, since the finish and finalize functions
    // act on them.
    memset(ctx, 0, sizeof(*ctx));
    cm_ns_init_ctx_head(ctx, servers);
    ctx->ns_hdl = ns_hdl;
    if (ns_set_full_path(ns_hdl, path, ctx->path) != 0) {
      CM_LOG(CM_LOG_ERR, "NS set full path failed, child is %s.", path);
      cm_mem_free(CM_MPOOL_ns_get_t, ctx);
      ctx = nullptr;
    }
  }
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, "prepare get error, ret=%d", 1);
    CM_BIG_UNLOCK();
    return 1;
  }
  ctx->get_cb = cb;
  ctx->context = context;
  // Stands for failure until the send function or the check-fail function overwrites it.
  ctx->ret = 1;
  ctx->needCallBack = true;
  // The outcome comes back through ctx->ret: send_get_ns_msg stores 0 or 1 there, and
  // ns_get_check_fail_fn stores the code it is given.
  cm_ns_check_and_proc_with_lock(nullptr, ctx, send_get_ns_msg, ns_hdl, ns_get_check_fail_fn);
  int result = 0;
  if (ctx->ret != 0) {
    CM_LOG(CM_LOG_ERR, "send get error, ret=%d", ctx->ret);
    ctx->needCallBack = false;
    finish_get_ns(ctx);
    // This free relies on finish_get_ns leaving the context in place, that is, on
    // ns_finish_unregister answering false for a context that was not registered and has regFailed
    // clear.
    cm_mem_free(CM_MPOOL_ns_get_t, ctx);
    result = 1;
  } else if (ns_finalize_ctx_prepare(ns_hdl, ctx, ns_get_ctx_finalize) != 0) {
    // The request is already on its way, so the call still answers 0 and the callback is still
    // due; the flag lets the finish step account for the missing registration.
    ctx->regFailed = true;
  }
  CM_BIG_UNLOCK();
  return result;
}

extern "C" int ns_getChildrenAsyn(ns_hdl_t ns_hdl, const char *path, ns_get_children_fn cb, void *context) {
  if (path == nullptr || cb == nullptr) {
    CM_LOG(CM_LOG_ERR, "bad input, path=%p, get_cb=%p", static_cast<const void *>(path), reinterpret_cast<void *>(cb));
    CM_LOG(CM_LOG_ERR, "check get error, ret=%d", 1);
    return 1;
  }
  CM_LOG(CM_LOG_INFO, "ns_getChildrenAsyn input, path=%s, watcher=%p", path, reinterpret_cast<void *>(cb));
  CM_BIG_LOCK();
  u32 servers = 0;
  ns_get_child_res_s *ctx = nullptr;
  if (cm_getServerNum(ns_hdl, &servers) == 0) {
    ctx = static_cast<ns_get_child_res_s *>(cm_mem_malloc_lv(sizeof(ns_get_child_res_s)));
  }
  if (ctx != nullptr) {
    memset(ctx, 0, sizeof(*ctx));
    cm_ns_init_ctx_head(ctx, servers);
    ctx->ns_hdl = ns_hdl;
    if (ns_set_full_path(ns_hdl, path, ctx->path) != 0) {
      CM_LOG(CM_LOG_ERR, "NS set full path failed, child is %s.", path);
      cm_mem_free_lv(ctx);
      ctx = nullptr;
    }
  }
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, "prepare get children error, ret=%d", 1);
    CM_BIG_UNLOCK();
    return 1;
  }
  ctx->get_child_cb = cb;
  ctx->context = context;
  ctx->ret = 1;
  ctx->needCallBack = true;
  cm_ns_check_and_proc_with_lock(nullptr, ctx, send_get_child_ns_msg, ns_hdl, ns_get_child_check_fail_fn);
  int result = 0;
  if (ctx->ret != 0) {
    CM_LOG(CM_LOG_ERR, "send get children error, ret=%d", ctx->ret);
    // As with a get, a send that fails at once is reported by the return value 1 alone.
    ctx->needCallBack = false;
    finish_get_child_ns(ctx);
    cm_mem_free_lv(ctx);
    result = 1;
  } else if (ns_finalize_ctx_prepare(ns_hdl, ctx, ns_get_child_ctx_finalize) != 0) {
    ctx->regFailed = true;
  }
  CM_BIG_UNLOCK();
  return result;
}

// The synchronous read forms read nothing: they answer 1 (not supported) and leave the outputs alone, so that no
// caller takes untouched outputs for a read (ns_getAsyn and ns_get_childrenAsyn read).
extern "C" int ns_get(ns_hdl_t, const char *, ns_name_info_t **) { return 1; }
extern "C" int ns_get_children(ns_hdl_t, const char *, ns_children_t *, int *) { return 1; }
// Frees nothing, and need not: the two synchronous reads above give out no memory.
extern "C" int ns_free_mem(void *pMem) {
  CM_LOG(CM_LOG_ERR, "ns_free_mem input pMem=%p", pMem);
  return 1;
}

extern "C" int ns_checkExistAsyn(ns_hdl_t ns_hdl, ns_multi_info_s *multi_ns_info, ns_check_multi_ns_fn check_cb,
                                 void *context) {
  if (multi_ns_info == nullptr || check_cb == nullptr) {
    CM_LOG(CM_LOG_ERR, "bad input multi_ns_info=%p, cb=%p, ctx=%p", static_cast<void *>(multi_ns_info),
           reinterpret_cast<void *>(check_cb), context);
    return 1;
  }
  CM_BIG_LOCK();
  u32 servers = 0;
  ns_topic_sync_res_s *ctx = nullptr;
  if (cm_getServerNum(ns_hdl, &servers) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_getServerNum fail, ns_hdl=%u", ns_hdl);
  } else {
    ctx = static_cast<ns_topic_sync_res_s *>(cm_mem_malloc(CM_MPOOL_ns_sync_t, sizeof(ns_topic_sync_res_s)));
    if (ctx == nullptr) CM_LOG(CM_LOG_ERR, "no memory, size=%llu", static_cast<unsigned long long>(sizeof(*ctx)));
  }
  if (ctx != nullptr) {
    memset(ctx, 0, sizeof(*ctx));
    cm_ns_init_ctx_head(ctx, servers);
    ctx->ns_hdl = ns_hdl;
    // From here on the context has its own array to send from and to free.
    if (ns_set_sync_data(ns_hdl, multi_ns_info, &ctx->multi_ns_info) != 0) {
      CM_LOG(CM_LOG_ERR, "NS set  multi_ns_info failed");
      cm_mem_free(CM_MPOOL_ns_sync_t, ctx);
      ctx = nullptr;
    }
  }
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, "prepare error ret=%d", 1);
    CM_BIG_UNLOCK();
    return 1;
  }
  ctx->check_cb = check_cb;
  ctx->context = context;
  ctx->needCallBack = true;
  cm_ns_check_and_proc_with_lock(nullptr, ctx, send_sync_ns_msg, ns_hdl, ns_sync_check_fail_fn);
  int result = 0;
  if (ctx->ret != 0) {
    CM_LOG(CM_LOG_ERR, "send event error, ret=%d", ctx->ret);
    ctx->needCallBack = false;
    finish_sync_ns(ctx);
    // The array must go first, as its pointer is read from the context. finish_sync_ns leaves both
    // in place when it doesn't own the context, which this path counts on.
    cm_mem_free_lv(ctx->multi_ns_info.ns_info_arr);
    cm_mem_free(CM_MPOOL_ns_sync_t, ctx);
    result = 1;
  } else if (ns_finalize_ctx_prepare(ns_hdl, ctx, ns_check_exist_ctx_finalize) != 0) {
    ctx->regFailed = true;
  }
  CM_BIG_UNLOCK();
  return result;
}
