// The manager-IP change of the process table and the business-address change: scripts rename the
// instance files and the cluster information, then the table follows.
#include <string.h>

#include <string>
#include <vector>

#include "client_pool/agent_client_pool.h"
#include "client_pool/table_common.h"
#include "config/oru_conf_file.h"
#include "core/agent_node.h"
#include "nrv_root.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace client_pool {

int RunAgentScript(const char *script, const std::vector<std::string> &words, int timeout) {
  return RunAgentScriptStatus(script, words, timeout) == 0 ? 0 : 1;
}

int RunAgentScriptStatus(const char *script, const std::vector<std::string> &words, int timeout) {
  char dir[256];
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return 1;
  std::string cmd = std::string(dir) + script;
  for (const auto &w : words) {
    std::string q = OruShellQuote(w);
    if (q.empty()) {
      ORU_LOG(ORU_LOG_ERROR, "argument refused for %s", script);
      return 1;
    }
    cmd += " " + q;
  }
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, timeout);
  return rsp.status;
}

}  // namespace client_pool

namespace {

constexpr int kScriptTimeout = 600;

int RunScript(const char *script, const std::vector<std::string> &words) {
  return client_pool::RunAgentScript(script, words, kScriptTimeout);
}

bool TableEmpty(int node_process) {
  return node_process < 0 || node_process >= NODE_PROCESS_NUM || g_process_op_info[node_process].head == nullptr;
}

}  // namespace

int rename_process_conf_file(const char *old_ip, const char *new_ip, const char *name, int node_process) {
  if (old_ip == nullptr || new_ip == nullptr || name == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]input ip is null.");
    return 1;
  }
  if (TableEmpty(node_process)) {
    ORU_LOG(ORU_LOG_DEBUG, "[change_manage_ip]rename_process_conf_file no process.");
    return 0;
  }
  if (RunScript("norvane_agent_handle.sh", {std::string("update_") + name + "_conf",
                                            std::string("rename_") + name + "_conf_file", old_ip, new_ip}) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]rename %s conf file fail.", name);
    return 1;
  }
  return 0;
}

int update_process_cluster_info(const char *old_ip, const char *new_ip, const char *name, int node_process) {
  if (old_ip == nullptr || new_ip == nullptr || name == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]input ip is null.");
    return 1;
  }
  if (TableEmpty(node_process)) {
    ORU_LOG(ORU_LOG_DEBUG, "[change_manage_ip]update_process_cluster_info no process.");
    return 0;
  }
  if (RunScript("norvane_agent_handle.sh", {std::string("update_") + name + "_conf",
                                            std::string("rename_") + name + "_cluster_info", old_ip, new_ip}) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]update %s cluster info fail.", name);
    return 1;
  }
  std::string file = nrv_rooted("/opt/kelvane") + "/" + name + "/conf/" + name + "_cluster_info";
  if (refresh_file_to_usb(file.c_str()) == 1) {
    ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]refresh %s cluster info fail.", name);
    return 1;
  }
  return 0;
}

int update_process_op_info(const char *old_ip, const char *new_ip, int node_process) {
  if (old_ip == nullptr || new_ip == nullptr) return 1;
  client_pool::Locked lock(&g_process_mutex);
  if (TableEmpty(node_process)) {
    ORU_LOG(ORU_LOG_INFO, "[change_manage_ip]update_process_op_info no process.");
    return 0;
  }
  process_op_info_s_m *rec = get_process_op_info_by_manager_ip(old_ip, node_process);
  if (rec == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]update_process_op_info fail.");
    return 1;
  }
  memset(rec->manager_ip, 0, sizeof(rec->manager_ip));
  client_pool::CopyIp(rec->manager_ip, new_ip);
  return 0;
}

int kill_process_by_type(const char *old_ip, const char *name) {
  if (old_ip == nullptr || name == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]kill_process_process input is null.");
    return 1;
  }
  if (RunScript("norvane_agent_handle.sh", {std::string("update_") + name + "_conf", "clear", old_ip}) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]kill %s process fail.", name);
    return 1;
  }
  return 0;
}

int change_trelm_business_ip(const char *old_ip, const char *new_ip, const char *gate_way, const char *net_mask_no) {
  if (old_ip == nullptr || new_ip == nullptr || gate_way == nullptr || net_mask_no == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "change_trelm_business_ip input is null.");
    return 1;
  }
  if (RunScript("network_command.sh", {"change_trelm_business_ip", old_ip, new_ip, gate_way, net_mask_no}) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "change trelm business ip command falied.");
    return 1;
  }
  return 0;
}
