#include "report/stat_script.h"

#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"

std::string stat_handle_cmd(const std::string &words) {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0) return "";
  return std::string(dir) + "norvane_agent_handle.sh " + words;
}

int stat_run_handle(const std::string &words, int timeout_s, shell_rsp *rsp) {
  *rsp = shell_rsp{};
  std::string cmd = stat_handle_cmd(words);
  if (cmd.empty()) {
    rsp->status = DA_ERR_INNER_ERROR;
    return rsp->status;
  }
  shell_operate(cmd.c_str(), rsp, timeout_s);
  return rsp->status;
}
