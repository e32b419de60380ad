// The endpoints' library callbacks. Sessions and the component request intake are not built on this
// endpoint yet: a request or an answer that reaches here is logged and refused, never taken as handled.
#include "net_adapter/comm_callbacks.h"

#include <stdlib.h>

#include "net_adapter/comm_link.h"
#include "utility/oru_log.h"

nrv_s32 norvane_agent_recv_func(TvucMsg *msg, nrv_u32 *) {
  if (msg == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null param");
    return 1;
  }
  ORU_LOG(ORU_LOG_ERROR, "component request 0x%x not taken: no request intake", tvuc_opcode_get(msg));
  return 1;
}

nrv_s32 kms_norvane_agent_recv_func(TvucMsg *, nrv_u32 *) {
  ORU_LOG(ORU_LOG_INFO, "kms_norvane_agent_recv_func recieved message.");
  return 0;
}

nrv_s32 rsp_recvfunc(nrv_s32 result, TvucMsg *, void *context, nrv_u32 *) {
  if (context == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "context is null");
    return 1;
  }
  ORU_LOG(ORU_LOG_ERROR, "answer (%d) dropped: no session layer", result);
  free(context);
  return 1;
}

nrv_s32 kms_rsp_recvfunc(nrv_s32 result, TvucMsg *msg, void *context, nrv_u32 *free_mode) {
  return rsp_recvfunc(result, msg, context, free_mode);
}

void send_callback(nrv_s32 result, TvucMsg *msg, void *context) {
  memset_and_free_tvuc_msg(msg);
  if (context == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "pstContext is null");
    return;
  }
  if (result != 0) {
    ORU_LOG(ORU_LOG_ERROR, "send msg fail(%d)", result);
    free(context);
    return;
  }
  ORU_LOG(ORU_LOG_INFO, "send msg success");
}

void kms_send_callback(nrv_s32 result, TvucMsg *msg, void *context) { send_callback(result, msg, context); }
