#include "zk_disk_stat.h"

#include <string>

#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

int restart_zk_disk_stat() {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return 1;
  for (const char *action : {"stop_zk_stat", "start_zk_stat"}) {
    std::string cmd = std::string(dir) + "norvane_agent_handle.sh stat_operate " + action + " zk_disk_io_stat";
    shell_rsp rsp{};
    shell_operate(cmd.c_str(), &rsp, 120);
    if (rsp.status != 0) {
      ORU_LOG(ORU_LOG_ERROR, "%s zk disk stat failed", action);
      return 1;
    }
  }
  return 0;
}
