#include "disk/write_cache.h"

#include <stdio.h>

#include <string>

#include "config/oru_sys_val.h"
#include "disk/dido_media.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kCacheCmdLen = 256;
constexpr int kReadonlyTimeoutS = 600;

bool NvmeWithoutCache(int disk_type) {
  return disk_type == DIDO_MEDIA_TYPE_NVME_SSD && dido_is_enable_libstorage() != 0;
}

// "<script dir><script> close_cache <type> <disk> <pool> <start> <readonly>" with the disk quoted.
bool CacheCommand(const char *script, int type, const std::string &disk, int pool, int start, int ro, char *cmd) {
  char dir[ORU_DIR_LEN] = {0};
  std::string quoted = OruShellQuote(disk);
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0 || quoted.empty()) return false;
  int n = snprintf(cmd, kCacheCmdLen, "%s%s %s %d %s %d %d %d", dir, script, "close_cache", type, quoted.c_str(), pool,
                   start, ro);
  return n > 0 && n < kCacheCmdLen;
}

int Run(const char *cmd, int timeout) {
  shell_rsp rsp{};
  shell_operate(cmd, &rsp, timeout);
  return rsp.status;
}

}  // namespace

int close_disk_write_cache(int disk_type, char *disk_name, int pool_id, int start_flag, int readonly_flag) {
  if (NvmeWithoutCache(disk_type)) return 0;
  ORU_LOG(ORU_LOG_DEBUG, "close_osd_disk_write_cache_by_disk_type start");
  if (disk_name == nullptr || disk_type < 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid para. disk_type=%d, disk_name=%s", disk_type, disk_name != nullptr ? disk_name : "");
    return 1;
  }
  char cmd[kCacheCmdLen] = {0};
  if (!CacheCommand("norvane_agent_handle.sh", disk_type, std::string("/dev/") + disk_name, pool_id, start_flag,
                    readonly_flag, cmd)) {
    return 1;
  }
  int ret = Run(cmd, g_agent_sys_val.closeDiskCacheOtherTimeout);
  if (ret != 0) return ret;
  ORU_LOG(ORU_LOG_DEBUG, "close_osd_disk_write_cache_by_disk_type end");
  return 0;
}

int CloseDiskWriteCache(int diskType, char *diskName, int poolId, int startFlag, int readonlyFlag) {
  ORU_LOG(ORU_LOG_INFO, "CloseDiskWriteCache start");
  if (NvmeWithoutCache(diskType)) return 0;
  if (diskName == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "invalid para disk_name is null.");
    return 1;
  }
  if (diskType < 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid para disk_type=%d.", diskType);
    return 1;
  }
  char cmd[kCacheCmdLen] = {0};
  if (!CacheCommand("norvane_agent_handle.sh", diskType, std::string("/dev/") + diskName, poolId, startFlag,
                    readonlyFlag, cmd)) {
    ORU_LOG(ORU_LOG_ERROR, "format command failed");
    return 1;
  }
  int ret = Run(cmd, g_agent_sys_val.closeDiskCacheTimeout);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "This command: %s execute fail", cmd);
    return ret;
  }
  ORU_LOG(ORU_LOG_INFO, "CloseDiskWriteCache end");
  return 0;
}

int fast_add_osd_close_disk_write_cache(int disk_type, char *disk_name_with_dev, int pool_id, int start_flag,
                                        int readonly_flag) {
  if (NvmeWithoutCache(disk_type)) return 0;
  ORU_LOG(ORU_LOG_DEBUG, "close_osd_disk_write_cache_by_disk_type start");
  if (disk_name_with_dev == nullptr || disk_type < 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid para. disk_type=%d, disk_name=%s", disk_type,
            disk_name_with_dev != nullptr ? disk_name_with_dev : "");
    return 1;
  }
  char cmd[kCacheCmdLen] = {0};
  if (!CacheCommand("norvane_agent_handle.sh", disk_type, disk_name_with_dev, pool_id, start_flag, readonly_flag,
                    cmd)) {
    ORU_LOG(ORU_LOG_ERROR, "gen close cache cmd fail, ret:%d", -1);
    return 1;
  }
  int ret = Run(cmd, g_agent_sys_val.closeDiskCacheOtherTimeout);
  if (ret != 0) return ret;
  ORU_LOG(ORU_LOG_DEBUG, "close_osd_disk_write_cache_by_disk_type end");
  return 0;
}

int close_disk_write_cache_all(int disk_type, char *disk_name, int pool_id) {
  if (NvmeWithoutCache(disk_type)) return 0;
  ORU_LOG(ORU_LOG_INFO, "close_disk_write_cache_all start");
  if (disk_name == nullptr || disk_type < 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid para. disk_type=%d, disk_name=%s", disk_type, disk_name != nullptr ? disk_name : "");
    return 1;
  }
  char dir[ORU_DIR_LEN] = {0};
  char cmd[kCacheCmdLen] = {0};
  std::string quoted = OruShellQuote(disk_name);
  int n = DumpOruScriptDirPath(dir, sizeof dir) == 0 && !quoted.empty()
              ? snprintf(cmd, sizeof cmd, "%s%s %s %s %d", dir, "osdMonitor/osd_monitor_operate.sh", "close_cache",
                         quoted.c_str(), pool_id)
              : -1;
  if (n <= 0 || n >= kCacheCmdLen) {
    ORU_LOG(ORU_LOG_ERROR, "generate close cache cmd fail, ret:%d", n);
    return 1;
  }
  int ret = Run(cmd, g_agent_sys_val.closeDiskCacheOtherTimeout);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_INFO, "close cache fail, command:%s, status:%d", cmd, ret);
    return ret;
  }
  ORU_LOG(ORU_LOG_INFO, "close_disk_write_cache_all end");
  return 0;
}

void close_readonly() {
  ORU_LOG(ORU_LOG_INFO, "close_readonly start");
  char dir[ORU_DIR_LEN] = {0};
  char cmd[kCacheCmdLen] = {0};
  if (DumpOruScriptDirPath(dir, sizeof dir) == 0 &&
      snprintf(cmd, sizeof cmd, "%snorvane_agent_handle.sh close_readonly", dir) < kCacheCmdLen) {
    if (Run(cmd, kReadonlyTimeoutS) != 0) ORU_LOG(ORU_LOG_ERROR, "close_readonly failed.");
  }
  ORU_LOG(ORU_LOG_INFO, "close_readonly end");
}
