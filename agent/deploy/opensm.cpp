#include "opensm.h"

#include <string.h>

#include <initializer_list>
#include <string>

#include "config/oru_cluster_info.h"
#include "config/oru_conf_file.h"
#include "config/oru_ini.h"
#include "deploy/deploy_util.h"
#include "node_clear.h"
#include "supervision/monitor_ops.h"
#include "supervision/opensm_alarm.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kOpensmCmdLen = 512;
constexpr int kOpensmTimeout = 600;
constexpr int kIndexLen = 32;

struct IndexRow {
  const char *index;
  const char *key;
  int flag;  // index of the flag (supervision/opensm_alarm.h)
};

const IndexRow kIndexRows[] = {
    {"ib0", "opensm_ib0_status", 0},
    {"ib1", "opensm_ib1_status", 1},
    {"ib2", "opensm_ib2_status", 2},
    {"ib3", "opensm_ib3_status", 3},
};

// Runs network_command.sh with the words, each quoted as one argument. The script's status, or 1
// when the line cannot be built; rsp holds the answer.
int run_network_command(std::initializer_list<std::string> words, shell_rsp *rsp) {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return 1;
  std::string line = std::string(dir) + "network_command.sh";
  for (const std::string &w : words) {
    std::string q = OruShellQuote(w);
    if (q.empty()) {
      ORU_LOG(ORU_LOG_ERROR, "network command word refused");
      return 1;
    }
    line += " " + q;
  }
  if (line.size() >= static_cast<size_t>(kOpensmCmdLen)) {
    ORU_LOG(ORU_LOG_ERROR, "network command too long");
    return 1;
  }
  shell_operate(line.c_str(), rsp, kOpensmTimeout);
  if (rsp->status != 0) ORU_LOG(ORU_LOG_ERROR, "This command: %s execute fail", line.c_str());
  return rsp->status;
}

using deploy_util::copy_to_usb;

}  // namespace

int start_add_one_opensm(const char *ib) {
  if (ib == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "start_add_one_opensm input para error.");
    return 1;
  }
  shell_rsp rsp{};
  int ret = run_network_command({"opensm_op", "add_opensm", ib}, &rsp);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "call %s fail, result:%d", "add_opensm", ret);
    return ret;
  }
  if (add_monitor_process("OPENSM", ib, CLEAR_NODE_ALL_POOLS, 1, 0) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "add monitor process=%s failed", "OPENSM");
    return 1;
  }
  return copy_to_usb(DumpOruConfMonitorFilePath) != 0 ? 1 : 0;
}

int get_opensm_server_by_nic_name(const char *ib, char *server, int len) {
  if (ib == nullptr || server == nullptr || len <= 0) return 1;
  memset(server, 0, static_cast<size_t>(len));
  shell_rsp rsp{};
  if (run_network_command({"get_index_by_opensm_nic_name", ib}, &rsp) != 0) return 1;
  size_t n = strnlen(rsp.value, sizeof(rsp.value));
  if (n >= static_cast<size_t>(len)) {
    ORU_LOG(ORU_LOG_ERROR, "memcpy_s failed : %d", 1);
    return 1;
  }
  memcpy(server, rsp.value, n);
  return 0;
}

int set_norvane_cluster_opensm_info_inner(const char *ib, int opensm_status) {
  if (ib == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "set_norvane_cluster_opensm_info input para error.");
    return 1;
  }
  const std::string value = std::to_string(opensm_status);
  for (const IndexRow &row : kIndexRows) {
    if (strncmp(ib, row.index, strlen(row.index)) != 0) continue;
    char file[ORU_DIR_LEN] = {0};
    if (DumpOruConfClusterInfoFilePath(file, sizeof(file)) != 0 ||
        write_profile_string("NORVANE_CLUSTER_INFO", row.key, value.c_str(), file) != 0) {
      return 1;
    }
    SetOpensmFlag(row.flag, opensm_status);
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "input parameter(ib=%s) not expect, it must be ib0 to ib3", ib);
  return 1;
}

int set_norvane_cluster_opensm_info(const char *ib, int opensm_status) {
  if (ib == nullptr) return 1;
  ORU_LOG(ORU_LOG_INFO, "input ib=%s", ib);
  char index[kIndexLen] = {0};
  if (get_opensm_server_by_nic_name(ib, index, sizeof(index)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set_norvane_cluster_opensm_info cat get ib index from nic:%s.", ib);
    return 1;
  }
  int ret = set_norvane_cluster_opensm_info_inner(index, opensm_status);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "input parameter(ib=%s %s) not expect, it must be ib0 to ib3", ib, index);
  return ret;
}

int clean_opensm_server() {
  shell_rsp rsp{};
  return run_network_command({"opensm_op", "clear_opensm"}, &rsp) != 0 ? 1 : 0;
}

int clear_opensm_instance() {
  for (const IndexRow &row : kIndexRows) {
    if (set_norvane_cluster_opensm_info_inner(row.index, 0) != 0) return DA_ERR_CLEAR_NODE;
  }
  if (clean_opensm_server() != 0) return DA_ERR_CLEAR_NODE;
  ORU_LOG(ORU_LOG_INFO, "clear opensm!");
  return 0;
}

int clear_opensm() {
  if (clear_process_monitor("OPENSM", nullptr, CLEAR_NODE_ALL_POOLS, 1) != 0) return DA_ERR_CLEAR_NODE;
  return clear_opensm_instance();
}
