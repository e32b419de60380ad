/*
 * Asks the agent's shell script about the smartdata path and keeps the outcome in an atomic
 * global: 0 after status zero, 1 after any failure, a failed directory lookup included.
 */
#include "disk/agent_dido.h"

#include "utility/oru_dir.h"
#include "utility/oru_shell.h"

std::atomic<int> g_smartdata_ko_path_exist{1};

namespace {
constexpr int kCheckTimeoutS = 600;
}  // namespace

int check_dido_path_exist() {
  char dir[ORU_DIR_LEN] = {0};
  shell_rsp rsp{};
  int status = DumpOruScriptDirPath(dir, sizeof dir) != 0
                   ? 1
                   : ShellOperateCmdArgList(&rsp, kCheckTimeoutS, "%s%s %s %s", dir, "norvane_agent_handle.sh",
                                            "ko_operate", "check_smartdata_path_exist");
  g_smartdata_ko_path_exist = status != 0 ? 1 : 0;
  return 0;
}
