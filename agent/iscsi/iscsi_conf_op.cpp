// The portal configuration operations of the handle script.
#include "iscsi/iscsi_conf_op.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>

#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kIscsiScriptTimeout = 600;

}  // namespace

int iscsi_config_op(const iscsi_op_conf_req *req, iscsi_op_conf_rsp *rsp) {
  if (req == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "iscsi config op input is null.");
    return 1;
  }
  static constexpr const char *kSub[] = {"get_avaliable_vbs", "add_iscsi_portal", "del_iscsi_portal", "get_vbs_id",
                                         "qry_all_portal"};
  if (req->iscsi_op < ISCSI_OP_GET_AVAILABLE_VBS || req->iscsi_op > ISCSI_OP_QRY_ALL_PORTAL) {
    ORU_LOG(ORU_LOG_ERROR, "iscsi op type error.");
    return 1;
  }
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0) return 1;
  std::string cmd = std::string(dir) + "norvane_agent_handle.sh iscsi_op " + kSub[req->iscsi_op];
  if (req->iscsi_op != ISCSI_OP_QRY_ALL_PORTAL) {
    // The address comes from the request: one argument whatever it holds.
    std::string ip = OruShellQuote(std::string_view(req->iscsi_ip, strnlen(req->iscsi_ip, sizeof(req->iscsi_ip))));
    if (ip.empty()) {
      ORU_LOG(ORU_LOG_ERROR, "iscsi ip can not be passed to the script.");
      return 1;
    }
    cmd += " " + ip + " " + std::to_string(req->iscsi_port);
    if (req->iscsi_op == ISCSI_OP_ADD_PORTAL || req->iscsi_op == ISCSI_OP_DEL_PORTAL) {
      cmd.append(" ").append(std::to_string(req->vbs_id));
    }
  }
  shell_rsp sh;
  memset(&sh, 0, sizeof(sh));
  shell_operate(cmd.c_str(), &sh, kIscsiScriptTimeout);
  if (sh.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "iscsi configuration shell operation fail.");
    return sh.status;
  }
  rsp->status = 0;
  static_assert(sizeof(rsp->value) == sizeof(sh.value), "answer value holds the script's value");
  memcpy(rsp->value, sh.value, sizeof(rsp->value));
  rsp->value[sizeof(rsp->value) - 1] = '\0';
  return 0;
}

int get_iscsi_info_from_conf(int *num, iscsi_portal_info *portals, const char *manager_ip, iscsi_vbs_info *vbs) {
  if (num == nullptr || portals == nullptr || manager_ip == nullptr || vbs == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get iscsi from conf parameter is null");
    return DA_ERR_INNER_ERROR;
  }
  iscsi_op_conf_req req{};
  req.iscsi_op = ISCSI_OP_QRY_ALL_PORTAL;
  snprintf(req.manager_ip, sizeof(req.manager_ip), "%s", manager_ip);
  iscsi_op_conf_rsp rsp{};
  if (iscsi_config_op(&req, &rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "query iscsi portal from conf file fail.");
    return DA_ERR_RUN_SHELL;
  }
  int ret = ParseIscsiConfPortals(rsp.value, num, portals, vbs, ISCSI_CONF_PORTAL_MAX);
  if (ret != 0) return ret;
  const int n = *num;
  ORU_LOG(ORU_LOG_INFO, "query iscsi from conf: ");
  for (int i = 0; i < n; ++i) {
    ORU_LOG(ORU_LOG_INFO, "iscsi_ip = %s, iscsi_port = %d, vbs_id = %d, wwn = %s", portals[i].iscsi_ip,
            portals[i].port, vbs[i].vbs_id, vbs[i].wwn);
  }
  return 0;
}
