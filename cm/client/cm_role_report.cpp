// Drop and rise reports.
#include "cm_role_report.h"

#include <stdio.h>

#include "cm_client.h"
#include "cm_client_hooks.h"
#include "cm_local_service.h"
#include "common/cm_log.h"
#include "msg/cm_communicate.h"
#include "msg/cm_msg_head.h"
#include "msg/cm_pb_msg.h"
#include "msg/cmc_server_client_codec.h"
#include "tvuc.h"

namespace {

using ReportEncoder = int32 (*)(const cmc_report_drop_result_t *, void **, uint32_t *);

// Builds one result record, encodes it and sends it to dstLsId. Both reports share the record
// type; the encoder, command and failure text passed in are all that differ. Nothing is returned,
// so a caller cannot learn that encoding or sending failed.
void SendRoleReport(u32 srcLsId, u32 dstLsId, const void *pMsgObj, int32 retcode, u64 serialNum,
                    const char *ds_name, ReportEncoder encode, u32 cmd_type, const char *encode_fail) {
  cmc_report_drop_result_t report{};
  report.retcode = retcode;
  report.ls_id = srcLsId;
  report.serialNum = serialNum;
  (void)snprintf(report.ds_name, sizeof report.ds_name, "%s", ds_name != nullptr ? ds_name : "");
  // Starts as null because freePbMsg below runs on both paths, including the one where encoding
  // failed.
  void *buf = nullptr;
  uint32_t len = 0;
  if (encode(&report, &buf, &len) != 0) {
    CM_LOG(CM_LOG_ERR, "%s", encode_fail);
  } else {
    tvuc_eid_t eid = 0;
    (void)tvuc_eid_make(0, CM_MODULE_ID, 0, dstLsId, &eid);
    cm_msg_send_param_s param = cm_fill_msg_send_param(eid, cmd_type, static_cast<char *>(buf), len);
    // A response forwarded on the LS's message object, as cm_forward_rsp sends it.
    const CMC_MSG_CALLS_S *calls = cmc_get_msg_calls();
    // A send function installed in the call table takes the place of cm_send_forward_msg; both get
    // the same arguments.
    if (calls->send_msg != nullptr) {
      (void)calls->send_msg(&param, CM_MSG_TYPE_NORMAL, pMsgObj);
    } else {
      (void)cm_send_forward_msg(&param, CM_MSG_TYPE_NORMAL, pMsgObj);
    }
  }
  // Must come after the send, since param points into this buffer.
  freePbMsg(&buf);
}

}  // namespace

void cm_sendDropRspComm(u32 srcLsId, u32 dstLsId, const void *pMsgObj, int32 retcode, u64 serialNum,
                        const char *ds_name) {
  CM_LOG(CM_LOG_INFO, "Receive drop cmd, ls_id=%u, dsname=%s.", srcLsId, ds_name != nullptr ? ds_name : "");
  SendRoleReport(srcLsId, dstLsId, pMsgObj, retcode, serialNum, ds_name, encodeReportDropResult,
                 CM_MSG_TYPE_CMC_REPORT_DROP, "pb encode report drop result failed.");
}

// Differs from the drop report in encoder and command, and logs at debug level without the rate
// limit.
void cm_sendRiseRspComm(u32 srcLsId, u32 dstLsId, const void *pMsgObj, int32 retcode, u64 serialNum,
                        const char *ds_name) {
  CM_LOG_NOLIMIT(CM_LOG_DEBUG, "Receive rise cmd, ls_id=%u, dsname=%s.", srcLsId, ds_name != nullptr ? ds_name : "");
  SendRoleReport(srcLsId, dstLsId, pMsgObj, retcode, serialNum, ds_name, encodeReportRiseResult,
                 CM_MSG_TYPE_CMC_REPORT_RISE, "pb encode report rise result failed.");
}

namespace {

using RspSender = void (*)(u32, u32, const void *, int32, u64, const char *);

// client must not be null. The shared pointer keeps the service alive while its message object is
// used for sending.
void SendClientRsp(torvo::cm::client::cm_client *client, int32 retcode, RspSender send) {
  std::shared_ptr<torvo::cm::client::local_service> ls = client->get_local_service();
  if (ls == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "CMC: get_local_service failed clientId=%u", client->get_client_id());
    return;
  }
  // The master is looked up at the time of the answer, so the report goes to whichever LS is
  // master now, not necessarily the one that gave the order.
  send(ls->get_lsid(), ls->get_master_lsid(), ls->get_communicate_msg_obj(), retcode, 0,
       client->get_ds_name().c_str());
}

}  // namespace

void cm_sendRiseRsp(torvo::cm::client::cm_client *client, int32 retcode) {
  SendClientRsp(client, retcode, cm_sendRiseRspComm);
}

void cm_sendDropRsp(torvo::cm::client::cm_client *client, int32 retcode) {
  SendClientRsp(client, retcode, cm_sendDropRspComm);
}
