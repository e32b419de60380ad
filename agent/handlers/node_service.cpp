// The node service commands: ping targets, quorum check, object-service port, alarm stop flag, storage
// IP family, cloud-backup add and object-service parameter reload.
#include "handlers/node_service.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "config/net_subhealth_switch.h"
#include "config/oru_conf_var.h"
#include "config/oru_sys_val.h"
#include "core/agent_async_answer.h"
#include "handlers/cloudbackup_body.h"
#include "handlers/cluster_sn_params.h"
#include "handlers/handler_util.h"
#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

node_service_hooks g_node_service_hooks;

namespace {

constexpr size_t kQuorumBodyLen = BodyLayoutSize(kQuorumIpBody, 0);
constexpr const char *kStopAlarmFlag = "/opt/nubix/oam/stop_send_alarm_flag";
constexpr const char *kQuorumScript = "/opt/norvane/infrastructure/ccdbx/script/plonix_arb_manager.sh";
constexpr const char *kTrelmReload = "/opt/nubix/oam/public/reload_params/configParamsForTrelm.sh";

using handler_util::BodyLen;

using handler_util::ScriptDir;

// Runs cmd and gives the script's status; a word that could not be quoted (empty cmd) counts as a
// script that did not run.
using handler_util::Run;

// A word of the request as one quoted argument, or "" when it cannot be passed.
std::string Word(std::string_view w) { return OruShellQuote(w); }

}  // namespace

int norvane_agent_check_ip_list_status_v22(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "[uvi_ping_ls]norvane agent check ip list status begin.");
  if (BodyLen(p_req) == 0) {
    ORU_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]input pointer empty");
    p_rsp->status = DA_ERR_PARA;
    return 0;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  p_rsp->value = nullptr;
  int ret = DA_ERR_INNER_ERROR;
  if (g_node_service_hooks.ping_check == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]network sub-health manager not reachable");
  } else {
    ret = g_node_service_hooks.ping_check(p_req);
  }
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]process heart beat fail");
    p_rsp->status = ret;
  }
  return 0;
}

int norvane_agent_check_quorum_ip(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "norvane agent check quorum sever ip begin.");
  nrv_u32 len = BodyLen(p_req);
  if (len != kQuorumBodyLen) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%d real_len=%d", static_cast<int>(kQuorumBodyLen),
            static_cast<int>(len));
    p_rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 0;
  }
  std::string ip(reinterpret_cast<const char *>(p_req->value), strnlen(reinterpret_cast<const char *>(p_req->value), kQuorumBodyLen - 1));
  std::string quoted = Word(ip);
  int status = quoted.empty() ? DA_ERR_RUN_SHELL : Run(nrv_rooted(kQuorumScript) + " check " + quoted, 30);
  if (status != 0) ORU_LOG(ORU_LOG_ERROR, "quorum server ip error,result=%d!", status);
  p_rsp->status = status;
  return 0;
}

int norvane_agent_refresh_net_port_list(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "norvane agent start norvane_agent_refresh_net_port_list.");
  p_rsp->status = 0;
  p_rsp->length = 0;
  p_rsp->value = nullptr;
  if (g_node_service_hooks.del_reg_nic == nullptr ||
      g_node_service_hooks.del_reg_nic(g_agent_sys_val.node_trelm_ip, 1) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[trelm_subhealth] delete business port from subhealth monitor fail.");
  }
  memset(g_agent_sys_val.node_trelm_ip, 0, sizeof g_agent_sys_val.node_trelm_ip);
  return 0;
}

int norvane_agent_set_stop_send_alarm_flag(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return 1;
  if (BodyLen(p_req) != BodyLayoutSize(kStopAlarmBody, 0)) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_set_stop_send_alarm_flag input para error");
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  nrv_s32 is_delete = 0;
  memcpy(&is_delete, p_req->value, sizeof is_delete);
  ORU_LOG(ORU_LOG_INFO, "isDelete=%d", is_delete);
  std::string dir = ScriptDir();
  const char *op = is_delete != 0 ? "delete" : "create";
  int status = dir.empty() ? DA_ERR_RUN_SHELL : Run(dir + "stopSendAlarm.sh " + op, 20);
  std::string flag = nrv_rooted(kStopAlarmFlag);
  if (is_delete != 0) {
    if (status != 0) {
      ORU_LOG(ORU_LOG_ERROR, "remove %s failed", flag.c_str());
      p_rsp->status = DA_ERR_REMOVE_FILE;
      return 1;
    }
    ORU_LOG(ORU_LOG_INFO, "remove %s succeed", flag.c_str());
  } else {
    if (status != 0) {
      ORU_LOG(ORU_LOG_ERROR, "create %s failed", flag.c_str());
      p_rsp->status = DA_ERR_OPEN_FILE;
      return 1;
    }
    ORU_LOG(ORU_LOG_INFO, "create %s succeed", flag.c_str());
  }
  p_rsp->status = 0;
  return 0;
}

int norvane_agent_set_stop_send_alarm_flag_async(norvane_agent_req_hdr *p_req, int socket, ev_user_data_t *p_data) {
  return handle_async_req_by_sync_handler(p_req, socket, p_data, norvane_agent_set_stop_send_alarm_flag);
}

int norvane_agent_notify_storage_ip_family(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_notify_storage_ip_family start");
  nrv_u32 len = BodyLen(p_req);
  constexpr nrv_u32 kLen = BodyLayoutSize(kIpFamilyBody, 0);
  if (len != kLen) {
    ORU_LOG(ORU_LOG_ERROR, "msg length is incorrect, need_len=%u, real_len=%u", static_cast<unsigned>(kLen), len);
    p_rsp->status = DA_FAIL;
    return 0;
  }
  tag_notify_storage_ip_family notify{};
  memcpy(&notify, p_req->value, sizeof notify);
  int family = static_cast<int>(ntohl(static_cast<uint32_t>(notify.ip_family)));
  if (family != g_agent_sys_val.cluster_ip_family) {
    ORU_LOG(ORU_LOG_ERROR, "cluster_ip_family not match, notify->ip_family=%d, g_agent_sys_val.cluster_ip_family=%d",
            family, g_agent_sys_val.cluster_ip_family);
    p_rsp->status = DA_FAIL;
    return 0;
  }
  char conf_dir[ORU_DIR_LEN] = {0};
  std::string file = DumpOruConfigDirPath(conf_dir, sizeof conf_dir) == 0 ? std::string(conf_dir) + "network.cfg" : "";
  if (file.empty() || set_conf_var(file.c_str(), "notify_storage_ip_family_flag", "1") != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set %s to file %s fail.", "notify_storage_ip_family_flag", file.c_str());
    p_rsp->status = DA_FAIL;
    return 0;
  }
  set_uvi_notify_storage_flag(1);
  (void)Run(std::string(g_uvi_agent_dir) + "/tool/qorlin/autoqos_tool.sh start", 10);
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_notify_storage_ip_family end");
  p_rsp->status = 0;
  return 0;
}

namespace {

// The check of the add: the body's form and names, then the cluster of its parameters. 0 to go on;
// else the status is set and the body says 1.
int norvane_agent_add_cloudbackup_process_check(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp,
                                                cloudbackup_add_req *req) {
  p_rsp->status = DA_ERR_PARA;
  p_rsp->value = static_cast<uint8_t *>(malloc(sizeof(int)));
  if (p_rsp->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc rsp_value failed.");
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  int one = 1;
  memcpy(p_rsp->value, &one, sizeof one);
  p_rsp->length = sizeof(int);
  if (analyze_cloudbackup_add_req(p_req, req) != 0) return 1;
  // The check terminates the records it reads: hand it a copy.
  std::string params(reinterpret_cast<const char *>(req->tlv), req->head.tlv_len);
  if (norvane_agent_check_esn4params(req->head.tlv_len, reinterpret_cast<parameter *>(params.data())) != 0) {
    return 1;
  }
  p_rsp->status = 0;
  return 0;
}

}  // namespace

int norvane_agent_add_cloudbackup_process(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_add_cloudbackup_process start");
  cloudbackup_add_req req{};
  if (norvane_agent_add_cloudbackup_process_check(p_req, p_rsp, &req) != 0) return 0;
  const auto &head = req.head;
  std::string text;
  bool secret = false;
  p_rsp->status = DA_ERR_INNER_ERROR;
  if (norvane_agent_add_cloudbackup_process_get_cmd(req.tlv, head.tlv_len, &text, &secret) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "add CloudBackup process error");
    return 0;
  }
  std::string dir = ScriptDir();
  // A text carrying a secret value never stands on the command line, which every account reads: its word
  // is empty and the text goes to the script's standard input (docs/scripts.md).
  std::string args[] = {Word(head.process_type), Word(head.component_type), secret ? std::string("''") : Word(text)};
  bool quoted = !dir.empty();
  for (const std::string &a : args) quoted = quoted && !a.empty();
  int status = DA_ERR_RUN_SHELL;
  if (quoted) {
    const std::string cmd = dir + "norvane_agent_handle.sh cloudbackup addCloudBackupProcess " + args[0] + " " +
                            args[1] + " " + std::to_string(head.controlClusterId) + " " + args[2];
    if (secret) {
      shell_operate_value_on_stdin(cmd.c_str(), text.c_str(), &status, nullptr, 0, 60);
    } else {
      status = Run(cmd, 60);
    }
  }
  explicit_bzero(text.data(), text.size());
  if (status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "add CloudBackup process error");
    p_rsp->status = DA_ERR_RUN_SHELL;
    return 0;
  }
  int zero = 0;
  memcpy(p_rsp->value, &zero, sizeof zero);
  p_rsp->status = 0;
  return 0;
}

int norvane_agent_refresh_trelm_params(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  nrv_u32 len = BodyLen(p_req);
  if (len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "param is wrong");
    p_rsp->status = DA_ERR_PARA;
    return 0;
  }
  std::string text(reinterpret_cast<const char *>(p_req->value), strnlen(reinterpret_cast<const char *>(p_req->value), len));
  std::string quoted = Word(text);
  int status = DA_ERR_RUN_SHELL;
  if (!quoted.empty()) {
    shell_rsp rsp{};
    shell_operate_by_component((nrv_rooted(kTrelmReload) + " " + quoted).c_str(), &rsp, 300);
    status = rsp.status;
  }
  if (status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh trelm params occur error");
    p_rsp->status = DA_ERR_RUN_SHELL;
    return 0;
  }
  p_rsp->status = 0;
  return 0;
}
