// The MDC's view of an OSD's disk, asked through the agent handle script.
#include <string>

#include "supervision_seams.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

int get_disk_info_by_sn_from_mdc(nrv_u16 poolId, const char *disk_sn) {
  char dir[ORU_DIR_LEN] = {0};
  std::string serial = disk_sn == nullptr ? std::string() : OruShellQuote(disk_sn);
  if (serial.empty() || DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return 1;
  std::string cmd =
      std::string(dir) + "norvane_agent_handle.sh check_osd_from_mdc " + std::to_string(poolId) + " " + serial;
  shell_rsp rsp{};
  if (shell_operate_with_return(cmd.c_str(), &rsp, 10) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check osd(%s) from mdc could not run", disk_sn);
    return 1;
  }
  return rsp.status;
}
