#include "deploy/osd_conf_check.h"

#include <string>

#include "supervision/script_line.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

int check_osd_conf(nrv_u16 poolId) {
  ORU_LOG(ORU_LOG_DEBUG, "start to check osd conf is intact");
  const std::string cmd = script_line("norvane_agent_handle.sh", {"check_osd_conf", std::to_string(poolId)});
  if (cmd.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s format error!");
    return 1;
  }
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, 600);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check osd_conf failed, shell result=%u", static_cast<unsigned>(rsp.status));
    return 1;
  }
  return 0;
}

int clear_osd_flush_cfg() {
  const std::string cmd = script_line("norvane_agent_handle.sh", {"clear_flush_cfg"});
  shell_rsp rsp{};
  if (!cmd.empty()) shell_operate(cmd.c_str(), &rsp, 600);
  if (cmd.empty() || rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "clear_osd_flush_cfg failed");
    return 1;
  }
  return 0;
}
