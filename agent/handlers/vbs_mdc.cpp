#include "handlers/vbs_mdc.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "handlers/deploy_req_decode.h"
#include "handlers/handler_util.h"
#include "handlers/mdc_exchange.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

constexpr uint32_t kMdcQueryRecordsAt = 112;               // first record of the query answer
constexpr uint32_t kBodyHead = 10;                      // 7 zero bytes, client_type, vbs_num
constexpr uint32_t kReplyLeast = 4;                     // the MDC's result

using DestructorMsgPtr = std::unique_ptr<send_to_mdc_msg, decltype(&send_to_mdc_msg_destructor)>;

using handler_util::read_i32;

// One segment {type 1, body length} and the body's common start: 7 zero bytes, client_type, vbs_num.
DestructorMsgPtr body_message(uint32_t cmd, uint32_t body_len, int8_t client_type, uint16_t vbs_num) {
  DestructorMsgPtr msg(send_to_mdc_msg_constructor(static_cast<int>(body_len)), &send_to_mdc_msg_destructor);
  if (!msg) return msg;
  msg->cmd = static_cast<int32_t>(cmd);
  msg->len = static_cast<int32_t>(body_len);
  msg->reserved_len = kReplyLeast;
  msg->seg.seg_num = 1;
  msg->seg.seg_desc[0].type = 1;
  msg->seg.seg_desc[0].length = body_len;
  msg->value[7] = static_cast<char>(client_type);
  memcpy(msg->value + 8, &vbs_num, sizeof(vbs_num));
  return msg;
}

// The MDC's result of an add or delete: 0 or its code.
int mdc_result(const send_to_mdc_msg &msg) { return read_i32(msg.p_recv); }

}  // namespace

int norvane_agent_query_vbs_from_mdc(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  (void)p_req;
  if (p_rsp == nullptr) return DA_ERR_PARA;
  // Head only: the constructor wants a body, which is not sent (len 0).
  DestructorMsgPtr msg(send_to_mdc_msg_constructor(1), &send_to_mdc_msg_destructor);
  if (!msg) {
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return p_rsp->status;
  }
  msg->cmd = static_cast<int32_t>(NRV_CMD_AGENT_QRY_VBS);
  msg->len = 0;
  if (norvane_agent_send_message_to_mdc(msg.get(), p_rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "call handle_mdc_service error : %d", p_rsp->status);
    return p_rsp->status;
  }
  // The checks read offsets of the whole answer: put the head back in front of the body.
  const uint32_t length = msg->recv_len + NRV_MSG_HEAD_LEN;
  std::unique_ptr<char, decltype(&free)> answer(static_cast<char *>(calloc(1, length)), &free);
  if (!answer) {
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return p_rsp->status;
  }
  memcpy(answer.get() + NRV_MSG_HEAD_LEN, msg->p_recv, msg->recv_len);
  int ret = norvane_agent_check_query_vbs_resp(answer.get(), length);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "parse the resp of query vbs info failed : %d", ret);
    p_rsp->status = ret;
    return ret;
  }
  const uint16_t n = norvane_agent_get_vbs_num_from_query_vbs_resp(answer.get());
  const uint32_t rsp_len = 2 + static_cast<uint32_t>(sizeof(vbs_info_t)) * n;
  auto *value = static_cast<uint8_t *>(calloc(1, rsp_len));
  if (value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc for p_rsp->value failed");
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return p_rsp->status;
  }
  memcpy(value, &n, sizeof(n));
  norvane_agent_translate_vbs_info(answer.get() + kMdcQueryRecordsAt, n, reinterpret_cast<vbs_info_t *>(value + 2));
  p_rsp->status = 0;
  p_rsp->value = value;
  p_rsp->length = rsp_len;
  return 0;
}

int norvane_agent_add_vbs_to_mdc_gen_info_by_req(const agt_add_vbs_to_mdc_req_t *req, void **records,
                                                 uint32_t *total_len) {
  const size_t r = static_cast<size_t>(norvane_agent_get_vbs_struct_len());
  const bool v6 = r == sizeof(agt_vbs_info_ipv6_t);
  *total_len = static_cast<uint32_t>(r * req->vbs_num);
  auto *out = static_cast<char *>(calloc(1, *total_len == 0 ? 1 : *total_len));
  if (out == nullptr) return DA_ERR_MALLOC_FAIL;
  for (uint16_t i = 0; i < req->vbs_num; ++i) {
    const vbs_info_t &v = req->vbs_info[i];
    if (v6) {
      agt_vbs_info_ipv6_t rec{};
      rec.vbs_nid = v.vbs_nid;
      rec.vbs_port = v.vbs_port;
      rec.vbs_type = v.vbs_type;
      rec.vbs_ips[0].ip_family = 1;
      rec.vbs_ips[1].ip_family = 1;
      snprintf(rec.vbs_ips[0].ip_addr, sizeof(rec.vbs_ips[0].ip_addr), "%.*s", 59, v.manager_ip);
      snprintf(rec.vbs_ips[1].ip_addr, sizeof(rec.vbs_ips[1].ip_addr), "%.*s", 59, v.storage_ip);
      memcpy(out + i * r, &rec, r);
    } else {
      agt_vbs_info_t rec{};
      rec.vbs_nid = v.vbs_nid;
      rec.vbs_port = v.vbs_port;
      rec.vbs_type = v.vbs_type;
      char text[65] = {0};
      memcpy(text, v.manager_ip, sizeof(v.manager_ip));
      rec.vbs_ips[0] = inet_addr(text);
      memcpy(text, v.storage_ip, sizeof(v.storage_ip));
      rec.vbs_ips[1] = inet_addr(text);
      memcpy(out + i * r, &rec, r);
    }
  }
  *records = out;
  return 0;
}

int norvane_agent_add_vbs_to_mdc(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "recv add vbs to mdc request");
  if (p_req == nullptr || p_req->value == nullptr || p_req->length == 0) {
    p_rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return p_rsp->status;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  std::unique_ptr<agt_add_vbs_to_mdc_req_t, decltype(&free_add_vbs_info)> req(analyze_add_vbs_to_mdc_req(p_req),
                                                                                   &free_add_vbs_info);
  if (!req) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_add_vbs_to_mdc_req error");
    ORU_LOG(ORU_LOG_ERROR, "generate request packet failed %d", static_cast<int>(DA_ERR_ANALYZE_REQ_HDR));
    p_rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return p_rsp->status;
  }
  void *records = nullptr;
  uint32_t total = 0;
  int ret = norvane_agent_add_vbs_to_mdc_gen_info_by_req(req.get(), &records, &total);
  std::unique_ptr<void, decltype(&free)> hold(records, &free);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "generate the vbs info by the request failed %d", ret);
    p_rsp->status = ret;
    return ret;
  }
  DestructorMsgPtr msg = body_message(NRV_CMD_AGENT_ADD_VBS, kBodyHead + total, req->client_type, req->vbs_num);
  if (!msg) {
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return p_rsp->status;
  }
  if (total != 0) memcpy(msg->value + kBodyHead, records, total);
  if (norvane_agent_send_message_to_mdc(msg.get(), p_rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "handle mdc service failed %d", p_rsp->status);
    return p_rsp->status;
  }
  ret = mdc_result(*msg);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "add vbs to mdc failed : %d", ret);
  } else {
    ORU_LOG(ORU_LOG_INFO, "add vbs to mdc success");
  }
  p_rsp->status = ret;
  return ret;
}

int norvane_agent_delete_vbs_from_mdc(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_delete_vbs_from_mdc request");
  if (p_req == nullptr || p_req->value == nullptr || p_req->length == 0) {
    p_rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return p_rsp->status;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  std::unique_ptr<agt_del_vbs_from_mdc_req_t, decltype(&free_del_vbs_info)> req(
      analyze_del_vbs_from_mdc_req(p_req), &free_del_vbs_info);
  if (!req) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_del_vbs_from_mdc_req error");
    p_rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return p_rsp->status;
  }
  const uint32_t ids = static_cast<uint32_t>(sizeof(uint32_t)) * req->vbs_num;
  DestructorMsgPtr msg = body_message(NRV_CMD_AGENT_DEL_VBS, kBodyHead + ids, req->client_type, req->vbs_num);
  if (!msg) {
    ORU_LOG(ORU_LOG_ERROR, "malloc p_send_vbs failed");
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return p_rsp->status;
  }
  if (ids != 0) memcpy(msg->value + kBodyHead, req->vbs_id, ids);
  if (norvane_agent_send_message_to_mdc(msg.get(), p_rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "call handle_mdc_service error");
    return p_rsp->status;
  }
  const int ret = mdc_result(*msg);
  ORU_LOG(ORU_LOG_INFO, "mdc_res=%d", ret);
  p_rsp->status = ret;
  return ret;
}
