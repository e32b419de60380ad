// Synchronous commands to named VBSs and to every VBS of a manager; the lld switch; the VBS status.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "client_pool/agent_client_pool.h"
#include "client_pool/agent_sync_service.h"
#include "client_pool/agent_vbs_cmd.h"
#include "client_pool/agent_vbs_notice.h"
#include "client_pool/table_common.h"
#include "config/agent_ip.h"
#include "config/oru_conf_file.h"
#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "core/agent_node.h"
#include "net/agent_net_msg.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"

namespace {

constexpr uint32_t kFixedAgentId = 0x90009;
constexpr uint32_t kLldSwitchCode = 0xF66;

// Exchanges head + body with the named VBS and copies the reply body into msg: 0 / 1.
int Exchange(send_to_vbs_msg *msg, norvane_agent_rsp_hdr *rsp, const nrv_message_head_t &head, uint64_t req_id) {
  uint32_t total = static_cast<uint32_t>(msg->len) + NRV_MSG_HEAD_LEN;
  std::vector<uint8_t> buf(total);
  memcpy(buf.data(), &head, sizeof(head));
  if (msg->len > 0) memcpy(buf.data() + NRV_MSG_HEAD_LEN, msg->value, static_cast<size_t>(msg->len));
  ORU_LOG(ORU_LOG_INFO, "send vbs ip = %s, id = %u, port = %u", msg->vbs_info.storage_ip, msg->vbs_info.vbs_nid,
          msg->vbs_info.vbs_port);
  char *reply = nullptr;
  uint32_t reply_len = 0;
  int ret = handle_named_vbs_service(msg->vbs_info.storage_ip, msg->vbs_info.vbs_port, msg->vbs_info.vbs_nid,
                                     buf.data(), total, &reply, &reply_len, req_id);
  return client_pool::TakeVbsReply(ret, reply, reply_len, msg, rsp);
}

// The VBS command code of a message, or 0 (logged) when the message is absent or malformed (null_text
// says so) or its command unknown (DA_ERR_TYPE answered).
uint32_t CommandCode(const send_to_vbs_msg *msg, norvane_agent_rsp_hdr *rsp, const char *null_text) {
  if (msg == nullptr || rsp == nullptr || msg->len < 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s", null_text);
    return 0;
  }
  uint32_t code = get_cmd(static_cast<uint32_t>(msg->cmd));
  if (code == 0) {
    ORU_LOG(ORU_LOG_ERROR, "request cmd code error.");
    rsp->status = DA_ERR_TYPE;
  }
  return code;
}

}  // namespace

int send_message_to_named_vbs(send_to_vbs_msg *msg, norvane_agent_rsp_hdr *rsp) {
  uint32_t code = CommandCode(msg, rsp, "p_msg is NULL or len is invalid.");
  if (code == 0) return 1;
  uint64_t req_id = op_net_alloc_req_id();
  nrv_message_head_t head{};
  if (agent_set_iscsi_head(&head, code, msg->vbs_info.vbs_nid, static_cast<uint32_t>(msg->len) + NRV_MSG_HEAD_LEN,
                           msg->vbs_info.manager_ip, req_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set message head to vbs fail.");
    rsp->status = DA_ERR_SET_MSG_HEAD;
    return 1;
  }
  return Exchange(msg, rsp, head, req_id);
}

int send_message_to_named_vbs_through_vbs(send_to_vbs_msg *msg, norvane_agent_rsp_hdr *rsp) {
  uint32_t code = CommandCode(msg, rsp, "p_msg is NULL.");
  if (code == 0) return 1;
  uint64_t req_id = op_net_alloc_req_id();
  nrv_message_head_t head{};
  int ret = agent_set_vbs_head(&head, msg->vbs_info.manager_ip, code, msg->vbs_info.vbs_nid,
                               static_cast<uint32_t>(msg->len) + NRV_MSG_HEAD_LEN, req_id, kFixedAgentId);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "agent set vbs message head fail. iret:%d", ret);
    rsp->status = DA_ERR_SET_MSG_HEAD;
    return 1;
  }
  return Exchange(msg, rsp, head, req_id);
}

int send_message_to_named_vbs_module(send_to_vbs_msg *msg, norvane_agent_rsp_hdr *rsp, const vbs_info_t *vbs) {
  if (msg == nullptr || rsp == nullptr || vbs == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is null");
    return 1;
  }
  req_meta_data meta{};
  if (net_alloc_req_meta(&meta) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "param is null");
    return 1;
  }
  nrv_message_head_t head{};
  int ret = agent_set_vbs_head(&head, vbs->manager_ip, static_cast<uint32_t>(msg->cmd), vbs->vbs_nid,
                               NRV_MSG_HEAD_LEN, meta.req_id, meta.agent_id);
  if (ret != 0) {
    net_release_req_meta(&meta);
    ORU_LOG(ORU_LOG_ERROR, "agent set vbs message head fail. iret:%d", ret);
    return 1;
  }
  char *reply = nullptr;
  uint32_t reply_len = 0;
  ret = handle_vbs_service(client_pool::ClusterLoopIp(), vbs->vbs_port, vbs->vbs_nid, &head, NRV_MSG_HEAD_LEN, &reply,
                           &reply_len, meta.req_id, meta.agent_id);
  net_release_req_meta(&meta);
  if (ret != 0) {
    free(reply);
    ORU_LOG(ORU_LOG_ERROR, "handle_vbs_service failed, iret:%d", ret);
    return 1;
  }
  if (reply == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "precv is null");
    return 1;
  }
  if (reply_len <= NRV_MSG_HEAD_LEN) {
    ORU_LOG(ORU_LOG_ERROR, "recv len: recv=%u is too short than %u.", reply_len, NRV_MSG_HEAD_LEN);
    agent_print_msg(reply, reply_len);
    free(reply);
    return 1;
  }
  msg->recv_len = reply_len - NRV_MSG_HEAD_LEN;
  msg->p_recv = static_cast<uint8_t *>(malloc(msg->recv_len));
  if (msg->p_recv == nullptr) {
    free(reply);
    ORU_LOG(ORU_LOG_ERROR, "malloc msg->p_recv failed");
    rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  memcpy(msg->p_recv, reply + NRV_MSG_HEAD_LEN, msg->recv_len);
  free(reply);
  return 0;
}

int make_message_to_vbs(void *data, make_send_vbs_msg_f make_msg_f, const vbs_info_t *vbs, const char *manager_ip,
                        norvane_agent_rsp_hdr *rsp, int req_type) {
  if (rsp == nullptr || vbs == nullptr || manager_ip == nullptr || make_msg_f == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "request parameter is null.");
    return 1;
  }
  send_to_vbs_msg msg{};
  make_msg_f(&msg, data);
  msg.cmd = req_type;
  msg.vbs_info.vbs_nid = vbs->vbs_nid;
  msg.vbs_info.vbs_port = vbs->vbs_port;
  client_pool::CopyIp(msg.vbs_info.manager_ip, manager_ip);
  client_pool::CopyIp(msg.vbs_info.storage_ip, vbs->storage_ip);
  if (send_message_to_named_vbs_through_vbs(&msg, rsp) != 0) {
    free(msg.p_recv);
    return 1;
  }
  int32_t status;
  memcpy(&status, msg.p_recv, sizeof(status));
  free(msg.p_recv);
  rsp->status = status;
  ORU_LOG(ORU_LOG_INFO, "VBS return retcode is %d: ", status);
  return 0;
}

void make_send_msg_4_set_lld_switch(send_to_vbs_msg *msg, void *data) {
  if (msg == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "parameter is null.");
    return;
  }
  msg->len = sizeof(set_lld_switch_req_t);
  msg->value = data;
}

int notify_all_vbs(void *data, make_send_vbs_msg_f make_msg_f, const char *manager_ip, norvane_agent_rsp_hdr *rsp,
                   int req_type) {
  if (manager_ip == nullptr || rsp == nullptr) return 1;
  vbs_op_info_s_m copy;
  {
    client_pool::Locked lock(&g_vbs_mutex);
    const vbs_op_info_s_m *rec = get_vbs_op_info_by_manager_ip(manager_ip);
    if (rec == nullptr) {
      ORU_LOG(ORU_LOG_INFO, "no vbs info.");
      rsp->status = 0;
      return 0;
    }
    copy = *rec;
  }
  int num = copy.vbs_num > CLIENT_POOL_MAX_INSTANCES ? CLIENT_POOL_MAX_INSTANCES : copy.vbs_num;
  int done = 0;
  for (int i = 0; i < num; ++i) {
    const vbs_sock_info_t &e = copy.vbs_sock_info[i];
    if (e.vbs_status != 0) {
      ORU_LOG(ORU_LOG_ERROR, "there is UNOK vbs,not allow to notify all vbs");
      rsp->status = NRV_VBS_NOT_RUNNING;
      return 1;
    }
    vbs_info_t info{};
    info.vbs_nid = e.vbs_id_port_info.vbs_nid;
    info.vbs_port = e.vbs_id_port_info.vbs_port;
    client_pool::CopyIp(info.storage_ip, copy.vbs_ip);
    if (make_message_to_vbs(data, make_msg_f, &info, manager_ip, rsp, req_type) != 0 || rsp->status != 0) break;
    ++done;
  }
  if (done < num || num == 0) {
    ORU_LOG(ORU_LOG_ERROR, "not all vbs have recieve the message,there are %d vbs,but success vbs num is %d", num,
            done);
    return 1;
  }
  return 0;
}

int CheckInputParaForSetLldSwitch(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input request msg or response msg is NULL");
    return 1;
  }
  uint32_t ip_len = BodyFieldSize(kLldSwitchFields[0], req->version);
  uint32_t need = BodyLayoutSize(kLldSwitchBody, req->version);
  if (req->length < need) {
    ORU_LOG(ORU_LOG_ERROR, "check request msg length failed, msg_length=%u, need length:%u", req->length, need);
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  if (memchr(req->value, '\0', ip_len) == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_req->value has no terminator.");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  return 0;
}

int set_lld_switch(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent  set_lld_switch start");
  if (CheckInputParaForSetLldSwitch(req, rsp) != 0) return 1;
  ORU_LOG(ORU_LOG_INFO, "request msg cmd code:0x%x, length:%u", req->type, req->length);
  rsp->status = 0;
  rsp->length = 0;
  std::string manager_ip(reinterpret_cast<const char *>(req->value));
  set_lld_switch_req_t body;
  memcpy(&body, req->value + BodyFieldOffset(kLldSwitchBody, 1, req->version), sizeof(body));
  int32_t value = body.lld_switch;
  if (value != 0 && value != 1) {
    ORU_LOG(ORU_LOG_ERROR, "switch %d invalid.", value);
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  if (notify_all_vbs(&body, make_send_msg_4_set_lld_switch, manager_ip.c_str(), rsp, kLldSwitchCode) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "notify vbs set lld switch faild,");
    rsp->status = NRV_LLD_SWITCH_NOT_APPLIED;
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "switch=%d", value);
  std::string file = client_pool::VbsConfigFile();
  if (write_profile_string("NRV_MID_VBS", "lld_switch", std::to_string(value).c_str(), file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "cannot write lld_switch into vbs config file:%s", file.c_str());
    rsp->status = DA_ERR_WRITE_NORVANE_FILE;
    return 1;
  }
  if (refresh_file_to_usb(file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh vbs config file to usb failed");
    rsp->status = DA_ERR_WRITE_NORVANE_FILE;
  }
  ORU_LOG(ORU_LOG_INFO, "norvane agent set lld switch end");
  return 0;
}

int query_vbs_status_new(uint32_t vbs_nid, uint16_t vbs_port) {
  vbs_op_info_s_m rec;
  int ret = copy_single_vbs_op_info_by_manager_ip_with_mutex(g_agent_sys_val.manager_ip, &rec);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "copy vbs op info by manager ip[%s] failed %d", g_agent_sys_val.manager_ip, ret);
    return 1;
  }
  uint8_t body[68] = {0};
  memcpy(body, &vbs_nid, sizeof(vbs_nid));
  ORU_LOG(ORU_LOG_DEBUG, "vbs_nid(%u), reserved(%s)", vbs_nid, "");
  norvane_agent_req_hdr req{static_cast<int32_t>(0x29A00528), sizeof(body), 0, body};
  norvane_agent_rsp_hdr rsp{1, 0, nullptr};
  vbs_info_t info{};
  info.vbs_nid = vbs_nid;
  info.vbs_port = vbs_port;
  client_pool::CopyIp(info.storage_ip, rec.vbs_ip);
  ret = send_agent_message_to_vbs(&req, &info, rec.manager_ip, &rsp);
  if (ret != 0) {
    ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "vbs_nid(%u) send_agent_message_to_vbs failed ret(%d)", vbs_nid, ret);
    return 1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "vbs_nid(%u) send_agent_message_to_vbs success ret(%d)", vbs_nid, rsp.status);
  return rsp.status;
}
