// A command line for one of the product's network scripts under the agent's script folder: fixed
// words as they are, request texts checked for injection characters and passed as exactly one
// argument each. A refused text marks the line refused; a refused line is never run.
#pragma once

#include <string>
#include <string_view>

#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

class NetScriptCmd {
 public:
  // script: the path under <agent>/script/ (e.g. "network_command.sh", "net/policy_route.sh").
  explicit NetScriptCmd(std::string_view script) {
    char dir[ORU_DIR_LEN];
    ok_ = DumpOruScriptDirPath(dir, sizeof(dir)) == 0;
    line_ = std::string(ok_ ? dir : "") + std::string(script);
  }
  NetScriptCmd &Word(std::string_view w) {
    line_ += " ";
    line_ += w;
    return *this;
  }
  NetScriptCmd &Num(long long v) { return Word(std::to_string(v)); }
  // A secret never goes on a command line (oru_shell.h): callers refuse one before it gets here.
  NetScriptCmd &Arg(const char *text) {
    std::string q;
    if (text == nullptr || command_parameter_check(text) != 0 || (q = OruShellQuote(text)).empty()) {
      refused_ = true;
      return *this;
    }
    return Word(q);
  }
  bool ok() const { return ok_; }
  bool refused() const { return refused_; }
  const std::string &line() const { return line_; }
  // The script's status (500005 / 500000 when it could not run or answer); DA_ERR_INNER_ERROR when the
  // script folder is unknown.
  int Run(shell_rsp *rsp, int timeout) const {
    if (!ok_) return rsp->status = DA_ERR_INNER_ERROR;
    shell_operate(line_.c_str(), rsp, timeout);
    return rsp->status;
  }
  int RunSized(nrv_s32 *status, char *value, size_t size, int timeout) const {
    if (!ok_) return *status = DA_ERR_INNER_ERROR;
    shell_operate_with_size(line_.c_str(), status, value, size, timeout);
    return *status;
  }

 private:
  std::string line_;
  bool ok_ = true;
  bool refused_ = false;
};
