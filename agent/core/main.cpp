#include "core/agent_high_risk.h"
#include "core/agent_intake.h"
#include "core/agent_node.h"
#include "core/agent_sdi.h"
#include "core/agent_start.h"
#include "core/agent_threads.h"
#include "core/agent_upgrade.h"
#include "monitor/agent_exit_hook.h"
#include "utility/oru_log.h"

namespace {
int check_upgrade_mode_hook(uint32_t type) { return checkUpgradeMode(static_cast<int>(type)); }
}  // namespace

int main(int argc, char **argv) {
  set_version(argc, argv);
  if (InitUvoPreHandle() != 0) return 1;
  agent_set_exit_hook(norvane_agent_exit);
  g_agent_core_hooks.checkUpgradeMode = check_upgrade_mode_hook;
  g_agent_core_hooks.risk_operation = risk_operation;
  g_agent_core_hooks.sdi_msg_handle = sdi_msg_handle_hook;
  ORU_LOG(ORU_LOG_INFO, "UVO_INIT: Start norvane agent.");
  if (InitUvoModuleFuncArray() != 0 || InitUvoServiceFuncArray() != 0) {
    oru_log_buf_to_file();
    return 1;
  }
  // No process monitor runs in this build to take the local processes over: the queues that wait for
  // it are released once every step has started.
  g_norvane_agent_init_success = 1;
  ORU_LOG(ORU_LOG_INFO, "UVO_INIT: Start norvane agent end.");
  InitUvoPostHandle();
  return 0;
}
