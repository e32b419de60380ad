#include "vbs_deploy.h"

#include <string>

#include "config/oru_sys_val.h"
#include "script_line.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {
constexpr int kDeployCheckTimeout = 600;
}  // namespace

int is_node_deploy_vbs(const char *) {
  // The configuration file relative to the block client's folder.
  std::string conf = std::string("/conf/vbs_") + g_agent_sys_val.g_cluster_sn + "_config.cfg";
  std::string cmd = script_line("norvane_agent_handle.sh", {"is_node_deploy_vbs", g_vbs_dir, conf});
  if (cmd.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s error");
    return 1;
  }
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kDeployCheckTimeout);
  if (rsp.status == 0) {
    ORU_LOG(ORU_LOG_INFO, "vbs_url=%s", rsp.value);
    return 0;
  }
  if (rsp.status == 1) return 1;
  ORU_LOG(ORU_LOG_ERROR, "failed to execute shell(%s) status=%d.", cmd.c_str(), rsp.status);
  return rsp.status;
}
