// Submitting requests to the asynchronous channel.
#include <stdlib.h>
#include <string.h>

#include "client_pool/agent_async_ev.h"
#include "client_pool/agent_client_pool.h"
#include "client_pool/async_internal.h"
#include "net/agent_net_conn.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

using HeadBuilder = int (*)(nrv_message_head_t *, const char *, uint32_t, uint32_t, uint32_t, uint64_t, uint32_t);
using Chooser = int (*)(const char *, uint32_t, int *, uint32_t *, char *);

int ChooseKvs(const char *ip, uint32_t agent_id, int *fd, uint32_t *nid, char *real_ip) {
  return client_pool_get_activate_process_socket(ip, agent_id, fd, nid, real_ip, NODE_PROCESS_KVS);
}

struct Target {
  const char *name;        // for the log lines
  Chooser choose;
  HeadBuilder head;
  bool chooser_status;     // VBS passes the chooser's status on; VFS and KVS answer 500009
};

const Target kVbs = {"vbs", client_pool_get_activate_vbs_socket, agent_set_vbs_head, true};
const Target kVfs = {"vfs", client_pool_get_activate_vfs_socket, agent_set_vfs_head, false};
const Target kKvs = {"kvs", ChooseKvs, agent_set_kvs_head, false};

int SendToInstance(const Target &t, norvane_agent_req_hdr *req, uint32_t cmd_code, int north_socket,
                   ev_user_data_t *north_user_data, uint32_t time_out, south_msg_callback_f handler, void *args,
                   const char *uvi_ip) {
  if (req == nullptr || north_user_data == nullptr || uvi_ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "async_ev_send_msg_2%s param null", t.name);
    return DA_ERR_PARA;
  }
  if (req->length < NRV_MSG_HEAD_LEN || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "req length is wrong,%u < %u", req->length, NRV_MSG_HEAD_LEN);
    return DA_ERR_PARA;
  }
  req_meta_data meta{};
  if (net_alloc_req_meta(&meta) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "malloc agent node id fail");
    return DA_ERR_INNER_ERROR;
  }
  int fd = -1;
  uint32_t nid = 0;
  char real_ip[64] = {0};
  int ret = t.choose(uvi_ip, meta.agent_id, &fd, &nid, real_ip);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "no have available %s", t.name);
    net_release_req_meta(&meta);
    return t.chooser_status ? ret : DA_ERR_NET_CONNECT;
  }
  ORU_LOG(ORU_LOG_INFO, "input uvi ip=%s,choice uvi ip=%s", uvi_ip, real_ip);
  auto *head = reinterpret_cast<nrv_message_head_t *>(req->value);
  if (t.head(head, real_ip, cmd_code, nid, req->length, meta.req_id, meta.agent_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "agent set %s message head fail.", t.name);
    net_release_req_meta(&meta);
    close_node_connect(fd);
    return DA_ERR_SET_MSG_HEAD;
  }
  ret = async_ev_snd_msg(req, north_socket, north_user_data, time_out, handler, args, fd);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "async_ev_send_msg_2%s fail,(%d).", t.name, ret);
    net_release_req_meta(&meta);
    close_node_connect(fd);
    return ret;
  }
  return 0;
}

}  // namespace

int async_ev_send_msg_2vbs(norvane_agent_req_hdr *req, uint32_t cmd_code, int north_socket,
                           ev_user_data_t *north_user_data, uint32_t time_out, south_msg_callback_f handler,
                           void *args, const char *uvi_ip) {
  return SendToInstance(kVbs, req, cmd_code, north_socket, north_user_data, time_out, handler, args, uvi_ip);
}

int async_ev_send_msg_2vfs(norvane_agent_req_hdr *req, uint32_t cmd_code, int north_socket,
                           ev_user_data_t *north_user_data, uint32_t time_out, south_msg_callback_f handler,
                           const char *uvi_ip) {
  return SendToInstance(kVfs, req, cmd_code, north_socket, north_user_data, time_out, handler, nullptr, uvi_ip);
}

int async_ev_send_msg_2kvs(norvane_agent_req_hdr *req, uint32_t cmd_code, int north_socket,
                           ev_user_data_t *north_user_data, uint32_t time_out, south_msg_callback_f handler,
                           const char *uvi_ip) {
  return SendToInstance(kKvs, req, cmd_code, north_socket, north_user_data, time_out, handler, nullptr, uvi_ip);
}

int async_ev_send_msg_2mdc(norvane_agent_req_hdr *req, uint32_t cmd_code, int north_socket,
                           ev_user_data_t *north_user_data, uint32_t time_out, south_msg_callback_f handler) {
  if (req == nullptr) return DA_ERR_PARA;
  req_meta_data meta{};
  if (net_alloc_req_meta(&meta) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "malloc agent node id fail");
    return DA_ERR_INNER_ERROR;
  }
  char ip[64] = {0};
  int port = 0;
  uint32_t mdc_nid = 0;
  if (get_ip_port_mdc_nid(ip, &port, &mdc_nid) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_ip_port_mdc_nid exec fail");
    net_release_req_meta(&meta);
    return DA_ERR_READ_NORVANE_FILE;
  }
  int fd = -1;
  int ret = net_get_mdc_socket(ip, port, mdc_nid, &fd, meta.agent_id);
  if (ret != 0) {
    net_release_req_meta(&meta);
    return ret;
  }
  seg_desc_t segs{};
  if (req->length < NRV_MSG_HEAD_LEN || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u.", NRV_MSG_HEAD_LEN, req->length);
    net_release_req_meta(&meta);
    close_node_connect(fd);
    return DA_ERR_INNER_ERROR;
  }
  if (req->length > NRV_MSG_HEAD_LEN) {
    segs.seg_num = 1;
    segs.seg_desc[0] = {1, req->length - NRV_MSG_HEAD_LEN};
  }
  auto *head = reinterpret_cast<nrv_message_head_t *>(req->value);
  if (agent_set_mdc_head(head, cmd_code, mdc_nid, &segs, meta.req_id, meta.agent_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "agent_set_mdc_head fail");
    net_release_req_meta(&meta);
    close_node_connect(fd);
    return DA_ERR_SET_MSG_HEAD;
  }
  ret = async_ev_snd_msg(req, north_socket, north_user_data, time_out, handler, nullptr, fd);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "async snd msg fail,(%d).", ret);
    net_release_req_meta(&meta);
    close_node_connect(fd);
    return ret;
  }
  return 0;
}

int async_ev_alloc_snd_body(async_south_snd_body **south_body, async_north_req_body **north_body) {
  if (south_body == nullptr || north_body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is null");
    return DA_ERR_PARA;
  }
  *south_body = static_cast<async_south_snd_body *>(calloc(1, sizeof(async_south_snd_body)));
  *north_body = static_cast<async_north_req_body *>(calloc(1, sizeof(async_north_req_body)));
  if (*south_body == nullptr || *north_body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc memory fail");
    free(*south_body);
    free(*north_body);
    *south_body = nullptr;
    *north_body = nullptr;
    return DA_ERR_MALLOC_FAIL;
  }
  return 0;
}

int async_ev_snd_msg(norvane_agent_req_hdr *req, int north_socket, ev_user_data_t *north_user_data,
                     uint32_t time_out, south_msg_callback_f handler, void *args, int south_socket) {
  if (req == nullptr || req->value == nullptr || north_user_data == nullptr || req->length < NRV_MSG_HEAD_LEN) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u.", NRV_MSG_HEAD_LEN,
            req == nullptr ? 0 : req->length);
    return DA_ERR_PARA;
  }
  async_south_snd_body *south = nullptr;
  async_north_req_body *north = nullptr;
  int ret = async_ev_alloc_snd_body(&south, &north);
  if (ret != 0) return ret;
  nrv_message_head_t head;
  memcpy(&head, req->value, sizeof(head));
  *south = {handler, args, time_out, head.request_id};
  *north = {north_user_data, north_socket, req};
  ORU_LOG(ORU_LOG_DEBUG, "msg info:cmd_type=0x%x,request_id=%llu", head.cmd_type,
          static_cast<unsigned long long>(head.request_id));
  async_flow_trace(FlsGetFlowLogInfo(), "net async send", south_socket, north_socket, 0, __func__, __LINE__);
  ssize_t sent = write_to_node(south_socket, req->value, req->length);
  if (sent != static_cast<ssize_t>(req->length)) {
    ORU_LOG(ORU_LOG_ERROR, "write message failed: len=%u, sendlen=%zd.", req->length, sent);
    async_flow_trace(FlsGetFlowLogInfo(), "net async send failed", south_socket, north_socket, DA_ERR_NET_SEND,
                     __func__, __LINE__);
    ret = DA_ERR_NET_SEND;
  } else {
    ret = async_ev_save_req(south, north, south_socket);
  }
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "send msg fail(ret=%d)", ret);
    free(south);
    free(north);
  }
  return ret;
}
