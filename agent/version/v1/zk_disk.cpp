#include "zk_disk.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "config/oru_conf_file.h"
#include "config/oru_ini.h"
#include "deploy/zoo_cfg.h"
#include "disk/disk_lists.h"
#include "disk/write_cache.h"
#include "disk/zk_slot_file.h"
#include "handlers/cluster_info_entries.h"
#include "rep/lvm_flow.h"
#include "supervision/monitor_ops.h"
#include "supervision/process_start.h"
#include "supervision/supervision_seams.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"
#include "zoo_file.h"

namespace {

constexpr int kZkDiskScriptTimeout = 600;
constexpr uint16_t kAllPools = 0xFFFF;

void copy_text(char *dst, size_t size, const char *src) {
  if (size == 0) return;
  snprintf(dst, size, "%s", src);
}

// "<script folder>norvane_agent_handle.sh <sub-command>", or empty.
std::string handle_script(const char *sub) {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return "";
  return std::string(dir) + "norvane_agent_handle.sh " + sub;
}


int find_disk_by_sn(const char *esn, dm_disk_info_t *disk) {
  if (get_hdd_disk_info_by_sn(esn, disk) == 0) return 0;
  return get_ssd_or_nvme_disk_info_by_sn(esn, disk);
}

int copy_usb(int (*dump)(char *, size_t)) {
  char file[ORU_DIR_LEN] = {0};
  if (dump(file, sizeof(file)) != 0) return 1;
  return refresh_file_to_usb(file);
}

}  // namespace

int zk_v1_zk_disk_opareter(uint16_t slot, const char *esn, char *dev_name, size_t dev_name_size, char *zk_esn,
                           size_t zk_esn_size, int operate) {
  if (esn == nullptr || dev_name == nullptr || zk_esn == nullptr || dev_name_size == 0 || zk_esn_size == 0) {
    ORU_LOG(ORU_LOG_ERROR, "[zk_v1_zk_disk_opareter]parameter is null or size less than 0");
    return DA_ERR_INNER_ERROR;
  }
  if (command_parameter_check(esn) != 0 || command_parameter_check(dev_name) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[zk_v1_zk_disk_opareter]parameter is invalid");
    return DA_ERR_INNER_ERROR;
  }
  if (slot == ZK_SLOT_PARTITION) {
    char found[64] = {0};
    int ret = zk_v1_virtual_zk_disk_opareter(dev_name, found, operate);
    if (ret == 0) copy_text(zk_esn, zk_esn_size, found);
    return ret;
  }
  if (slot == ZK_SLOT_DIR_A || slot == ZK_SLOT_DIR_B) {
    copy_text(zk_esn, zk_esn_size, esn);
    copy_text(dev_name, dev_name_size, "null");
    return 0;
  }
  if (oper_osd_check_slot_is_exist(slot) == 0) {
    ORU_LOG(ORU_LOG_ERROR, "disk is used by storage pool ,slot_no=%hu", slot);
    return DA_ERR_ADD_ZK;
  }
  copy_text(zk_esn, zk_esn_size, esn);
  dm_disk_info_t disk{};
  if (find_disk_by_sn(esn, &disk) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "scan disk fail,input param is esn=%s,slot_no=%hu", esn, slot);
    return DA_ERR_ADD_ZK;
  }
  disk.disk_name[sizeof(disk.disk_name) - 1] = '\0';
  copy_text(dev_name, dev_name_size, disk.disk_name);
  if (disk.disk_slot_id != slot) {
    ORU_LOG(ORU_LOG_ERROR, "slot no qual, disk esn=%s,input slot_no=%hu,real slot_no=%d", esn, slot, disk.disk_slot_id);
    return DA_ERR_INNER_ERROR;
  }
  if (CloseDiskWriteCache(disk.disk_type, disk.disk_name, -1, 1, 0) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "close disk write cache fail, disk_name = %s", disk.disk_name);
    return DA_ERR_CLOSE_CACHE;
  }
  return 0;
}

int write_zk_disk_slot_cfg(uint16_t slot, const char *zk_esn) {
  if (write_zk_disk_slot_new(slot, zk_esn) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write zk slot(%hu) to slot file failed.", slot);
    clear_zk_slot_file();
    return DA_ERR_WRITE_ZK_FILE;
  }
  int ret = get_zk_disk_slot(zk_esn);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get zk disk slot failed(%d).", ret);
    clear_zk_slot_file();
    return ret;
  }
  return 0;
}

int close_cache_and_write_slot_cfg(uint16_t slot, const char *esn, char *dev_name, size_t size, int operate) {
  char zk_esn[64] = {0};
  int ret = zk_v1_zk_disk_opareter(slot, esn, dev_name, size, zk_esn, sizeof(zk_esn), operate);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "close zk disk cache fail");
    return ret;
  }
  if (write_zk_disk_slot_new(slot, zk_esn) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write zk slot(%hu) to slot file failed.", slot);
    return DA_ERR_WRITE_ZK_FILE;
  }
  if (get_zk_disk_slot(zk_esn) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get zk disk slot failed.");
    return 1;
  }
  return 0;
}

int start_zk_service(uint16_t slot, uint16_t zk_id, const char *disk_sn, const char *dev_name, int operate) {
  if (disk_sn == nullptr || dev_name == nullptr) return 1;
  const std::string sn = OruShellQuote(disk_sn);
  const std::string dev = OruShellQuote(std::string("/dev/") + dev_name);
  const std::string base = handle_script("add_zk");
  if (sn.empty() || dev.empty() || base.empty()) return 1;
  // The order of the handle script's add_zk: slot, serial, device, id, operation.
  const std::string cmd = base + " " + std::to_string(slot) + " " + sn + "  " + dev + " " + std::to_string(zk_id) + " " +
                          std::to_string(operate);
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kZkDiskScriptTimeout);
  switch (rsp.status) {
    case 0: return 0;
    case 2: return DA_ERR_ADD_ZK_NEED_MOUNT_DISK;
    case 3: return DA_ERR_ZK_DISK_ABNORMAL;
    case 326: return DA_ERR_UVO_DISK_HAS_BEEN_PARTITIONED;
    default:
      ORU_LOG(ORU_LOG_ERROR, "add zk script failed(%d).", rsp.status);
      return DA_ERR_ADD_ZK;
  }
}

int start_zk_server(uint16_t slot, uint16_t zk_id, const char *disk_sn, const char *dev_name, int operate) {
  const std::string scan = handle_script("scan_lvm_before_create_metadata_disk");
  shell_rsp rsp{};
  if (!scan.empty()) shell_operate_without_return(scan.c_str(), &rsp, 60);
  if (scan.empty() || rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "scan lvm(%s) before add zk failed", dev_name == nullptr ? "" : dev_name);
    return DA_ERR_ADD_ZK;
  }
  int ret = start_zk_service(slot, zk_id, disk_sn, dev_name, operate);
  if (ret != 0) return ret;
  if (add_monitor_process("ZK", disk_sn, kAllPools, 1, 0) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "add monitor process=%s failed", "ZK");
    return DA_ERR_PROCESS_MONITOR;
  }
  if (set_norvane_cluster_zk_info(1) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set_norvane_cluster_zk_info failed, zk_status is %d", 1);
    return DA_ERR_WRITE_NRV_CLUSTER_FILE_FAIL;
  }
  if (copy_usb(DumpOruConfMonitorFilePath) != 0) return DA_ERR_PROCESS_MONITOR;
  if (copy_usb(DumpOruConfClusterInfoFilePath) != 0) return DA_ERR_WRITE_NRV_CLUSTER_FILE_FAIL;
  if (refresh_zk_file_to_usb() != 0) return DA_ERR_WRITE_ZK_FILE;
  if (restart_zk_disk_stat() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "restart_zk_disk_stat fail");
    return DA_ERR_INNER_ERROR;
  }
  return 0;
}

int get_ssd_or_nvme_disk_info_by_sn(const char *disk_sn, dm_disk_info_t *dm_disk_info) {
  return find_disk_info_by_sn(aio_dm_get_ssd_or_nvme_disk_info, disk_sn, dm_disk_info);
}

