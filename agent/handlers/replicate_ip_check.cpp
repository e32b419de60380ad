// The address check through the network script; the address reaches it as one argument.
#include "handlers/replicate_ip_check.h"

#include <string.h>

#include <string>

#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {
constexpr int kCheckIpTimeout = 600;
}  // namespace

int check_replicate_ip(const char *ip) {
  char dir[ORU_DIR_LEN] = {0};
  std::string quoted = ip == nullptr ? std::string() : OruShellQuote(ip);
  // A null ip and a text OruShellQuote gives nothing for both arrive here as an empty string, so
  // the script is never started without its argument.
  if (quoted.empty() || DumpOruScriptDirPath(dir, sizeof dir) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "format command failed");
    return 1;
  }
  std::string cmd = std::string(dir) + "network_command.sh check_ip_exist " + quoted;
  shell_rsp sh;
  memset(&sh, 0, sizeof sh);
  shell_operate(cmd.c_str(), &sh, kCheckIpTimeout);
  // Any nonzero status gives 1, so a caller cannot tell an absent address from a script that
  // failed.
  if (sh.status != 0) {
    ORU_LOG(ORU_LOG_INFO, "ip %s is not configured on this node, status=%d", ip, sh.status);
    return 1;
  }
  return 0;
}
