// The small readers (an event's and a command's content both start with cmc_event_data_s) of the API: what an event or a command carries, a client's rise version, and the
// session and lease of a client's local service.
#include <string.h>

#include "cm_client.h"
#include "cm_client_ls_event.h"
#include "cm_client_manager.h"
#include "cm_client_view_api.h"
#include "cm_local_service.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"

using torvo::cm::client::cm_client;
using torvo::cm::client::cm_client_manager;
using torvo::cm::client::local_service;

// Copies chosen fields of events, commands, clients and local services into the caller's buffers,
// returning 0 on success and a nonzero code otherwise. The event and command readers work on the
// passed record alone, copying the cmc_event_data_s at the start of its content. The other two
// start from a client id, find the client through the manager, and read the client itself or its
// local service. Outputs are written only after the checks and lookups have passed, so a failed
// call leaves them as they were.
int32 CM_getEventInfo(CM_EVENT_S *event, CM_EVENT_INFO_TYPE_E type, void *info) {
  if (event == nullptr || info == nullptr || event->content == nullptr) {
    CM_LOG(CM_LOG_ERR, "Input param error.");
    return 1;
  }
  // content must point to at least sizeof(cmc_event_data_s) readable bytes, since the whole record
  // is copied whichever field is asked for.
  cmc_event_data_s data;
  memcpy(&data, event->content, sizeof(data));
  switch (type) {
    case CM_EVENT_INFO_SESSIONID:
      // info is untyped, so the caller's buffer must have room for the field that type selects.
      memcpy(info, &data.sessionId, sizeof(data.sessionId));
      CM_LOG(CM_LOG_INFO, "Session_id is %d.", static_cast<int>(data.sessionId));
      return 0;
    case CM_EVENT_INFO_CLIENTID:
      memcpy(info, &data.clientId, sizeof(data.clientId));
      CM_LOG(CM_LOG_INFO, "Client_id is %d.", static_cast<int>(data.clientId));
      return 0;
    default:
      CM_LOG(CM_LOG_ERR, "CM_getEventInfo failed.");
      return 1;
  }
}

int32 CM_getCommandInfo(CM_LS_COMMAND_S *cmd, CM_LS_COMMAND_INFO_S *info) {
  if (cmd == nullptr || info == nullptr || cmd->content == nullptr) {
    CM_LOG(CM_LOG_ERR, "Input param error.");
    return 1;
  }
  cmc_event_data_s data;
  memcpy(&data, cmd->content, sizeof(data));
  info->sessionId = data.sessionId;
  info->clientId = data.clientId;
  CM_LOG(CM_LOG_INFO, "Client_id is %d, Session_id is %d.", static_cast<int>(info->clientId),
         static_cast<int>(info->sessionId));
  return 0;
}

int32 CM_getRiseVersion(u32 clientId, char *dsName, u64 *version) {
  if (clientId == CM_INVALID_CLIENT_ID || dsName == nullptr || version == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: input param err.");
    return 1;
  }
  CM_BIG_LOCK();
  std::shared_ptr<cm_client> client = cm_client_manager::get_instance()->get_client(clientId);
  // Stays 1 unless the client is found, so both branches leave through the one unlock below.
  int32 ret = 1;
  if (client == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: get client instance failed, dsName=%s, clientId=%d", dsName, static_cast<int>(clientId));
  } else {
    *version = client->get_master_version();
    CM_LOG(CM_LOG_INFO, "CMC: get virtual_ls version success, version=%lu, clientId=%d", *version,
           static_cast<int>(clientId));
    ret = 0;
  }
  CM_BIG_UNLOCK();
  return ret;
}

int32 CM_getClientInfo(u32 clientId, CM_CLIENT_INFO_S *info) {
  if (info == nullptr) {
    CM_LOG(CM_LOG_ERR, "Param invalid, info is null. clientId: %u.", clientId);
    // A null info has its own code; a missing client or local service gives 1.
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  std::shared_ptr<cm_client> client = cm_client_manager::get_instance()->get_client(clientId);
  if (client == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: get client instance failed, clientId=%u", clientId);
    return 1;
  }
  std::shared_ptr<local_service> ls = client->get_local_service();
  if (ls == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM: get local service failed.");
    return 1;
  }
  info->lease = ls->get_lease();
  info->sessionId = ls->get_session_id();
  return 0;
}
