// File operations through the root script, for files the agent's own user may not change.
#include <string>

#include "rootpath/nrv_root.h"
#include "safemem/safemem.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr char kRootScript[] = "/opt/kelvane/agent_safe/script/rootScript/agent_operate_sys.sh";
constexpr int kFileOpTimeout = 30;
constexpr size_t kFileOpCmdLen = 512;

// "<root script> <op> <file> [<file2>]"; each file goes as one quoted argument, so a blank, quote or
// glob in a name cannot split it or add arguments. A name with a line break cannot be quoted and is
// refused. Returns the formatted length, or -1.
int BuildCmd(char *cmd, const char *op, const char *file, const char *file2) {
  std::string quoted = OruShellQuote(file);
  std::string quoted2 = file2 != nullptr ? OruShellQuote(file2) : std::string();
  if (quoted.empty() || (file2 != nullptr && quoted2.empty())) return -1;
  std::string line = nrv_rooted(kRootScript);
  line.append(" ").append(op).append(" ").append(quoted);
  if (file2 != nullptr) line.append(" ").append(quoted2);
  return snprintf_s(cmd, kFileOpCmdLen, kFileOpCmdLen - 1, "%s", line.c_str());
}

// The root script's move of src to dst into cmd; false (logged) when either is missing or unusable.
bool BuildMvCmd(char *cmd, const char *src, const char *dst) {
  if (src == nullptr || dst == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "failed to operate file");
    return false;
  }
  int n = BuildCmd(cmd, "mv_file", src, dst);
  if (n < 0) {
    ORU_LOG(ORU_LOG_ERROR, "DA_MV_FILE cmd fail(%d,%s,%s)", n, src, dst);
    return false;
  }
  return true;
}

}  // namespace

int shell_operate_for_operate_file(const char *op, const char *file) {
  if (op == nullptr || file == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "failed to operate file");
    return 1;
  }
  char cmd[kFileOpCmdLen] = {0};
  int n = BuildCmd(cmd, op, file, nullptr);
  if (n < 0) {
    ORU_LOG(ORU_LOG_ERROR, "chown cmd fail(%d)", n);
    return 1;
  }
  shell_rsp rsp{};
  shell_operate_without_return(cmd, &rsp, kFileOpTimeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to chown file");
    return 1;
  }
  return 0;
}

int shell_operate_for_mv_file(const char *src, const char *dst) {
  char cmd[kFileOpCmdLen] = {0};
  if (!BuildMvCmd(cmd, src, dst)) return 1;
  shell_rsp rsp{};
  shell_operate_without_return(cmd, &rsp, kFileOpTimeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to mv file");
    return 1;
  }
  return 0;
}

int shell_operate_for_mv_file_with_return(const char *src, const char *dst) {
  char cmd[kFileOpCmdLen] = {0};
  if (!BuildMvCmd(cmd, src, dst)) return 1;
  shell_rsp rsp{};
  nrv_s32 ret = shell_operate_with_return(cmd, &rsp, kFileOpTimeout);
  if (ret != 0 || rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "excute cmd(%s) failed(%d).", cmd, ret != 0 ? ret : rsp.status);
    ORU_LOG(ORU_LOG_ERROR, "failed to mv file");
    return 1;
  }
  return 0;
}

int shell_operate_for_cp_file(const char *src, const char *dst) {
  if (src == nullptr || dst == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "soure_file_name or dest_file_name invalid");
    return 1;
  }
  char cmd[kFileOpCmdLen] = {0};
  int n = BuildCmd(cmd, "cp_file", src, dst);
  if (n < 0) {
    ORU_LOG(ORU_LOG_ERROR, "DA_CP_FILE cmd fail(%d,%s,%s)", n, src, dst);
    return 1;
  }
  shell_rsp rsp{};
  shell_operate(cmd, &rsp, kFileOpTimeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to cp file");
    return 1;
  }
  return 0;
}
