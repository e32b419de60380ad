/*
 * Asks the handler script whether an address can be used and hands its status back to the caller.
 * Empty or refused text ends with 1 before the script is run.
 */
#include "network_subhealth/storage_ip_check.h"

#include <string.h>

#include <string>

#include "net_module/net_script_cmd.h"
#include "utility/oru_sub_health_log.h"

namespace {
constexpr int kCheckTimeout = 10;
}  // namespace

int check_ip_available(const char *ip, size_t len) {
  // strnlen stops at len, so ip needs no NUL within it; a null ip counts as length 0 and takes the
  // empty branch.
  size_t n = ip == nullptr ? 0 : strnlen(ip, len);
  std::string text(ip == nullptr ? "" : ip, n);
  NetScriptCmd cmd("net_sub_health/sub_health_handler.sh");
  cmd.Word("check_ip_is_ok");
  if (n == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "command(%s) exec fail,len=%d", cmd.line().c_str(), static_cast<int>(n));
    return 1;
  }
  cmd.Arg(text.c_str());
  if (!cmd.ok() || cmd.refused()) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "snprintf_s error");
    return 1;
  }
  shell_rsp rsp = {};
  int status = cmd.Run(&rsp, kCheckTimeout);
  if (status == DA_ERR_RUN_SHELL) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "command(%s) exec fail.", cmd.line().c_str());
    return DA_ERR_RUN_SHELL;
  }
  if (status != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "command(%s) exec fail, cmd_status is: %d.", cmd.line().c_str(), status);
  }
  return status;
}
