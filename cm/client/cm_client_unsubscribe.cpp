// Ending view subscriptions: asynchronously (the result posted to the inner thread) and blocking, with
// a bounded wait so that a result that can no longer come does not hold the caller for ever.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "cm_client_inner_msg.h"
#include "cm_client_instance.h"
#include "cm_client_manager.h"
#include "cm_client_timer_out.h"
#include "cm_client_view_api.h"
#include "cm_local_service.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "tvax_time.h"

using torvo::cm::client::cm_get_client_instance_by_client_id;
using torvo::cm::client::get_send_msg_timeout;
using torvo::cm::client::local_service;

typedef std::shared_ptr<local_service> local_service_ptr;

int32 handle_unsubscribe_topic(const local_service_ptr &ls, const char *dsName, u32 clientId, cm_topic_type_e type) {
  return type == CM_TOPIC_TYPE_MDGROUP_VIEW ? ls->unsubscribe_mdgroup_view(torvo::string(dsName), clientId)
                                            : ls->unsubscribe_lsview(torvo::string(dsName), clientId);
}

int32 cm_unsbuscribe_inner_asyn(u32 clientId, const char *dsName, CM_RESULT_CALLBACK callback, void *ctx,
                                cm_topic_type_e type) {
  if (dsName == nullptr) {
    CM_LOG(CM_LOG_ERR, "invalid parameter:viewName:%p", static_cast<const void *>(dsName));
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  CM_BIG_LOCK();
  local_service_ptr ls;
  int32 ret = cm_get_client_instance_by_client_id(clientId, &ls);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_get_connected_client_instance_by_client_id faild, client_id=%u.", clientId);
  } else if ((ret = cmc_check_view_name(dsName)) == 0) {
    CM_LOG(CM_LOG_INFO, "handle unsubscribe check finish");
    ret = handle_unsubscribe_topic(ls, dsName, clientId, type);
    if (ret != 0) CM_LOG(CM_LOG_ERR, "unsubscribe ls view failed, viewName:%s, ret:%d", dsName, ret);
  }
  CM_BIG_UNLOCK();
  if (ret != 0) return cm_client_deal_err_code(callback, ctx, ret);
  // Done: a caller without a callback asked for no result.
  if (callback != nullptr) cmc_sendResultCbToInnerThread(callback, ctx, 0);
  return 0;
}

int32 CM_unsubscribeAsyn(u32 clientId, const char *dsName, CM_RESULT_CALLBACK callback, void *ctx) {
  return cm_unsbuscribe_inner_asyn(clientId, dsName, callback, ctx, CM_TOPIC_TYPE_LSVIEW);
}

int32 CM_unsubscribeMdgroupViewAsyn(u32 client_id, const char *ds_name, CM_RESULT_CALLBACK callback, void *ctx) {
  return cm_unsbuscribe_inner_asyn(client_id, ds_name, callback, ctx, CM_TOPIC_TYPE_MDGROUP_VIEW);
}

namespace {

// The blocking waits, by a number of their own: a result that comes after its waiter gave up finds no
// entry and is dropped, so it never touches the waiter's stack.
struct unsubscribe_waits {
  std::mutex mu;
  std::condition_variable cv;
  u64 next = 0;
  std::map<u64, int32> done;  // waiting: absent; answered: the result
  std::map<u64, bool> open;
};

unsubscribe_waits &waits() {
  static unsubscribe_waits *w = new unsubscribe_waits;  // outlives late results at exit
  return *w;
}

void unsubscribe_result_cb(void *ctx, int32 result) {
  const u64 id = reinterpret_cast<uintptr_t>(ctx);
  unsubscribe_waits &w = waits();
  std::lock_guard<std::mutex> g(w.mu);
  if (w.open.count(id) == 0) return;
  w.done[id] = result;
  w.cv.notify_all();
}

}  // namespace

int32 CM_unsubscribe(u32 clientId, const char *dsName) {
  CM_LOG(CM_LOG_INFO, "CMC: cm unsubscribe, clientId(%d) dsName(%s).", static_cast<int>(clientId),
         dsName != nullptr ? dsName : "(null)");
  unsubscribe_waits &w = waits();
  u64 id = 0;
  {
    std::lock_guard<std::mutex> g(w.mu);
    id = ++w.next;
    w.open[id] = true;
  }
  auto forget = [&w, id] {
    std::lock_guard<std::mutex> g(w.mu);
    w.open.erase(id);
    w.done.erase(id);
  };
  // The deadline is on the CM clock (taken before the request, so a test clock can pass it once the
  // result is posted); the real-time steps only bound how late a missed wake-up is seen.
  const u64 deadline_us = tvax_time_getnanosec() / 1000 + get_send_msg_timeout() + CM_CLIENT_TIMER_OUT_US;
  const int32 ret = CM_unsubscribeAsyn(clientId, dsName, unsubscribe_result_cb, reinterpret_cast<void *>(id));
  if (ret != 0) {
    forget();
    CM_LOG(CM_LOG_ERR, "CMC: cm unsubscribe failed, ret(%d).", ret);
    return 1;
  }
  int32 result = CM_ERROR_CODE_TIMEOUT;
  {
    std::unique_lock<std::mutex> g(w.mu);
    while (true) {
      auto it = w.done.find(id);
      if (it != w.done.end()) {
        result = it->second;
        break;
      }
      if (tvax_time_getnanosec() / 1000 >= deadline_us) break;
      w.cv.wait_for(g, std::chrono::milliseconds(10));
    }
  }
  forget();
  CM_LOG(CM_LOG_ERR, "CMC: cm unsubscribe complete,result(%d) clientId(%d) dsName(%s).", result,
         static_cast<int>(clientId), dsName);
  return result;
}
