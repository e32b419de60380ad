// VFS services beside the table: the resource clean-up script and the kernel-module check.
#include <stdio.h>

#include <string>

#include "client_pool/agent_cluster_entries.h"
#include "client_pool/table_common.h"
#include "config/oru_ini.h"
#include "utility/oru_log.h"

namespace {

constexpr int kVfsScriptTimeout = 600;
constexpr int kCheckFailed = 504002;

}  // namespace

// Every nonzero script result is folded into 1, so a caller learns that the clean-up failed but
// not why.
int clear_vfs_resource() {
  if (client_pool::RunAgentScript("norvane_agent_handle.sh", {"vfs_clear_resource"}, kVfsScriptTimeout) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "clear_vfs_resource failed, command=%s", "norvane_agent_handle.sh vfs_clear_resource");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "clear_vfs_resource ok, command=%s", "norvane_agent_handle.sh vfs_clear_resource");
  return 0;
}

// Returns 0 as soon as one candidate passes the script. Null arguments, a failed read, a malformed
// candidate and a list without a passing entry all give kCheckFailed, so only the log tells them
// apart.
int check_nfs_xfs_from_file(const char *section, const char *key, const char *type, const char *file) {
  char value[1024] = {0};
  if (section == nullptr || key == nullptr || type == nullptr || file == nullptr ||
      read_profile_string(section, key, value, sizeof(value), "", file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "read msg [%s] from file error, file is %s", key != nullptr ? key : "",
            file != nullptr ? file : "");
    return kCheckFailed;
  }
  ORU_LOG(ORU_LOG_INFO, "read msg from cfg file  is %s,key is %s", value, key);
  // Candidates "module,package" separated by ':', tried in order until one passes.
  for (const auto &candidate : client_pool::Split(value, ':')) {
    char module[256] = {0};
    char package[256] = {0};
    // "modA,pkgA" fills both buffers and gives 2, while "modA" alone gives 1 and ends the loop,
    // leaving later candidates untried. The widths of 255 keep one byte for the terminator, and
    // the package stops at the first white space.
    if (sscanf(candidate.c_str(), "%255[^,],%255s", module, package) != 2) {
      ORU_LOG(ORU_LOG_ERROR, "sscanf_s fail,anal char:%s", candidate.c_str());
      break;
    }
    if (client_pool::RunAgentScript("norvane_agent_handle.sh", {"check_vfs_nfsxfs", type, module, package},
                                    kVfsScriptTimeout) == 0) {
      ORU_LOG(ORU_LOG_INFO, "check [%s] ok.", candidate.c_str());
      return 0;
    }
    ORU_LOG(ORU_LOG_ERROR, "Do not pass,check command:check_vfs_nfsxfs %s %s %s.", type, module, package);
  }
  ORU_LOG(ORU_LOG_ERROR, "check nfs-xfs failed.key=[%s]", key);
  return kCheckFailed;
}
