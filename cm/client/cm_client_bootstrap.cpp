// Bootstrap requests of a local service and the master's answers.
#include "cm_client_bootstrap.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "cm_client.h"
#include "cm_client_handle_msg.h"
#include "cm_client_hooks.h"
#include "cm_client_manager.h"
#include "cm_local_service.h"
#include "cm_local_service_group.h"
#include "common/cm_ip.h"
#include "common/cm_log.h"
#include "common/cm_timer.h"
#include "tvax_time.h"

using torvo::cm::client::cm_get_client_instance_by_cluster_name;
using torvo::cm::client::cm_get_client_instance_by_srv_eid;
using torvo::cm::client::CM_LOCAL_SERVICE_GROUP_MDOMAIN;
using torvo::cm::client::local_service;

namespace {

std::atomic<int32> g_is_back_end{0};

constexpr u32 kCmServerMid = 392;
constexpr const char *kNsGlobalDsName = "ns_global";

void copy_name(char *dst, size_t size, const torvo::string &src) { (void)snprintf(dst, size, "%s", src.c_str()); }

void send_one(local_service *inst, cm_msg_send_param_s *param, const cm_server_ip_info_s &server, void *data,
              uint32_t len) {
  cm_client_fill_bootstrap_send_param(inst, param, &server);
  param->pMsg_buf = static_cast<char *>(data);
  param->buf_len = len;
  // A lost request is covered by the next attempt a second later.
  const CMC_MSG_CALLS_S *calls = cmc_get_msg_calls();
  auto *send = calls->send_msg != nullptr ? calls->send_msg : cm_msg_send;
  (void)send(param, CM_MSG_TYPE_NORMAL, inst->get_communicate_msg_obj());
}

}  // namespace

int32 cm_get_is_back_end(void) { return g_is_back_end.load(std::memory_order_acquire); }

void cm_client_set_is_back_end(int32 is_back_end) {
  g_is_back_end.store(is_back_end != 0 ? 1 : 0, std::memory_order_release);
}

int32 cm_client_fill_bootstrap_req(cmc_bootstrap_req_t *req, local_service *inst) {
  req->cmc_self.ls_id = inst->get_lsid();
  req->session_id = inst->get_session_id();
  req->sendReqTimeStamp = tvax_time_getnanosec();
  req->is_back_end_msg = cm_get_is_back_end();
  copy_name(req->md_name, sizeof(req->md_name), inst->get_group_name());
  copy_name(req->cluster_name, sizeof(req->cluster_name), inst->get_cluster_name());
  const auto clients = inst->get_all_client();
  copy_name(req->ds_name, sizeof(req->ds_name),
            clients.empty() ? torvo::string(CMC_DEFAULT_DS_NAME) : clients.front()->get_ds_name());
  CM_LOG(CM_LOG_INFO,
         "CMC: bootstrap, fill req, lsId=%u, nId=%u, pId=%u, nS=%lu, pS=%u, cluster_name=%s, md_name=%s, ds_name=%s",
         req->cmc_self.ls_id, req->cmcProcessInfo.nodeId, req->cmcProcessInfo.processId,
         static_cast<unsigned long>(req->cmcProcessInfo.nodeSession),
         static_cast<u32>(req->cmcProcessInfo.processSession), req->cluster_name, req->md_name, req->ds_name);
  return 0;
}

void cm_client_fill_bootstrap_send_param(local_service *inst, cm_msg_send_param_s *param,
                                         const cm_server_ip_info_s *server) {
  param->dst_ls_id = server->ls_id;
  param->dst_mid = kCmServerMid;
  if (inst->get_group_type() == CM_LOCAL_SERVICE_GROUP_MDOMAIN) {
    param->cmd_type = CM_MSG_TYPE_CMC_BOOTSTRAP_MD;
    param->dst_sub_mid = CM_MSG_SUB_MID_CMS_WORKER;
  } else {
    param->cmd_type = CM_MSG_TYPE_CMC_BOOTSTRAP;
    param->dst_sub_mid = CM_MSG_SUB_MID_SERVER;
  }
  (void)snprintf(param->dstIp, sizeof(param->dstIp), "%s", server->ip);
}

void cm_client_send_bootstrap_to_all(local_service *inst, cmc_bootstrap_req_t *req, void *encoded_data,
                                     uint32_t data_len) {
  cm_msg_send_param_s param;
  memset(&param, 0, sizeof(param));
  const torvo::string local_ip = inst->get_local_ip();
  for (const cm_server_ip_info_s &server : inst->get_cm_server_address()) {
    // A server that lists one of our own addresses is reached as a front-end peer.
    if (cm_get_is_back_end() != 0 && !local_ip.empty() && CmHasSameIpInList(local_ip.c_str(), server.ip) != 0) {
      req->is_back_end_msg = 0;
      void *front = nullptr;
      uint32_t front_len = 0;
      const int32 ret = encodeBootStrapReq(req, &front, &front_len);
      if (ret != 0) {
        CM_LOG(CM_LOG_ERR, "Pb encode bootstrap req failed, ret(%d).", ret);
      } else {
        send_one(inst, &param, server, front, front_len);
        deletePbMsg(front);
      }
      req->is_back_end_msg = 1;
      continue;
    }
    send_one(inst, &param, server, encoded_data, data_len);
  }
}

void cm_client_send_bootstrap_fn(local_service *inst) {
  if (is_client_common_init() == 0) {
    CM_LOG(CM_LOG_ERR, "is_client_common_init() failed.");
    return;
  }
  if (inst == nullptr) return;
  cmc_bootstrap_req_t req;
  memset(&req, 0, sizeof(req));
  (void)cm_client_fill_bootstrap_req(&req, inst);
  void *data = nullptr;
  uint32_t len = 0;
  if (encodeBootStrapReq(&req, &data, &len) != 0) {
    CM_LOG(CM_LOG_ERR, "pb encode boot strap req failed");
    return;
  }
  cm_client_send_bootstrap_to_all(inst, &req, data, len);
  deletePbMsg(data);
}

int cm_client_ns_extend_retry(const std::shared_ptr<local_service> &inst) {
  if (inst == nullptr) {
    CM_LOG(CM_LOG_ERR, "cm_client_ns_extend_retry failed, input param error.");
    return -1;
  }
  if (inst->get_client(kNsGlobalDsName) == nullptr) return 0;
  const CMC_UPCALLS_S *up = cmc_get_upcalls();
  if (up->ns_om_recv_depart == nullptr) return 0;  // no name-service client in this process
  up->ns_om_recv_depart();
  CM_LOG(CM_LOG_INFO, "Send extend retry event success.");
  return 0;
}

void cm_client_handle_bootstrap_ack_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx) {
  if (pBuf == nullptr || buf_len == 0 || msgCtx == nullptr) {
    CM_LOG(CM_LOG_ERR, "bootstrap failed, buf=%p, buf_len=%u msgCtx=%p.", static_cast<void *>(pBuf), buf_len,
           static_cast<void *>(msgCtx));
    return;
  }
  const tvuc_eid_t src_eid = msgCtx->commCtx.srcEid;
  if (is_client_common_init() == 0) {
    CM_LOG(CM_LOG_ERR, "is_client_common_init() failed.");
    return;
  }
  cmc_bootstrap_res_t *res = nullptr;
  if (decodeBootStrapRes(pBuf, buf_len, &res) != 0) {
    CM_LOG(CM_LOG_ERR, "decode bootstrap res failed.");
    freeBootStrapRes(res);
    return;
  }
  std::shared_ptr<local_service> ls =
      strcmp(res->cluster_name, CMC_DEFAULT_CLUSTER_NAME) == 0
          ? cm_get_client_instance_by_srv_eid(src_eid, res->md_name, res->cm_client.ls_id)
          : cm_get_client_instance_by_cluster_name(res->cluster_name, res->md_name, res->cm_client.ls_id);
  if (ls == nullptr) {
    CM_LOG(CM_LOG_WARN, "Ls=%u is remove srv_eid:0x%llx cluster_name=%s.", res->cm_client.ls_id,
           static_cast<unsigned long long>(src_eid), res->cluster_name);
  } else {
    ls->deal_bootstrap_ack(src_eid, res);
    if (res->retcode == CMC_BOOTSTRAP_INVALID_DO_NOT_START && cm_client_ns_extend_retry(ls) != 0) {
      CM_LOG(CM_LOG_ERR, "cm_client_ns_extend_retry failed.");
    }
  }
  freeBootStrapRes(res);
}

void cm_client_handle_reset_lasthb_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx) {
  if (msgCtx == nullptr || pBuf == nullptr) {
    CM_LOG(CM_LOG_ERR, "input msgCtx is NULL");
    return;
  }
  cmc_set_lasthb_command_s *cmd = nullptr;
  if (decode_cmc_set_lasthb_command(pBuf, buf_len, &cmd) != 0 || cmd == nullptr) {
    CM_LOG(CM_LOG_ERR, "decode cmc set lasthb command failed, pBuf=%p buf_len=%u", static_cast<void *>(pBuf),
           buf_len);
    free_cmc_set_lasthb_command_msg(cmd);
    return;
  }
  std::shared_ptr<local_service> ls =
      cm_get_client_instance_by_srv_eid(msgCtx->commCtx.srcEid, CMC_DEFAULT_MD_NAME, cmd->ls_id);
  if (ls == nullptr) {
    // Nothing to reset: the service is gone (its command is freed, never applied).
    CM_LOG(CM_LOG_WARN, "Ls=%u is remove.", cmd->ls_id);
  } else if (cmd->session_id != 0 && cmd->session_id != ls->get_session_id()) {
    CM_LOG(CM_LOG_WARN, "invalid sessionId, rcv_command=%llu, exp=%llu.",
           static_cast<unsigned long long>(cmd->session_id), static_cast<unsigned long long>(ls->get_session_id()));
  } else {
    const uint64 now = cm_get_cur_time();
    const uint64 last = ls->communicate_info.GetLastHbTime();
    CM_LOG(CM_LOG_INFO, "CM: recev reset lasthb cur_time=%llu reset_lasthb_ms=%llu cur_lasthb=%llu.",
           static_cast<unsigned long long>(now), static_cast<unsigned long long>(cmd->reset_lasthb_time),
           static_cast<unsigned long long>(last));
    // Unsigned on purpose: a back-step beyond the clock's start wraps high and changes nothing.
    const uint64 target = now - static_cast<uint64>(cmd->reset_lasthb_time) * 1000u;
    if (ls->communicate_info.MoveLastHbTimeBack(target)) {
      CM_LOG(CM_LOG_INFO, "CM: update lasthb from last_hb_time=%llu to new_hb_time=%llu.",
             static_cast<unsigned long long>(last), static_cast<unsigned long long>(target));
    }
  }
  free_cmc_set_lasthb_command_msg(cmd);
}
