// What a worker process reads through its client: the CM server addresses of the client's local
// service and a copy of the cached LS view of a DS.
#include "cm_client.h"
#include "cm_client_manager.h"
#include "cm_client_view_event.h"
#include "cm_local_service.h"
#include "cm_norvane_client.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"

using torvo::cm::client::cm_client;
using torvo::cm::client::cm_client_manager;
using torvo::cm::client::cm_getLsViewCacheInClient;
using torvo::cm::client::local_service;

int32 CM_getCmServerAddr(const u32 &worker_lsid, const u32 &client_id, torvo::vector<cm_server_ip_info_s> &srv_addr) {
  // The client manager, the local service and its group guard their own data: no big lock here.
  const std::shared_ptr<cm_client> client = cm_client_manager::get_instance()->get_client(client_id);
  const std::shared_ptr<local_service> ls = client != nullptr ? client->get_local_service() : nullptr;
  if (ls == nullptr) {
    CM_LOG(CM_LOG_ERR, "cm_getVirtualLsByClientId fail, clientId=%u", client_id);
    return -1;
  }
  if (ls->get_lsid() != worker_lsid) {
    CM_LOG(CM_LOG_ERR, "Worker lsid:%u not euqal to client lsid: %u.", worker_lsid, ls->get_lsid());
    return -1;
  }
  srv_addr = ls->get_cm_server_address();
  if (srv_addr.empty()) {
    CM_LOG(CM_LOG_ERR, "Get cm server address failed. size is 0.");
    return -1;
  }
  return 0;
}

int32 cm_get_cache_lsview(const char *dsname, CM_LS_VIEW_S *newLsView) {
  if (newLsView == nullptr) {
    CM_LOG(CM_LOG_ERR, "NewLsview is nullptr.");
    return -1;
  }
  if (dsname == nullptr) {
    CM_LOG(CM_LOG_ERR, "Can not find %s cache lsview.", "(null)");
    return -1;
  }
  // Held over the lookup and the copy, so the cached view cannot be replaced halfway.
  CM_BIG_LOCK();
  int32 ret = -1;
  const CM_LS_VIEW_CACHE_S *entry = cm_getLsViewCacheInClient(dsname);
  if (entry == nullptr) {
    CM_LOG(CM_LOG_ERR, "Can not find %s cache lsview.", dsname);
  } else if (entry->cacheLsView == nullptr) {
    CM_LOG(CM_LOG_ERR, "CacheLsView %s not exist.", dsname);
  } else {
    copyLsView(newLsView, entry->cacheLsView);
    ret = 0;
  }
  CM_BIG_UNLOCK();
  return ret;
}
