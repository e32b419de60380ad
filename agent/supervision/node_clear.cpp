#include "node_clear.h"

#include <string.h>

#include <string>

#include "config/oru_conf_file.h"
#include "handlers/cluster_info_entries.h"
#include "monitor_file.h"
#include "monitor_ops.h"
#include "script_line.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kClearTimeout = 600;

// The MDC leaves supervision (memory, then its file entries), the cluster information and the node.
int clear_only_mdc(nrv_u16 poolId) {
  (void)poolId;  // the MDC-only clear covers every pool of the node
  if (del_monitor_process_from_memory("MDC", "") != 0) {
    ORU_LOG(ORU_LOG_ERROR, "clear_node stop monitor failed, process name is %s", "MDC");
    return DA_ERR_CLEAR_NODE;
  }
  if (clear_monitor_process_from_file("MDC", nullptr, NO_POOL_ID, 1) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "clear_node stop monitor process from file failed, process name is %s", "MDC");
    return DA_ERR_CLEAR_NODE;
  }
  if (set_norvane_cluster_mdc_info(0) != 0) return DA_ERR_CLEAR_NODE;
  std::string cmd = script_line("norvane_agent_handle.sh", {"clear_only_mdc"});
  shell_rsp rsp{};
  if (cmd.empty()) {
    rsp.status = 1;
  } else {
    shell_operate_by_component(cmd.c_str(), &rsp, kClearTimeout);
  }
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "error run cmd: %s", cmd.c_str());
    return DA_ERR_CLEAR_NODE;
  }
  char file[ORU_DIR_LEN] = {0};
  if (DumpOruConfMonitorFilePath(file, sizeof(file)) != 0 || refresh_file_to_usb(file) == 1) {
    ORU_LOG(ORU_LOG_ERROR, "refresh agentMonitor to usb failed");
    return DA_ERR_CLEAR_NODE;
  }
  return 0;
}

}  // namespace

int clear_node(clear_node_t *p_clear_t) {
  if (p_clear_t == nullptr) return DA_ERR_CLEAR_NODE;
  if (strncmp(p_clear_t->type, "only_mdc", sizeof(p_clear_t->type)) == 0) return clear_only_mdc(p_clear_t->poolId);
  ORU_LOG(ORU_LOG_ERROR, "clear_node type %.16s not available in this build", p_clear_t->type);
  return DA_ERR_CLEAR_NODE;
}
