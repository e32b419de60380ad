// The script runner's command layer: check, user switch, run, hand back the output.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "utility/oru_upcalls.h"
#include "utility/oru_child.h"
#include "utility/oru_cmd_mask.h"
#include "utility/oru_cmd_check.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {

// The checked command line with its user switch in front; false (logged) when refused or too long.
bool PrepareCmd(const char *cmd, std::vector<char> *work) {
  if (cmd == nullptr) return false;
  if (OruCheckShellCmdForSafe(cmd) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid command[%s] to be executed", OruCmdLogText(cmd).c_str());
    return false;
  }
  // The switch adds at most "sudo -u " + a 31-character user + a blank.
  size_t len = strlen(cmd) + 64;
  if (len > SHELL_CMD_MAX_LEN) len = SHELL_CMD_MAX_LEN;
  work->assign(len, '\0');
  auto insert_user = OruGetUpcalls().insert_user;
  if (insert_user == nullptr) {
    if (strlen(cmd) >= len) return false;
    memcpy(work->data(), cmd, strlen(cmd) + 1);
  } else if (insert_user(cmd, work->data(), static_cast<int>(len)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "cmd insert user fail ,cmd:%s", OruCmdLogText(cmd).c_str());
    return false;
  }
  return true;
}

char *AllocOutput(int size) {
  char *out = static_cast<char *>(calloc(1, static_cast<size_t>(size)));
  if (out == nullptr) ORU_LOG(ORU_LOG_ERROR, "Failed to malloc, size:%d", size);
  return out;
}

}  // namespace

char *run_command_inner(const char *cmd, int time_out, int size, int flag, SHELL_EXIT_STATUS *status) {
  (void)flag;
  if (size <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "run_command malloc size error:size=%d", size);
    return nullptr;
  }
  std::vector<char> work;
  if (!PrepareCmd(cmd, &work)) return nullptr;
  char *out = AllocOutput(size);
  if (out == nullptr) return nullptr;
  int32_t rc = OM_ReadBufByCmd(work.data(), static_cast<uint32_t>(time_out), out, static_cast<uint32_t>(size),
                               nullptr);
  if (rc != OM_RUN_OK) {
    if (status != nullptr) *status = rc == OM_RUN_TIMEOUT ? SHELL_TIMEOUT : SHELL_ERROR;
    free(out);
    return nullptr;
  }
  if (status != nullptr) *status = SHELL_NORMAL;
  return out;
}

char *run_command(const char *cmd, int time_out, int size) { return run_command_inner(cmd, time_out, size, 1, nullptr); }

char *run_command_by_component(const char *cmd, int time_out, int size) {
  return run_command_inner(cmd, time_out, size, 2, nullptr);
}

char *run_command_inner_with_size(const char *cmd, int time_out, int size, int flag) {
  return run_command_inner(cmd, time_out, size, flag, nullptr);
}

char *run_command_with_size(const char *cmd, int time_out, int size) {
  if (size <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "run_command malloc size error:size=%d", size);
    return nullptr;
  }
  return run_command_inner(cmd, time_out, size, 1, nullptr);
}

int run_command_without_return(const char *cmd, int time_out, int flag) {
  (void)flag;
  std::vector<char> work;
  if (!PrepareCmd(cmd, &work)) return 1;
  return OM_ReadBufByCmd(work.data(), static_cast<uint32_t>(time_out), nullptr, 0, nullptr) == OM_RUN_OK ? 0 : 1;
}

// The parameter travels on standard input only: it is never put on the command line and never logged.
char *run_command_with_private_param(const char *cmd, int time_out, int size, char *param, int length) {
  (void)length;
  if (size <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "run_command malloc size error:size=%d", size);
    return nullptr;
  }
  if (param == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "private param is null, command: %s", cmd == nullptr ? "" : OruCmdLogText(cmd).c_str());
    return nullptr;
  }
  std::vector<char> work;
  if (!PrepareCmd(cmd, &work)) return nullptr;
  size_t n = strlen(work.data());
  while (n > 0 && (work[n - 1] == '\n' || work[n - 1] == '\t')) work[--n] = '\0';
  if (OruCheckPrivateParam(work.data(), param) != 0) return nullptr;
  char *out = AllocOutput(size);
  if (out == nullptr) return nullptr;
  OM_EXEC_PARAMS_S params{};
  params.cmd = work.data();
  params.input = param;
  params.output = out;
  params.outSize = size;
  params.timeout = static_cast<uint32_t>(time_out);
  if (OM_ExecFullDuplex(&params) != OM_RUN_OK) {
    free(out);
    return nullptr;
  }
  return out;
}
