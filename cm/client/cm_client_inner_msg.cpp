// The client's inner-message table and the result-callback relay.
#include "cm_client_inner_msg.h"

#include <string.h>

#include "cm_client_ls_event.h"
#include "cm_client_mdgroup_msg.h"
#include "cm_client_report_req.h"
#include "cm_client_role_cmd.h"
#include "cm_client_ns_relay.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"

namespace {

// The types whose handlers are built.
CM_INNER_MSG_INFO_S g_cmClientInnerMsgFlowCtrlInfo[] = {
    {CM_MSG_TYPE_SEND_EVENT_TO_LS, "CM_MSG_TYPE_SEND_EVENT_TO_LS", cm_client_send_event_to_ls_fn, cm_mergeDuplicateMsg,
     CM_MSG_CONNECT},
    {CM_MSG_TYPE_SEND_RESULT_CB_TO_LS, "CM_MSG_TYPE_SEND_RESULT_CB_TO_LS", cmc_notifyResultCallbackToClient,
     cm_mergeDuplicateMsg, CM_MSG_CONNECT},
    {CM_MSG_TYPE_SET_LS_TO_DROP, "CM_MSG_TYPE_SET_LS_TO_DROP", cm_client_set_ls_drop_fn, cm_mergeDuplicateMsg,
     CM_MSG_ASYNC},
    {CM_MSG_TYPE_SET_LS_TO_RISE, "CM_MSG_TYPE_SET_LS_TO_RISE", cm_client_set_ls_rise_fn, cm_mergeDuplicateMsg,
     CM_MSG_ASYNC},
    {CM_MSG_TYPE_HANDLE_COMMAND_RESULT, "CM_MSG_TYPE_HANDLE_COMMAND_RESULT", cm_client_handle_command_result_fn,
     cm_mergeDuplicateMsg, CM_MSG_ASYNC},
    {CM_MSG_TYPE_REPORT_LS_STATE_HB_TRIGGERED, "CM_MSG_TYPE_REPORT_LS_STATE_HB_TRIGGERED",
     cm_lsReportStateTriggeredByHbFn, cm_mergeDuplicateMsg, CM_MSG_CTRL},
    {CM_MSG_TYPE_SEND_EVENT_TO_NS_CLIENT, "CM_MSG_TYPE_SEND_EVENT_TO_NS_CLIENT", cm_client_send_event_to_ns_client,
     cm_mergeDuplicateMsg, CM_MSG_INNER},
    {CM_MSG_TYPE_GET_MDGROUP_VIEW, "CM_MSG_TYPE_GET_MDGROUP_VIEW", cm_client_handle_mdgroup_view_fn,
     cm_mergeDuplicateMsg, CM_MSG_INNER},
    {CM_MSG_TYPE_GET_MD_NS, "CM_MSG_TYPE_GET_MD_NS", CmClientHandleGetMdNs, cm_mergeDuplicateMsg, CM_MSG_INNER},
};

// Taken from the array itself, so registration and the row reader below follow a row added or
// removed.
constexpr u32 kInnerRows = sizeof(g_cmClientInnerMsgFlowCtrlInfo) / sizeof(g_cmClientInnerMsgFlowCtrlInfo[0]);

}  // namespace

int32 cm_regClientInnerMsg(void) { return cm_regInnerMsg(g_cmClientInnerMsgFlowCtrlInfo, kInnerRows); }

// num is written without a check and must not be null. The rows are in static storage, so the
// caller has nothing to free.
const CM_INNER_MSG_INFO_S *cm_client_inner_msg_rows(u32 *num) {
  *num = kInnerRows;
  return g_cmClientInnerMsgFlowCtrlInfo;
}

// Two posts with the same callback, context and result merge into one while the first still waits,
// so the callback runs once for both; results 0 and 5 for one context stay two messages.
void cmc_sendResultCbToInnerThread(CM_RESULT_CALLBACK resultCb, void *resultCtx, int32 result) {
  CM_RESULT_CB_S rec;
  memset(&rec, 0, sizeof(rec));  // padding too: equal posts must compare equal to merge
  rec.resultCb = resultCb;
  rec.resultCtx = resultCtx;
  rec.result = result;
  const int32 ret = cm_msg_send_to_thread(CM_MSG_TYPE_SEND_RESULT_CB_TO_LS, reinterpret_cast<char *>(&rec),
                                          static_cast<u32>(sizeof(rec)));
  // The function returns nothing, so a refused post shows only in this log line.
  if (ret != 0) CM_LOG(CM_LOG_ERR, "CMC: post resultCb failed, ret=%d, result=%d.", ret, result);
}

// A rejected message returns before the lock is touched, which keeps the held-on-return rule on
// those paths too.
void cmc_notifyResultCallbackToClient(char *pBuf, u32 bufLen, CM_MSG_HANDLE_CTX_S *) {
  if (pBuf == nullptr || bufLen == 0) {
    CM_LOG(CM_LOG_ERR, "CMC: recv resultCb,but pBuf(%p) is null or bufLen(%u) is 0.", pBuf, bufLen);
    return;
  }
  // The record is 24 bytes; with a shorter buffer, say 8, the memcpy below would read past the
  // end.
  if (bufLen < sizeof(CM_RESULT_CB_S)) {
    CM_LOG(CM_LOG_ERR, "CMC: recv resultCb, bufLen(%u) is short.", bufLen);
    return;
  }
  // With a local copy, the call below no longer depends on pBuf once the lock is released.
  CM_RESULT_CB_S rec;
  memcpy(&rec, pBuf, sizeof(rec));
  if (rec.resultCb == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: recv resultCb, but resultCb is null, result=%d.", rec.result);
    return;
  }
  // User code may run long or take the big lock itself, so it is called with the lock released.
  // State guarded by the lock may have changed by the time it is retaken.
  CM_BIG_UNLOCK();
  rec.resultCb(rec.resultCtx, rec.result);
  CM_BIG_LOCK();
}
