#include "rep/lvm_flow.h"

#include <string.h>

#include <string>

#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr size_t kCmdMax = 511;
constexpr int kFlowTimeout = 600;
constexpr int kScanTimeout = 60;

struct FlowRow {
  const char *process;
  const char *set_action;
  const char *clear_action;
};
constexpr FlowRow kFlowRows[] = {
    {"zk", "set_zk_flow_control", "clear_zk_flow_control"},
    {"daz_ccdb", "set_daz_ccdb_flow_control", "clear_daz_ccdb_flow_control"},
    {"dr_ccdb", "set_dr_ccdb_flow_control", "clear_dr_ccdb_flow_control"},
};

const FlowRow *flow_row(const char *process) {
  for (const FlowRow &r : kFlowRows) {
    if (strcmp(r.process, process) == 0) return &r;
  }
  return nullptr;
}

// "<script folder>norvane_agent_handle.sh <words>", empty when it does not fit.
std::string handle_cmd(const std::string &words) {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return {};
  std::string cmd = std::string(dir) + "norvane_agent_handle.sh " + words;
  return cmd.size() > kCmdMax ? std::string() : cmd;
}

// The script's status (1 when the line cannot be formed).
int run_flow(const char *action, shell_rsp *rsp) {
  std::string cmd = handle_cmd(std::string("lvm_flow_control ") + action);
  if (cmd.empty()) {
    rsp->status = 1;
    return 1;
  }
  shell_operate(cmd.c_str(), rsp, kFlowTimeout);
  return rsp->status;
}

}  // namespace

int set_lvm_flow_control(const char *process, const char *lvm_path) {
  if (process == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "null parameters, process");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "set lvm flow control, process: %s, lvm path: %s", process, lvm_path ? lvm_path : "(null)");
  const FlowRow *row = flow_row(process);
  if (row == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "process_name (%s), no need set lvm flow control.", process);
    return 0;
  }
  shell_rsp rsp{};
  if (run_flow(row->set_action, &rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set lvm flow control failed, rsp.status(%d), rsp.value(%s).", rsp.status, rsp.value);
    return 1;
  }
  return 0;
}

int clear_lvm_flow_control(const char *process) {
  if (process == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "null parameters, process");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "clear lvm flow control, process: %s", process);
  const FlowRow *row = flow_row(process);
  if (row == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "process_name (%s), no need   to clear lvm flow control.", process);
    return 0;
  }
  shell_rsp rsp{};
  if (run_flow(row->clear_action, &rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "clear dr_zk flow control fail.");
    return 1;
  }
  return 0;
}

int norvane_agent_scan_lvm_when_add_process(const char *component_type, const char *process_type) {
  if (component_type == nullptr || process_type == nullptr) return DA_ERR_PROCESS_START;
  if (strcmp(process_type, "ccdb_server") != 0) {
    ORU_LOG(ORU_LOG_INFO, "process:%s no need scan lvm.", process_type);
    return 0;
  }
  std::string cmd = handle_cmd("scan_lvm_before_create_metadata_disk");
  if (cmd.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "scan lvm failed, generate cmd fail, component_type:%s, process:%s.", component_type,
            process_type);
    return DA_ERR_PROCESS_START;
  }
  shell_rsp rsp{};
  shell_operate_without_return(cmd.c_str(), &rsp, kScanTimeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "scan lvm before add ccdb_server failed, component_type:%s, process:%s.", component_type,
            process_type);
    return DA_ERR_PROCESS_START;
  }
  return 0;
}
