// A new master's request for business-state reports: message 50, or inner message 70 posted when a
// heartbeat answer carries a newer master version. Both take only a newer version (0 from an older
// server is taken without recording), then follow the master, restart its acknowledgement, send a
// heartbeat at once and call the DS's status handlers without the big lock.
#pragma once

#include <memory>

#include "cm_client_types.h"
#include "msg/cm_communicate.h"

namespace torvo::cm::client {
class local_service;
}

// Handlers on the CTRL manager's thread, big lock held.
void cm_client_report_state_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);
void cm_lsReportStateTriggeredByHbFn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);
// Posts one heartbeat-triggered record (the DS name within 31 characters): 0, or the post's failure.
int32 cm_lsReportStateTriggeredByHB(const char *serverIp, u32 serverLsId, const char *cluster_name, const char *md_name,
                                    u32 clientLsId, const char *dsName, u64 masterVersion);
void cm_clientReportStateFnInner(u32 serverMasterId, const char *cluster_name, const char *md_name, u32 clientLsId,
                                 char *ds_name, u64 masterVersion);
// 1 when the local service exists with a valid session, else 0.
int32 cm_checkClientInstanceValid(const std::shared_ptr<torvo::cm::client::local_service> &ls);
