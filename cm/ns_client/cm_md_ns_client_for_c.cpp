// The C facade of md-ns handles: each call finds the handle's md_ns_client and forwards to it with the
// name-service topic type; the synchronous forms wait on a semaphore for their callback.
#include <stdio.h>
#include <string.h>

#include <string>

#include "client/cm_client_instance.h"
#include "client/cm_client_open.h"
#include "cm_md_ns_client.h"
#include "common/cm_log.h"
#include "tvax.h"

using torvo::cm::client::md_ns_client;
using torvo::cm::client::md_ns_client_manager;

namespace {

typedef struct md_ns_create_ctx {
  tvax_sem_t sem;
  int32 result;
} md_ns_create_ctx_t;
typedef md_ns_create_ctx_t md_ns_watch_asyn_ctx_t;
typedef md_ns_create_ctx_t md_ns_delete_asyn_ctx_t;

typedef struct md_ns_set_asyn_ctx {
  tvax_sem_t sem;
  int32 result;
  ns_stat_t stat;
} md_ns_set_asyn_ctx_t;

std::shared_ptr<md_ns_client> client_of(ns_hdl_t ns_hdl) { return md_ns_client_manager::get_instance().get_client(ns_hdl); }

void handle_cmc_event(CM_EVENT_S *event) {
  CM_LOG(CM_LOG_INFO, "Handling cmc event %d.", event != nullptr ? static_cast<int>(event->type) : -1);
}

void mdns_create_cb(s32 result, void *ctx) {
  auto *c = static_cast<md_ns_create_ctx_t *>(ctx);
  c->result = result;
  tvax_sem_up(&c->sem);
}
void ns_watch_callback(s32 result, void *ctx) { mdns_create_cb(result, ctx); }
void ns_delete_callback(s32 result, void *ctx) { mdns_create_cb(result, ctx); }
void ns_set_callback(s32 result, const ns_stat_t *stat, void *ctx) {
  auto *c = static_cast<md_ns_set_asyn_ctx_t *>(ctx);
  c->result = result;
  c->stat.create_idx = stat->create_idx;
  c->stat.modify_idx = stat->modify_idx;
  c->stat.version = stat->version;
  tvax_sem_up(&c->sem);
}

// A wait record whose semaphore lives as long as the call.
template <typename Rec>
struct Waiter {
  Rec rec{};
  Waiter() { (void)tvax_sem_init(&rec.sem, 0); }
  ~Waiter() { tvax_sem_destroy(&rec.sem); }
  void wait() {
    (void)tvax_sem_down(&rec.sem);  // repeats itself after a signal
  }
};

}  // namespace

extern "C" {

int32 ns_openForMdCMC(ns_hdl_t *ns_hdl, const char *host, const char *local_ip, ns_open_mdcmc_param_s *param) {
  if (ns_hdl == nullptr || param == nullptr) {
    CM_LOG(CM_LOG_ERR, "Ns open failed, ns_hdl %p, host %p, local_ip %p, param %p.", static_cast<void *>(ns_hdl),
           static_cast<const void *>(host), static_cast<const void *>(local_ip), static_cast<void *>(param));
    return 1;
  }
  cm_ns_client_install_hooks();
  CM_REG_MDOMAIN_LS_S reg{};
  reg.lsId = param->lsId;
  reg.clusterId = param->clusterId;
  memcpy(reg.clusterType, param->clusterType, sizeof(reg.clusterType));
  memcpy(reg.dsName, param->dsName, sizeof(reg.dsName));
  reg.clusterType[sizeof(reg.clusterType) - 1] = '\0';
  reg.dsName[sizeof(reg.dsName) - 1] = '\0';
  reg.handleEvent = handle_cmc_event;
  u32 client_id = 0;
  const int32 ret = CM_openClientForMDomainLs(host, local_ip, &reg, &client_id);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "Open mdcmc failed ret %d.", ret);
    return 1;
  }
  const std::string cls = std::string(reg.clusterType) + "_" + std::to_string(reg.clusterId);
  if (md_ns_client_manager::get_instance().create(client_id, torvo::string(cls.c_str()), torvo::string(reg.dsName),
                                                  reg.lsId) == nullptr) {
    // Without its md-ns client the handle would be neither kind: close the CM client again.
    CM_LOG(CM_LOG_ERR, "Open mdcmc failed ret %d.", 1);
    (void)cm_client_instance_finit(client_id);
    return 1;
  }
  *ns_hdl = client_id;
  return 0;
}

int32 is_mdns_instance(ns_hdl_t ns_hdl) { return client_of(ns_hdl) != nullptr ? 0 : 1; }

int32 mdns_close(ns_hdl_t ns_hdl) {
  CM_LOG(CM_LOG_INFO, "Ns: close md ns, ns_hdl=%d.", ns_hdl);
  if (cm_client_instance_finit(ns_hdl) != 0) {
    CM_LOG(CM_LOG_ERR, "Ns: close client fail, cmc_hdl(%u).", ns_hdl);
    return -1;
  }
  return md_ns_client_manager::get_instance().remove(ns_hdl);
}

int32 mdns_createAsyn(ns_hdl_t ns_hdl, const char *path, int ttl, const void *value, int value_len, result_fn result,
                      void *context) {
  std::shared_ptr<md_ns_client> c = client_of(ns_hdl);
  if (c == nullptr) {
    CM_LOG(CM_LOG_ERR, "Create ns failed, ns client %u not found.", ns_hdl);
    return 1;
  }
  return c->create_topic(path, ttl, value, value_len, result, context, CM_TOPIC_TYPE_NS);
}

int32 mdns_getAsyn(ns_hdl_t ns_hdl, const char *path, get_fn cb, void *context) {
  std::shared_ptr<md_ns_client> c = client_of(ns_hdl);
  if (c == nullptr) {
    CM_LOG(CM_LOG_ERR, "Get ns failed, ns client %d not found.", ns_hdl);
    return 1;
  }
  return c->get_topic(path, cb, context, CM_TOPIC_TYPE_NS);
}

int32 mdns_setAsyn(ns_hdl_t ns_hdl, const char *path, const void *value, int value_len, long version, stat_fn stat,
                   void *context) {
  std::shared_ptr<md_ns_client> c = client_of(ns_hdl);
  if (c == nullptr) {
    CM_LOG(CM_LOG_ERR, "Get ns failed, ns client %d not found.", ns_hdl);
    return 1;
  }
  return c->set_topic(path, value, value_len, version, stat, CM_TOPIC_TYPE_NS, context);
}

int32 mdns_watchAsyn(ns_hdl_t ns_hdl, const char *path, int children, watcher_fn watcher, void *watchCtx,
                     result_fn result, void *resultCtx) {
  std::shared_ptr<md_ns_client> c = client_of(ns_hdl);
  if (c == nullptr) {
    CM_LOG(CM_LOG_ERR, "Watch ns failed, ns client %d not found.", ns_hdl);
    return 1;
  }
  return c->watch_topic(path, children, watcher, watchCtx, CM_TOPIC_TYPE_NS, result, resultCtx);
}

int32 mdns_deleteAsyn(ns_hdl_t ns_hdl, const char *path, long version, result_fn result, void *context) {
  std::shared_ptr<md_ns_client> c = client_of(ns_hdl);
  if (c == nullptr) {
    CM_LOG(CM_LOG_ERR, "DeleteAsyn ns failed, ns client %d not found.", ns_hdl);
    return 1;
  }
  return c->delete_topic(path, version, result, context, CM_TOPIC_TYPE_NS);
}

int32 mdns_unwatch(ns_hdl_t ns_hdl, const char *path, int watch_type) {
  std::shared_ptr<md_ns_client> c = client_of(ns_hdl);
  if (c == nullptr) {
    CM_LOG(CM_LOG_ERR, "UnwatchAsyn ns failed, ns client %d not found.", ns_hdl);
    return 1;
  }
  return c->unwatch(path, watch_type, CM_TOPIC_TYPE_NS);
}

int32 mdns_unwatchAsyn(ns_hdl_t ns_hdl, const char *path, int watch_type, result_fn result, void *context) {
  const int32 ret = mdns_unwatch(ns_hdl, path, watch_type);
  if (ret != 0) return ret;
  result(0, context);
  return 0;
}

int32 mdns_create(ns_hdl_t ns_hdl, const char *path, int ttl, const void *value, int value_len) {
  Waiter<md_ns_create_ctx_t> w;
  const int32 ret = mdns_createAsyn(ns_hdl, path, ttl, value, value_len, mdns_create_cb, &w.rec);
  if (ret != 0) return ret;
  w.wait();
  CM_LOG(CM_LOG_INFO, "NS: Create ns complete, result(%d)  path(%s).", w.rec.result, path);
  return w.rec.result;
}

int32 mdns_set(ns_hdl_t ns_hdl, const char *path, const void *value, int value_len, long version, ns_stat_t *stat) {
  Waiter<md_ns_set_asyn_ctx_t> w;
  const int32 ret = mdns_setAsyn(ns_hdl, path, value, value_len, version, ns_set_callback, &w.rec);
  if (ret != 0) return ret;
  w.wait();
  CM_LOG(CM_LOG_INFO, "NS: set ns complete,result(%d) hdl(%d) path(%s) ver(%lu) m_index(%lu) c_index(%lu).",
         w.rec.result, ns_hdl, path, static_cast<unsigned long>(w.rec.stat.version),
         static_cast<unsigned long>(w.rec.stat.modify_idx), static_cast<unsigned long>(w.rec.stat.create_idx));
  if (stat != nullptr) *stat = w.rec.stat;
  return w.rec.result;
}

int32 mdns_watch(ns_hdl_t ns_hdl, const char *path, int children, watcher_fn watcher, void *context) {
  Waiter<md_ns_watch_asyn_ctx_t> w;
  const int32 ret = mdns_watchAsyn(ns_hdl, path, children, watcher, context, ns_watch_callback, &w.rec);
  if (ret != 0) return ret;
  w.wait();
  CM_LOG(CM_LOG_INFO, "NS: Watch ns complete, result(%d) hdl(%d) path(%s).", w.rec.result, ns_hdl, path);
  return w.rec.result;
}

int32 mdns_delete(ns_hdl_t ns_hdl, const char *path, long version) {
  Waiter<md_ns_delete_asyn_ctx_t> w;
  const int32 ret = mdns_deleteAsyn(ns_hdl, path, version, ns_delete_callback, &w.rec);
  if (ret != 0) return ret;
  w.wait();
  CM_LOG(CM_LOG_INFO, "NS: Delete ns complete, result(%d) hdl(%d) path(%s).", w.rec.result, ns_hdl, path);
  return w.rec.result;
}

int32 mdns_get(ns_hdl_t, const char *, ns_name_info_t **) { return 1; }

}  // extern "C"
