#include "deploy/osd_conf_check.h"

#include <mutex>
#include <string>

#include "supervision/process_monitor.h"

#include "supervision/script_line.h"
#include "utility/oru_list.h"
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

int check_osd_monitor_info_by_poolid(nrv_u16 poolid) {
  process_monitor_t *monitor = nullptr;
  if (get_process_monitor("OSD", &monitor) != 0 || monitor == nullptr) return 0;
  std::string para;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(monitor->process_monitor_lock);
    list_head_t *pos = nullptr;
    list_for_each(pos, &monitor->process_monitor_list) {
      const process_node_s *node = list_entry(pos, process_node_s, head);
      if (node->poolId == poolid && node->process.is_monitor == 0) {
        para = node->process.para;
        found = true;
        break;
      }
    }
  }
  if (found) {
    ORU_LOG(ORU_LOG_INFO, "pool(%hu) has osd is monitor.para=[%s]", poolid, para.c_str());
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "pool(%hu) has no osd is monitor", poolid);
  return 0;
}
