// View subscriptions: the request record, its entry in the client and the two roads a request takes
// (the notification library for LS views of a default group, the local service's subscribers for the
// rest), in three manners (with a result callback, blocking, in the background).
#include <string.h>

#include "cm_client.h"
#include "cm_client_instance.h"
#include "cm_client_manager.h"
#include "cm_client_view_api.h"
#include "cm_client_view_event.h"
#include "cm_local_service.h"
#include "cm_local_service_group.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "pruv.h"
#include "tvax.h"
#include "tvax_time.h"

using torvo::cm::client::CM_LOCAL_SERVICE_GROUP_MDOMAIN;
using torvo::cm::client::cm_get_connected_client_instance_by_client_id;
using torvo::cm::client::cm_client;
using torvo::cm::client::cm_client_manager;
using torvo::cm::client::local_service;

typedef std::shared_ptr<local_service> local_service_ptr;

typedef struct cmc_result_asyn_ctx_s {
  tvax_sem_t *sema;
  int32 result;
} cmc_result_asyn_ctx_t;

void *cmc_subscribe_alloc(u64 size) {
  void *buf = cm_mem_malloc_lv(size);
  if (buf != nullptr) memset(buf, 0, size);
  return buf;
}

void cmc_subscribe_free(void *buf) {
  if (buf != nullptr) cm_mem_free_lv(buf);
}

s32 check_subscribe_ls_view(const char *view_name) {
  if (view_name == nullptr) {
    CM_LOG(CM_LOG_ERR, "bad input, view_name=%p", static_cast<const void *>(view_name));
    return 1;
  }
  return 0;
}

void prepare_subscribe_ls_view_res(cmc_subscribe_res_t *res, const char *dsName, CM_VIEW_CALLBACK view_cb,
                                   CM_RESULT_CALLBACK result_cb, void *ctx, void *resultCtx) {
  res->ret = 0;
  res->result_cb_fun = result_cb;
  res->cb_fun = view_cb;
  res->ctx = ctx;
  res->result_ctx = resultCtx;
  snprintf(res->view_name, sizeof(res->view_name), "%s", dsName);
}

cmc_subscribe_res_t *cmc_prepare_subscribe_view_resource(u32 client_id, const char *name,
                                                         CM_TOPIC_CALLBACK view_callback, void *view_ctx,
                                                         CM_RESULT_CALLBACK result_callback, void *result_ctx) {
  (void)client_id;
  if (check_subscribe_ls_view(name) != 0) {
    CM_LOG(CM_LOG_ERR, "check viewName failed,viewName:%p", static_cast<const void *>(name));
    return nullptr;
  }
  auto *res = static_cast<cmc_subscribe_res_t *>(cmc_subscribe_alloc(sizeof(cmc_subscribe_res_t)));
  if (res == nullptr) {
    CM_LOG(CM_LOG_ERR, "cmc_subscribe_alloc failed,size:%u", static_cast<u32>(sizeof(cmc_subscribe_res_t)));
    return nullptr;
  }
  // A partition-view caller's topic callback is kept in the LS-view callback field and called with the
  // unpacked partition view.
  prepare_subscribe_ls_view_res(res, name, reinterpret_cast<CM_VIEW_CALLBACK>(view_callback), result_callback,
                                view_ctx, result_ctx);
  return res;
}

namespace {

int32 record_in_client(void *ctx, u32 client_id, bool mdgroup) {
  std::shared_ptr<cm_client> client = cm_client_manager::get_instance()->get_client(client_id);
  if (client == nullptr) {
    CM_LOG(CM_LOG_ERR, "not find client instance for client_id=%u", client_id);
    return 1;
  }
  auto *res = static_cast<cmc_subscribe_res_t *>(ctx);
  if (mdgroup) {
    client->cache_sub_mdgroup_view_res(res);
  } else {
    client->cache_sublsview_res(res);
  }
  CM_LOG(CM_LOG_DEBUG, "subscribe succeed, dsName=%s", res->view_name);
  return 0;
}

}  // namespace

int32 handle_subscribe_ls_view(void *ctx, u32 clientId) { return record_in_client(ctx, clientId, false); }
int32 handle_subscribe_mdgroup_view(void *ctx, u32 client_id) { return record_in_client(ctx, client_id, true); }

int32 handle_subscribe_common_view(void *ctx, u32 client_id, cm_topic_type_e type) {
  return type == CM_TOPIC_TYPE_MDGROUP_VIEW ? handle_subscribe_mdgroup_view(ctx, client_id)
                                            : handle_subscribe_ls_view(ctx, client_id);
}

int32 cm_pruv_subscribe_without_lock(char *host, const char *topic, u64 event_no, char *filter_key,
                                   pruv_event_handle_func handle_func, pruv_callback_func sub_cb, void *ctx) {
  pruv_subscribe_option_s option;
  memset(&option, 0, sizeof(option));
  const int n_topic = snprintf(option.topic, sizeof(option.topic), "%s", topic);
  const int n_key = snprintf(option.filter_key, sizeof(option.filter_key), "%s", filter_key);
  if (n_topic < 0 || n_key < 0) {
    const int ret = n_topic < 0 ? n_topic : n_key;
    CM_LOG(CM_LOG_ERR, "Copy failed, ret: %d.", ret);
    return ret;
  }
  option.event_no = event_no;
  CM_BIG_UNLOCK();
  const int32 ret = pruv_subscribe_ex(host, &option, handle_func, sub_cb, ctx);
  CM_BIG_LOCK();
  return ret;
}

void handle_subscribe_ls_view_cb(int32 result, void *context) {
  int32 mapped = 0;
  if (result != PRUV_OK && result != PRUV_ERROR_SUBSCRIBER_REPEAT_SUBSCRIBE_TOPIC) {
    CM_LOG(CM_LOG_ERR, "pruv_subscribe failed, result=%d", result);
    mapped = CM_ERROR_CODE_TIMEOUT;
  }
  auto *res = static_cast<cmc_subscribe_res_t *>(context);
  if (res == nullptr) return;
  if (res->result_cb_fun != nullptr) {
    CM_LOG(CM_LOG_INFO, "CMC: subscribe call result_cb_fun, result=%d", result);
    res->result_cb_fun(res->result_ctx, mapped);
  }
  cmc_subscribe_free(res);
}

namespace {

// The sends below own the record from their call on: a road that accepts it releases it after the
// result, a refusal releases it here or in the local service, once.
int32 cmc_send_subscribe_lsview_request(const local_service_ptr &ls, const char *name, u32 client_id,
                                      cmc_subscribe_res_s *sub_res) {
  if (ls->get_group_type() == CM_LOCAL_SERVICE_GROUP_MDOMAIN) {
    const int32 ret = ls->subscribe_lsview_async(torvo::string(name), client_id, sub_res);
    if (ret != 0) CM_LOG(CM_LOG_ERR, "cmc_send_subscribe_request_to_cms_worker failed, ds_name=%s", name);
    return ret;
  }
  torvo::string host = ls->get_local_service_group_path();
  char topic[PRUV_TOPIC_LEN] = {};
  char filter_key[PRUV_TOPIC_LEN] = {};
  if (snprintf(topic, sizeof(topic), "%s", name) < 0) {
    CM_LOG(CM_LOG_ERR, "pruv_subscribe strncpy failed for topic=%s", name);
    cmc_subscribe_free(sub_res);
    return -1;
  }
  const int32 ret = cm_pruv_subscribe_without_lock(host.data(), topic, 0, filter_key,
                                                 torvo::cm::client::handle_subscribe_ls_view_event_withlock,
                                                 handle_subscribe_ls_view_cb, sub_res);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "pruv_subscribe failed for topic=%s", topic);
    cmc_subscribe_free(sub_res);
  }
  return ret;
}

}  // namespace

int32 cmc_send_subscribe_request(const local_service_ptr &pClient_instance, const char *name, u32 client_id,
                               cmc_subscribe_res_s *sub_res, cm_topic_type_e type) {
  int32 ret = -1;
  switch (type) {
    case CM_TOPIC_TYPE_LSVIEW:
      return cmc_send_subscribe_lsview_request(pClient_instance, name, client_id, sub_res);
    case CM_TOPIC_TYPE_PTVIEW:
      ret = pClient_instance->subscribe_ptview_async(torvo::string(name), client_id, sub_res);
      if (ret != 0) CM_LOG(CM_LOG_ERR, "cmc_send_subscribe_ptview_request failed, ds_name=%s", name);
      return ret;
    case CM_TOPIC_TYPE_MDGROUP_VIEW:
      ret = pClient_instance->subscribe_mdgroup_view_async(torvo::string(name), client_id, sub_res);
      if (ret != 0) CM_LOG(CM_LOG_ERR, "cmc_send_subscribe_mdgroup_view_request failed, ds_name=%s", name);
      return ret;
    default:
      cmc_subscribe_free(sub_res);
      return -1;
  }
}

s32 cm_subscribeAsynInner(u32 clientId, const char *dsName, CM_TOPIC_CALLBACK viewCallback, void *viewCtx,
                          CM_RESULT_CALLBACK resultCallback, void *resultCtx, cm_topic_type_e sub_type) {
  s32 ret = 0;
  local_service_ptr ls;
  torvo::string host;
  CM_BIG_LOCK();
  do {
    ret = cm_get_connected_client_instance_by_client_id(clientId, &ls);
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "cm_get_connected_client_instance_by_client_id faild, client_id=%u.", clientId);
      ls.reset();
      break;
    }
    host = ls->get_local_service_group_path();
    cmc_subscribe_res_t *res =
        cmc_prepare_subscribe_view_resource(clientId, dsName, viewCallback, viewCtx, resultCallback, resultCtx);
    if (res == nullptr) {
      CM_LOG(CM_LOG_ERR, "cmc_subscribe_alloc failed");
      ret = CM_ERR_MALLOC_FAIL;
      break;
    }
    ret = handle_subscribe_common_view(res, clientId, sub_type);
    if (ret != 0) {
      cmc_subscribe_free(res);
      CM_LOG(CM_LOG_ERR, "handle_subscribe_ls_view failed");
      break;
    }
    ret = cmc_send_subscribe_request(ls, dsName, clientId, res, sub_type);
    if (ret != 0) CM_LOG(CM_LOG_ERR, "CMC: send subscribe failed, client_id=%u, dsName=%s", clientId, dsName);
  } while (false);
  CM_BIG_UNLOCK();
  if (ret != 0) ret = cm_client_deal_err_code(resultCallback, resultCtx, ret);
  const char *shown = dsName != nullptr ? dsName : "(null)";
  if (ls != nullptr) {
    CM_LOG(CM_LOG_INFO, "Subscribe host:%s ls view:%s viewCallback:%p callback:%p ctx:%p ret=%d type=%u",
           host.c_str(), shown, reinterpret_cast<void *>(viewCallback), reinterpret_cast<void *>(resultCallback),
           resultCtx, ret, static_cast<u32>(sub_type));
  } else {
    CM_LOG(CM_LOG_INFO, "Subscribe host:INVALID ls view:%s viewCallback:%p callback:%p ctx:%p ret=%d type=%u",
           shown, reinterpret_cast<void *>(viewCallback),
           reinterpret_cast<void *>(resultCallback), resultCtx, ret, static_cast<u32>(sub_type));
  }
  return ret;
}

s32 CM_subscribeAsyn(u32 clientId, const char *dsName, CM_VIEW_CALLBACK viewCallback, void *viewCtx,
                     CM_RESULT_CALLBACK resultCallback, void *resultCtx) {
  return cm_subscribeAsynInner(clientId, dsName, reinterpret_cast<CM_TOPIC_CALLBACK>(viewCallback), viewCtx,
                               resultCallback, resultCtx, CM_TOPIC_TYPE_LSVIEW);
}

int32 CM_subscribePtviewAsyn(u32 clientId, const char *dsName, CM_TOPIC_CALLBACK viewCallback, void *viewCtx,
                             CM_RESULT_CALLBACK resultCallback, void *resultCtx) {
  return cm_subscribeAsynInner(clientId, dsName, viewCallback, viewCtx, resultCallback, resultCtx,
                               CM_TOPIC_TYPE_PTVIEW);
}

s32 CM_subscribeMdGroupViewAsyn(u32 client_id, const char *md_group_name, CM_VIEW_CALLBACK view_callback,
                                void *view_ctx, CM_RESULT_CALLBACK result_callback, void *result_ctx) {
  return cm_subscribeAsynInner(client_id, md_group_name, reinterpret_cast<CM_TOPIC_CALLBACK>(view_callback),
                               view_ctx, result_callback, result_ctx, CM_TOPIC_TYPE_MDGROUP_VIEW);
}

void cmc_result_inner_cb(void *ctx, int32 result) {
  auto *wait = static_cast<cmc_result_asyn_ctx_t *>(ctx);
  wait->result = result;
  (void)tvax_sem_up(wait->sema);
}

namespace {

s32 cm_subscribe_inner(u32 clientId, const char *dsName, CM_TOPIC_CALLBACK callback, void *ctx,
                       CM_SUBSCRIBEASYN cm_subscribeAsyn_fun) {
  CM_LOG(CM_LOG_INFO, "CMC: cm subscribe, clientId(%d) dsName(%s).|cur_time=%lu", static_cast<int>(clientId),
         dsName != nullptr ? dsName : "(null)", tvax_time_getnanosec());
  tvax_sem_t sem;
  if (tvax_sem_init(&sem, 0) != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: cm subscribe failed, ret(%d).", -1);
    return 1;
  }
  cmc_result_asyn_ctx_t wait = {&sem, 1};
  const s32 ret = cm_subscribeAsyn_fun(clientId, dsName, callback, ctx, cmc_result_inner_cb, &wait);
  if (ret != 0) {
    tvax_sem_destroy(&sem);
    CM_LOG(CM_LOG_ERR, "CMC: cm subscribe failed, ret(%d).", ret);
    return 1;
  }
  (void)tvax_sem_down(&sem);
  CM_LOG(CM_LOG_INFO, "CMC: cm subscribe complete,result(%d) clientId(%d) dsName(%s).|cur_time=%lu", wait.result,
         static_cast<int>(clientId), dsName, tvax_time_getnanosec());
  tvax_sem_destroy(&sem);
  return wait.result;
}

s32 subscribe_ls_async_fun(u32 clientId, const char *dsName, CM_TOPIC_CALLBACK cb, void *viewCtx,
                           CM_RESULT_CALLBACK resultCallback, void *resultCtx) {
  return CM_subscribeAsyn(clientId, dsName, reinterpret_cast<CM_VIEW_CALLBACK>(cb), viewCtx, resultCallback,
                          resultCtx);
}

}  // namespace

s32 CM_subscribe(u32 clientId, const char *dsName, CM_VIEW_CALLBACK callback, void *ctx) {
  return cm_subscribe_inner(clientId, dsName, reinterpret_cast<CM_TOPIC_CALLBACK>(callback), ctx,
                            subscribe_ls_async_fun);
}

s32 CM_subscribePtview(u32 clientId, const char *dsName, CM_TOPIC_CALLBACK callback, void *ctx) {
  return cm_subscribe_inner(clientId, dsName, callback, ctx, CM_subscribePtviewAsyn);
}

s32 cm_subscribe_view_backgroup_inner(u32 clientId, const char *dsName, CM_TOPIC_CALLBACK callback, void *ctx,
                                      cm_topic_type_e type) {
  s32 ret = 0;
  cmc_subscribe_res_t *res = nullptr;
  CM_BIG_LOCK();
  do {
    local_service_ptr ls;
    ret = cm_get_connected_client_instance_by_client_id(clientId, &ls);
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "cm_get_connected_client_instance_by_client_id faild, client_id=%u.", clientId);
      break;
    }
    res = cmc_prepare_subscribe_view_resource(clientId, dsName, callback, ctx, nullptr, nullptr);
    if (res == nullptr) {
      CM_LOG(CM_LOG_ERR, "cmc_subscribe_alloc failed");
      ret = CM_ERR_MALLOC_FAIL;
      break;
    }
    ret = handle_subscribe_common_view(res, clientId, type);
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "handle_subscribe_ls_view failed");
      break;
    }
    ret = ls->subscribe_view_backgroup(torvo::string(dsName), clientId, type);
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "CMC: subscribe view backgroup failed, client_id=%u, dsName=%s", clientId, dsName);
    }
  } while (false);
  CM_BIG_UNLOCK();
  cmc_subscribe_free(res);
  CM_LOG(CM_LOG_INFO, "CMC: subscribe topic=%s type=%d callback=%p ret=%d end", dsName != nullptr ? dsName : "(null)",
         static_cast<int>(type), reinterpret_cast<void *>(callback), ret);
  return ret;
}

s32 CM_subscribeLsviewBackgroup(u32 client_id, const char *ds_name, CM_VIEW_CALLBACK callback, void *ctx) {
  return cm_subscribe_view_backgroup_inner(client_id, ds_name, reinterpret_cast<CM_TOPIC_CALLBACK>(callback), ctx,
                                           CM_TOPIC_TYPE_LSVIEW);
}

s32 CM_subscribePtviewBackgroup(u32 client_id, const char *ds_name, CM_TOPIC_CALLBACK callback, void *ctx) {
  return cm_subscribe_view_backgroup_inner(client_id, ds_name, callback, ctx, CM_TOPIC_TYPE_PTVIEW);
}

s32 CM_subscribeMdgroupViewBackgroup(u32 client_id, const char *ds_name, CM_VIEW_CALLBACK callback, void *ctx) {
  return cm_subscribe_view_backgroup_inner(client_id, ds_name, reinterpret_cast<CM_TOPIC_CALLBACK>(callback), ctx,
                                           CM_TOPIC_TYPE_MDGROUP_VIEW);
}
