// The endpoints' library callbacks: send results and answers end their session (comm_session.h).
#include "net_adapter/comm_callbacks.h"

#include <stdlib.h>

#include "net_adapter/comm_link.h"
#include "net_adapter/comm_session.h"
#include "net_adapter/component_msg.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

// Turns the message library's results into session ends. The send callbacks handle a failed
// hand-over and the receive functions handle the answer; both find the session by the id held in a
// heap-allocated context. That context changes hands once: a failed send frees it, while a
// successful one leaves it for the receive function, which frees it as soon as the id is read.
// Requests arriving on the KMS endpoint are only logged.
nrv_s32 kms_norvane_agent_recv_func(TvucMsg *, nrv_u32 *) {
  ORU_LOG(ORU_LOG_INFO, "kms_norvane_agent_recv_func recieved message.");
  return 0;
}

nrv_s32 rsp_recvfunc(nrv_s32 result, TvucMsg *msg, void *context, nrv_u32 *) {
  if (context == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "context is null");
    return 1;
  }
  // The id is copied out before the context is freed, so the failure, malformed and success paths
  // below all work from the copy and none has to release anything.
  nrv_u32 session_id = *static_cast<nrv_u32 *>(context);
  free(context);
  ORU_LOG(ORU_LOG_INFO, "session_id=****** recv msg");
  if (result != 0) {
    ORU_LOG(ORU_LOG_ERROR, "recv msg fail(%d)", result);
    // A failed receive ends the session with no records, and the message is not looked at. The
    // return is still 0; 1 is kept for a missing context.
    rep_session_handle_resp(session_id, DA_ERR_NET_RECV, nullptr, 0);
    return 0;
  }
  const uint8_t *records = nullptr;
  nrv_u32 records_len = 0;
  const auto *data = static_cast<const uint8_t *>(tvuc_data_addr_get(msg));
  if (!nrv_dr_msg_records(data, tvuc_msglen_get(msg), &records, &records_len)) {
    // Left to the scan, which answers it as timed out.
    ORU_LOG(ORU_LOG_ERROR, "msg wrong,recevie(%d) need len(%d)", static_cast<int>(tvuc_msglen_get(msg)),
            static_cast<int>(NRV_DR_MSG_HEAD_LEN));
    return 0;
  }
  rep_session_handle_resp(session_id, 0, records, records_len);
  return 0;
}

nrv_s32 kms_rsp_recvfunc(nrv_s32 result, TvucMsg *msg, void *context, nrv_u32 *) {
  if (context == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "context is null");
    return 1;
  }
  nrv_u32 session_id = *static_cast<nrv_u32 *>(context);
  free(context);
  ORU_LOG(ORU_LOG_INFO, "session_id=****** recv msg");
  if (result != 0) {
    ORU_LOG(ORU_LOG_ERROR, "recv msg fail(%d)", result);
    kms_session_handle_resp(session_id, DA_ERR_NET_RECV, nullptr, 0);
    return 0;
  }
  const auto *data = static_cast<const uint8_t *>(tvuc_data_addr_get(msg));
  if (data == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "head is null");
    return 0;
  }
  nrv_s32 status = 0;
  const uint8_t *param = nullptr;
  nrv_u32 param_len = 0;
  if (!kmms_msg_answer(data, tvuc_msglen_get(msg), &status, &param, &param_len)) {
    ORU_LOG(ORU_LOG_ERROR, "msg wrong,recevie(%d) need len(%d)", static_cast<int>(tvuc_msglen_get(msg)),
            static_cast<int>(KMMS_MSG_HEAD_LEN));
    return 0;
  }
  // Unlike rsp_recvfunc, which passes 0 for a well-formed answer, this hands on the status read
  // from the answer itself.
  kms_session_handle_resp(session_id, status, param, param_len);
  return 0;
}

namespace {

// Shared by both send callbacks. `end` must belong to the same endpoint as the context, because
// the id is looked up among that endpoint's sessions. The message is released first, so the
// null-context path releases it too.
void SendResult(nrv_s32 result, TvucMsg *msg, void *context, int (*end)(nrv_u32, nrv_s32, const void *, nrv_u32)) {
  memset_and_free_tvuc_msg(msg);
  if (context == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "pstContext is null");
    return;
  }
  if (result != 0) {
    ORU_LOG(ORU_LOG_ERROR, "send msg fail(%d)", result);
    nrv_u32 session_id = *static_cast<nrv_u32 *>(context);
    free(context);
    end(session_id, DA_ERR_NET_SEND, nullptr, 0);
    return;
  }
  // The context stays for the response function.
  ORU_LOG(ORU_LOG_INFO, "send msg success");
}

}  // namespace

void send_callback(nrv_s32 result, TvucMsg *msg, void *context) {
  SendResult(result, msg, context, rep_session_handle_resp);
}

void kms_send_callback(nrv_s32 result, TvucMsg *msg, void *context) {
  SendResult(result, msg, context, kms_session_handle_resp);
}
