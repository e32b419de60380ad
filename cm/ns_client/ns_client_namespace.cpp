// Namespaces of handles and full paths: composing a node's full path from the handle's namespace, the
// key relative to it, the copy of an existence check's entries, and the namespace creation request.
#include <string.h>

#include "common/cm_mem.h"
#include "common/cm_tracepoint.h"
#include "msg/ns_msg_codec.h"
#include "ns_client_distribute.h"

namespace {

// State of one creation request, from the send to the finish or the finalizer. Calls such as
// cm_ns_init_ctx_head and ns_answer_decide are handed the address of the whole struct, so keep
// head as the first member. The blocking call also uses one on its stack, of which just sem and
// result matter.
struct ns_namespace_async_ctx_s {
  ns_ctx_head_s head;
  tvax_sem_t sem;
  s32 result;
  // Kept as a handle and not as a record pointer: each use looks the record up again, since the
  // handle may have been closed meanwhile.
  ns_hdl_t ns_hdl;
  bool needCb;
  // Set when the finalizer could not be registered; ns_finish_unregister gets it when it settles
  // who frees the request.
  bool regFailed;
  result_fn cb;
  void *ctx;
  // The bare name without "/ns/", cut to 127 characters.
  char spacename[NS_PATH_LEN];
};

// Runs fn(record) under the instance lock; -1 and "NS(%d) not exist." when the handle is not open.
template <typename Fn>
s32 ns_with_record(ns_hdl_t hdl, Fn fn) {
  // The lock is held for the whole of fn, so fn may read and write the record but must not keep
  // the pointer afterwards.
  cm_ns_instance_lock();
  cm_ns_instance_ht_data_s *record = cm_ns_instance_ht_find(hdl);
  s32 ret = -1;
  if (record == nullptr) {
    CM_LOG(CM_LOG_ERR, "NS(%d) not exist.", static_cast<s32>(hdl));
  } else {
    ret = fn(record);
  }
  cm_ns_instance_unlock();
  return ret;
}

// For heap requests whose semaphore has been initialised; the stack waiter of
// ns_do_create_namespace destroys its semaphore itself.
void ns_create_namespace_free_ctx(ns_namespace_async_ctx_s *ctx) {
  tvax_sem_destroy(&ctx->sem);
  cm_mem_free_lv(ctx);
}

// Callback of the blocking call. Its address also marks a synchronous waiter, which the finish and
// the finalizer both test for.
void ns_create_namespace_cb(s32 result, void *data) {
  auto *ctx = static_cast<ns_namespace_async_ctx_s *>(data);
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, "Async_ctx is null.");
    return;
  }
  // Stored before the semaphore goes up: once woken, the waiter may return and its stack struct is
  // gone.
  ctx->result = result;
  (void)tvax_sem_up(&ctx->sem);
}

// Ends a request in a fixed order: record the namespace, map the code, unregister, call back, and
// free last, because the callback pointer and its argument are read from ctx.
void finish_create_namespace_ns(ns_namespace_async_ctx_s *ctx) {
  clear_ns_ctx_head(&ctx->head);
  // "Exists" also gives the handle its namespace, as the servers do have it, while the caller
  // still hears 2. If the record cannot take it (handle closed, or another creation got there
  // first), the outcome becomes a time-out.
  if ((ctx->result == NS_ERROR_CODE_OK || ctx->result == NS_ERROR_CODE_EXIST) &&
      ns_inst_set_namespace(ctx->ns_hdl, ctx->spacename) != 0) {
    CM_LOG(CM_LOG_ERR, "NS(%d) set namespace: %s failed.", static_cast<s32>(ctx->ns_hdl), ctx->spacename);
    ctx->result = NS_ERROR_CODE_TIMEOUT;
  }
  const s32 result = cm_ns_alter_err_finish(ctx->result);
  // False means that this function must not free the request.
  const bool owned = ns_finish_unregister(ctx->ns_hdl, ctx, ctx->regFailed);
  if (ctx->needCb && ctx->cb != nullptr) {
    const bool waiter = ctx->cb == ns_create_namespace_cb;
    ns_call_user_unlocked(ctx->ns_hdl, waiter, __func__, __LINE__, [&] { ctx->cb(result, ctx->ctx); });
  }
  CM_LOG(CM_LOG_INFO, "finish create namespace call cb, ret %d", result);
  if (owned) ns_create_namespace_free_ctx(ctx);
}

// Runs for each server's answer or failure. The key leads to the request; a cancelled or finished
// request is no longer found and the answer is dropped.
void ns_create_namespace_rsp_handle(s32 ret, void *key, const void *rspbuf, u32 rspbuf_len) {
  u32 slot = 0;
  auto *ctx = static_cast<ns_namespace_async_ctx_s *>(ns_answer_find(key, &slot));
  if (ctx == nullptr) return;
  (void)CM_TRACEPOINT("CM_NS_CLI_HANDLE_CREATE_NAMESPACE_RSP_FAIL_1", CM_TP_QUIET, &ret);
  // These defaults stand for a failed send, an empty answer and one that cannot be decoded.
  bool master = false;
  s32 code = NS_ERROR_CODE_TIMEOUT;
  if (ret == 0 && rspbuf != nullptr) {
    cm_ns_namespace_info_s info = {};
    const s32 rc = ns_decode_namespace_info(rspbuf, rspbuf_len, &info);
    if (rc != 0) {
      CM_LOG(CM_LOG_ERR, "NS decode namespace failed, ret:%d", rc);
    } else if (info.result != NS_RSP_SLAVE_ROLE) {
      // Whatever is not the slave code counts as the master's word, errors included.
      master = true;
      code = info.result;
    }
  }
  CM_LOG(CM_LOG_INFO, "handle create namespace rsp ret:%d.", ret);
  s32 result = 0;
  // False leaves the request pending for the other servers, so ctx must stay as it is. Three slave
  // answers end in the time-out code 4, not in 5 as for a node read.
  if (!ns_answer_decide(ctx, master, slot, NS_ERROR_CODE_TIMEOUT, code, &result)) {
    CM_LOG(CM_LOG_INFO, "ns create namespace rsp no need callback.");
    return;
  }
  ctx->result = result;
  finish_create_namespace_ns(ctx);
}

// The caller holds the instance lock, since record is used throughout. 0 means that the request
// counts as started.
s32 ns_carry_namespace_to_server(ns_namespace_async_ctx_s *ctx, cm_ns_instance_ht_data_s *record) {
  cm_ns_namespace_info_s info = {};
  const int n = snprintf(info.namespace_path, sizeof(info.namespace_path), "/ns/%s", ctx->spacename);
  // snprintf returns the length it wanted to write, so a value at or above the buffer size means
  // truncation; sending that would create a different namespace.
  if (n < 0 || n >= static_cast<int>(sizeof(info.namespace_path))) {
    CM_LOG(CM_LOG_ERR, "Snprintf_s namespace:%s failed.", ctx->spacename);
    return -1;
  }
  void *msg = nullptr;
  u32 len = 0;
  if (ns_encode_namespace_info(&info, &msg, &len) != 0) {
    CM_LOG(CM_LOG_ERR, "Encode namespace:%s failed.", ctx->spacename);
    return NS_ERROR_CODE_TIMEOUT;
  }
  msg_adapter_send_req_s param = {};
  param.pMsg_buf = static_cast<char *>(msg);
  param.buf_len = len;
  param.pCb = ns_create_namespace_rsp_handle;
  s32 ret = 0;
  // A tracepoint that fires replaces the send, and ret is then what it stored.
  if (!CM_TRACEPOINT("CM_NS_CLI_SEND_CREATE_NAMESPACE_REQ_FAIL_1", CM_TP_QUIET, &ret)) {
    ret = send_ns_req_to_cm_master(ctx, record, MA_CMD_NS_NAMESPACE, &param);
  }
  // The encoded message belongs to this function and is released whether or not the send worked.
  freePbMsg(&msg);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "Send ns req to cm master failed, ret:%d.", ret);
    // An allocation failure does not refuse the request by itself; it counts as started unless the
    // check below finds that no answer can come.
    ret = ret == CM_ERR_MALLOC_FAIL ? 0 : NS_ERROR_CODE_TIMEOUT;
  }
  // Every send refused: nothing will answer, so the request cannot be taken as started.
  if (ret == 0 && cm_ns_check_need_cb(ctx)) ret = NS_ERROR_CODE_TIMEOUT;
  return ret;
}

// Ends a request that is still pending when its handle goes away. Unlike the normal finish it
// records no namespace and leaves a user's callback uncalled.
void ns_create_namespace_ctx_finalize(void *data) {
  auto *ctx = static_cast<ns_namespace_async_ctx_s *>(data);
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, "finish error, ctx=%p", data);
    return;
  }
  clear_ns_ctx_head(&ctx->head);
  // A synchronous caller waits on its own semaphore: wake it with 4 rather than leave it for ever.
  if (ctx->cb == ns_create_namespace_cb) ns_create_namespace_cb(NS_ERROR_CODE_TIMEOUT, ctx->ctx);
  ns_create_namespace_free_ctx(ctx);
}

s32 ns_do_create_namespace_async(ns_hdl_t hdl, const char *ns_namespace, result_fn cb, void *user_ctx) {
  // Refused before anything is allocated or sent: a handle that holds "/ns/alpha" gets 2 for
  // "beta".
  s32 ret = ns_inst_check_namespace(hdl);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "NS inst check create namespace:%s failed, ret:%d.", ns_namespace, ret);
    return cm_ns_alter_err_finish(ret);
  }
  auto *ctx = static_cast<ns_namespace_async_ctx_s *>(cm_mem_malloc_lv(sizeof(ns_namespace_async_ctx_s)));
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, "NS malloc failed.");
    return NS_ERROR_CODE_TIMEOUT;
  }
  memset(ctx, 0, sizeof(*ctx));
  u32 servers = 0;
  if ((ret = cm_getServerNum(hdl, &servers)) != 0) {
    CM_LOG(CM_LOG_ERR, "CM get server num failed, ret:%d.", ret);
    CM_LOG(CM_LOG_ERR, "NS malloc failed.");
    // Freed directly, because the semaphore has not been initialised yet.
    cm_mem_free_lv(ctx);
    return NS_ERROR_CODE_TIMEOUT;
  }
  cm_ns_init_ctx_head(ctx, servers);
  (void)tvax_sem_init(&ctx->sem, 0);
  ctx->ctx = user_ctx;
  ctx->cb = cb;
  ctx->ns_hdl = hdl;
  ctx->needCb = true;
  (void)snprintf(ctx->spacename, sizeof(ctx->spacename), "%.127s", ns_namespace);
  // The big lock comes first and the instance lock inside it. The big lock stays held over the
  // send and the registration of the finalizer, the inner one just over the lookup and the send.
  CM_BIG_LOCK();
  cm_ns_instance_lock();
  cm_ns_instance_ht_data_s *record = cm_ns_instance_ht_find(hdl);
  // Looked up afresh, since the handle can have been closed after the check above.
  ret = record == nullptr ? NS_ERROR_CODE_TIMEOUT : ns_carry_namespace_to_server(ctx, record);
  cm_ns_instance_unlock();
  if (ret != 0) {
    // The caller learns of the failure from the return value, so the callback must stay silent.
    ctx->needCb = false;
    ctx->result = NS_ERROR_CODE_TIMEOUT;
    finish_create_namespace_ns(ctx);
    ns_create_namespace_free_ctx(ctx);
  } else if (ns_finalize_ctx_prepare(hdl, ctx, ns_create_namespace_ctx_finalize) != 0) {
    ctx->regFailed = true;
  }
  CM_BIG_UNLOCK();
  return ret;
}

s32 ns_do_create_namespace(ns_hdl_t hdl, const char *ns_namespace) {
  // The semaphore starts at 0, so a result that arrives before the wait begins leaves it at 1 and
  // the wait returns at once.
  ns_namespace_async_ctx_s wait = {};
  (void)tvax_sem_init(&wait.sem, 0);
  s32 ret = ns_do_create_namespace_async(hdl, ns_namespace, ns_create_namespace_cb, &wait);
  // A refused start makes no callback, so waiting here would not end.
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "Create ns namespace async failed, ret: %d.", ret);
    tvax_sem_destroy(&wait.sem);
    return ret;
  }
  (void)tvax_sem_down(&wait.sem);
  tvax_sem_destroy(&wait.sem);
  if (wait.result != 0) CM_LOG(CM_LOG_ERR, "Create ns namespace async failed, result:%d.", wait.result);
  return wait.result;
}

}  // namespace

// A slash is refused so that the name stays one path component: "alpha" gives 0, "a/b" gives -1.
// An empty name has no slash and gives 0.
s32 ns_check_namespace(const char *ns_namespace) {
  if (ns_namespace == nullptr) {
    CM_LOG(CM_LOG_ERR, "Invalid namespace.");
    return -1;
  }
  return memchr(ns_namespace, '/', strnlen(ns_namespace, NS_PATH_LEN)) != nullptr ? -1 : 0;
}

// 0 when the handle has no namespace, 2 when it has one, -1 when it is not open. An empty first
// byte in the record is what marks "none".
s32 ns_inst_check_namespace(ns_hdl_t hdl) {
  return ns_with_record(hdl, [&](cm_ns_instance_ht_data_s *record) -> s32 {
    if (record->ns_namespace[0] == '\0') return 0;
    CM_LOG(CM_LOG_INFO, "NS(%d) namespace:%s has been created.", static_cast<s32>(hdl), record->ns_namespace);
    return NS_ERROR_CODE_EXIST;
  });
}

// Stores "/ns/" plus the name, once: a second call gives -1, even for the same name, until
// ns_inst_clean_namespace has run.
s32 ns_inst_set_namespace(ns_hdl_t hdl, const char *ns_namespace) {
  return ns_with_record(hdl, [&](cm_ns_instance_ht_data_s *record) -> s32 {
    if (record->ns_namespace[0] != '\0') {
      CM_LOG(CM_LOG_ERR, "NS(%d) namespace:%s has been created.", static_cast<s32>(hdl), record->ns_namespace);
      return -1;
    }
    const int n = snprintf(record->ns_namespace, sizeof(record->ns_namespace), "/ns/%s", ns_namespace);
    if (n < 0 || n >= static_cast<int>(sizeof(record->ns_namespace))) {
      // A name cut short would otherwise look like a valid namespace; zeroing puts the record back
      // to "none".
      memset(record->ns_namespace, 0, sizeof(record->ns_namespace));
      return -1;
    }
    return 0;
  });
}

// Clears the local record and tells the servers nothing, so creating the same name again reports
// that it exists.
s32 ns_inst_clean_namespace(ns_hdl_t hdl) {
  return ns_with_record(hdl, [&](cm_ns_instance_ht_data_s *record) -> s32 {
    memset(record->ns_namespace, 0, sizeof(record->ns_namespace));
    return 0;
  });
}

// path must have room for NS_PATH_LEN bytes. With "/ns/alpha" the child "node" becomes
// "/ns/alpha/node". A joined path that does not fit gives -1, whereas a child without namespace is
// cut to 127 characters.
s32 ns_set_full_path(ns_hdl_t hdl, const char *child, char *path) {
  if (path == nullptr || child == nullptr) return -1;
  return ns_with_record(hdl, [&](cm_ns_instance_ht_data_s *record) -> s32 {
    if (record->ns_namespace[0] == '\0') {
      (void)snprintf(path, NS_PATH_LEN, "%.127s", child);
      return 0;
    }
    const int n = snprintf(path, NS_PATH_LEN, "%s/%s", record->ns_namespace, child);
    return n > 0 && n < NS_PATH_LEN ? 0 : -1;
  });
}

// Inverse of ns_set_full_path. key is left untouched when the handle is closed or has no
// namespace, so the caller must have filled it before.
void ns_get_key_from_full_path(ns_hdl_t hdl, const char *full_path, char *key) {
  (void)ns_with_record(hdl, [&](cm_ns_instance_ht_data_s *record) -> s32 {
    if (record->ns_namespace[0] == '\0') return 0;
    // Namespace plus its slash: "/ns/alpha" gives 10, and "/ns/alpha/node" with 14 characters
    // leaves the 4 of "node". The prefix itself is not compared.
    const size_t skip = strnlen(record->ns_namespace, NS_PATH_LEN) + 1;
    const size_t full_len = strnlen(full_path, NS_PATH_LEN - 1);
    // The key is never longer than the full path, so it fits wherever the full path was held.
    if (full_len <= skip) {
      key[0] = '\0';
    } else {
      // memmove, because key may be the same buffer as full_path.
      memmove(key, full_path + skip, full_len - skip);
      key[full_len - skip] = '\0';
    }
    return 0;
  });
}

// Deep copy of the entries. The handle just has to be open; its record is not used.
s32 ns_set_sync_data(ns_hdl_t hdl, const ns_multi_info_s *multi_ns_info, ns_multi_info_s *multi_ns_info_res) {
  if (multi_ns_info->ns_info_count == 0) {
    CM_LOG(CM_LOG_INFO, "ns_set_sync_data  multi_ns_info.ns_info_count=0");
  }
  return ns_with_record(hdl, [&](cm_ns_instance_ht_data_s *) -> s32 {
    // Computed in 64 bits so that a large count cannot wrap round before the range check.
    const u64 size = static_cast<u64>(multi_ns_info->ns_info_count) * sizeof(ns_info_s);
    if (size == 0 || size > 0x7fffffffull) {
      CM_LOG(CM_LOG_ERR, "size = 0");
      return -1;
    }
    // An array that is already there is reused and must have room for all source entries.
    if (multi_ns_info_res->ns_info_arr == nullptr) {
      multi_ns_info_res->ns_info_arr = static_cast<ns_info_s *>(cm_mem_malloc_lv(size));
      if (multi_ns_info_res->ns_info_arr == nullptr) {
        CM_LOG(CM_LOG_ERR, "malloc memory failed,size:%llu", static_cast<unsigned long long>(size));
        return -1;
      }
    }
    // Set after the array exists, so a failure leaves count and version as they were.
    multi_ns_info_res->ns_info_count = multi_ns_info->ns_info_count;
    multi_ns_info_res->version = multi_ns_info->version;
    memcpy(multi_ns_info_res->ns_info_arr, multi_ns_info->ns_info_arr, size);
    return 0;
  });
}

// 0 promises one callback unless the handle closes first; any other value means that none will
// come.
extern "C" int ns_create_namespace_async(ns_hdl_t hdl, const char *ns_namespace, result_fn cb, void *ctx) {
  if (ns_check_namespace(ns_namespace) != 0) {
    CM_LOG(CM_LOG_ERR, "NS check namespace:%s failed.", ns_namespace != nullptr ? ns_namespace : "");
    return 1;
  }
  CM_LOG(CM_LOG_INFO, "ns_create_namespace_async input, ns_namespace=%s, hdl=%u, cb=%p, ctx=%p", ns_namespace, hdl,
         reinterpret_cast<void *>(cb), ctx);
  return ns_do_create_namespace_async(hdl, ns_namespace, cb, ctx);
}

extern "C" int ns_create_namespace(ns_hdl_t hdl, const char *ns_namespace) {
  if (ns_check_namespace(ns_namespace) != 0) {
    CM_LOG(CM_LOG_ERR, "NS check namespace:%s failed.", ns_namespace != nullptr ? ns_namespace : "");
    return 1;
  }
  CM_LOG(CM_LOG_INFO, "ns_create_namespace input, ns_namespace=%s, hdl=%u", ns_namespace, hdl);
  return ns_do_create_namespace(hdl, ns_namespace);
}
