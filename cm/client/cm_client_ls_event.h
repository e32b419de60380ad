// LS events (inner message 64): the session of a local service set up, lost or ended, told once per
// change to each client's event handler, to the notification library, and answered to the service's
// heartbeat machine with its done-event.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "cm_client_inner_msg.h"
#include "cm_local_service.h"

// The content handed with each event (CM_getEventInfo reads it).
typedef struct cmc_event_data_s {
  u64 sessionId;
  u32 clientId;
} cmc_event_data_s;

using cmc_event_delivery = std::vector<std::pair<CM_HANDLE_EVENT, u32>>;

// Posts the event of obj (a local_service) to the CONNECT manager; 0 or the layer's error.
int32 cm_sendLsEvent(void *obj, u32 eventType);
// Handler of 64 (big lock held on entry and on return).
void cm_client_send_event_to_ls_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);
// The handlers to call, in client order: every one for INIT, else those not yet told eventType.
void cm_cacheHandleEvent(const std::shared_ptr<torvo::cm::client::local_service> &ls, u32 eventType,
                         cmc_event_delivery &cbParam);
void CmCallHandleEvent(const cmc_event_delivery &cbParam, CM_EVENT_S *event);
void cm_client_notify_pruv_event(const char *host_lsid, const cmc_instance_event_s *pInstance_event,
                                 const CM_EVENT_S *event);
// 1 when a client of the instance's local service was never told an event.
int32 cm_isNewVirLs(FSM_INSTANCE_S *instance);
