/*
 * Answers whether a kind of process is already on the node, runs MDC and ZooKeeper maintenance
 * through the deployment script, and keeps the management address in step in memory, in its file
 * and with one hook. check_node sorts the kinds and hands the main ones to check_main_node.
 * mdc_operate picks the command and its failure code by operation, and the clear operations drop
 * supervision before the script runs. update_manage_ip goes through update_memory_manage_ip before
 * it writes the file.
 */
#include "node_checks.h"

#include <errno.h>
#include <string.h>

#include <memory>
#include <string>

#include "node_clear.h"
#include "config/oru_conf_file.h"
#include "config/oru_sys_val.h"
#include "deploy/deploy_util.h"
#include "disk/zk_slot_file.h"
#include "supervision/presence.h"
#include "supervision/process_monitor.h"
#include "supervision/storage_pool.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_file_replace.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {

// Holds at most one hook for the whole process; null means nobody is told of an address change.
manage_ip_hook g_manage_ip_hook = nullptr;

using deploy_util::field;

}  // namespace

// Needs a non-null node, which check_node has tested before it calls here.
int check_main_node(const agent_check_node *node, const char *manager_ip) {
  ORU_LOG(ORU_LOG_INFO, "check_node entrance");
  std::string type = field(node->type, sizeof(node->type));
  if (type == "mdc") {
    // ZooKeeper is asked first, so when both run the caller gets the ZooKeeper code.
    if (check_process_status("ZK", "check_zk", nullptr, node->poolId) != 0) return NRV_ERROR_ZK_EXIST;
    if (check_process_status("MDC", "check_mdc", nullptr, node->poolId) != 0) return NRV_ERROR_MDC_EXIST;
    return 0;
  }
  if (type == "osd") {
    if (check_process_status("OSD", "check_osd", nullptr, node->poolId) != 0) {
      ORU_LOG(ORU_LOG_INFO, "have pool(%hu) osd info", node->poolId);
      return NRV_ERROR_OSD_EXIST;
    }
    // The pool record counts once OSD slots have been recorded for it.
    auto pool = std::make_unique<storage_param>();
    if (norvane_agent_qry_pool_stoarge_info(node->poolId, pool.get()) == 0 && pool->osd_status == 1) {
      ORU_LOG(ORU_LOG_INFO, "have pool(%hu) osd info", node->poolId);
      return NRV_ERROR_OSD_EXIST;
    }
    return 0;
  }
  if (type == "vbs") {
    return check_process_status("VBS", "check_vbs", manager_ip, node->poolId) != 0 ? NRV_ERROR_VBS_EXIST : 0;
  }
  // Another type gives 0 here; check_node sends just mdc, osd and vbs this way and judges the rest
  // itself.
  return 0;
}

int check_node(const agent_check_node *node, const char *manager_ip) {
  ORU_LOG(ORU_LOG_INFO, "check_node entrance");
  if (node == nullptr) return DA_ERR_PARA;
  std::string type = field(node->type, sizeof(node->type));
  // The comparison is exact and case-sensitive: "vfs" is checked below, while "VFS" ends in
  // DA_ERR_CHECK_NODE.
  if (type == "mdc" || type == "osd" || type == "vbs") return check_main_node(node, manager_ip);
  if (type == "vfs" || type == "kvs") {
    bool vfs = type == "vfs";
    return check_process_status(vfs ? "VFS" : "KVS", vfs ? "check_vfs" : "check_kvs", manager_ip, node->poolId) != 0
               ? DA_ERR_CHECK_NODE
               : 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "check_node input para error");
  return DA_ERR_CHECK_NODE;
}

int mdc_operate(const mdc_zk_operate_req *req) {
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", "req");
    return DA_ERR_PARA;
  }
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return DA_ERR_PARA;
  const std::string info = field(req->info, sizeof(req->info));
  std::string cmd = std::string(dir) + "norvane_agent_handle.sh mdc_operate ";
  // Set by the chosen branch and returned by the failures after it: a line that is too long, a
  // failed script or a failed backup.
  int fail = 0;
  if (info == "zkFtCheck" || info == "mdcFtCheck") {
    bool zk = info == "zkFtCheck";
    // A check makes sense only for a supervised process. Result 1 means it is not, and the caller
    // gets the same code as for a failed check script.
    if (check_process_monitor(zk ? "ZK" : "MDC") == 1) {
      ORU_LOG(ORU_LOG_ERROR, "%s process is not monitor", zk ? "zk" : "mdc");
      return zk ? NRV_ERROR_ZK_EXIST : NRV_ERROR_MDC_EXIST;
    }
    cmd += info;
    fail = zk ? NRV_ERROR_ZK_EXIST : NRV_ERROR_MDC_EXIST;
  } else if (info == "zkClear") {
    // The disk type goes to the script as one argument; a text a shell would act on is refused
    // before supervision is touched.
    std::string disk_type = field(req->meteDiskType, sizeof(req->meteDiskType));
    std::string quoted = OruShellQuote(disk_type);
    if (command_parameter_check(disk_type.c_str()) != 0 || quoted.empty()) {
      ORU_LOG(ORU_LOG_ERROR, "meteDiskType is invalid");
      return DA_ERR_PARA;
    }
    // Supervision ends before the script clears the process; if it cannot be ended, the script is
    // not run.
    if (clear_process_monitor("ZK", nullptr, CLEAR_NODE_ALL_POOLS, 1) != 0) return DA_ERR_CLEAR_NODE;
    (void)clear_zk_slot_info();
    cmd += disk_type.empty() ? std::string("zkClear") : "zkClear " + quoted;
    fail = DA_ERR_CLEAR_NODE;
  } else if (info == "mdcClear") {
    if (clear_process_monitor("MDC", nullptr, CLEAR_NODE_ALL_POOLS, 1) != 0) return DA_ERR_CLEAR_NODE;
    cmd += "mdcClear";
    fail = DA_ERR_CLEAR_NODE;
  } else {
    ORU_LOG(ORU_LOG_ERROR, "mdc_operate input para error");
    return DA_ERR_PARA;
  }
  if (cmd.size() >= 512) return fail;
  ORU_LOG(ORU_LOG_INFO, "mdc_operate shell begin-----");
  shell_rsp rsp{};
  shell_operate_by_component(cmd.c_str(), &rsp, 600);
  if (rsp.status != 0) return fail;
  char file[ORU_DIR_LEN] = {0};
  // The clear branches change the monitor file, so its backup is renewed after the script. Result
  // 1 is the one that fails the operation.
  if (DumpOruConfMonitorFilePath(file, sizeof(file)) != 0 || refresh_file_to_usb(file) == 1) return fail;
  ORU_LOG(ORU_LOG_INFO, "mdc_operate shell end-----");
  return 0;
}

int attach_manage_ip_hook(manage_ip_hook hook) {
  // The first hook wins: a second attach returns 1 and changes nothing until the hook is detached.
  if (g_manage_ip_hook != nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "hook manage ip failed!");
    return 1;
  }
  g_manage_ip_hook = hook;
  return 0;
}

void detach_manage_ip_hook_for_test() { g_manage_ip_hook = nullptr; }

void update_memory_manage_ip(const char *p_ip) {
  // Copies at most the field size minus one, which leaves room for the terminator written below.
  // p_ip must not be null.
  size_t n = strnlen(p_ip, sizeof(g_agent_sys_val.manager_ip) - 1);
  memcpy(g_agent_sys_val.manager_ip, p_ip, n);
  g_agent_sys_val.manager_ip[n] = '\0';
  // Called after the global is set, so a hook that reads g_agent_sys_val sees the new address.
  if (g_manage_ip_hook != nullptr) g_manage_ip_hook(p_ip);
}

int update_manage_ip(const char *p_ip) {
  if (p_ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "update_manage_ip input para is NULL");
    return 1;
  }
  // Compared with the address in memory, not with the file.
  if (strncmp(p_ip, g_agent_sys_val.manager_ip, sizeof(g_agent_sys_val.manager_ip)) == 0) return 0;
  update_memory_manage_ip(p_ip);
  ORU_LOG(ORU_LOG_INFO, "Manager ip change, ip is %s", p_ip);
  char conf[ORU_DIR_LEN] = {0};
  if (DumpOruConfigDirPath(conf, sizeof(conf)) != 0) return 1;
  std::string file = std::string(conf) + "norvane_manager_ip";
  std::string line = std::string("norvane_manager_ip=") + g_agent_sys_val.manager_ip + "\n";
  OruTempFileResult r = OruReplaceFile(file, line.c_str(), line.size(), 0644);
  if (r.err != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s: %s", r.step, strerror(r.err));
    ORU_LOG(ORU_LOG_ERROR, "write dataDir to file %s failed", file.c_str());
    return 1;
  }
  return refresh_file_to_usb(file.c_str());
}
