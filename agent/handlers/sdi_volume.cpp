// SDI volume requests on the SDI queue.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/agent_dispatch.h"
#include "handlers/agent_sdi.h"
#include "handlers/agent_upgrade.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_audit_log.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {

int sdi_not_built(int code, norvane_agent_req_hdr *) {
  ORU_LOG(ORU_LOG_ERROR, "sdi volume operation of cmd %d is not available", code);
  return DA_ERR_NOT_SUPPORT_FUNCTION;
}

int sdi_detach_not_built(norvane_agent_req_hdr *) {
  ORU_LOG(ORU_LOG_ERROR, "sdi volume detach is not available");
  return 1;
}

constexpr int kSdiScriptTimeout = 600;

}  // namespace

sdi_volume_ops_t g_sdi_volume_ops = {sdi_not_built, sdi_detach_not_built};

int sdi_check_pending_msg(pending_msg_t *entry) {
  if (entry == nullptr) return 1;
  auto *ud = static_cast<ev_user_data_t *>(entry->p_user_data);
  if (ud == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "p_user_data is NULL");
  } else if (ud->openssl_flag != 0 && ud->p_ssl == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "message need openssl encode, but ssl is null");
  } else {
    return 0;
  }
  norvane_agent_req_free(entry->msg);
  entry->msg = nullptr;
  return 1;
}

int set_sdi_power_on_status() {
  char dir[256];
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return 1;
  std::string cmd = std::string(dir) + "norvane_handle_sdi_platform.sh set_power_on_flag";
  shell_rsp rsp;
  memset(&rsp, 0, sizeof(rsp));
  shell_operate(cmd.c_str(), &rsp, kSdiScriptTimeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set_sdi_power_on_status failed, err_code=%d", rsp.status);
    return 1;
  }
  return 0;
}

norvane_agent_rsp_hdr *sdi_handle_single_volume_cmd(norvane_agent_req_hdr *req) {
  if (req == nullptr) return nullptr;
  int detach_ret = 0;
  if (req->type == SDI_DETACH_VOLUME_TYPE) {
    detach_ret = g_sdi_volume_ops.sdi_volume_handle(SDI_DETACH_VOLUME_TYPE, req);
    if (detach_ret != 0) ORU_LOG(ORU_LOG_ERROR, "sdi map detach volume failed");
  }
  norvane_agent_rsp_hdr *rsp = norvane_agent_handle(req);
  if (rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "read data from client failed");
    norvane_agent_req_free(req);
    return nullptr;
  }
  if (req->type == SDI_DETACH_VOLUME_TYPE && detach_ret != 0) rsp->status = detach_ret;
  if (req->type == SDI_ATTACH_VOLUME_TYPE && (rsp->status == 0 || rsp->status == DA_ERR_VOLUME_HAVE_ATTACHED)) {
    int attach_ret = g_sdi_volume_ops.sdi_volume_handle(SDI_ATTACH_VOLUME_TYPE, req);
    if (attach_ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "sdi map attach volume failed, this volume will be detached");
      (void)g_sdi_volume_ops.sdi_detach_vol(req);
      rsp->status = attach_ret;
    }
  }
  return rsp;
}

norvane_agent_rsp_hdr *HandleBatchAttachVolume(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp,
                                               init_batch_volume_list_info *list_info, uint32_t need_len) {
  (void)need_len;
  const char *list = reinterpret_cast<const char *>(req->value) + SDI_BATCH_HEAD_LEN;
  char dir[256];
  std::string cmd;
  // Request words reach the script each as one quoted argument, whatever blanks they hold.
  std::string q_list = OruShellQuote(list);
  std::string q_ip = OruShellQuote(list_info->manager_ip);
  if (DumpOruScriptDirPath(dir, sizeof(dir)) == 0 && !q_list.empty() && !q_ip.empty()) {
    cmd = std::string(dir) + "sdi_vol_sync.sh " + q_list + " " + q_ip + " " + std::to_string(list_info->volume_list_num);
  }
  if (cmd.empty() || cmd.size() >= static_cast<size_t>(SDI_BATCH_CMD_LEN)) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s failed.");
    norvane_agent_rsp_free(rsp);
    return nullptr;
  }
  shell_rsp sh;
  memset(&sh, 0, sizeof(sh));
  shell_operate(cmd.c_str(), &sh, kSdiScriptTimeout);
  if (sh.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "script handle vol batch attach failed, err_code=%d", sh.status);
    rsp->status = sh.status;
    return rsp;
  }
  ORU_LOG(ORU_LOG_INFO, "attach volume success, start to set sdi power flag");
  if (set_sdi_power_on_status() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set_sdi_power_on_status failed");
    rsp->status = SDI_SET_POWER_FLAG_FAILED;
  }
  return rsp;
}

norvane_agent_rsp_hdr *sdi_handle_batch_attach_volume(norvane_agent_req_hdr *req) {
  if (req == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "invalid param p_norvane_agent_req or value is NULL");
    return nullptr;
  }
  auto *rsp = static_cast<norvane_agent_rsp_hdr *>(calloc(1, sizeof(norvane_agent_rsp_hdr)));
  if (rsp == nullptr) {
    ORU_LOG_ERRNO(errno);
    ORU_LOG(ORU_LOG_ERROR, "malloc norvane_agent_rsp failed");
    return nullptr;
  }
  if (req->length < SDI_BATCH_HEAD_LEN) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length %d", static_cast<int>(req->length));
    rsp->status = DA_ERR_PARA;
    return rsp;
  }
  if (g_norvane_agent_upgrade_flag != 0) {
    ORU_LOG(ORU_LOG_ERROR, "commands(0xF53) are not allowed in upgrade mode.");
    rsp->status = NRV_ERR_FORBID_OPERATE_WITHIN_UPGRADEMODE;
    return rsp;
  }
  init_batch_volume_list_info info;
  memcpy(&info, req->value, sizeof(info));
  info.manager_ip[63] = '\0';
  if (info.volume_list_strlen < 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request volume_list_strlen < 0");
    rsp->status = DA_ERR_PARA;
    return rsp;
  }
  uint64_t need_len = static_cast<uint64_t>(SDI_BATCH_HEAD_LEN) + static_cast<uint64_t>(info.volume_list_strlen) + 1;
  if (req->length < need_len) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length %d volume_list_strlen:%d", static_cast<int>(req->length),
            info.volume_list_strlen);
    rsp->status = DA_ERR_PARA;
    return rsp;
  }
  char *list = reinterpret_cast<char *>(req->value) + SDI_BATCH_HEAD_LEN;
  list[info.volume_list_strlen] = '\0';
  if (command_parameter_check(info.manager_ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "manager_ip %s parameter error,may leads to cmd intrusion", info.manager_ip);
    rsp->status = DA_ERR_PARA;
    return rsp;
  }
  if (command_parameter_check(list) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "volume_list %s parameter error,may leads to cmd intrusion", list);
    rsp->status = DA_ERR_PARA;
    return rsp;
  }
  return HandleBatchAttachVolume(req, rsp, &info, static_cast<uint32_t>(need_len));
}

int sdi_msg_handle(pending_msg_t *entry) {
  ORU_LOG(ORU_LOG_INFO, "request service handle start");
  if (entry == nullptr || entry->msg == nullptr) return 1;
  if (sdi_check_pending_msg(entry) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "sdi check pending msg failed");
    return 1;
  }
  norvane_agent_req_hdr *req = entry->msg;
  norvane_agent_rsp_hdr *rsp = nullptr;
  switch (req->type) {
    case SDI_ATTACH_VOLUME_TYPE:
    case SDI_DETACH_VOLUME_TYPE:
      rsp = sdi_handle_single_volume_cmd(req);
      if (rsp == nullptr) entry->msg = nullptr;  // freed with the missing answer
      break;
    case SDI_BATCH_ATTACH_VOLUME_TYPE:
      rsp = sdi_handle_batch_attach_volume(req);
      break;
    default:
      ORU_LOG(ORU_LOG_ERROR, "unsupport cmd[%d]", req->type);
      return 1;
  }
  if (rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "RSP is NULL");
    return 1;
  }
  response_write_aduit_log(entry->fd, req, rsp->status, static_cast<ev_user_data_t *>(entry->p_user_data));
  uvi_agent_comm_struct out = {rsp->status, rsp->length, rsp->value};
  if (write_data_to_client(entry->fd, &out, static_cast<ev_user_data_t *>(entry->p_user_data)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write data to client failed");
    norvane_agent_rsp_free(rsp);
    return 1;
  }
  norvane_agent_req_free(req);
  entry->msg = nullptr;
  norvane_agent_rsp_free(rsp);
  return 0;
}

int sdi_msg_handle_hook(pending_msg_t *entry, int *request_released) {
  int ret = sdi_msg_handle(entry);
  if (request_released != nullptr) *request_released = (entry == nullptr || entry->msg == nullptr) ? 1 : 0;
  return ret;
}
