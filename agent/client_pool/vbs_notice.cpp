// Notices from the agent to the VBSs of one management service.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "client_pool/agent_client_pool.h"
#include "client_pool/agent_sync_service.h"
#include "client_pool/agent_vbs_cmd.h"
#include "client_pool/agent_vbs_notice.h"
#include "client_pool/table_common.h"
#include "config/net_services.h"
#include "core/agent_node.h"
#include "net/agent_net_msg.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"

namespace {

constexpr uint32_t kMinReply = NRV_MSG_HEAD_LEN + 4;

}  // namespace

namespace client_pool {

int TakeVbsReply(int ret, char *reply, uint32_t reply_len, send_to_vbs_msg *msg, norvane_agent_rsp_hdr *rsp) {
  if (ret != 0) {
    free(reply);
    ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "exchange with vbs %u failed(%d) %s", msg->vbs_info.vbs_nid, ret,
            norvane_agent_err_text(ret));
    rsp->status = ret;
    return 1;
  }
  if (reply == nullptr || reply_len < kMinReply) {
    free(reply);
    ORU_LOG(ORU_LOG_ERROR, "reply of vbs %u has %u bytes, short of head and return code", msg->vbs_info.vbs_nid,
            reply_len);
    rsp->status = DA_ERR_NET_RECV;
    return 1;
  }
  msg->recv_len = reply_len - NRV_MSG_HEAD_LEN;
  msg->p_recv = static_cast<uint8_t *>(malloc(msg->recv_len));
  if (msg->p_recv == nullptr) {
    free(reply);
    ORU_LOG(ORU_LOG_ERROR, "%s, malloc msg->p_recv failed", strerror(errno));
    rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  memcpy(msg->p_recv, reply + NRV_MSG_HEAD_LEN, msg->recv_len);
  free(reply);
  return 0;
}

}  // namespace client_pool

int send_nrv_message_to_named_vbs(send_to_vbs_msg *p_msg, norvane_agent_rsp_hdr *p_rsp) {
  if (p_msg == nullptr || p_rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_msg is NULL.");
    return 1;
  }
  if (p_msg->len < 0 || (p_msg->len > 0 && p_msg->value == nullptr)) {
    ORU_LOG(ORU_LOG_ERROR, "p_msg->len error:%d", p_msg->len);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  req_meta_data meta{};
  if (net_alloc_req_meta(&meta) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "malloc agent node id fail");
    p_rsp->status = DA_ERR_INNER_ERROR;
    return 1;
  }
  uint32_t total = static_cast<uint32_t>(p_msg->len) + NRV_MSG_HEAD_LEN;
  std::vector<uint8_t> buf(total);
  nrv_message_head_t head{};
  if (agent_set_vbs_head(&head, p_msg->vbs_info.manager_ip, static_cast<uint32_t>(p_msg->cmd), p_msg->vbs_info.vbs_nid,
                         total, meta.req_id, meta.agent_id) != 0) {
    net_release_req_meta(&meta);
    ORU_LOG(ORU_LOG_ERROR, "set message head to vbs fail.");
    p_rsp->status = DA_ERR_SET_MSG_HEAD;
    return 1;
  }
  memcpy(buf.data(), &head, sizeof(head));
  if (p_msg->len > 0) memcpy(buf.data() + NRV_MSG_HEAD_LEN, p_msg->value, static_cast<size_t>(p_msg->len));
  ORU_LOG(ORU_LOG_DEBUG, "send vbs ip = %s, id = %u, port = %u, headlen=%u", p_msg->vbs_info.storage_ip,
          p_msg->vbs_info.vbs_nid, p_msg->vbs_info.vbs_port, NRV_MSG_HEAD_LEN);
  char *reply = nullptr;
  uint32_t reply_len = 0;
  int ret = handle_vbs_service(p_msg->vbs_info.storage_ip, p_msg->vbs_info.vbs_port, p_msg->vbs_info.vbs_nid,
                               buf.data(), total, &reply, &reply_len, meta.req_id, meta.agent_id);
  net_release_req_meta(&meta);
  return client_pool::TakeVbsReply(ret, reply, reply_len, p_msg, p_rsp);
}

int send_agent_message_to_vbs(norvane_agent_req_hdr *p_req, const vbs_info_t *p_vbs, const char *manager_ip,
                              norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_vbs == nullptr || manager_ip == nullptr || p_rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "request parameter is null.");
    return 1;
  }
  uint32_t code = get_cmd(static_cast<uint32_t>(p_req->type));
  if (code == 0) {
    ORU_LOG(ORU_LOG_ERROR, "request cmd code error.");
    p_rsp->status = DA_ERR_TYPE;
    return 1;
  }
  send_to_vbs_msg msg{};
  msg.cmd = static_cast<int>(code);
  msg.len = static_cast<int>(p_req->length);
  msg.value = p_req->value;
  msg.vbs_info.vbs_nid = p_vbs->vbs_nid;
  msg.vbs_info.vbs_port = p_vbs->vbs_port;
  client_pool::CopyIp(msg.vbs_info.manager_ip, manager_ip);
  client_pool::CopyIp(msg.vbs_info.storage_ip, p_vbs->storage_ip);
  if (send_nrv_message_to_named_vbs(&msg, p_rsp) != 0) {
    free(msg.p_recv);
    return 1;
  }
  int32_t status;
  memcpy(&status, msg.p_recv, sizeof(status));
  p_rsp->status = status;
  ORU_LOG(ORU_LOG_DEBUG, "VBS return retcode is %d: ", status);
  free(msg.p_recv);
  return 0;
}

int notify_vbs_cfg_change(norvane_agent_req_hdr *p_req, const char *manager_ip, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || manager_ip == nullptr || p_rsp == nullptr) return 1;
  p_rsp->status = 0;
  vbs_op_info_s_m copy;
  {
    ORU_LOG(ORU_LOG_INFO, "g_vbs_mutex waitting.");
    client_pool::Locked lock(&g_vbs_mutex);
    const vbs_op_info_s_m *rec = get_vbs_op_info_by_manager_ip(manager_ip);
    if (rec == nullptr) {
      ORU_LOG(ORU_LOG_INFO, "g_vbs_mutex release.");
      return 0;
    }
    copy = *rec;
  }
  if (copy.vbs_num > CLIENT_POOL_MAX_INSTANCES) copy.vbs_num = CLIENT_POOL_MAX_INSTANCES;
  ORU_LOG(ORU_LOG_INFO, "g_vbs_mutex release. vbs num=%d", copy.vbs_num);
  for (int i = 0; i < copy.vbs_num; ++i) {
    vbs_info_t target{};
    target.vbs_nid = copy.vbs_sock_info[i].vbs_id_port_info.vbs_nid;
    target.vbs_port = copy.vbs_sock_info[i].vbs_id_port_info.vbs_port;
    client_pool::CopyIp(target.storage_ip, copy.vbs_ip);
    norvane_agent_rsp_hdr one{0, 0, nullptr};
    if (send_agent_message_to_vbs(p_req, &target, copy.manager_ip, &one) != 0 || one.status != 0) {
      ORU_LOG(ORU_LOG_ERROR, "[ntf_vbs] send vbs msg fail: nid=%u,port=%u", target.vbs_nid, target.vbs_port);
    }
  }
  p_rsp->status = 0;
  return 0;
}

int notify_vbs_net_stat_down(uint32_t net_stat, const char *manager_ip) {
  vbs_newtwork_health_status_req_t notice{};
  if (get_node_cluster_ip(notice.ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[ntf_vbs] get_node_cluster_ip failed");
    return 1;
  }
  notice.net_status = static_cast<uint8_t>(net_stat);
  ORU_LOG(ORU_LOG_INFO, "[ntf_vbs] ip(%s), net_stat(%u), reserved(%s)", notice.ip, net_stat, "");
  norvane_agent_req_hdr req{VBS_NET_STATE_NOTICE_TYPE, sizeof(notice), 0, reinterpret_cast<uint8_t *>(&notice)};
  norvane_agent_rsp_hdr rsp{1, 0, nullptr};
  ORU_LOG(ORU_LOG_INFO, "[ntf_vbs] type(0x%x), length(%u)", req.type, req.length);
  if (notify_vbs_cfg_change(&req, manager_ip, &rsp) != 0 || rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[ntf_vbs] notify_vbs failed");
    return 1;
  }
  return 0;
}
