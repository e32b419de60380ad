#include "disk/disk_fw_verify.h"

#include <string.h>

#include <string>

#include "config/oru_dfx.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kVerifyTimeoutS = 600;
constexpr size_t kCmdLen = 512;

// 0 legal, 1 illegal (or the command could not be built).
int run_disk_verification(const char *disk_name) {
  char dir[ORU_DIR_LEN] = {0};
  const std::string dev = OruShellQuote(std::string("/dev/") + disk_name);
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0 || dev.empty()) return 1;
  const std::string cmd = std::string(dir) + "norvane_agent_handle.sh disk_verification " + dev;
  if (cmd.size() >= kCmdLen) return 1;
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kVerifyTimeoutS);
  return rsp.status != 0 ? 1 : 0;
}

}  // namespace

int disk_verification_fw_check(dm_disk_info_t *dm_disk_info, nrv_u16 poolId) {
  if (dm_disk_info == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "dm_disk_info is null");
    return 1;
  }
  nrv_u8 verification = 0;
  nrv_u8 maintainance = 0;
  if (get_val_verification_fw(poolId, &verification, &maintainance) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_val_verification_fw ret failed");
    return DA_ERR_READ_NORVANE_FILE;
  }
  if (verification == 0) {
    ORU_LOG(ORU_LOG_DEBUG, "poolid(%hu) no verification", poolId);
    return 0;
  }
  char name[sizeof(dm_disk_info->disk_name) + 1] = {0};
  memcpy(name, dm_disk_info->disk_name, sizeof(dm_disk_info->disk_name));
  if (run_disk_verification(name) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "disk %s is illegal!error!", name);
    ORU_LOG(ORU_LOG_ERROR, "disk_name=%s disk_serial=%.*s disk_slot_id=%d disk_type=%d host_id=%d:illegal,error!", name,
            static_cast<int>(sizeof(dm_disk_info->disk_serial)), dm_disk_info->disk_serial,
            dm_disk_info->disk_slot_id, static_cast<int>(dm_disk_info->disk_type), dm_disk_info->host_id);
    return DA_ERR_ILLEGAL_DISK_CODE;
  }
  return 0;
}
