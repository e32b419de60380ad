// Watches: one notification-library subscription per full path per process, counted by the handles
// that watch it, and the fan-out of each change event to those handles' watchers. The library's
// completions reach their contexts through a key, so that one arriving after its handle's close finds
// the context gone and touches nothing.
#include <string.h>

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "cm_md_ns_client.h"
#include "common/cm_mem.h"
#include "common/cm_util.h"
#include "msg/ns_msg_codec.h"
#include "ns_client_distribute.h"
#include "ns_client_watch.h"
#include "pruv.h"
#include "tvax_time.h"

namespace {

constexpr size_t kHostTextLen = 2304;
constexpr u64 kEventRetryUs = 500000;

typedef struct ns_watch_res {
  ns_hdl_t ns_hdl;
  char path[NS_PATH_LEN];
  int children;
  watcher_fn watcher;
  void *watchCtx;
  result_fn result_f;
  void *resultCtx;
  s32 ret;
  bool needCallBack;
} ns_watch_res_s;
static_assert(sizeof(ns_watch_res_s) <= 176, "a watch context fits its pool's block");

typedef struct ns_unwatch_res {
  ns_hdl_t ns_hdl;
  char path[NS_PATH_LEN];
  int watch_type;
  void *context;
  result_fn result_f;
  s32 ret;
  bool needCallBack;
} ns_unwatch_res_s;
static_assert(sizeof(ns_unwatch_res_s) <= 160, "an unwatch context fits its pool's block");

// Contexts awaiting a library completion, by key (the library's context). Whoever takes a context out
// of the table owns it: the completion (which marks it claimed, so that its finish frees it), the
// handle's close through the finaliser, or the entry point after a refusal.
struct KeyTable {
  std::mutex mu;
  std::map<u64, void *> live;
  std::map<const void *, u64> key_of;
  std::set<const void *> claimed;
  u64 next = 1;
};
KeyTable &keys() {
  static KeyTable t;
  return t;
}
void *key_add(void *ctx) {
  KeyTable &t = keys();
  std::lock_guard<std::mutex> g(t.mu);
  const u64 k = t.next++;
  t.live[k] = ctx;
  t.key_of[ctx] = k;
  return reinterpret_cast<void *>(k);
}
// The completion's side: the context of key, now claimed, or null when it was released.
void *key_take(void *key) {
  KeyTable &t = keys();
  std::lock_guard<std::mutex> g(t.mu);
  auto it = t.live.find(reinterpret_cast<u64>(key));
  if (it == t.live.end()) return nullptr;
  void *ctx = it->second;
  t.live.erase(it);
  t.key_of.erase(ctx);
  t.claimed.insert(ctx);
  return ctx;
}
// Every other side: true when ctx was still awaiting its completion, and is now the caller's. A finish
// (with_claimed) also takes back what its completion claimed; a close's finaliser leaves that alone.
bool key_drop(const void *ctx, bool with_claimed) {
  KeyTable &t = keys();
  std::lock_guard<std::mutex> g(t.mu);
  if (with_claimed && t.claimed.erase(ctx) != 0) return true;
  auto it = t.key_of.find(ctx);
  if (it == t.key_of.end()) return false;
  t.live.erase(it->second);
  t.key_of.erase(it);
  return true;
}
void *key_of(const void *ctx) {
  KeyTable &t = keys();
  std::lock_guard<std::mutex> g(t.mu);
  auto it = t.key_of.find(ctx);
  return it == t.key_of.end() ? nullptr : reinterpret_cast<void *>(it->second);
}

ns_watcher_info_s *table_find(ns_watcher_info_s *table, const char *path) {
  for (u32 i = 0; i < NS_WATCHER_NUM; ++i)
    if (table[i].valid && strncmp(table[i].path, path, NS_PATH_LEN) == 0) return &table[i];
  return nullptr;
}
ns_watcher_info_s *table_claim(ns_watcher_info_s *table) {
  for (u32 i = 0; i < NS_WATCHER_NUM; ++i)
    if (!table[i].valid) return &table[i];
  return nullptr;
}
void copy_path(char *dst, const char *src) {
  // Same bytes as a bounded strncpy: the path, then zeros to the end of the field.
  const size_t n = strnlen(src, NS_ENTRY_MAX_LEN);
  memcpy(dst, src, n);
  memset(dst + n, 0, NS_ENTRY_MAX_LEN + 1 - n);
}

ns_watcher_info_s *global_table() { return get_ns_client_global()->watcher_info; }

// With the instance lock: the decimal LS id of the handle's first CM server.
void host_text(const cm_ns_instance_ht_data_s *record, char *host) {
  memset(host, 0, kHostTextLen);
  (void)snprintf(host, kHostTextLen, "%u", record->watcher_ip[0].ls_id);
}

}  // namespace

s32 ns_pruv_cm_retcode_conv(s32 retcode) {
  switch (retcode) {
    case PRUV_OK:
    case PRUV_ERROR_PUBLISHER_REPEAT_CREATE_TOPIC:
    case PRUV_ERROR_SUBSCRIBER_REPEAT_SUBSCRIBE_TOPIC:
    case PRUV_ERROR_SUBSCRIBER_REPEAT_UNSUB_TOPIC:
      return CM_PRUV_OK;
    case PRUV_ERROR_INVALID_ARGS:
    case PRUV_ERROR_MALLOC_FAILED:
      return CM_PRUV_ERR_NO_RETRY;
    default:
      return CM_PRUV_ERR_RETRY;
  }
}

// ---- watch ----

namespace {

void finish_watch_ns(ns_watch_res_s *ctx) {
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, "finish error, ctx=%p", static_cast<void *>(ctx));
    return;
  }
  cm_ns_instance_lock();
  if (ctx->ret != 0) {
    CM_LOG(CM_LOG_ERR, "watch_ns error, ret=%d", ctx->ret);
  } else {
    cm_ns_instance_ht_data_s *record = nullptr;
    if (cm_ns_get_valid_instance(ctx->ns_hdl, &record) != 0) {
      CM_LOG(CM_LOG_ERR, "cm_ns_get_valid_instance error, ns_hdl=%u", ctx->ns_hdl);
      ctx->ret = 1;
    } else {
      ns_watcher_info_s *global = table_find(global_table(), ctx->path);
      if (global == nullptr && (global = table_claim(global_table())) != nullptr) {
        memset(global, 0, sizeof(*global));
        global->valid = true;
        copy_path(global->path, ctx->path);
      }
      if (global == nullptr) {
        CM_LOG(CM_LOG_ERR, "watcher had reached max=%u", NS_WATCHER_NUM);
        ctx->ret = 1;
      } else if (table_find(record->watcher_info, ctx->path) == nullptr) {
        ns_watcher_info_s *own = table_claim(record->watcher_info);
        if (own == nullptr) {
          CM_LOG(CM_LOG_ERR, "watcher had reached max=%u", NS_WATCHER_NUM);
          ctx->ret = 1;
        } else {
          memset(own, 0, sizeof(*own));
          own->valid = true;
          copy_path(own->path, ctx->path);
          own->watcher = ctx->watcher;
          own->context = ctx->watchCtx;
          global->hdl_watch_num++;
          CM_LOG(CM_LOG_INFO, "ns_hdl watch new path, cur_ns_hdl=%u, watcher_num=%u, path=%s.", record->cur_ns_hdl,
                 global->hdl_watch_num, ctx->path);
        }
      }
    }
  }
  cm_ns_instance_unlock();
  const s32 cbRet = cm_ns_alter_err_code(ctx->ret);
  if (ctx->needCallBack && ctx->result_f != nullptr)
    ns_call_user_unlocked(ctx->ns_hdl, ctx->result_f == ns_result_inner_cb, __func__, __LINE__,
                          [&] { ctx->result_f(cbRet, ctx->resultCtx); });
  CM_LOG(CM_LOG_INFO, "watch_ns finish call cb, cbRet %d, flag=%d, result_f=%p, ret=%d, cur_ns_hdl=%u, path=%s", cbRet,
         ctx->needCallBack ? 1 : 0, reinterpret_cast<void *>(ctx->result_f), ctx->ret, ctx->ns_hdl, ctx->path);
  const bool owned = key_drop(ctx, true);
  s32 registered = 0;
  ns_free_finalize_ctx_in_finish(ctx->ns_hdl, ctx, &registered);
  if (registered != 0 || owned) {
    cm_mem_free(CM_MPOOL_ns_watch_t, ctx);
  } else {
    CM_LOG(CM_LOG_WARN, "Not found the ctx.");
  }
}

extern "C" void handle_watch_ns_cb_withLock(int32_t result, void *context) {
  const s32 code = ns_pruv_cm_retcode_conv(result);
  CM_LOG(CM_LOG_INFO, "pruv retcode: %d, cm retcode: %d", result, code);
  CM_BIG_LOCK();
  auto *ctx = static_cast<ns_watch_res_s *>(key_take(context));
  CM_LOG(CM_LOG_INFO, "Watch ns result=%d, context=%p.", code, static_cast<void *>(ctx));
  if (ctx == nullptr) {
    // Its handle closed meanwhile and released it.
    CM_LOG(CM_LOG_ERR, "bad input, context=%p", context);
  } else {
    ctx->ret = code;
    finish_watch_ns(ctx);
  }
  CM_BIG_UNLOCK();
}

ns_watch_res_s *prepare_watch_ns_res(const ns_watch_option_s *opt, ns_hdl_t ns_hdl) {
  cm_ns_instance_lock();
  cm_ns_instance_ht_data_s *record = nullptr;
  const s32 valid = cm_ns_get_valid_instance(ns_hdl, &record);
  cm_ns_instance_unlock();
  if (valid != 0) {
    CM_LOG(CM_LOG_ERR, "cm_ns_get_valid_instance error, ns_hdl=%u", ns_hdl);
    return nullptr;
  }
  auto *ctx = static_cast<ns_watch_res_s *>(cm_mem_malloc(CM_MPOOL_ns_watch_t, sizeof(ns_watch_res_s)));
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, "no memory, size=%llu", static_cast<unsigned long long>(sizeof(ns_watch_res_s)));
    return nullptr;
  }
  memset(ctx, 0, sizeof(*ctx));
  ctx->ns_hdl = ns_hdl;
  if (ns_set_full_path(ns_hdl, opt->path, ctx->path) != 0) {
    CM_LOG(CM_LOG_ERR, "NS set full path failed, child is %s.", opt->path);
    cm_mem_free(CM_MPOOL_ns_watch_t, ctx);
    return nullptr;
  }
  ctx->children = opt->children;
  ctx->watcher = opt->watcher;
  ctx->watchCtx = opt->watchCtx;
  ctx->result_f = opt->result;
  ctx->resultCtx = opt->resultCtx;
  return ctx;
}

s32 handle_watch_ns(ns_watch_res_s *ctx, bool no_pub) {
  char host[kHostTextLen];
  cm_ns_instance_lock();
  cm_ns_instance_ht_data_s *record = nullptr;
  const s32 valid = cm_ns_get_valid_instance(ctx->ns_hdl, &record);
  if (valid == 0) host_text(record, host);
  cm_ns_instance_unlock();
  if (valid != 0) {
    CM_LOG(CM_LOG_ERR, "cm_ns_get_valid_instance error, ns_hdl=%u", ctx->ns_hdl);
    return 1;
  }
  pruv_subscribe_option_s option;
  memset(&option, 0, sizeof(option));
  copy_path(option.topic, ctx->path);
  option.no_pub = no_pub;
  CM_LOG(CM_LOG_INFO, "subscribe host:%s, res path:%s", host, ctx->path);
  CM_BIG_UNLOCK();
  const s32 ret = pruv_subscribe_ex(host, &option, handle_watch_ns_event, handle_watch_ns_cb_withLock,
                                    key_of(ctx));
  CM_BIG_LOCK();
  CM_LOG(CM_LOG_INFO, "subscribe finish.");
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "subscribe error, ret=%d", ret);
    return 1;
  }
  return 0;
}

}  // namespace

extern "C" void ns_watch_ctx_finalize(void *data) {
  auto *ctx = static_cast<ns_watch_res_s *>(data);
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, "finish error, ctx=%p", data);
    return;
  }
  // A completion that already took the context finishes and frees it itself.
  if (!key_drop(ctx, false)) return;
  if (ctx->result_f == ns_result_inner_cb) ns_result_inner_cb(NS_ERROR_CODE_TIMEOUT, ctx->resultCtx);
  cm_mem_free(CM_MPOOL_ns_watch_t, ctx);
}

int ns_watchAsynEx_without_lock(ns_hdl_t ns_hdl, const ns_watch_option_s *opt) {
  if (opt == nullptr || opt->path == nullptr || opt->watcher == nullptr || opt->result == nullptr) {
    CM_LOG(CM_LOG_ERR, "bad input, path=%p watcher=%p result=%p, context=%p",
           opt != nullptr ? static_cast<const void *>(opt->path) : nullptr,
           opt != nullptr ? reinterpret_cast<void *>(opt->watcher) : nullptr,
           opt != nullptr ? reinterpret_cast<void *>(opt->result) : nullptr,
           opt != nullptr ? opt->resultCtx : nullptr);
    CM_LOG(CM_LOG_ERR, "bad input, ret=%d", 1);
    return 1;
  }
  CM_LOG(CM_LOG_INFO, "ns_watchAsyn input, path=%s result=%p, context=%p", opt->path,
         reinterpret_cast<void *>(opt->result), opt->resultCtx);
  if (is_mdns_instance(ns_hdl) == 0) {
    return mdns_watchAsyn(ns_hdl, opt->path, opt->children, opt->watcher, opt->watchCtx, opt->result, opt->resultCtx);
  }
  CM_BIG_LOCK();
  ns_watch_res_s *ctx = prepare_watch_ns_res(opt, ns_hdl);
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, "prepare res error, ret=%d", 1);
    CM_BIG_UNLOCK();
    return 1;
  }
  ctx->needCallBack = true;
  (void)key_add(ctx);
  (void)ns_finalize_ctx_prepare(ns_hdl, ctx, ns_watch_ctx_finalize);
  const s32 ret = handle_watch_ns(ctx, opt->no_pub);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "watch ns error, ret=%d", ret);
    // Refused at once: no completion will come; the finish takes the context back.
    ctx->needCallBack = false;
    ctx->ret = ret;
    finish_watch_ns(ctx);
  }
  CM_BIG_UNLOCK();
  return ret != 0 ? 1 : 0;
}

// ---- unwatch ----

namespace {

// An unwatch's finish in two steps. The first takes the context off its handle's list, so that no close
// releases it any more; the second calls the result callback with no lock of the client held and frees
// the context. An unwatch finished at once leaves the second to its entry point, to run once it has let
// go of g_cmc_ns_client_lock: a callback may close the handle, which takes that lock. An md-ns handle's
// unwatch, which the facade finishes at once, leaves its callback so too (md_result, called with 0).
struct UnwatchCall {
  ns_unwatch_res_s *ctx = nullptr;
  s32 cbRet = 0;
  bool free_ctx = false;
  result_fn md_result = nullptr;
  void *md_context = nullptr;
};

UnwatchCall settle_unwatch_ns(ns_unwatch_res_s *ctx) {
  if (ctx->ret != 0) CM_LOG(CM_LOG_ERR, "unwatch fail ret=%d", ctx->ret);
  CM_LOG(CM_LOG_INFO, "call cb, flag=%d, result_f=%p", ctx->needCallBack ? 1 : 0,
         reinterpret_cast<void *>(ctx->result_f));
  UnwatchCall call;
  call.ctx = ctx;
  call.cbRet = cm_ns_alter_err_code(ctx->ret);
  const bool owned = key_drop(ctx, true);
  s32 registered = 0;
  ns_free_finalize_ctx_in_finish(ctx->ns_hdl, ctx, &registered);
  call.free_ctx = registered != 0 || owned;
  return call;
}

// big_lock: the caller holds the big lock (and no other lock of the client), released around the callback.
void call_unwatch_ns(const UnwatchCall &call, bool big_lock) {
  if (call.md_result != nullptr) {
    call.md_result(0, call.md_context);
    return;
  }
  ns_unwatch_res_s *ctx = call.ctx;
  if (ctx == nullptr) return;
  if (ctx->needCallBack && ctx->result_f != nullptr) {
    auto cb = [&] { ctx->result_f(call.cbRet, ctx->context); };
    const bool waiter = ctx->result_f == ns_result_inner_cb;
    if (big_lock) {
      ns_call_user_unlocked(ctx->ns_hdl, waiter, __func__, __LINE__, cb);
    } else {
      ns_call_user(ctx->ns_hdl, waiter, __func__, __LINE__, cb);
    }
  }
  CM_LOG(CM_LOG_INFO, "finish call cb, ret %d", call.cbRet);
  if (call.free_ctx) {
    cm_mem_free(CM_MPOOL_ns_unwatch_t, ctx);
  } else {
    CM_LOG(CM_LOG_WARN, "Not found the ctx.");
  }
}

// Both steps, the big lock held.
void finish_unwatch_ns(ns_unwatch_res_s *ctx) {
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, "finish error, ctx=%p", static_cast<void *>(ctx));
    return;
  }
  call_unwatch_ns(settle_unwatch_ns(ctx), true);
}

extern "C" void handle_unwatch_ns_cb_withLock(int32_t result, void *context) {
  CM_BIG_LOCK();
  auto *ctx = static_cast<ns_unwatch_res_s *>(key_take(context));
  CM_LOG(CM_LOG_INFO, "input, result=%d, context=%p", result, static_cast<void *>(ctx));
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, "bad input, context=%p", context);
  } else {
    ctx->ret = (result == PRUV_OK || result == PRUV_ERROR_SUBSCRIBER_TOPIC_NOT_SUBSCRIBED) ? 0 : 1;
    finish_unwatch_ns(ctx);
  }
  CM_BIG_UNLOCK();
}

// 0: finished at once, its callback left in *later, or the cancellation asked for; 1: the library
// refused it.
s32 handle_unwatch_ns(ns_unwatch_res_s *ctx, UnwatchCall *later) {
  char host[kHostTextLen];
  bool unsubscribe = true;
  cm_ns_instance_lock();
  cm_ns_instance_ht_data_s *record = nullptr;
  if (cm_ns_get_valid_instance(ctx->ns_hdl, &record) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_ns_get_valid_instance error, ns_hdl=%u", ctx->ns_hdl);
    unsubscribe = false;
  } else {
    host_text(record, host);
    ns_watcher_info_s *global = table_find(global_table(), ctx->path);
    ns_watcher_info_s *own = table_find(record->watcher_info, ctx->path);
    if (global == nullptr) {
      CM_LOG(CM_LOG_ERR, "watch info had no existed path=%s", ctx->path);
    } else if (own == nullptr) {
      CM_LOG(CM_LOG_ERR, "instance watch info had no existed path=%s", ctx->path);
      unsubscribe = false;
    } else if (own->is_publishing) {
      CM_LOG(CM_LOG_ERR, "path=%s, hdl=%d is publishing now.", ctx->path, static_cast<s32>(ctx->ns_hdl));
      ctx->ret = NS_ERROR_CODE_TIMEOUT;
      unsubscribe = false;
    } else {
      memset(own, 0, sizeof(*own));
      CM_LOG(CM_LOG_INFO, "host:%s, Current watcher_num=%u path=%s.", host, global->hdl_watch_num, ctx->path);
      if (global->hdl_watch_num > 0) global->hdl_watch_num--;
      if (global->hdl_watch_num > 0) {
        CM_LOG(CM_LOG_INFO, "Still watcher_num=%u path=%s", global->hdl_watch_num, ctx->path);
        unsubscribe = false;
      } else {
        memset(global, 0, sizeof(*global));
      }
    }
  }
  cm_ns_instance_unlock();
  if (!unsubscribe) {
    *later = settle_unwatch_ns(ctx);
    return 0;
  }
  CM_BIG_UNLOCK();
  const s32 ret =
      pruv_unsubscribe_ex(host, ctx->path, handle_unwatch_ns_cb_withLock, key_of(ctx));
  CM_BIG_LOCK();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "unsubscribe error ret=%d", ret);
    return 1;
  }
  return 0;
}

}  // namespace

extern "C" void ns_unwatch_ctx_finalize(void *data) {
  auto *ctx = static_cast<ns_unwatch_res_s *>(data);
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, "finish error, ctx=%p", data);
    return;
  }
  if (!key_drop(ctx, false)) return;
  if (ctx->result_f == ns_result_inner_cb) ns_result_inner_cb(NS_ERROR_CODE_TIMEOUT, ctx->context);
  cm_mem_free(CM_MPOOL_ns_unwatch_t, ctx);
}

namespace {

// The unwatch up to its callback: one finished at once leaves that in *later.
int unwatch_start(ns_hdl_t ns_hdl, const char *path, int watch_type, result_fn result, void *context,
                  UnwatchCall *later) {
  if (path == nullptr || result == nullptr) {
    CM_LOG(CM_LOG_ERR, "bad input, path=%p result=%p,  context=%p", static_cast<const void *>(path),
           reinterpret_cast<void *>(result), context);
    CM_LOG(CM_LOG_ERR, "check unwatch error, ret=%d", 1);
    return NS_ERROR_CODE_TIMEOUT;
  }
  CM_LOG(CM_LOG_INFO, "ns_unwatchAsyn input, path=%s result=%p,  context=%p", path, reinterpret_cast<void *>(result),
         context);
  if (is_mdns_instance(ns_hdl) == 0) {
    // mdns_unwatchAsyn with its callback left for later.
    const int32 ret = mdns_unwatch(ns_hdl, path, watch_type);
    if (ret == 0) {
      later->md_result = result;
      later->md_context = context;
    }
    return ret;
  }
  CM_BIG_LOCK();
  cm_ns_instance_lock();
  cm_ns_instance_ht_data_s *record = nullptr;
  const s32 valid = cm_ns_get_valid_instance(ns_hdl, &record);
  cm_ns_instance_unlock();
  ns_unwatch_res_s *ctx = nullptr;
  if (valid != 0) {
    CM_LOG(CM_LOG_ERR, "cm_ns_get_valid_instance error, ns_hdl=%u", ns_hdl);
  } else if ((ctx = static_cast<ns_unwatch_res_s *>(
                  cm_mem_malloc(CM_MPOOL_ns_unwatch_t, sizeof(ns_unwatch_res_s)))) == nullptr) {
    CM_LOG(CM_LOG_ERR, "no memory, size=%llu", static_cast<unsigned long long>(sizeof(ns_unwatch_res_s)));
  } else {
    memset(ctx, 0, sizeof(*ctx));
    if (ns_set_full_path(ns_hdl, path, ctx->path) != 0) {
      CM_LOG(CM_LOG_ERR, "NS set full path failed, child is %s.", path);
      cm_mem_free(CM_MPOOL_ns_unwatch_t, ctx);
      ctx = nullptr;
    }
  }
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, "prepare unwatch res error, ret=%d", 1);
    CM_BIG_UNLOCK();
    return 1;
  }
  ctx->ns_hdl = ns_hdl;
  ctx->watch_type = watch_type;
  ctx->result_f = result;
  ctx->context = context;
  ctx->needCallBack = true;
  (void)key_add(ctx);
  (void)ns_finalize_ctx_prepare(ns_hdl, ctx, ns_unwatch_ctx_finalize);
  const s32 ret = handle_unwatch_ns(ctx, later);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "watch ns error, ret=%d", ret);
    ctx->needCallBack = false;
    ctx->ret = ret;
    finish_unwatch_ns(ctx);
  }
  CM_BIG_UNLOCK();
  return ret != 0 ? 1 : 0;
}

}  // namespace

int ns_unwatchAsyn_without_lock(ns_hdl_t ns_hdl, const char *path, int watch_type, result_fn result, void *context) {
  UnwatchCall later;
  const int ret = unwatch_start(ns_hdl, path, watch_type, result, context, &later);
  call_unwatch_ns(later, false);
  return ret;
}

// ---- events ----

namespace {

struct Delivery {
  watcher_fn watcher;
  void *context;
  ns_hdl_t ns_hdl;
};

// Calls one collected watcher while its handle still watches the event's own topic, counted as its
// handle's callback under way (a close waits for it).
void pub_after_check(const Delivery &d, const char *topic, ns_name_info_t *info) {
  cm_ns_instance_lock();
  ns_watcher_info_s *own = nullptr;
  cm_ns_instance_ht_data_s *record = cm_ns_instance_ht_find(d.ns_hdl);
  if (record != nullptr) own = table_find(record->watcher_info, topic);
  if (own == nullptr) {
    cm_ns_instance_unlock();
    return;
  }
  own->is_publishing = true;
  ns_callback_frame_s frame;
  ns_callback_begin_locked(record, &frame);
  cm_ns_instance_unlock();
  const u64 begin = cm_get_cur_time();
  d.watcher(d.ns_hdl, NS_MODIFY_VAL, info, d.context);
  const u64 spent = cm_get_cur_time() - begin;
  if (spent > 100000) CM_LOG(CM_LOG_INFO, "FUNC:%s, %u, exec_time=[ %lu ] us.", __func__, __LINE__, (unsigned long)spent);
  ns_callback_end(&frame);
  cm_ns_instance_lock();
  record = cm_ns_instance_ht_find(d.ns_hdl);
  own = record != nullptr ? table_find(record->watcher_info, topic) : nullptr;
  if (own != nullptr) own->is_publishing = false;
  cm_ns_instance_unlock();
}

// The collection walk's step writes here, under the instance lock.
const char *g_collect_topic = nullptr;
std::vector<Delivery> *g_collected = nullptr;

s32 cm_ns_get_watch_info(void *data) {
  auto *record = static_cast<cm_ns_instance_ht_data_s *>(data);
  const ns_watcher_info_s *own = table_find(record->watcher_info, g_collect_topic);
  if (own != nullptr && g_collected->size() < NS_MAX_INSTANCE_NUM)
    g_collected->push_back(Delivery{own->watcher, own->context, record->cur_ns_hdl});
  return 0;
}

// One try: 0 done (also when nobody is to be told or the payload is undecodable), -1 try again.
s32 handle_watch_ns_event_inft(pruv_event_s *event, const char *topic) {
  CM_LOG(CM_LOG_INFO, "handle_watch_ns_event_inft, topic=%s.", topic);
  std::vector<Delivery> collected;
  try {
    collected.reserve(NS_MAX_INSTANCE_NUM);
  } catch (const std::bad_alloc &) {
    CM_LOG(CM_LOG_ERR, "cm_mem_malloc_lv error, ds_name=%s.", topic);
    return -1;
  }
  cm_ns_instance_lock();
  if (table_find(global_table(), topic) == nullptr) {
    cm_ns_instance_unlock();
    CM_LOG(CM_LOG_ERR, "bad input, topic=%s", topic);
    return 0;
  }
  g_collect_topic = topic;
  g_collected = &collected;
  const s32 walk = cm_ns_instance_ht_foreach(cm_ns_get_watch_info);
  g_collected = nullptr;
  cm_ns_instance_unlock();
  if (walk != 0 || collected.empty()) {
    CM_LOG(CM_LOG_WARN, "No client subscribe this topic, ds_name=%s, ret=%d.", topic, walk);
    return 0;
  }
  ns_create_req_s req;
  memset(&req, 0, sizeof(req));
  const s32 dec = decodeNsCreateReq(event->event, static_cast<uint32_t>(event->event_size), &req);
  if (dec != 0) {
    // The decoder tells no bad payload from a short memory; a bad one would never decode and retrying
    // it would hold back every later event of the library, so the event is dropped.
    CM_LOG(CM_LOG_ERR, "decode error ret=%d", dec);
    return 0;
  }
  char *const server_path = req.name_info.path;
  for (const Delivery &d : collected) {
    if (d.watcher == nullptr) {
      CM_LOG(CM_LOG_ERR, "bad input, watcher=%p", reinterpret_cast<void *>(d.watcher));
      continue;
    }
    char key[NS_PATH_LEN] = {0};
    copy_path(key, topic);  // kept whole by a handle without a namespace
    ns_get_key_from_full_path(d.ns_hdl, topic, key);
    req.name_info.path = key;
    CM_LOG(CM_LOG_INFO, "Handle pruv event, topic=%s, ns_hdl=%u, path=%s, version=%u.", topic, d.ns_hdl, key,
           static_cast<u32>(req.name_info.stat.version));
    pub_after_check(d, topic, &req.name_info);
  }
  req.name_info.path = server_path;
  freeForNsCreateReq(&req);
  return 0;
}

}  // namespace

extern "C" void handle_watch_ns_event(pruv_event_s *event, char *topic) {
  if (event == nullptr || topic == nullptr) return;
  while (handle_watch_ns_event_inft(event, topic) != 0) tvax_usleep(kEventRetryUs);
}

// ---- entry points ----

namespace {

template <typename Fn>
int with_client_lock(Fn fn) {
  tvax_spinlock_lock(&g_cmc_ns_client_lock);
  const int ret = fn();
  tvax_spinlock_unlock(&g_cmc_ns_client_lock);
  return ret;
}

}  // namespace

extern "C" int ns_watchAsynEx(ns_hdl_t ns_hdl, ns_watch_option_s *opt) {
  return with_client_lock([&] { return ns_watchAsynEx_without_lock(ns_hdl, opt); });
}

int ns_watchAsyn_without_lock(ns_hdl_t ns_hdl, const char *path, int children, watcher_fn watcher, void *watchCtx,
                              result_fn result, void *resultCtx) {
  ns_watch_option_s opt = {path, children, watcher, watchCtx, result, resultCtx, false};
  return ns_watchAsynEx_without_lock(ns_hdl, &opt);
}

extern "C" int ns_watchAsyn(ns_hdl_t ns_hdl, const char *path, int children, watcher_fn watcher, void *watchCtx,
                            result_fn result, void *resultCtx) {
  return with_client_lock(
      [&] { return ns_watchAsyn_without_lock(ns_hdl, path, children, watcher, watchCtx, result, resultCtx); });
}

// An unwatch finished at once calls back after the client lock is let go, before the return.
extern "C" int ns_unwatchAsyn(ns_hdl_t ns_hdl, const char *path, int watch_type, result_fn result, void *context) {
  UnwatchCall later;
  const int ret = with_client_lock([&] { return unwatch_start(ns_hdl, path, watch_type, result, context, &later); });
  call_unwatch_ns(later, false);
  return ret;
}

extern "C" int ns_watchEx(ns_hdl_t ns_hdl, ns_watch_option_s *opt) {
  CM_LOG(CM_LOG_INFO, "NS: watch ns, hdl(%d) path(%s) watch_fn(%p).", static_cast<s32>(ns_hdl),
         opt != nullptr && opt->path != nullptr ? opt->path : "",
         opt != nullptr ? reinterpret_cast<void *>(opt->watcher) : nullptr);
  if (opt == nullptr) return 1;
  if (is_mdns_instance(ns_hdl) == 0) return mdns_watch(ns_hdl, opt->path, opt->children, opt->watcher, opt->watchCtx);
  const s32 ret = ns_wait_for_result([&](result_fn cb, void *wait) {
    opt->result = cb;
    opt->resultCtx = wait;
    const int started = ns_watchAsynEx(ns_hdl, opt);
    if (started != 0) CM_LOG(CM_LOG_ERR, "watch ns failed, ret(%d).", started);
    return started;
  });
  CM_LOG(CM_LOG_INFO, "NS: watch ns complete,result(%d) hdl(%d) path(%s).", ret, static_cast<s32>(ns_hdl),
         opt->path != nullptr ? opt->path : "");
  return ret;
}

extern "C" int ns_watch(ns_hdl_t ns_hdl, const char *path, int children, watcher_fn watcher, void *watchCtx) {
  ns_watch_option_s opt = {path, children, watcher, watchCtx, nullptr, nullptr, false};
  return ns_watchEx(ns_hdl, &opt);
}

extern "C" int ns_unwatch(ns_hdl_t ns_hdl, const char *path, int watch_type) {
  CM_LOG(CM_LOG_INFO, "NS: unwatch ns, hdl(%d) path(%s).", static_cast<s32>(ns_hdl), path != nullptr ? path : "");
  if (is_mdns_instance(ns_hdl) == 0) return mdns_unwatch(ns_hdl, path, watch_type);
  const s32 ret = ns_wait_for_result([&](result_fn cb, void *wait) {
    const int started = ns_unwatchAsyn(ns_hdl, path, watch_type, cb, wait);
    if (started != 0) CM_LOG(CM_LOG_ERR, "unwatch ns failed, ret(%d).", started);
    return started;
  });
  CM_LOG(CM_LOG_INFO, "NS: unwatch ns complete,result(%d) hdl(%d) path(%s).", ret, static_cast<s32>(ns_hdl),
         path != nullptr ? path : "");
  return ret;
}
