// View events: decoding, the per-client delivery rule and the LS-view cache.
#include "cm_client_view_event.h"

#include <string.h>

#include "cm_client.h"
#include "cm_client_manager.h"
#include "cm_client_unlocked_call.h"
#include "cm_client_view_api.h"
#include "cm_ls_view_answer.h"
#include "cm_server_info.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/cm_ls_view.h"
#include "common/cm_protobuf.h"
#include "common/cm_tracepoint.h"
#include "common/cpp/cm_string_util.h"
#include "msg/cm_ls_view_codec.h"
#include "cms_cmc_msg.pb-c.h"
#include "tvax_time.h"

namespace torvo {
namespace cm {
namespace client {
namespace {

constexpr u32 kEventRetries = 5;
constexpr u64 kEventRetryUs = 500000;

// Runs one subscriber's callback with the big lock released, logging one that took long. The callback
// is called through the type it was registered with: a call through another function type is undefined.
template <typename Callback, typename View>
void call_view_cb(Callback callback, void *ctx, View *view) {
  const u64 start = tvax_time_getnanosec();
  CM_BIG_UNLOCK();
  callback(ctx, view);
  const u64 spent_us = (tvax_time_getnanosec() - start) / 1000;
  if (spent_us > CMC_SLOW_CALLBACK_US) CM_LOG(CM_LOG_INFO, "FUNC:%s, %u, exec_time=[ %lu ] us.", __func__, __LINE__, spent_us);
  CM_BIG_LOCK();
}

// Attempts with the big lock held; between attempts it is released for the wait.
void handle_with_retries(pruv_event_s *event, char *topic, int32 (*attempt)(pruv_event_s *, char *)) {
  int32 ret = attempt(event, topic);
  (void)CM_TRACEPOINT("CM_CLIENT_HANDLE_SUBSCRIBE_LSVIEW_EVENT_392_1_1", CM_TP_QUIET, &ret);
  for (u32 retries = 0; ret != 0 && retries < kEventRetries; ++retries) {
    CM_BIG_UNLOCK();
    tvax_usleep(kEventRetryUs);
    CM_BIG_LOCK();
    ret = attempt(event, topic);
  }
}

int32 handle_subscribe_ls_view_event_inft(pruv_event_s *event, char *topic) {
  const int32 ret = handle_subscribe_event(event, topic, subscribe_ls_view_handle);
  if (ret != 0) CM_LOG(CM_LOG_ERR, "handle subscribe event (%s) failed, ret=%d", topic, ret);
  return ret;
}

int32 handle_subscribe_ptview_intf(pruv_event_s *event, char *topic) {
  const int32 ret = handle_subscribe_event(event, topic, subscribe_ptview_handle);
  if (ret != 0) CM_LOG(CM_LOG_ERR, "handle_subscribe_event failed, ret=%d", ret);
  return ret;
}

void deleteNoSubViewWithName(const torvo::string &viewName, const torvo::vector<std::shared_ptr<cm_server_info>> &cms) {
  char topic[128] = {};
  if (viewName.size() >= sizeof(topic)) {
    CM_LOG(CM_LOG_ERR, "deleteNoSubView strncpy_s failed, dsName is %s", viewName.c_str());
    return;
  }
  memcpy(topic, viewName.c_str(), viewName.size());
  torvo::vector<subscribe_ls_view_t> subs;
  cmc_getAllSubLsView(subs, topic);
  if (!subs.empty()) return;
  CM_LOG(CM_LOG_WARN, "No client subscribe this topic, delete view, ds_name=%s", topic);
  for (const auto &srv : cms) srv->deleteCacheLsview(viewName);
}

}  // namespace

void handle_subscribe_ls_view_event_withlock(pruv_event_s *event, char *topic) {
  CM_BIG_LOCK();
  handle_subscribe_ls_view_event(event, topic);
  CM_BIG_UNLOCK();
}

void handle_subscribe_ptview_event_withlock(pruv_event_s *event, char *topic) {
  CM_BIG_LOCK();
  handle_subscribe_ptview_event(event, topic);
  CM_BIG_UNLOCK();
}

void handle_subscribe_ls_view_event(pruv_event_s *event, char *topic) {
  handle_with_retries(event, topic, handle_subscribe_ls_view_event_inft);
}

void handle_subscribe_ptview_event(pruv_event_s *event, char *topic) {
  handle_with_retries(event, topic, handle_subscribe_ptview_intf);
}

int32 handle_subscribe_event(pruv_event_s *event, char *topic, SUBSCRIBE_EVENT_HANDLE event_handle) {
  if (event == nullptr || topic == nullptr) {
    CM_LOG(CM_LOG_ERR, "bad input,event:%p", static_cast<void *>(event));
    return 0;
  }
  CM_LOG(CM_LOG_INFO, "handle_subscribe_event callback excute, topic_name=%s sign=%u length=%u", topic,
         event->event == nullptr ? 0u : cm_encode_string(static_cast<const char *>(event->event), event->event_size),
         static_cast<u32>(event->event_size));
  if (event->event_type != PRUV_EVENT_TYPE_DATA) return 0;
  torvo::vector<subscribe_ls_view_t> subs;
  cmc_getAllSubLsView(subs, topic);
  try {
    cmc_updateHaveReceivedLsView(torvo::string(topic));
  } catch (const std::bad_alloc &) {
    CM_LOG(CM_LOG_ERR, "CMC: no memory to mark topic %s received", topic);
  }
  const int32 ret = event_handle(subs, event->event, event->event_size, topic);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "handle subscribe event failed, ret=%d.", ret);
    return ret;
  }
  return 0;
}

int32 subscribe_ls_view_handle(torvo::vector<subscribe_ls_view_t> &sub_array, void *event, u64 event_len,
                               char *topic) {
  CM_LS_VIEW_S *view = nullptr;
  int32 ret = cmc_get_buffer_for_ls_view(&view);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "get buffer for ls view failed");
    return ret;
  }
  ret = decodeCmLsView(static_cast<const char *>(event), static_cast<uint32_t>(event_len), view);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "decode ls view failed, event_len=%u", static_cast<u32>(event_len));
    cmc_free_buffer_for_ls_view(view);
    return ret;
  }
  (void)CM_TRACEPOINT("CM_CLIENT_HANDLE_EXPIRED_LSVIEW_392_1_1", CM_TP_QUIET, view);
  const int32 expired = cm_isExpiredLsView(view);
  cm_printLsViewInLog(topic, view, expired);
  for (const subscribe_ls_view_t &sub : sub_array) {
    if (expired == 1 && sub.recvFlag == 1) {
      CM_LOG(CM_LOG_DEBUG, "CMC: is not first time recv lsview, topic(%s), cb_func=(%p), ctx=(%p)", topic,
             reinterpret_cast<void *>(sub.ls_cb_fun), sub.ctx);
      continue;
    }
    if (cmc_receive_expired_topic_value(sub.client_id, topic, view->version) != 0) continue;
    CM_LOG(CM_LOG_INFO, "call ls cb fun begin, topic=%s, version=%lu, cb_func=(%p), ctx=(%p).", topic, view->version,
           reinterpret_cast<void *>(sub.ls_cb_fun), sub.ctx);
    call_view_cb(sub.ls_cb_fun, sub.ctx, view);
    CM_LOG(CM_LOG_DEBUG, "call ls cb fun success, topic=%s, version=%lu, cb_func=(%p), ctx=(%p).", topic,
           view->version, reinterpret_cast<void *>(sub.ls_cb_fun), sub.ctx);
  }
  cmc_free_buffer_for_ls_view(view);
  return 0;
}

int32 subscribe_ptview_handle(torvo::vector<subscribe_ls_view_t> &sub_array, void *event, u64 event_len,
                              char *topic) {
  ProtobufCAllocator allocator;
  if (cm_init_pb_unpacking_allocator(&allocator) != 0) {
    CM_LOG(CM_LOG_ERR, "Init cm pb unpacking failed.");
    return -1;
  }
  CMPTVIEWINFO *ptview =
      cm__ptview__info__unpack(&allocator, static_cast<size_t>(event_len), static_cast<const uint8_t *>(event));
  if (ptview == nullptr) {
    CM_LOG(CM_LOG_ERR, "Unpack pb failed.");
    cm_destroy_pb_unpakcing_allocator(&allocator);
    return -1;
  }
  for (const subscribe_ls_view_t &sub : sub_array) {
    if (cmc_receive_expired_topic_value(sub.client_id, topic, ptview->version) != 0) continue;
    CM_LOG(CM_LOG_INFO, "call ls cb fun begin, topic=%s, cb_func=(%p), ctx=(%p).", topic,
           reinterpret_cast<void *>(sub.ls_cb_fun), sub.ctx);
    // A partition-view subscriber registered a topic callback in the view callback's place.
    call_view_cb(reinterpret_cast<CM_TOPIC_CALLBACK>(sub.ls_cb_fun), sub.ctx, static_cast<void *>(ptview));
    CM_LOG(CM_LOG_INFO, "call ls cb fun success, topic=%s, cb_func=(%p), ctx=(%p).", topic,
           reinterpret_cast<void *>(sub.ls_cb_fun), sub.ctx);
  }
  cm_server_info_manager::get_instance()->update_ptview(ptview);
  cm__ptview__info__free_unpacked(ptview, &allocator);
  cm_destroy_pb_unpakcing_allocator(&allocator);
  return 0;
}

void cmc_getAllSubLsView(torvo::vector<subscribe_ls_view_t> &subArray, const char *topic) {
  torvo::vector<std::shared_ptr<cm_client>> clients;
  cm_client_manager::get_instance()->get_all_client(&clients);
  for (const auto &client : clients) {
    torvo::vector<subscribe_ls_view_t> subs;
    client->get_sublsview_array(subs, topic);
    try {
      for (const subscribe_ls_view_t &s : subs) {
        if (s.ls_cb_fun != nullptr) subArray.push_back(s);
      }
    } catch (const std::bad_alloc &) {
      CM_LOG(CM_LOG_ERR, "CMC: no memory to list the subscriptions of topic %s", topic);
    }
  }
}

void cmc_updateHaveReceivedLsView(const torvo::string &view_name) {
  torvo::vector<std::shared_ptr<cm_client>> clients;
  cm_client_manager::get_instance()->get_all_client(&clients);
  for (const auto &client : clients) client->set_sublsview_recv_flag(view_name.c_str());
}

int32 cmc_receive_expired_topic_value(u32 client_id, const char *topic_name, u64 version) {
  std::shared_ptr<cm_client> client = cm_client_manager::get_instance()->get_client(client_id);
  if (client == nullptr) return 0;
  uint64 last = 0;
  const int32 has_history = client->get_last_receive_version(topic_name, &last);
  if (has_history != 0 && last >= version) {
    CM_LOG(CM_LOG_INFO, "topic_name: %s, old version: %lu, version: %lu.", topic_name, last, version);
    return 1;
  }
  client->record_receive_topic(topic_name, version);
  if (has_history == 0) CM_LOG(CM_LOG_INFO, "topic_name: %s, old version: %lu, version: %lu.", topic_name, 0ul, version);
  return 0;
}

CM_LS_VIEW_CACHE_S *cm_getLsViewCacheInClient(const char *dsName) {
  if (dsName == nullptr) return nullptr;
  try {
    const torvo::string name(dsName);
    for (const auto &srv : cm_server_info_manager::get_instance()->get_cm_server_info_array()) {
      CM_LS_VIEW_CACHE_S *entry = srv->get_cache_lsview(name);
      if (entry == nullptr) entry = srv->create_cache_lsview(name);
      if (entry != nullptr) return entry;
    }
  } catch (const std::bad_alloc &) {
    CM_LOG(CM_LOG_ERR, "CMC: no memory to look up the cached view %s", dsName);
  }
  return nullptr;
}

int32 cm_isExpiredLsView(CM_LS_VIEW_S *newLsView) {
  CM_LS_VIEW_CACHE_S *entry = cm_getLsViewCacheInClient(newLsView->dsName);
  if (entry == nullptr) {
    CM_LOG(CM_LOG_ERR, "cm_getLsViewCacheInClient fail, dsName=%s", newLsView->dsName);
    return 0;
  }
  if (entry->cacheLsView == nullptr) {
    (void)cm_cacheLsViewInClient(entry, newLsView);
    return 0;
  }
  if (entry->cacheLsView->version >= newLsView->version) return 1;
  const int32 same = cm_isSameLsViewExcludeVersion(entry->cacheLsView, newLsView);
  (void)cm_cacheLsViewInClient(entry, newLsView);
  return same;
}

int32 cm_cacheLsViewInClient(CM_LS_VIEW_CACHE_S *lsViewCache, CM_LS_VIEW_S *newLsView) {
  if (lsViewCache->cacheLsView != nullptr && lsViewCache->cacheLsView->version > newLsView->version) {
    CM_LOG(CM_LOG_INFO, "CMC: newLsView version=%lu less than cache version=%lu, no need cache", newLsView->version,
           lsViewCache->cacheLsView->version);
    return 0;
  }
  CM_LS_VIEW_S *copy = CmMallocReservedLsView(newLsView->lsNum);
  if (copy == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc cacheLsView failed, lsNum (%u).", newLsView->lsNum);
    return -1;
  }
  copyLsView(copy, newLsView);
  CmFreeLsView(lsViewCache->cacheLsView);
  lsViewCache->cacheLsView = copy;
  return 0;
}

void deleteNoSubView() {
  try {
    const torvo::vector<std::shared_ptr<cm_server_info>> cms =
        cm_server_info_manager::get_instance()->get_cm_server_info_array();
    torvo::vector<torvo::string> names;
    for (const auto &srv : cms) srv->getCacheLsviewName(names);
    for (const torvo::string &name : names) deleteNoSubViewWithName(name, cms);
  } catch (const std::bad_alloc &) {
    CM_LOG(CM_LOG_ERR, "CMC: no memory to drop the unsubscribed views");
  }
}

}  // namespace client
}  // namespace cm
}  // namespace torvo
