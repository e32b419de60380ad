// Heartbeat requests of a local service: filled from its clients and session, sent to every CM server.
#include <stdio.h>
#include <string.h>

#include "cm_client.h"
#include "cm_client_bootstrap.h"
#include "cm_client_fsm.h"
#include "cm_client_hooks.h"
#include "cm_local_service.h"
#include "cm_local_service_group.h"
#include "common/cm_ip.h"
#include "common/cm_log.h"
#include "msg/cm_pb_msg.h"

namespace torvo {
namespace cm {
namespace client {

namespace {

// Both intervals are in microseconds. After each broadcast of a default group,
// broadcast_hb_request picks one of the two for the time that follows.
constexpr uint64 kHbIntervalUs = 500000;
constexpr uint64 kHbFastIntervalUs = 100000;

bool cm_isAlreadyInHb(char (*names)[CMC_NAME_LEN], u32 num, const char *name) {
  for (u32 i = 0; i < num; ++i) {
    if (strncmp(names[i], name, CMC_NAME_LEN) == 0) return true;
  }
  return false;
}

// false when the array was full and the name is left out.
bool cmDsArrayAppend(char (*names)[CMC_NAME_LEN], u32 *num, u32 cap, const char *name) {
  // The duplicate check comes before the capacity check, so a name that is already in a full array
  // still counts as present and is not reported as left out.
  if (cm_isAlreadyInHb(names, *num, name)) return true;
  if (*num >= cap) return false;
  (void)snprintf(names[*num], CMC_NAME_LEN, "%s", name);
  *num += 1;
  return true;
}

// A client keeps the request forwardable unless the service is in false time-out and the client is
// the master of its role.
bool CmClientNeedSetHbReqForwardFlag(local_service *ls, const cm_client &client) {
  // Outside a false time-out the answer is false for every client, so a service with at least one
  // client then sends needForward 0.
  if (!ls->is_hb_false_timeout_unsafe()) return false;
  // A client without a role instance cannot be a master, so it does not stand in the way of
  // forwarding.
  if (client.get_role_inst() == nullptr) return true;
  return fsmGetState(client.get_role_inst()) != CM_CLIENT_ROLE_STATE_MASTER;
}

// Holds only during a false time-out, and then looks at the first simple name alone, so the order
// in which the clients were added to the request matters.
bool isNeedToChangeHbIntv(local_service *ls, const CM_HB_EX_REQ_S *req) {
  if (!ls->is_hb_false_timeout()) return false;
  const char *first = req->simpleDsNum > 0 ? req->simpleDsNameArray[0] : "";
  return strcmp(first, "cmsworker") != 0 && strcmp(first, "ardenel") != 0;
}

// Encodes the request anew for each server, which lets the caller change a field between two
// servers. The result tells only whether encoding worked: a failed send still gives 0.
int32 encode_hb_request_and_send(local_service *ls, const CM_HB_EX_REQ_S *req, const cm_server_ip_info_s &server) {
  void *data = nullptr;
  uint32_t len = 0;
  if (encodeHbReq(req, &data, &len) != 0) {
    CM_LOG(CM_LOG_ERR, "pb encode hb req failed.");
    return -1;
  }
  cm_msg_send_param_s param;
  // Fields that are not assigned below go out as zero.
  memset(&param, 0, sizeof(param));
  param.pMsg_buf = static_cast<char *>(data);
  param.buf_len = len;
  param.send_time = req->client_send_time;
  param.isBackEndMsg = static_cast<u8>(req->isBackEndMsg);
  param.cmd_type = ls->get_group_type() == CM_LOCAL_SERVICE_GROUP_MDOMAIN ? CM_MSG_TYPE_HB_MD : CM_MSG_TYPE_HB_EX;
  (void)ls->FillSendParamServerAddr(param, server);
  // A lost heartbeat is covered by the next one an interval later.
  const CMC_MSG_CALLS_S *calls = cmc_get_msg_calls();
  auto *send = calls->send_msg != nullptr ? calls->send_msg : cm_msg_send;
  (void)send(&param, CM_MSG_TYPE_NORMAL, ls->get_communicate_msg_obj());
  // The encoded buffer belongs to this function once encodeHbReq succeeds, and it is released
  // whatever the send returned.
  deletePbMsg(data);
  return 0;
}

}  // namespace

void local_service::fill_hb_request(CM_HB_EX_REQ_S *req, uint64 cur_time) {
  req->client_send_time = cur_time;
  req->ls_id = get_lsid();
  // Starts at 1 and can only be cleared by the client loop below, so one client that objects is
  // enough, and a service without clients keeps 1.
  req->needForward = 1;
  req->simpleDsNum = 0;
  req->virtualDsNum = 0;
  // Asks with the tick after the one kept here: a service at tick 41 sends 42.
  req->reqClockTick = static_cast<uint64_t>(get_global_clock_tick() + 1);
  req->isBackEndMsg = cm_get_is_back_end();
  if (get_group_type() == CM_LOCAL_SERVICE_GROUP_MDOMAIN) {
    (void)snprintf(req->cluster_name, sizeof(req->cluster_name), "%s", get_cluster_name().c_str());
    (void)snprintf(req->md_name, sizeof(req->md_name), "%s", get_group_name().c_str());
  }
  communicate_info.FillHbReq(req);
  // Has to follow FillHbReq, because the record takes the request's session_id and nothing above
  // assigns it.
  cm_addSendHbRecord(&hb_send_record, req->ls_id, req->session_id, req->client_send_time);
  bool skipped = false;
  for (const std::shared_ptr<cm_client> &client : get_all_client()) {
    if (!CmClientNeedSetHbReqForwardFlag(this, *client)) req->needForward = 0;
    const CM_CLIENT_TYPE_E type = client->get_client_type();
    // Simple and MDOMAIN clients share the simple array; clients of the remaining types go to the
    // virtual one.
    const bool ok = type == CM_CLIENT_TYPE_SIMPLE || type == CM_CLIENT_TYPE_MDOMAIN
                        ? cmDsArrayAppend(req->simpleDsNameArray, &req->simpleDsNum, CMC_HB_SIMPLE_DS_MAX,
                                          client->get_ds_name().c_str())
                        : cmDsArrayAppend(req->virtualDsNameArray, &req->virtualDsNum, CMC_HB_VIRTUAL_DS_MAX,
                                          client->get_ds_name().c_str());
    // The loop goes on after a full array: the other array may still have room, and the later
    // clients still have a say in needForward.
    skipped = skipped || !ok;
  }
  if (skipped) {
    CM_LOG(CM_LOG_WARN, "CMC: hb req of ls %u is full (%u virtual, %u simple ds names), the others are left out.",
           req->ls_id, req->virtualDsNum, req->simpleDsNum);
  }
}

// A server whose request could not be encoded or sent does not keep the remaining servers from
// getting theirs.
void local_service::broadcast_hb_request(CM_HB_EX_REQ_S *req) {
  const torvo::string local_ip = get_local_ip();
  for (const cm_server_ip_info_s &server : get_cm_server_address()) {
    // A back-end process clears the flag for a server on its own address and puts it back
    // afterwards, so the next server in the list sees the original value.
    if (cm_get_is_back_end() != 0 && !local_ip.empty() && CmHasSameIpInList(local_ip.c_str(), server.ip) != 0) {
      const int32_t back_end = req->isBackEndMsg;
      req->isBackEndMsg = 0;
      (void)encode_hb_request_and_send(this, req, server);
      req->isBackEndMsg = back_end;
    } else {
      (void)encode_hb_request_and_send(this, req, server);
    }
  }
  // The interval is adjusted after the sends, so it first matters for the next due check.
  if (get_group_type() == CM_LOCAL_SERVICE_GROUP_DEFAULT) {
    communicate_info.TryToUpdateHbIntv(isNeedToChangeHbIntv(this, req) ? kHbFastIntervalUs : kHbIntervalUs);
  }
}

// Sends a request the caller has already filled; neither the last send time nor the interval
// changes here.
void local_service::send_hb_request_to_master(CM_HB_EX_REQ_S *req) {
  cm_server_ip_info_s master{};
  if (get_master_address(&master) != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: get_master_address failed ls_id=%u", get_lsid());
    return;
  }
  if (encode_hb_request_and_send(this, req, master) != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: encode_hb_request_and_send failed");
  }
}

void local_service::send_hb_request(uint64 cur_time, bool event_req) {
  if (is_hb_fsm_state_valid() == 0 || !is_time_to_send_hb_request(cur_time, event_req)) return;
  // Switched off, the method returns before the last send time moves, so a due heartbeat is still
  // due when it is switched on again.
  if (cmc_debug.is_hb_valid != 1) return;
  CM_HB_EX_REQ_S req;
  memset(&req, 0, sizeof(req));
  fill_hb_request(&req, cur_time);
  broadcast_hb_request(&req);
  // Set even when some server was not reached: a failure waits for the next interval instead of
  // being retried at every call.
  communicate_info.SetLastSendTime(cur_time);
}

}  // namespace client
}  // namespace cm
}  // namespace torvo
