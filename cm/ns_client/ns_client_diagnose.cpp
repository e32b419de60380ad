// The "ns" debug command: its registration, the entry with the usage lines and the memory words, and
// the sub-command table. Each request word turns one asynchronous call into a blocking command: a
// debug context with a semaphore that the call's callback posts. The address list of the local open,
// the open flag and the watch-event table are shared by every shell thread, under one mutex.
#include <errno.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "common/cm_setup.h"
#include "common/cm_util.h"
#include "dbg.h"
#include "msg/cm_communicate.h"
#include "ns_client.h"
#include "ns_client_watch.h"
#include "tvax.h"
#include "tvax_time.h"

namespace {

constexpr char kNsWord[] = "ns";
constexpr s32 kMaxValueLen = 524288;
constexpr int kEventSlots = 10;

const char *const kNsUsage[] = {
    "input command: ns open [type] [ls_id] \n",
    "input command: ns ns_global open [ls_id] [host] [local_ip]\n",
    "input command: ns close [ns_hdl] \n",
    "input command: ns create [ns_hdl] [path] [ttl] [value] [value_len] \n",
    "input command: ns createBigValue [ns_hdl] [path] [value_len] \n",
    "input command: ns delete [ns_hdl] [path] [version] \n",
    "input command: ns set [ns_hdl] [path] [value] [value_len] [version] \n",
    "input command: ns setBigValue [ns_hdl] [path] [value_len] [version] \n",
    "input command: ns get [ns_hdl] [path] [sleep_time](ms)\n",
    "input command: ns getChildren [ns_hdl] [path] [sleep_time](ms)\n",
    "input command: ns watch [ns_hdl] [path] [children] \n",
    "input command: ns unwatch [ns_hdl] [path] [watch_type] \n",
    "input command: ns eventinfo [path] \n",
    "input command: ns mem show\n",
    "input command: ns mem leak [pool_idx] [leak_num]\n",
    "input command: ns mem leakLv [lv_size] [leak_num]\n",
    "input command: ns ns_handle show\n",
    "input command: ns unwatchAndClose [ns_hdl] [path] [watch_type]\n",
    "input command: ns namespace create [ns_hdl] [name]\n",
    "input command: ns namespace clean  [ns_hdl]\n",
    "input command: ns namespace show   [ns_hdl]\n",
    "input command: ns flow show \n",
    "input command: ns spec show \n",
};


typedef struct tagcm_ns_ctx_s {
  u32 ns_hdl;
  char *path;
  char *value;
  tvax_sem_t ns_dbg_sem;
  s32 result;
  u32 sleep_time;
  void *obj;
} cm_ns_ctx_s;

typedef struct tagNS_EVENT_INFO_S {
  bool is_watched;
  u32 ns_hdl;
  u32 action;
  char path[NS_PATH_LEN];
  ns_stat_t stat;
  char value[kMaxValueLen];
  s32 value_len;
} NS_EVENT_INFO_S;

// Guards g_ns_event_info, cm_ip_list and is_opened.
std::mutex g_ns_dbg_mu;
NS_EVENT_INFO_S g_ns_event_info[kEventSlots];
char cm_ip_list[256];
bool is_opened = false;
std::string g_ns_cfg_dir;  // empty: the program's own directory

typedef struct ns_spec_info {
  const char *name;
  u32 value;
} ns_spec_info_s;
const ns_spec_info_s ns_spec_array[] = {{"NS_WATCHER_NUM", 9}, {"CM_NS_INSTANCE_MAX_NUM", 128}};

s32 ns_client_dbg_malloc_ctx(cm_ns_ctx_s **out, size_t path_len, size_t value_len) {
  auto *ctx = static_cast<cm_ns_ctx_s *>(cm_mem_malloc_lv(sizeof(cm_ns_ctx_s)));
  if (ctx != nullptr) {
    memset(ctx, 0, sizeof(*ctx));
    bool ok = true;
    if (path_len > 0) {
      ctx->path = static_cast<char *>(cm_mem_malloc_lv(path_len + 1));
      ok = ctx->path != nullptr;
      if (ok) memset(ctx->path, 0, path_len + 1);
    }
    if (ok && value_len > 0) {
      ctx->value = static_cast<char *>(cm_mem_malloc_lv(value_len + 1));
      ok = ctx->value != nullptr;
    }
    if (ok) {
      *out = ctx;
      return 0;
    }
    if (ctx->path != nullptr) cm_mem_free_lv(ctx->path);
    cm_mem_free_lv(ctx);
  }
  CM_LOG(CM_LOG_ERR, "no memory");
  *out = nullptr;
  return -1;
}

void ns_client_dbg_free_ctx(cm_ns_ctx_s **ctx) {
  if (*ctx == nullptr) return;
  if ((*ctx)->path != nullptr) cm_mem_free_lv((*ctx)->path);
  if ((*ctx)->value != nullptr) cm_mem_free_lv((*ctx)->value);
  if ((*ctx)->obj != nullptr) cm_mem_free_lv((*ctx)->obj);
  cm_mem_free_lv(*ctx);
  *ctx = nullptr;
}

void post(void *ctx) { (void)tvax_sem_up(&static_cast<cm_ns_ctx_s *>(ctx)->ns_dbg_sem); }

const char *ns_ret_desc(s32 result) {
  switch (result) {
    case 0:
      return "ok";
    case 1:
      return "fail";
    case 2:
      return "exist";
    case 3:
      return "not exist";
    case 4:
      return "timeout";
    default:
      return "unknown err";
  }
}

// ---- callbacks

void ns_client_dbg_create_cb(s32 result, void *ctx) {
  CM_LOG(CM_LOG_INFO, "ns create cb, result=%d.", result);
  static_cast<cm_ns_ctx_s *>(ctx)->result = result;
  post(ctx);
}

void ns_client_dbg_delete_cb(s32 result, void *ctx) {
  CM_LOG(CM_LOG_INFO, "ns delete cb, result=%d.", result);
  static_cast<cm_ns_ctx_s *>(ctx)->result = result;
  post(ctx);
}

void ns_client_dbg_set_cb(s32 result, const ns_stat_t *stat, void *context) {
  auto *ctx = static_cast<cm_ns_ctx_s *>(context);
  ctx->result = result;
  if (result != 0 || stat == nullptr) {
    CM_LOG(CM_LOG_ERR, "ns set cb failed, result=%d, stat=%p, context=%p.", result, static_cast<const void *>(stat),
           context);
  } else {
    CM_LOG(CM_LOG_INFO, "ns set cb, result=%d, version=%ld.", result, static_cast<long>(stat->version));
    if (ctx->obj != nullptr) cm_mem_free_lv(ctx->obj);
    ctx->obj = cm_mem_malloc_lv(sizeof(ns_stat_t));
    if (ctx->obj == nullptr) {
      CM_LOG(CM_LOG_ERR, "ns set cb alloc mem failed");
    } else {
      *static_cast<ns_stat_t *>(ctx->obj) = *stat;
    }
  }
  post(context);
}

// A value of value_len bytes, terminated: a server's value need not hold a zero byte.
char *copy_value(const char *value, s32 value_len) {
  auto *out = static_cast<char *>(cm_mem_malloc_lv(static_cast<u64>(value_len) + 1));
  if (out == nullptr) return nullptr;
  memcpy(out, value, static_cast<size_t>(value_len));
  out[value_len] = '\0';
  return out;
}

void ns_client_dbg_get_cb(s32 result, ns_name_info_t *info, void *context) {
  auto *ctx = static_cast<cm_ns_ctx_s *>(context);
  CM_LOG(CM_LOG_INFO, "ns get cb begin, result=%d.", result);
  if (ctx->sleep_time > 0) tvax_msleep(ctx->sleep_time);
  ctx->result = result;
  if (result != 0 || info == nullptr) {
    CM_LOG(CM_LOG_ERR, "ns get cb failed");
    post(context);
    return;
  }
  if (ctx->obj != nullptr) cm_mem_free_lv(ctx->obj);
  ctx->obj = nullptr;
  auto *copy = static_cast<ns_name_info_t *>(cm_mem_malloc_lv(sizeof(ns_name_info_t)));
  if (copy == nullptr) {
    CM_LOG(CM_LOG_ERR, "ns get cb alloc mem failed");
    post(context);
    return;
  }
  *copy = *info;
  copy->path = nullptr;
  copy->value = nullptr;
  if (info->path != nullptr) {
    copy->path = copy_value(info->path, static_cast<s32>(strnlen(info->path, NS_PATH_LEN - 1)));
    if (copy->path == nullptr) {
      CM_LOG(CM_LOG_ERR, "ns get cb alloc path mem failed");
      cm_mem_free_lv(copy);
      post(context);
      return;
    }
  }
  if (info->value == nullptr || info->value_len <= 0) {
    CM_LOG(CM_LOG_ERR, "Ns value is null, ns path = %s.", copy->path != nullptr ? copy->path : "");
    copy->value_len = 0;
    ctx->obj = copy;
    post(context);
    return;
  }
  copy->value = copy_value(info->value, info->value_len);
  if (copy->value == nullptr) {
    CM_LOG(CM_LOG_ERR, "ns get cb alloc value mem failed");
    if (copy->path != nullptr) cm_mem_free_lv(copy->path);
    cm_mem_free_lv(copy);
    post(context);
    return;
  }
  ctx->obj = copy;
  post(context);
  CM_LOG(CM_LOG_INFO, "ns get cb end, result=%d.", result);
}

bool ns_client_dbg_get_children_check(s32 result, const ns_string_vector_s *v) {
  if (result != 0) {
    CM_LOG(CM_LOG_ERR, "Get children fail, result %d.", result);
    return false;
  }
  if (v == nullptr || v->strings == nullptr) {
    CM_LOG(CM_LOG_ERR, "ChildName(%p), strings(%p), result %d.", static_cast<const void *>(v),
           v != nullptr ? static_cast<const void *>(v->strings) : nullptr, result);
    return false;
  }
  if (v->count == 0 || v->string_len == 0) {
    CM_LOG(CM_LOG_ERR, "Invalid child count(%d) string_len(%d).", v->count, v->string_len);
    return false;
  }
  return true;
}

void ns_client_dbg_get_children_cb(s32 result, ns_string_vector_s *v, void *context) {
  auto *ctx = static_cast<cm_ns_ctx_s *>(context);
  ctx->result = result;
  if (ctx->sleep_time > 0) tvax_msleep(ctx->sleep_time);
  if (!ns_client_dbg_get_children_check(result, v)) {
    ctx->result = -1;
    post(context);
    return;
  }
  auto *copy = static_cast<ns_string_vector_s *>(cm_mem_malloc_lv(sizeof(ns_string_vector_s)));
  if (copy == nullptr) {
    CM_LOG(CM_LOG_ERR, "Umm malloc n_string_vector fail.");
    ctx->result = -1;
    post(context);
    return;
  }
  *copy = *v;
  copy->strings = static_cast<char *>(cm_mem_malloc_lv(v->string_len));
  if (copy->strings == nullptr) {
    cm_mem_free_lv(copy);
    ctx->result = -1;
    post(context);
    return;
  }
  memcpy(copy->strings, v->strings, v->string_len);
  ctx->obj = copy;
  post(context);
}

void ns_watch_on_rlt_fn(s32 result, void *ctx) {
  CM_LOG(CM_LOG_INFO, "Ns watch on, result=%u, context=%p.", static_cast<u32>(result), ctx);
  static_cast<cm_ns_ctx_s *>(ctx)->result = result;
  post(ctx);
}

void ns_unwatch_on_rlt_fn(s32 result, void *ctx) {
  CM_LOG(CM_LOG_INFO, "Ns unwatch on, result=%d, context=%p.", result, ctx);
  static_cast<cm_ns_ctx_s *>(ctx)->result = result;
  post(ctx);
}

void ns_client_dbg_watch_event(ns_hdl_t hdl, ns_action_e action, ns_name_info_t *info, void *) {
  CM_LOG(CM_LOG_INFO, "Ns watch view change enter.");
  if (info == nullptr || info->path == nullptr) return;
  std::lock_guard<std::mutex> g(g_ns_dbg_mu);
  for (NS_EVENT_INFO_S &e : g_ns_event_info) {
    if (strncmp(e.path, info->path, NS_PATH_LEN) != 0) continue;
    e.ns_hdl = hdl;
    e.action = static_cast<u32>(action);
    e.stat = info->stat;
    const s32 n = info->value == nullptr || info->value_len <= 0 ? 0 : std::min(info->value_len, kMaxValueLen - 1);
    if (n > 0) memcpy(e.value, info->value, static_cast<size_t>(n));
    e.value[n] = '\0';
    e.value_len = info->value_len;
    return;
  }
}

void ns_event_test_fn(ns_hdl_t hdl, int event, void *ctx) {
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, "context NULL, ns_hdl:%u, event:%d not handled.\n", hdl, static_cast<int>(event));
    return;
  }
  if (event != NS_EVENT_CONNECT) return;
  CM_LOG(CM_LOG_INFO, "ns_hdl:%u receive event:%d.\n", hdl, static_cast<int>(event));
  post(ctx);
}

// ---- the request pattern

// Checks the path, allocates the context and fills path, value and handle.
cm_ns_ctx_s *request_ctx(char **argv, size_t value_len) {
  if (strlen(argv[3]) >= NS_PATH_LEN) {
    DBG_Print("path too long. \n");
    return nullptr;
  }
  cm_ns_ctx_s *ctx = nullptr;
  if (ns_client_dbg_malloc_ctx(&ctx, strlen(argv[3]), value_len) != 0) {
    DBG_Print("no memory. \n");
    return nullptr;
  }
  memcpy(ctx->path, argv[3], strlen(argv[3]));
  ctx->ns_hdl = static_cast<u32>(atoi(argv[2]));
  (void)tvax_sem_init(&ctx->ns_dbg_sem, 0);
  return ctx;
}

// Waits for the callback (posted by the command itself when the call was refused) and releases.
s32 wait_and_release(cm_ns_ctx_s *ctx, int started, const char *fail_line) {
  if (started != 0) {
    DBG_Print(fail_line, started);
    post(ctx);
  }
  (void)tvax_sem_down(&ctx->ns_dbg_sem);
  return started;
}

void finish(cm_ns_ctx_s **ctx) {
  tvax_sem_destroy(&(*ctx)->ns_dbg_sem);
  ns_client_dbg_free_ctx(ctx);
}

bool value_len_ok(s32 value_len, const char *value) {
  if (value_len >= kMaxValueLen) {
    DBG_Print("value_len too long. \n");
    return false;
  }
  if (value != nullptr ? value_len != static_cast<s32>(strlen(value)) : value_len < 0) {
    DBG_Print("value_len wrong. \n");
    return false;
  }
  return true;
}

void create_request(cm_ns_ctx_s *ctx, int ttl, s32 value_len) {
  const int started = ns_createAsyn(ctx->ns_hdl, ctx->path, ttl, ctx->value, value_len, ns_client_dbg_create_cb, ctx);
  if (wait_and_release(ctx, started, "ns create failed ret=%d.\n") == 0) {
    if (ctx->result != 0) {
      DBG_Print("ns create failed ret=%d.\n", ctx->result);
    } else {
      DBG_Print("ns create success.\n");
    }
  }
}

void ns_client_dbg_create(s32, char **argv) {
  const s32 value_len = atoi(argv[6]);
  if (strlen(argv[3]) >= NS_PATH_LEN) {
    DBG_Print("path too long. \n");
    return;
  }
  if (!value_len_ok(value_len, argv[5])) return;
  cm_ns_ctx_s *ctx = request_ctx(argv, static_cast<size_t>(value_len));
  if (ctx == nullptr) return;
  if (value_len > 0) memcpy(ctx->value, argv[5], static_cast<size_t>(value_len) + 1);
  create_request(ctx, atoi(argv[4]), value_len);
  finish(&ctx);
}

// The big-value words send value_len zero bytes.
void ns_client_dbg_create_big_value(s32, char **argv) {
  const s32 value_len = atoi(argv[4]);
  if (strlen(argv[3]) >= NS_PATH_LEN) {
    DBG_Print("path too long. \n");
    return;
  }
  if (!value_len_ok(value_len, nullptr)) return;
  cm_ns_ctx_s *ctx = request_ctx(argv, static_cast<size_t>(value_len));
  if (ctx == nullptr) return;
  if (value_len > 0) memset(ctx->value, 0, static_cast<size_t>(value_len) + 1);
  create_request(ctx, 0, value_len);
  finish(&ctx);
}

void set_request(cm_ns_ctx_s *ctx, s32 value_len, long version) {
  const int started = ns_setAsyn(ctx->ns_hdl, ctx->path, ctx->value, value_len, version, ns_client_dbg_set_cb, ctx);
  if (wait_and_release(ctx, started, "ns set failed ret=%d.\n") == 0) {
    if (ctx->result != 0) {
      DBG_Print("ns set failed ret=%d.\n", ctx->result);
    } else {
      const long v = ctx->obj != nullptr ? static_cast<long>(static_cast<ns_stat_t *>(ctx->obj)->version) : 0;
      DBG_Print("ns set success, version=%ld.\n", v);
    }
  }
}

void ns_client_dbg_set(s32, char **argv) {
  const s32 value_len = atoi(argv[5]);
  if (strlen(argv[3]) >= NS_PATH_LEN) {
    DBG_Print("path too long. \n");
    return;
  }
  if (!value_len_ok(value_len, argv[4])) return;
  cm_ns_ctx_s *ctx = request_ctx(argv, static_cast<size_t>(value_len));
  if (ctx == nullptr) return;
  if (value_len > 0) memcpy(ctx->value, argv[4], static_cast<size_t>(value_len) + 1);
  set_request(ctx, value_len, atol(argv[6]));
  finish(&ctx);
}

void ns_client_dbg_set_big_value(s32, char **argv) {
  const s32 value_len = atoi(argv[4]);
  if (strlen(argv[3]) >= NS_PATH_LEN) {
    DBG_Print("path too long. \n");
    return;
  }
  if (value_len < 0) {
    DBG_Print("value_len wrong. \n");
    return;
  }
  cm_ns_ctx_s *ctx = request_ctx(argv, static_cast<size_t>(value_len));
  if (ctx == nullptr) return;
  if (value_len > 0) memset(ctx->value, 0, static_cast<size_t>(value_len) + 1);
  set_request(ctx, value_len, atol(argv[5]));
  finish(&ctx);
}

void ns_client_dbg_delete(s32, char **argv) {
  cm_ns_ctx_s *ctx = request_ctx(argv, 0);
  if (ctx == nullptr) return;
  const int started = ns_deleteAsyn(ctx->ns_hdl, ctx->path, atol(argv[4]), ns_client_dbg_delete_cb, ctx);
  if (started != 0) {
    DBG_Print("ns delete failed ret=%d, type=%s.", started, argv[1]);
    post(ctx);
  }
  (void)tvax_sem_down(&ctx->ns_dbg_sem);
  if (started == 0) {
    if (ctx->result != 0) {
      DBG_Print("ns delete failed ret=%d.\n", ctx->result);
    } else {
      DBG_Print("ns delete success.\n");
    }
  }
  finish(&ctx);
}

void record_watch(const char *path) {
  std::lock_guard<std::mutex> g(g_ns_dbg_mu);
  for (NS_EVENT_INFO_S &e : g_ns_event_info) {
    if (e.is_watched) continue;
    e.is_watched = true;
    snprintf(e.path, sizeof(e.path), "%s", path);
    return;
  }
}

void clear_watch(const char *path) {
  std::lock_guard<std::mutex> g(g_ns_dbg_mu);
  for (NS_EVENT_INFO_S &e : g_ns_event_info) {
    if (strncmp(e.path, path, NS_PATH_LEN) != 0) continue;
    memset(&e, 0, sizeof(e));
    return;
  }
}

void ns_client_dbg_watch(s32, char **argv) {
  cm_ns_ctx_s *ctx = request_ctx(argv, 0);
  if (ctx == nullptr) return;
  const int started =
      ns_watchAsyn(ctx->ns_hdl, ctx->path, atoi(argv[4]), ns_client_dbg_watch_event, nullptr, ns_watch_on_rlt_fn, ctx);
  if (wait_and_release(ctx, started, "ns watch failed ret=%d.\n") == 0) {
    if (ctx->result != 0) {
      DBG_Print("ns watch failed ret=%d.\n", ctx->result);
    } else {
      DBG_Print("ns watch success.\n");
      record_watch(ctx->path);
    }
  }
  finish(&ctx);
}

void ns_client_dbg_unwatch(s32, char **argv) {
  cm_ns_ctx_s *ctx = request_ctx(argv, 0);
  if (ctx == nullptr) return;
  const s32 watch_type = atoi(argv[4]);
  const int started = ns_unwatchAsyn(ctx->ns_hdl, ctx->path, watch_type, ns_unwatch_on_rlt_fn, ctx);
  if (started != 0) {
    DBG_Print("ns unwatch failed ret=%d, type=%d.", started, watch_type);
    post(ctx);
  }
  (void)tvax_sem_down(&ctx->ns_dbg_sem);
  if (started == 0) {
    if (ctx->result != 0) {
      DBG_Print("ns unwatch failed.\n");
    } else {
      DBG_Print("ns unwatch success.\n");
      clear_watch(ctx->path);
    }
  }
  finish(&ctx);
}

void ns_client_dbg_close(s32, char **argv) {
  if (ns_close(static_cast<ns_hdl_t>(atoi(argv[2]))) == 0) DBG_Print("ns close success. \n");
}

void ns_client_dbg_unwatch_and_close(s32 argc, char **argv) {
  ns_client_dbg_unwatch(argc, argv);
  ns_client_dbg_close(argc, argv);
}

// ---- get and getChildren

cm_ns_ctx_s *ns_client_dbg_get_fill_ctx(s32 argc, char **argv) {
  if (strlen(argv[3]) >= NS_PATH_LEN) {
    DBG_Print("path too long. \n");
    return nullptr;
  }
  cm_ns_ctx_s *ctx = request_ctx(argv, 0);
  if (ctx == nullptr) return nullptr;
  ctx->sleep_time = argc == 5 ? static_cast<u32>(atoi(argv[4])) : 0;
  return ctx;
}

void ns_print_name_info(ns_hdl_t hdl, s32 action, const ns_name_info_t *info) {
  DBG_Print("ns_hdl : %u \n", hdl);
  DBG_Print("action : %d \n", action);
  if (info == nullptr) {
    DBG_Print("bad input name_info NULL \n");
    return;
  }
  if (info->path == nullptr) {
    DBG_Print("path is null \n");
    return;
  }
  DBG_Print("path :%s \n", info->path);
  if (info->value == nullptr) {
    DBG_Print("value is null \n");
    return;
  }
  if (info->value_len == 0) {
    DBG_Print("bad name_info, value_len=%d \n", info->value_len);
    return;
  }
  DBG_Print("create idx :%ld \n", static_cast<long>(info->stat.create_idx));
  DBG_Print("modify idx :%ld \n", static_cast<long>(info->stat.modify_idx));
  DBG_Print("version :%ld \n", static_cast<long>(info->stat.version));
  DBG_Print("value_len  :%d \n", info->value_len);
  DBG_Print("value :%s \n", info->value);
  DBG_Print("******print name_info end****** \n");
}

void ns_client_dbg_get(s32 argc, char **argv) {
  if (argc < 4) {
    DBG_Print("input command: ns get [ns_hdl] [path] [sleep_time](ms)\n");
    return;
  }
  cm_ns_ctx_s *ctx = ns_client_dbg_get_fill_ctx(argc, argv);
  if (ctx == nullptr) {
    DBG_Print("ns_client_dbg_get_fill_ctx exec failed.");
    return;
  }
  const int started = ns_getAsyn(ctx->ns_hdl, ctx->path, ns_client_dbg_get_cb, ctx);
  if (wait_and_release(ctx, started, "ns get failed ret=%d.\n") == 0) {
    if (ctx->result != 0) {
      DBG_Print("ns get failed ret=%d.\n", ctx->result);
    } else {
      ns_print_name_info(ctx->ns_hdl, NS_GET_VALUE, static_cast<ns_name_info_t *>(ctx->obj));
    }
  }
  if (auto *info = static_cast<ns_name_info_t *>(ctx->obj)) {
    if (info->path != nullptr) cm_mem_free_lv(info->path);
    if (info->value != nullptr) cm_mem_free_lv(info->value);
  }
  finish(&ctx);
}

void ns_client_print_children(const ns_string_vector_s *v) {
  if (v == nullptr || v->strings == nullptr) {
    DBG_Print("Null children strings.");
    return;
  }
  DBG_Print("children num: %d\n", v->count);
  const u32 slot = v->string_len / v->count;
  for (u32 i = 0; i < v->count; ++i) {
    DBG_Print("%.*s\n", static_cast<int>(strnlen(v->strings + slot * i, slot)), v->strings + slot * i);
  }
}

void ns_client_dbg_get_children(s32 argc, char **argv) {
  if (argc < 4) {
    DBG_Print("input command: ns getChildren [ns_hdl] [path] [sleep_time](ms)\n");
    return;
  }
  cm_ns_ctx_s *ctx = ns_client_dbg_get_fill_ctx(argc, argv);
  if (ctx == nullptr) {
    DBG_Print("ns_client_dbg_get_fill_ctx exec failed.");
    return;
  }
  const int started = ns_getChildrenAsyn(ctx->ns_hdl, ctx->path, ns_client_dbg_get_children_cb, ctx);
  if (started != 0) {
    DBG_Print("ns get failed ret=%d.\n", started);
    finish(&ctx);
    return;
  }
  (void)tvax_sem_down(&ctx->ns_dbg_sem);
  if (ctx->result != 0) {
    DBG_Print("ns getchildren failed ret=%d.\n", ctx->result);
  } else {
    ns_client_print_children(static_cast<ns_string_vector_s *>(ctx->obj));
  }
  if (auto *v = static_cast<ns_string_vector_s *>(ctx->obj)) {
    if (v->strings != nullptr) cm_mem_free_lv(v->strings);
  }
  finish(&ctx);
}

// ---- open, the event table and the shows

// The type names a config file in the config folder: a known prefix and no path separator.
bool isTypeValid(const char *type) {
  static const char *const kTypes[] = {"ccdb_monitor", "ccdb_server", "dms",      "djob",      "dlm_vm",
                                       "dlm_mm",       "EBSCtrl",     "EBSServer", "ns_global", "kmm_server"};
  if (strchr(type, '/') != nullptr) return false;
  for (const char *t : kTypes) {
    if (strncmp(type, t, strlen(t)) == 0) return true;
  }
  return false;
}

s32 ns_get_exe_path(char *path, u32 len) {
  char buf[4096] = {0};
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n < 0 || n > 4095) {
    CM_LOG(CM_LOG_ERR, "Readlink ret is %d, errno: %d.", static_cast<int>(n), errno);
    return -1;
  }
  const char *dir = dirname(buf);
  const int r = snprintf(path, len, "%s", dir);
  if (r > 0 && static_cast<u32>(r) < len) {
    CM_LOG(CM_LOG_INFO, "Get path:%s.", path);
    return 0;
  }
  CM_LOG(CM_LOG_ERR, "Printf failed, buf: %s, driname:%s, errno:%d", buf, dir, errno);
  return -1;
}

// g_ns_dbg_mu held.
s32 ns_client_dbg_get_cm_ip_list(const char *type) {
  char dir[4096] = {0};
  if (!g_ns_cfg_dir.empty()) {
    snprintf(dir, sizeof(dir), "%s", g_ns_cfg_dir.c_str());
  } else if (ns_get_exe_path(dir, sizeof(dir)) != 0) {
    CM_LOG(CM_LOG_ERR, "Get %s cfg failed.", type);
    return -1;
  }
  char file[256] = {0};
  if (snprintf(file, sizeof(file), "%s/../config/%s.cfg", dir, type) >= static_cast<int>(sizeof(file))) {
    CM_LOG(CM_LOG_ERR, "Safe function return error.");
  }
  FILE *fp = cm_get_file_fp(file);
  if (fp == nullptr) {
    CM_LOG(CM_LOG_ERR, "can not open %s \n", file);
    return -1;
  }
  static char file_txt[512];
  const char *found = nullptr;
  while (fgets(file_txt, sizeof(file_txt), fp) != nullptr) {
    found = strstr(file_txt, "cm_ip_list=");
    if (found != nullptr) break;
  }
  fclose(fp);
  if (found == nullptr) {
    CM_LOG(CM_LOG_ERR, "read cfg error!");
    return -1;
  }
  snprintf(cm_ip_list, sizeof(cm_ip_list), "%s", found + strlen("cm_ip_list="));
  CM_LOG(CM_LOG_INFO, "cm list:%s", cm_ip_list);
  return 0;
}

void ns_client_dbg_eventinfo(s32, char **argv) {
  if (strlen(argv[2]) >= NS_PATH_LEN) {
    DBG_Print("path too long. \n");
    return;
  }
  std::lock_guard<std::mutex> g(g_ns_dbg_mu);
  for (const NS_EVENT_INFO_S &e : g_ns_event_info) {
    if (strncmp(e.path, argv[2], NS_PATH_LEN) != 0 || e.value_len == 0) continue;
    DBG_Print("------------------------------------ \n");
    DBG_Print("ns_hdl : %u \n", e.ns_hdl);
    DBG_Print("action : %d \n", static_cast<int>(e.action));
    DBG_Print("path :%s \n", e.path);
    DBG_Print("create idx :%ld \n", static_cast<long>(e.stat.create_idx));
    DBG_Print("modify idx :%ld \n", static_cast<long>(e.stat.modify_idx));
    DBG_Print("version :%ld \n", static_cast<long>(e.stat.version));
    DBG_Print("value_len  :%d \n", e.value_len);
    DBG_Print("value :%s \n", e.value);
    DBG_Print("--------------end------------------- \n");
    return;
  }
}

s32 ns_client_dbg_print_ns_handle(void *data) {
  const auto *rec = static_cast<const cm_ns_instance_ht_data_s *>(data);
  std::string servers;
  for (u32 i = 0; i < rec->watcher_ip_num; ++i) {
    servers.append(i == 0 ? "" : ",").append(std::to_string(rec->watcher_ip[i].ls_id));
    servers.append(":").append(rec->watcher_ip[i].ip);
  }
  if (servers.size() > 1023) {
    DBG_Print("strcat_s fail.");
    return -1;
  }
  DBG_Print("%-10u%-10s%-10u%-10s\n", rec->cur_ns_hdl, rec->evt_handle != nullptr ? "global" : "local", rec->ls_id,
            servers.c_str());
  return 0;
}

void ns_client_dbg_show_handle_info(s32, char **argv) {
  if (strcmp(argv[2], "show") != 0) return;
  DBG_Print("%-10s%-10s%-10s%-10s\n", "ns_handle", "type", "ls_id", "cms_ip");
  cm_ns_instance_lock();
  const s32 ret = cm_ns_instance_ht_foreach(ns_client_dbg_print_ns_handle);
  cm_ns_instance_unlock();
  if (ret != 0) DBG_Print("treverse ns handle failed.\n");
}

void ns_client_dbg_show_spec(s32, char **argv) {
  if (strcmp(argv[2], "show") != 0) {
    DBG_Print("input command: ns spec show \n");
    return;
  }
  DBG_Print("                      Name                                  Value      \n");
  DBG_Print(" --------------------------------------------        ------------------\n");
  for (const ns_spec_info_s &row : ns_spec_array) DBG_Print("   %-50s        %-16d \r\n", row.name, row.value);
  DBG_Print("\r\n");
}

void ns_client_dbg_show_flow(s32, char **argv) {
  if (strcmp(argv[2], "show") == 0) {
    cm_flow_ctrl_show();
  } else {
    DBG_Print("input command: ns flow show \n");
  }
}

void ns_handle_namespace_dbg(s32 argc, char **argv) {
  static const char kUsage[] = "Input command: ns namespace [create|clean] [ns_hdl] [namespace]\n";
  if (argc <= 3) {
    DBG_Print("%s", kUsage);
    return;
  }
  const ns_hdl_t hdl = static_cast<ns_hdl_t>(atoi(argv[3]));
  if (strcmp(argv[2], "create") == 0) {
    if (argc < 5) {
      DBG_Print("Input command: ns namespace create [ns_hdl] [namespace]\n");
      return;
    }
    const int ret = ns_create_namespace(hdl, argv[4]);
    if (ret != 0) {
      DBG_Print("Create namespace failed, ret: %s\n", ns_ret_desc(ret));
    } else {
      DBG_Print("Create namespace succ!\n");
    }
  } else if (strcmp(argv[2], "clean") == 0) {
    if (ns_inst_clean_namespace(hdl) != 0) {
      DBG_Print("Clean namespace failed.\n");
    } else {
      DBG_Print("Clean namespace succ!\n");
    }
  } else if (strcmp(argv[2], "show") == 0) {
    cm_ns_instance_lock();
    cm_ns_instance_ht_data_s *rec = cm_ns_instance_ht_find(hdl);
    if (rec == nullptr) {
      DBG_Print("NS %d not exist.\n", static_cast<s32>(hdl));
    } else {
      DBG_Print(" >> Namespace: %s. \n", rec->ns_namespace);
    }
    cm_ns_instance_unlock();
  } else {
    DBG_Print("%s", kUsage);
  }
}

// The ns_global open's context stays for the process: its handle's event callback may post it at any
// later connect.
void do_ns_global_cmd(s32 argc, char **argv) {
  if (strcmp(argv[2], "open") != 0) {
    DBG_Print("input command error\n");
    return;
  }
  if (argc < 6) {
    DBG_Print("input command: ns ns_global open [ls_id] [host] [local_ip]\n");
    return;
  }
  cm_ns_ctx_s *ctx = nullptr;
  if (ns_client_dbg_malloc_ctx(&ctx, 0, 0) != 0) {
    DBG_Print("no memory. \n");
    return;
  }
  char local_ip[128] = {0};
  snprintf(local_ip, sizeof(local_ip), "%s", argv[5]);
  (void)tvax_sem_init(&ctx->ns_dbg_sem, 0);
  ns_hdl_t hdl = 0;
  const int ret = ns_openEx(&hdl, argv[4], static_cast<u32>(atoi(argv[3])), local_ip, ns_event_test_fn, ctx);
  if (ret != 0) {
    DBG_Print("ns open failed. \n");
    post(ctx);
  }
  ctx->ns_hdl = hdl;
  (void)tvax_sem_down(&ctx->ns_dbg_sem);
  DBG_Print("ns_hdl: %u \n", hdl);
}

typedef void (*cmd_handle_t)(s32 argc, char **argv);
typedef struct ns_diag_search {
  const char *key;
  s32 argc;
  s32 need_check_argc;
  cmd_handle_t cmd_handle;
} ns_diag_search_s;

void ns_client_dbg_open_row(s32 argc, char **argv) { ns_client_dbg_open(argc, argv); }

const ns_diag_search_s g_ns_diag_cmd_tbl[] = {
    {"flow", -1, 0, ns_client_dbg_show_flow},
    {"spec", -1, 0, ns_client_dbg_show_spec},
    {"ns_handle", 3, 1, ns_client_dbg_show_handle_info},
    {"open", 4, 1, ns_client_dbg_open_row},
    {"close", 3, 1, ns_client_dbg_close},
    {"get", -1, 0, ns_client_dbg_get},
    {"getChildren", -1, 0, ns_client_dbg_get_children},
    {"eventinfo", 3, 1, ns_client_dbg_eventinfo},
    {"namespace", -1, 0, ns_handle_namespace_dbg},
    {"create", 7, 1, ns_client_dbg_create},
    {"createBigValue", 5, 1, ns_client_dbg_create_big_value},
    {"set", 7, 1, ns_client_dbg_set},
    {"setBigValue", 6, 1, ns_client_dbg_set_big_value},
    {"delete", 5, 1, ns_client_dbg_delete},
    {"watch", 5, 1, ns_client_dbg_watch},
    {"unwatch", 5, 1, ns_client_dbg_unwatch},
    {"unwatchAndClose", 5, 1, ns_client_dbg_unwatch_and_close},
    {"ns_global", -1, 0, do_ns_global_cmd},
};

void ns_exec_cmd(s32 argc, char **argv, const ns_diag_search_s &row) {
  if (row.need_check_argc != 0 && (row.need_check_argc != 1 || argc != row.argc)) {
    DBG_Print("input command error!\n");
    return;
  }
  row.cmd_handle(argc, argv);
}

void doNsDbgCmdInternal(s32 argc, char **argv) {
  for (const ns_diag_search_s &row : g_ns_diag_cmd_tbl) {
    if (strcmp(row.key, argv[1]) == 0) {
      ns_exec_cmd(argc, argv, row);
      return;
    }
  }
}

void doNsDbgCmdHelp(char *, s32) {}

}  // namespace

void ns_client_dbg_open(s32 argc, char **argv) {
  if (argc < 4) {
    DBG_Print("Input param is too less.\n");
    return;
  }
  if (!isTypeValid(argv[2])) {
    DBG_Print("Invalid type. \n");
    return;
  }
  std::string hosts;
  {
    std::lock_guard<std::mutex> g(g_ns_dbg_mu);
    if (!is_opened) {
      if (ns_client_dbg_get_cm_ip_list(argv[2]) != 0) {
        DBG_Print("get cm ip list failed. \n");
        return;
      }
      is_opened = true;
      CM_LOG(CM_LOG_INFO, "is opened:%d", is_opened ? 1 : 0);
    }
    hosts = cm_ip_list;
  }
  ns_hdl_t hdl = 0;
  if (ns_openByTVUC(&hdl, static_cast<u32>(atoi(argv[3])), hosts.c_str()) != 0) {
    DBG_Print("ns open failed. \n");
  } else {
    DBG_Print("ns_hdl: %u \n", hdl);
  }
}

void ns_client_dbg_set_config_dir(const char *dir) {
  std::lock_guard<std::mutex> g(g_ns_dbg_mu);
  g_ns_cfg_dir = dir != nullptr ? dir : "";
}

void doNsDbgCmd(s32 argc, char **argv) {
  cm_printDbgCmd(argc, argv);
  if (argc > 2 && strcmp(argv[0], kNsWord) == 0) {
    if (strcmp(argv[1], "mem") == 0) {
      cm_dbgMem(argc, argv, 2);
    } else {
      doNsDbgCmdInternal(argc, argv);
    }
    return;
  }
  for (const char *line : kNsUsage) DBG_Print("%s", line);
}

s32 initNsDiagnose(void) {
  CM_LOG(CM_LOG_INFO, "init ns");
  DBG_CMD_S cmd;
  memset(&cmd, 0, sizeof(cmd));
  memcpy(cmd.szCommand, kNsWord, sizeof(kNsWord));
  strncpy(cmd.szDescription, "diagnose command for ns", sizeof(cmd.szDescription) - 1);
  cmd.fnCmdDo = doNsDbgCmd;
  cmd.fnPrintCmdHelp = doNsDbgCmdHelp;
  return DBG_RegCmd(&cmd) == 0 ? 0 : -1;
}

void finitNsDiagnose(void) { (void)DBG_UnRegCmd(kNsWord); }
