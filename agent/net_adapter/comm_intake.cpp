#include "net_adapter/comm_intake.h"

#include <stdlib.h>
#include <string.h>

#include "core/agent_queue.h"
#include "net_adapter/comm_callbacks.h"
#include "net_adapter/component_msg.h"
#include "tlv/msg_obj.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

bool IsAlarmUpload(const pending_msg_t *pending) {
  return pending->msg != nullptr &&
         (pending->msg->type == COMPONENT_UPLOAD_ALARM || pending->msg->type == COMPONENT_UPLOAD_RESUME);
}

void FreePending(pending_msg_t *pending) {
  if (pending->msg != nullptr) {
    if (pending->msg->type == COMPONENT_CODE_INFO) tesk_code_handle_before_free(pending->msg->value);
    if (pending->msg->value != nullptr) MSGOBJ_DestroySub(pending->msg->value, __func__, __LINE__);
    free(pending->msg);
    pending->msg = nullptr;
  }
  free(pending->p_user_data);
  pending->p_user_data = nullptr;
}

}  // namespace

nrv_s32 norvane_agent_recv_func(TvucMsg *msg, nrv_u32 *) {
  if (msg == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null param");
    return 1;
  }
  if (tvuc_mbuftype_get(msg) == TVUC_DATA_DATA) {
    ORU_LOG(ORU_LOG_ERROR, "msg_buftype is data");
    send_component_msg_response(msg, 1);
    return 1;
  }
  int ret = handle_component_request_msg_to_que(msg);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to handle component request message to queue");
    send_component_msg_response(msg, ret);
    return 1;
  }
  return 0;
}

int handle_component_request_msg_to_que(TvucMsg *msg) {
  pending_msg_t pending{};
  if (init_pending_msg_by_tvuc(&pending, msg) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "init pending_msg fail");
    return DA_ERR_INNER_ERROR;
  }
  if (rep_alarm_flow_control(&pending) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "rep alarm flow fail");
    FreePending(&pending);
    return DA_ERR_ALARM_EXCEED;
  }
  // Once queued, the request belongs to the component thread, which may free it at once: the alarm
  // count is taken from a copy of its header.
  norvane_agent_req_hdr queued = *pending.msg;
  pending_msg_t seen{};
  seen.msg = &queued;
  if (set_request_msg_to_que(&pending, &g_component_msg_que) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set component msg fail!");
    FreePending(&pending);
    return DA_ERR_INNER_ERROR;
  }
  add_rep_alarm(&seen);
  return 0;
}

int init_pending_msg_by_tvuc(pending_msg_t *pending, TvucMsg *msg) {
  nrv_u32 len = tvuc_msglen_get(msg);
  if (len < NRV_DR_MSG_HEAD_LEN) {
    ORU_LOG(ORU_LOG_ERROR, "msg wrong, recevie(%d) need len(%d)", static_cast<int>(len),
            static_cast<int>(NRV_DR_MSG_HEAD_LEN));
    return 1;
  }
  const auto *data = static_cast<const uint8_t *>(tvuc_data_addr_get(msg));
  if (data == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "data get error");
    return 1;
  }
  NRV_DR_MSG_H head;
  memcpy(&head, data, sizeof(head));
  auto *net = static_cast<component_net_data *>(calloc(1, sizeof(component_net_data)));
  if (net == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "net_data malloc error");
    return 1;
  }
  net->cmd_type = tvuc_opcode_get(msg);
  net->tvuc_request_id = tvuc_requestid_get(msg);
  net->d_eid = tvuc_src_eid_get(msg);
  net->magic = head.magic;
  net->version = head.version;
  net->serialId = head.serialId;
  if (net->tvuc_request_id == 0 || net->d_eid == 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s", net->tvuc_request_id == 0 ? "msg request id is 0" : "dst_eid is 0");
    ORU_LOG(ORU_LOG_ERROR, "net_data init error");
    free(net);
    return 1;
  }
  auto *req = static_cast<norvane_agent_req_hdr *>(calloc(1, sizeof(norvane_agent_req_hdr)));
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_component_req malloc error");
    free(net);
    return 1;
  }
  const uint8_t *records = data + NRV_DR_MSG_HEAD_LEN;
  nrv_u32 records_len = len - static_cast<nrv_u32>(NRV_DR_MSG_HEAD_LEN);
  void *obj = records_len == 0 ? nullptr : MSGOBJ_DecodeSub(records, records_len, __func__, __LINE__);
  if (obj == nullptr || MSGOBJ_GetLastErrorSub(obj, __func__, __LINE__) != 0) {
    ORU_LOG(ORU_LOG_INFO, "tlv msg fail");
    if (records_len != 0) {
      oru_hex_log(ORU_LOG_INFO, __FILE__, __LINE__, __func__, const_cast<uint8_t *>(records),
                  static_cast<int>(records_len));
    }
    if (obj != nullptr) MSGOBJ_DestroySub(obj, __func__, __LINE__);
    free(req);
    free(net);
    return 1;
  }
  nrv_u64 opcode = 0;
  MSGOBJ_ClearErrorSub(obj, __func__, __LINE__);
  MSGOBJ_GetRecordOpcodeSub(obj, 0, &opcode, __func__, __LINE__);
  if (MSGOBJ_GetLastErrorSub(obj, __func__, __LINE__) != 0) {
    ORU_LOG(ORU_LOG_INFO, "get opcode fail");
    MSGOBJ_DestroySub(obj, __func__, __LINE__);
    free(req);
    free(net);
    return 1;
  }
  const auto *o = static_cast<const MSGOBJ_S *>(obj);
  req->type = static_cast<int32_t>(static_cast<nrv_u32>(opcode));
  req->version = static_cast<uint8_t>(head.version & 0xFF);
  req->value = static_cast<uint8_t *>(obj);
  req->length = o->uiRecordNum * (o->uiItemNum * 12u + 10u) + 88u;
  ORU_LOG(ORU_LOG_INFO,
          "received component service request, opcode: 0x%x, decoded msg obj len: %u, record num: %u, item num: %u",
          static_cast<unsigned>(req->type), req->length, o->uiRecordNum, o->uiItemNum);
  net->req_type = req->type;
  pending->fd = static_cast<int>(head.serialId);
  pending->p_user_data = net;
  pending->msg = req;
  return 0;
}

int rep_alarm_flow_control(const pending_msg_t *pending) {
  if (IsAlarmUpload(pending) && judge_can_upload_alarm() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "alarm count is exceed");
    return DA_ERR_ALARM_EXCEED;
  }
  return 0;
}

void add_rep_alarm(const pending_msg_t *pending) {
  if (IsAlarmUpload(pending)) add_alarm_count();
}

void tesk_code_handle_before_free(void *obj) {
  if (obj == nullptr || static_cast<const MSGOBJ_S *>(obj)->uiMagic != MSGOBJ_MAGIC) {
    ORU_LOG(ORU_LOG_ERROR, "The object is invalid when encoding object.");
    return;
  }
  MSGOBJ_ClearErrorSub(obj, __func__, __LINE__);
  char *text = nullptr;
  MSGOBJ_GetItemStringSub(obj, 0, COMPONENT_KEY_TEXT_ITEM, &text, __func__, __LINE__);
  nrv_s32 err = MSGOBJ_GetLastErrorSub(obj, __func__, __LINE__);
  if (err != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get value fail: %d", err);
    MSGOBJ_ClearErrorSub(obj, __func__, __LINE__);
  }
  if (text != nullptr) {
    explicit_bzero(text, strnlen(text, 4095) + 1);
  }
}

void free_component_request(pending_msg_t *entry) {
  if (entry == nullptr) return;
  entry->fd = 0;
  FreePending(entry);
}

int component_response_handle(norvane_agent_rsp_hdr *rsp, void *user_data, int *context) {
  auto *net = static_cast<component_net_data *>(user_data);
  auto *ctx = reinterpret_cast<nrv_u32 *>(context);
  if (rsp == nullptr || net == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param error");
    free(ctx);
    return 1;
  }
  void *obj = rsp->value;
  if (obj == nullptr) {
    send_component_response_without_data(static_cast<nrv_u16>(net->cmd_type), net->tvuc_request_id, net->d_eid,
                                         rsp->status, ctx);
    return 0;
  }
  // The core frees the response's value with free(3): the object is destroyed here and the value
  // cleared, on every path.
  rsp->value = nullptr;
  rsp->length = 0;
  int ret = 0;
  nrv_u32 len = 0;
  uint8_t *buf = nullptr;
  size_t buf_len = 0;
  if (MSGOBJ_GetObjInfoSub(obj, &len, nullptr, nullptr, __func__, __LINE__) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get rsp object fail");
    ret = 1;
  } else if (len >= 0xFFFFFFABu) {
    ORU_LOG(ORU_LOG_ERROR, "invalid encoded message length: %u", len);
    ret = DA_ERR_PARA;
  } else if ((buf = static_cast<uint8_t *>(calloc(1, buf_len = NRV_DR_MSG_HEAD_LEN + len))) == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc fail");
    ret = 1;
  } else {
    NRV_DR_MSG_H head{};
    head.magic = net->magic;
    head.serialId = net->serialId;
    head.version = net->version;
    head.recordLen = len;
    memcpy(buf, &head, sizeof(head));
    if (len != 0 && MSGOBJ_EncodeSub(obj, buf + NRV_DR_MSG_HEAD_LEN, len, __func__, __LINE__) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "rsp encode fail");
      ret = 1;
    }
  }
  if (net->req_type == COMPONENT_UNCODE_INFO) tesk_code_handle_before_free(obj);
  MSGOBJ_DestroySub(obj, __func__, __LINE__);
  if (ret == 0) {
    send_component_response_with_data(buf, static_cast<nrv_u32>(buf_len), net, ctx, rsp->status);
  } else {
    free(ctx);
  }
  if (buf != nullptr) {
    explicit_bzero(buf, buf_len);
    free(buf);
  }
  return ret;
}

namespace {

int SendResponse(const void *data, nrv_u32 len, nrv_u16 opcode, nrv_u64 request_id, nrv_u64 dst_eid, nrv_s32 result,
                 nrv_u32 *context) {
  tagTvucMsgAllocParam param{rep_comm.local_eidObj, nullptr, len, TVUC_DATA_CTRL, TVUC_MSG_RESPONSE};
  TvucMsg *msg = rep_comm.local_eidObj == nullptr ? nullptr : tvuc_msg_alloc(&param);
  if (msg == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "alloc tvuc msg fail");
    free(context);
    return 1;
  }
  int ret = 0;
  if (len != 0) {
    void *area = tvuc_data_addr_get(msg);
    if (area == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "pData is null.");
      ret = 1;
    } else {
      memcpy(area, data, len);
    }
  }
  if (ret == 0 && (ret = tvuc_msg_set_prio(msg, TVUC_PRIO_2)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "TVUC_MSG_SET_PRIO fail(%d)", ret);
  }
  if (ret == 0 && (ret = tvuc_msgparam_set(msg, rep_comm.localEid, dst_eid, opcode)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "TVUC_MSGPARAM_SET fail(%d)", ret);
  }
  if (ret == 0 && (ret = tvuc_result_set(msg, result)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "TVUC_RESULT_SET fail(%d)", ret);
  }
  if (ret == 0 && (ret = tvuc_response_send(msg, request_id, send_response_callback, context)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "TVUC_RESPONSE_SEND fail(%d)", ret);
  }
  if (ret != 0) {
    memset_and_free_tvuc_msg(msg);
    free(context);
    return 1;
  }
  return 0;
}

}  // namespace

int send_component_response_without_data(nrv_u16 opcode, nrv_u64 request_id, nrv_u64 dst_eid, nrv_s32 result,
                                         nrv_u32 *context) {
  return SendResponse(nullptr, 0, opcode, request_id, dst_eid, result, context);
}

int send_component_response_with_data(const void *data, nrv_u32 len, const component_net_data *net,
                                      nrv_u32 *context, nrv_s32 result) {
  return SendResponse(data, len, static_cast<nrv_u16>(net->cmd_type), net->tvuc_request_id, net->d_eid, result,
                      context);
}

void send_component_msg_response(TvucMsg *msg, nrv_s32 result) {
  nrv_u64 request_id = tvuc_requestid_get(msg);
  nrv_u64 src = tvuc_src_eid_get(msg);
  if (request_id == 0 || src == 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s", request_id == 0 ? "msg request id is 0" : "dst_eid is 0");
    return;
  }
  send_component_response_without_data(tvuc_opcode_get(msg), request_id, src, result, nullptr);
}

void send_response_callback(nrv_s32 result, TvucMsg *msg, void *context) {
  memset_and_free_tvuc_msg(msg);
  if (context != nullptr) {
    if (result != 0) {
      ORU_LOG(ORU_LOG_ERROR, "send msg fail(%d)", result);
    } else {
      ORU_LOG(ORU_LOG_INFO, "send msg success");
    }
    free(context);
    return;
  }
  ORU_LOG(ORU_LOG_INFO, "pstContext is null");
  if (result != 0) {
    ORU_LOG(ORU_LOG_INFO, "send response msg fail(%d)", result);
  } else {
    ORU_LOG(ORU_LOG_INFO, "send response msg success");
  }
}
