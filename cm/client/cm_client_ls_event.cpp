// LS events: posting, delivery to the clients' handlers, the notification library and the
// heartbeat machine's done-events.
#include "cm_client_ls_event.h"

#include <string.h>

#include "cm_client.h"
#include "cm_client_handle_msg.h"
#include "cm_client_manager.h"
#include "cm_server_info.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/cm_timer.h"
#include "common/cm_util.h"
#include "pruv.h"
#include "tvax.h"

using torvo::cm::client::cm_client;
using torvo::cm::client::cm_get_client_instance_by_group;
using torvo::cm::client::cm_server_info_manager;
using torvo::cm::client::local_service;
using torvo::cm::client::local_service_group;

int32 cm_sendLsEvent(void *obj, u32 eventType) {
  auto *ls = static_cast<local_service *>(obj);
  cmc_instance_event_s rec;
  memset(&rec, 0, sizeof(rec));  // equal events must compare equal to merge
  rec.ls_id = ls->get_lsid();
  rec.event_type = eventType;
  const torvo::string path = ls->get_local_service_group_path();
  snprintf(rec.cm_path, sizeof(rec.cm_path), "%s", path.c_str());
  return cm_msg_send_to_thread(CM_MSG_TYPE_SEND_EVENT_TO_LS, reinterpret_cast<char *>(&rec),
                               static_cast<u32>(sizeof(rec)));
}

void cm_cacheHandleEvent(const std::shared_ptr<local_service> &ls, u32 eventType, cmc_event_delivery &cbParam) {
  for (const std::shared_ptr<cm_client> &client : ls->get_all_client()) {
    if (client == nullptr || client->get_handle_event_fn() == nullptr) continue;
    if (eventType == CM_EVENT_TYPE_INIT) {
      cbParam.emplace_back(client->get_handle_event_fn(), client->get_client_id());
      continue;
    }
    if (client->get_last_event() == eventType) continue;
    cbParam.emplace_back(client->get_handle_event_fn(), client->get_client_id());
    client->set_last_event(eventType);
    CM_LOG(CM_LOG_DEBUG, "dsName=%s, eventType=%u", client->get_ds_name().c_str(), eventType);
  }
}

void CmCallHandleEvent(const cmc_event_delivery &cbParam, CM_EVENT_S *event) {
  auto *content = reinterpret_cast<cmc_event_data_s *>(event->content);
  for (const auto &[handler, client_id] : cbParam) {
    content->clientId = client_id;
    const u64 start = cm_get_cur_time();
    if (handler != nullptr) handler(event);
    CM_LOG_NOLIMIT(CM_LOG_INFO, "CMC: call event handle func=%p, clientId=%u end, eventType=%d, timeUsed=%lu us",
                   reinterpret_cast<void *>(handler), client_id, event->type, cm_get_cur_time() - start);
  }
}

void cm_client_notify_pruv_event(const char *host_lsid, const cmc_instance_event_s *pInstance_event,
                                 const CM_EVENT_S *event) {
  switch (event->type) {
    case CM_EVENT_TYPE_CONNECT:
      (void)pruv_client_handle_session_event(host_lsid, pInstance_event->ls_id, PRUV_EVENT_TYPE_SESSION_CONNECT);
      break;
    case CM_EVENT_TYPE_DISCONNECT:
    case CM_EVENT_TYPE_DEPART:
      (void)pruv_client_handle_session_event(host_lsid, pInstance_event->ls_id, PRUV_EVENT_TYPE_SESSION_DISCONNECT);
      break;
    default:
      CM_LOG(CM_LOG_ERR, "CMC: unexpected event type=%d", event->type);
      break;
  }
}

namespace {

void cm_print_stat(const std::shared_ptr<local_service> &ls, const CM_EVENT_S &event) {
  if (event.type != CM_EVENT_TYPE_DISCONNECT || ls == nullptr) return;
  ls->PrintHbSendRecord();
  ls->PrintHbRecvRecord();
  cm_print_msg_sch_num();
  for (u64 id = 0; id < 5; ++id) cm_printSchedStat(nullptr, id);
}

}  // namespace

void cm_client_send_event_to_ls_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *) {
  if (pBuf == nullptr || buf_len == 0) return;
  if (is_client_common_init() == 0) {
    CM_LOG(CM_LOG_ERR, "is_client_common_init() failed.");
    return;
  }
  if (buf_len < sizeof(cmc_instance_event_s)) {
    CM_LOG(CM_LOG_ERR, "CMC: LS event of %u bytes is short.", buf_len);
    return;
  }
  cmc_instance_event_s rec;
  memcpy(&rec, pBuf, sizeof(rec));
  rec.cm_path[sizeof(rec.cm_path) - 1] = '\0';
  std::shared_ptr<local_service_group> group = cm_server_info_manager::get_instance()->get_local_service_group(rec.cm_path);
  if (group == nullptr) {
    CM_LOG(CM_LOG_ERR, "get cm server info failed for cm_path=%s", rec.cm_path);
    return;
  }
  std::shared_ptr<local_service> ls = cm_get_client_instance_by_group(group, rec.ls_id);
  if (ls == nullptr) {
    CM_LOG(CM_LOG_WARN, "Ls=%u is remove.", rec.ls_id);
    return;
  }
  cmc_event_data_s content{};
  content.sessionId = ls->get_session_id();
  const torvo::string host = ls->get_local_service_group_path();
  CM_LOG_NOLIMIT(CM_LOG_INFO, "host_lsid:%s, Ls=%u handle event=%u|cur_time=%lu.", host.c_str(), rec.ls_id,
                 rec.event_type, tvax_time_getnanosec());
  cmc_event_delivery cbParam;
  cm_cacheHandleEvent(ls, rec.event_type, cbParam);
  CM_EVENT_S event{};
  event.type = static_cast<int32>(rec.event_type);
  event.contentLen = sizeof(cmc_event_data_s);
  event.content = reinterpret_cast<char *>(&content);
  cm_print_stat(ls, event);
  cm_client_notify_pruv_event(host.c_str(), &rec, &event);

  CM_BIG_UNLOCK();
  CmCallHandleEvent(cbParam, &event);
  CM_BIG_LOCK();

  u32 done = 0;
  switch (rec.event_type) {
    case CM_EVENT_TYPE_CONNECT:
      done = FSM_EVENT_CLIENT_CONNECT_DONE;
      break;
    case CM_EVENT_TYPE_DISCONNECT:
      ls->clear_global_clock();
      done = FSM_EVENT_CLIENT_DISCONNECT_DONE;
      break;
    case CM_EVENT_TYPE_DEPART:
      ls->clear_global_clock();
      done = FSM_EVENT_CLIENT_DEPART_DONE;
      break;
    default:
      return;
  }
  (void)fsmSendEvent(ls->get_hb_inst(), done, nullptr);
}

int32 cm_isNewVirLs(FSM_INSTANCE_S *instance) {
  auto *ls = static_cast<local_service *>(fsmGetObjHandle(instance));
  if (ls == nullptr) return 0;
  for (const std::shared_ptr<cm_client> &client : ls->get_all_client()) {
    if (client != nullptr && client->get_last_event() == CM_EVENT_TYPE_BUTT) return 1;
  }
  return 0;
}
