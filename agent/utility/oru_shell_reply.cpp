// The script runner's reply layer: "result=<text>;value=<text>" into a status and a value.
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "utility/oru_upcalls.h"
#include "safemem/safemem.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_child.h"
#include "utility/oru_cmd_mask.h"
#include "utility/oru_cmd_check.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

int g_log_print = 1;

namespace {

struct FreeDeleter {
  void operator()(char *p) const { free(p); }
};
using Output = std::unique_ptr<char, FreeDeleter>;

constexpr size_t kCmdLen = 4096;

// The command of fmt in a fresh block of kCmdLen bytes: DA_OK with *cmd set, else DA_ERR_MALLOC_FAIL or
// DA_ERR_INNER_ERROR (logged).
int FormatCmd(Output *cmd, const char *fmt, va_list ap) {
  cmd->reset(static_cast<char *>(calloc(1, kCmdLen)));
  if (*cmd == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "allocate memory for command failed");
    return DA_ERR_MALLOC_FAIL;
  }
  if (vsnprintf_s(cmd->get(), kCmdLen, kCmdLen - 1, fmt, ap) <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "format command failed");
    return DA_ERR_INNER_ERROR;
  }
  return DA_OK;
}

constexpr char kReplyFormat[] = "result=%15[^;];value=%1023[^;]s";
constexpr char kReplyFormatLine[] = "result=%15[^;];value=%1023[^\n]s";
constexpr char kReplyFormatSized[] = "result=%%15[^;];value=%%%zu[^;]u";  // for ReadReply's sized form
constexpr size_t kResultLen = 16;

enum class Trace { kNone, kOnFailure };

// A script's result held to an int's range: one beyond it must not wrap to 0, which is success.
nrv_s32 HeldToInt(long long v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<nrv_s32>(v); }

// The result text's number as atoi reads it, held to an int's range.
nrv_s32 ResultNumber(const char *text) {
  return HeldToInt(strtoll(text, nullptr, 10));  // at most 15 characters: never beyond a long long
}

// Scans the output and sets the status. Reply lines are logged while g_log_print is 1, or always when
// force_log is set; fail_level is the level of the invalid-reply lines.
// Returns false when the output is not a valid reply.
bool ReadReply(const char *cmd, const char *out, const char *format, char *value, size_t value_size,
               bool sized, nrv_s32 *status, bool force_log, int fail_level, bool secret_value = false) {
  char result[kResultLen] = {0};
  int n;
  if (sized) {
    char fmt[64];
    if (snprintf_s(fmt, sizeof(fmt), sizeof(fmt) - 1, format, value_size - 1) < 0) {
      *status = DA_ERR_INNER_ERROR;
      return false;
    }
    n = sscanf_s(out, fmt, result, sizeof(result), value, value_size);
  } else {
    n = sscanf_s(out, format, result, sizeof(result), value, value_size);
  }
  bool log = force_log || g_log_print == 1;
  if (n != 2) {
    if (log) {
      oru_log(fail_level, "[%s,%d] %s:run shell command fail, command is: %s", oru_log_basename(__FILE__), __LINE__,
              __func__, OruCmdLogText(cmd).c_str());
      oru_log(fail_level, "[%s,%d] %s:shell response is: %s", oru_log_basename(__FILE__), __LINE__, __func__,
              secret_value ? ORU_SECRET_SHOWN : OruCmdMaskSecrets(cmd, out).c_str());
    }
    *status = DA_ERR_INNER_ERROR;
    return false;
  }
  if (log) {
    ORU_LOG(ORU_LOG_DEBUG, "shell command rsp:result=%s,value=%s", result,
            secret_value ? ORU_SECRET_SHOWN : OruCmdMaskSecrets(cmd, value).c_str());
  }
  if (result[0] == '0') {
    *status = 0;
    return true;
  }
  if (log) ORU_LOG(ORU_LOG_ERROR, "shell command rsp result is not 0, command is %s", OruCmdLogText(cmd).c_str());
  *status = ResultNumber(result);
  return true;
}

void OperateSized(const char *cmd, nrv_s32 *status, char *value, size_t size, int timeout, const char *format,
                  bool do_read) {
  if (cmd == nullptr || status == nullptr || value == nullptr || size == 0 || size > 0x7fffffffUL) {
    ORU_LOG(ORU_LOG_ERROR, "shell_operate input para failed");
    return;
  }
  *status = 0;
  Output out(do_read ? run_command_with_size(cmd, timeout, static_cast<int>(size))
                     : run_command(cmd, timeout, static_cast<int>(size)));
  if (out == nullptr) {
    *status = DA_ERR_RUN_SHELL;
    return;
  }
  ReadReply(cmd, out.get(), format, value, size, true, status, false, ORU_LOG_DEBUG);
}

void Operate(const char *cmd, shell_rsp *rsp, int timeout, int flag, const char *format,
             bool secret_value = false) {
  if (cmd == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "shell_operate input para failed");
    return;
  }
  rsp->status = 0;
  Output out(flag == 2 ? run_command_by_component(cmd, timeout, SHELL_OUTPUT_LEN)
                       : run_command(cmd, timeout, SHELL_OUTPUT_LEN));
  if (out == nullptr) {
    rsp->status = DA_ERR_RUN_SHELL;
    return;
  }
  ReadReply(cmd, out.get(), format, rsp->value, sizeof(rsp->value), false, &rsp->status, false, ORU_LOG_ERROR,
            secret_value);
}

}  // namespace

void shell_operate_inner(const char *cmd, shell_rsp *rsp, int timeout, int flag) {
  Operate(cmd, rsp, timeout, flag, kReplyFormat);
}

void shell_operate(const char *cmd, shell_rsp *rsp, int timeout) { shell_operate_inner(cmd, rsp, timeout, 1); }

void shell_operate_secret_reply(const char *cmd, shell_rsp *rsp, int timeout) {
  Operate(cmd, rsp, timeout, 1, kReplyFormat, true);
}

void shell_operate_by_component(const char *cmd, shell_rsp *rsp, int timeout) {
  shell_operate_inner(cmd, rsp, timeout, 2);
}

void shell_operate_ib_switch(char *cmd, shell_rsp *rsp, int timeout) { Operate(cmd, rsp, timeout, 1, kReplyFormatLine); }

nrv_s32 shell_operate_with_return(const char *cmd, shell_rsp *rsp, int timeout) {
  if (cmd == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "shell_operate input para failed");
    return DA_ERR_PARA;
  }
  rsp->status = 0;
  Output out(run_command(cmd, timeout, SHELL_OUTPUT_LEN));
  if (out == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%s run fail", OruCmdLogText(cmd).c_str());
    return DA_ERR_RUN_SHELL;
  }
  nrv_s32 status = 0;
  if (!ReadReply(cmd, out.get(), kReplyFormat, rsp->value, sizeof(rsp->value), false, &status, true,
                 ORU_LOG_ERROR)) {
    return DA_ERR_INNER_ERROR;
  }
  rsp->status = status;
  return DA_OK;
}

void shell_operate_with_private_param(const char *cmd, shell_rsp *rsp, int timeout, char *param, int length) {
  if (cmd == nullptr || rsp == nullptr || param == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "shell_operate input para failed");
    return;
  }
  rsp->status = 0;
  Output out(run_command_with_private_param(cmd, timeout, SHELL_OUTPUT_LEN, param, length));
  if (out == nullptr) {
    rsp->status = DA_ERR_RUN_SHELL;
    return;
  }
  ReadReply(cmd, out.get(), kReplyFormat, rsp->value, sizeof(rsp->value), false, &rsp->status, false, ORU_LOG_ERROR);
}

void shell_operate_value_on_stdin(const char *cmd, const char *secret, nrv_s32 *status, char *value, size_t size,
                                  int timeout) {
  if (cmd == nullptr || secret == nullptr || status == nullptr || (value == nullptr && size != 0) ||
      (value != nullptr && size == 0) || size > 0x7fffffffUL) {
    ORU_LOG(ORU_LOG_ERROR, "shell_operate input para failed");
    if (status != nullptr) *status = DA_ERR_PARA;
    return;
  }
  char dropped[SHELL_RSP_VALUE_LEN];
  if (value == nullptr) {
    value = dropped;
    size = sizeof dropped;
  }
  *status = 0;
  const std::string line = std::string(cmd) + " " ORU_VALUE_ON_STDIN;
  std::string text(secret);
  Output out(run_command_with_private_param(line.c_str(), timeout, static_cast<int>(size), text.data(),
                                            static_cast<int>(text.size())));
  explicit_bzero(text.data(), text.size());
  if (out == nullptr) {
    *status = DA_ERR_RUN_SHELL;
    return;
  }
  ReadReply(line.c_str(), out.get(), kReplyFormatSized, value, size, true, status, false, ORU_LOG_ERROR, true);
  explicit_bzero(out.get(), strlen(out.get()));
  if (value == dropped) explicit_bzero(dropped, sizeof dropped);
}

void shell_operate_with_size(const char *cmd, nrv_s32 *status, char *value, size_t size, int timeout) {
  OperateSized(cmd, status, value, size, timeout, kReplyFormatSized, false);
}

void shell_operate_ib_switch_with_size(char *cmd, nrv_s32 *status, char *value, size_t size, int timeout) {
  OperateSized(cmd, status, value, size, timeout, "result=%%15[^;];value=%%%zu[^\n]u", false);
}

void shell_operate_with_size_do_read(const char *cmd, nrv_s32 *status, char *value, size_t size, int timeout) {
  OperateSized(cmd, status, value, size, timeout, kReplyFormatSized, true);
}

void shell_operate_without_return(const char *cmd, shell_rsp *rsp, int timeout) {
  if (cmd == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "shell_operate input para failed");
    return;
  }
  rsp->status = run_command_without_return(cmd, timeout, 1) == 0 ? 0 : 1;
}

void shell_operate_without_return_reset_sigchld(const char *cmd, shell_rsp *rsp, int timeout) {
  if (cmd == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "shell_operate input para failed");
    return;
  }
  rsp->status = run_command_without_return(cmd, timeout, 2) == 0 ? 0 : 1;
}

int ShellOperateCmdArgList(shell_rsp *resp, size_t timeout, const char *fmt, ...) {
  if (resp == nullptr || fmt == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null input param");
    return DA_ERR_PARA;
  }
  Output cmd;
  va_list ap;
  va_start(ap, fmt);
  int rc = FormatCmd(&cmd, fmt, ap);
  va_end(ap);
  if (rc != DA_OK) {
    resp->status = rc;
    return rc;
  }
  shell_operate(cmd.get(), resp, static_cast<int>(timeout));
  return resp->status;
}

bool ShellExcuteCommon(int timeOut, shell_rsp *resp, const char *fmt, ...) {
  if (resp == nullptr || timeOut == 0 || fmt == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "shell para error, shellResponse:%#x timeOut:%d\n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(resp)), timeOut);
    return false;
  }
  char cmd[512] = {0};
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf_s(cmd, sizeof(cmd), sizeof(cmd) - 1, fmt, ap);
  va_end(ap);
  if (n < 0) {
    ORU_LOG(ORU_LOG_ERROR, "vsnprintf_s exec fail, format:%s\n", fmt);
    return false;
  }
  shell_operate(cmd, resp, timeOut);
  if (resp->status != 0) ORU_LOG(ORU_LOG_ERROR, "command:%s exec fail(%d)", OruCmdLogText(cmd).c_str(), resp->status);
  return true;
}

int OruExecShellWithoutSuInner(const char *cmd, size_t timeout, char *resp_buf, size_t buf_size) {
  if (cmd == nullptr || cmd[0] == '\0' || resp_buf == nullptr || buf_size == 0 || buf_size > 0x7fffff00UL) {
    ORU_LOG(ORU_LOG_ERROR, "invalid input param");
    return DA_ERR_PARA;
  }
  if (OruCheckShellCmdForSafe(cmd) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid command[%s] to be executed", OruCmdLogText(cmd).c_str());
    return DA_ERR_PARA;
  }
  size_t recv_len = buf_size + 128;
  Output recv(static_cast<char *>(calloc(1, recv_len)));
  if (recv == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc for shell receive buffer failed");
    return DA_ERR_MALLOC_FAIL;
  }
  if (OM_ReadBufByCmd(cmd, static_cast<uint32_t>(timeout), recv.get(), static_cast<uint32_t>(recv_len), nullptr) !=
      OM_RUN_OK) {
    return DA_ERR_INNER_ERROR;
  }
  char fmt[64];
  int fr = snprintf_s(fmt, sizeof(fmt), sizeof(fmt) - 1, "result=%%lld;value=%%%zu[^;]s", buf_size - 1);
  if (fr < 0) {
    ORU_LOG(ORU_LOG_ERROR, "constract shell scanf format failed: %d, buf size: %zu", fr, buf_size);
    return DA_ERR_INNER_ERROR;
  }
  long long result = 0;
  int n = sscanf_s(recv.get(), fmt, &result, resp_buf, buf_size);
  if (n != 2) {
    ORU_LOG(ORU_LOG_ERROR, "sacnf shell resp failed: %d, command: %s, response: %s", n, OruCmdLogText(cmd).c_str(),
            OruCmdMaskSecrets(cmd, recv.get()).c_str());
    return DA_ERR_INNER_ERROR;
  }
  if (result != 0) {
    ORU_LOG(ORU_LOG_ERROR, "run shell command failed: %lld, command: %s, response: %s", result,
            OruCmdLogText(cmd).c_str(), OruCmdMaskSecrets(cmd, recv.get()).c_str());
  }
  return HeldToInt(result);
}

namespace {

int ExecNumeric(bool with_su, size_t timeout, char *resp_buf, size_t buf_size, const char *fmt, va_list ap) {
  if (fmt == nullptr || fmt[0] == '\0' || resp_buf == nullptr || buf_size == 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid input param");
    return DA_ERR_PARA;
  }
  Output cmd;
  int rc = FormatCmd(&cmd, fmt, ap);
  if (rc != DA_OK) return rc;
  if (with_su) {
    auto insert_su = OruGetUpcalls().insert_su;
    int ret = insert_su != nullptr ? insert_su(cmd.get(), kCmdLen) : 0;
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "insert su for shell command failed: %d, command: %s", ret,
              OruCmdLogText(cmd.get()).c_str());
      return DA_ERR_INNER_ERROR;
    }
  }
  return OruExecShellWithoutSuInner(cmd.get(), timeout, resp_buf, buf_size);
}

}  // namespace

int OruExecShellWithoutSu(size_t timeout, char *resp_buf, size_t buf_size, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int ret = ExecNumeric(false, timeout, resp_buf, buf_size, fmt, ap);
  va_end(ap);
  return ret;
}

int OruExecShellWithSu(size_t timeout, char *resp_buf, size_t buf_size, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int ret = ExecNumeric(true, timeout, resp_buf, buf_size, fmt, ap);
  va_end(ap);
  return ret;
}
