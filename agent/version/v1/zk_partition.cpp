// The ZooKeeper partition (slot 1024): kept apart from the whole-disk steps because the volume checks
// and the deployment records declare OSD entries of the same names.
#include <stdio.h>

#include <string>

#include "disk/disk_identity.h"
#include "disk/write_cache.h"
#include "rep/vol_check.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "zk_disk.h"

namespace {

constexpr int kPartitionScriptTimeout = 600;

}  // namespace

// Partition steps of slot 1024: the device text stays the partition name.
int zk_v1_virtual_zk_disk_opareter(const char *partition, char *zk_esn, int operate) {
  int ret = check_zk_partition_size(partition);
  if (ret == 1) {
    ORU_LOG(ORU_LOG_ERROR, "%s partition path error.", partition);
    return DA_ERR_ZK_PARTITION_PATH_FAIL;
  }
  if (ret == 2) {
    ORU_LOG(ORU_LOG_ERROR, "%s check size failed. must be greater than 70G.", partition);
    return DA_ERR_ZK_PARTITION_CHECK_SIZE_FAIL;
  }
  if (ret != 0) return DA_ERR_INNER_ERROR;
  const std::string part = OruShellQuote(partition);
  char dir[ORU_DIR_LEN] = {0};
  if (part.empty() || DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return DA_ERR_INNER_ERROR;
  const std::string cmd = std::string(dir) + "norvane_agent_handle.sh get_zk_dev_name " + std::to_string(operate) + " " + part;
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kPartitionScriptTimeout);
  if (rsp.status == 2) {
    ORU_LOG(ORU_LOG_ERROR, "zk disk init mount does not exist.");
    return DA_ERR_ADD_ZK_NEED_MOUNT_DISK;
  }
  if (rsp.status != 0) return DA_ERR_RUN_SHELL;
  char kernel_name[64] = {0};
  snprintf(kernel_name, sizeof(kernel_name), "%.63s", rsp.value);
  if (check_zk_mount_is_used_by_service(operate, partition) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check component zk error");
    return DA_ERR_ADD_ZK_NEED_MOUNT_DISK;
  }
  ret = get_disk_esn_by_dev_name(kernel_name, zk_esn, operate, partition);
  if (ret != 0) return ret;
  if (CloseDiskWriteCache(4, kernel_name, -1, 1, 0) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "close disk write cache fail, disk_name = %s", kernel_name);
    return DA_ERR_CLOSE_CACHE;
  }
  return 0;
}

