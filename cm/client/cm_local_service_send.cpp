// Messages of a local service to its CM master.
#include <stdio.h>

#include "cm_client_hooks.h"
#include "cm_local_service.h"
#include "cm_local_service_group.h"
#include "common/cm_log.h"

namespace torvo {
namespace cm {
namespace client {

namespace {

// Used for every server address filled here, heartbeats included.
constexpr u32 kMasterMid = 392;

}  // namespace

// The ids are set even when the address does not fit; the result speaks of the address only.
int32 local_service::FillSendParamServerAddr(cm_msg_send_param_s &param, const cm_server_ip_info_s &server) {
  param.dst_ls_id = server.ls_id;
  param.dst_mid = kMasterMid;
  param.dst_sub_mid = get_group_type() == CM_LOCAL_SERVICE_GROUP_MDOMAIN ? CM_MSG_SUB_MID_CMS_WORKER
                                                                            : CM_MSG_SUB_MID_SERVER;
  const int n = snprintf(param.dstIp, sizeof(param.dstIp), "%s", server.ip);
  // snprintf returns the length it wanted to write, so a value equal to the buffer size already
  // means that the last character was cut.
  return n >= 0 && static_cast<size_t>(n) < sizeof(param.dstIp) ? 0 : -1;
}

// The caller supplies the payload and command type; the destination is overwritten here with the
// current master.
int32 local_service::SendMsgToServer(cm_msg_send_param_s &param) {
  cm_server_ip_info_s master{};
  // A group that knows no master holds an all-zero address.
  if (get_master_address(&master) != 0 || master.ip[0] == '\0') return -1;
  const int32 filled = FillSendParamServerAddr(param, master);
  if (filled != 0) return filled;
  const CMC_MSG_CALLS_S *calls = cmc_get_msg_calls();
  // A send hook, when set, takes the place of the library's own send.
  auto *send = calls->send_msg != nullptr ? calls->send_msg : cm_msg_send;
  const int32 ret = send(&param, CM_MSG_TYPE_NORMAL, get_communicate_msg_obj());
  if (ret != 0) CM_LOG(CM_LOG_ERR, "Send msg to server failed.");
  return ret;
}

}  // namespace client
}  // namespace cm
}  // namespace torvo
