// One control request handed to the message library.
#include <stdlib.h>
#include <string.h>

#include "net_adapter/comm_callbacks.h"
#include "net_adapter/comm_link.h"
#include "utility/oru_log.h"

namespace {

template <typename Endpoint>
int SendCtrlMsg(Endpoint &ep, TvucSendCallback cb, link_info *lnk, const void *msg, nrv_u32 len, nrv_u32 *context,
                nrv_u32 timeout_s) {
  if (lnk == nullptr || msg == nullptr || len == 0 || ep.local_eidObj == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "TVUC_MSG_ALLOC fail");
    free(context);
    return 1;
  }
  tagTvucMsgAllocParam param{ep.local_eidObj, nullptr, len, TVUC_DATA_CTRL, TVUC_MSG_REQUEST};
  TvucMsg *tmsg = tvuc_msg_alloc(&param);
  if (tmsg == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "TVUC_MSG_ALLOC fail");
    free(context);
    return 1;
  }
  void *data = tvuc_data_addr_get(tmsg);
  int ret = 0;
  if (data == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "pData is null.");
    ret = 1;
  } else {
    memcpy(data, msg, len);
    if ((ret = tvuc_msg_set_prio(tmsg, TVUC_PRIO_2)) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "TVUC_MSG_SET_PRIO fail(%d)", ret);
    } else if ((ret = tvuc_msgparam_set(tmsg, ep.localEid, lnk->dstEid, lnk->comm_opcode)) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "TVUC_MSGPARAM_SET fail(%d)", ret);
    } else if ((ret = tvuc_request_send(tmsg, timeout_s * 1000u, cb, context)) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "TVUC_REQUEST_SEND fail(%d)", ret);
    }
  }
  if (ret != 0) {
    memset_and_free_tvuc_msg(tmsg);
    free(context);
    return 1;
  }
  return 0;
}

}  // namespace

int rep_SendCtrlMsg(link_info *lnk, const void *msg, nrv_u32 len, nrv_u32 *context, nrv_u32 timeout_s) {
  return SendCtrlMsg(rep_comm, send_callback, lnk, msg, len, context, timeout_s);
}

int kms_SendCtrlMsg(link_info *lnk, const void *msg, nrv_u32 len, nrv_u32 *context, nrv_u32 timeout_s) {
  return SendCtrlMsg(g_kms_comm, kms_send_callback, lnk, msg, len, context, timeout_s);
}

void memset_and_free_tvuc_msg(TvucMsg *msg) {
  if (msg == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "msg is null no need free");
    return;
  }
  void *data = tvuc_data_addr_get(msg);
  if (data != nullptr) {
    // Answers may carry key material: wiped before the memory goes back to its class.
    explicit_bzero(data, tvuc_msglen_get(msg));
  }
  tvuc_msg_free(msg);
}
