#include "supervision/zk_disk_path.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>

#include "disk/disk_identity.h"
#include "disk/disk_lists.h"
#include "disk/zk_slot_file.h"
#include "script_line.h"
#include "utility/oru_shell.h"
#include "utility/oru_log.h"

namespace {

constexpr size_t kSerialCmp = 32;
constexpr int kPartitionScriptTimeout = 600;

// One handle-script action; its value (at most ZK_PATH_LEN - 1 characters) into out. 0 or the status.
int handle_value(std::initializer_list<std::string_view> words, char *out) {
  std::string cmd = script_line("norvane_agent_handle.sh", words);
  if (cmd.empty()) return 1;
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kPartitionScriptTimeout);
  if (rsp.status != 0) return rsp.status;
  snprintf(out, ZK_PATH_LEN, "%.63s", rsp.value);
  return 0;
}

void take(const dm_disk_info_t &d, char *path, nrv_u32 len) { snprintf(path, len, "/dev/%s", d.disk_name); }

bool by_slot(const dm_dev_lis_t &list, int slot, const char *esn, char *path, nrv_u32 len) {
  for (int i = 0; i < list.dev_disk_num && i < DM_MAX_DISK_NUM; ++i) {
    const dm_disk_info_t &d = list.dev_disk_info[i];
    if (d.disk_slot_id != slot) continue;
    if (esn == nullptr) {
      take(d, path, len);
      ORU_LOG(ORU_LOG_INFO, "Find zk path(%s) by slot(%d) without esn.", path, slot);
      return true;
    }
    if (strncmp(d.disk_serial, esn, kSerialCmp) == 0) {
      take(d, path, len);
      ORU_LOG(ORU_LOG_INFO, "Find zk path(%s) by slot(%d) and esn(%s).", path, slot, esn);
      return true;
    }
  }
  return false;
}

bool by_serial(const dm_dev_lis_t &list, const char *esn, char *path, nrv_u32 len) {
  if (esn == nullptr) return false;
  for (int i = 0; i < list.dev_disk_num && i < DM_MAX_DISK_NUM; ++i) {
    const dm_disk_info_t &d = list.dev_disk_info[i];
    if (strncmp(d.disk_serial, esn, kSerialCmp) == 0) {
      take(d, path, len);
      ORU_LOG(ORU_LOG_INFO, "Find zk path(%s) by esn(%s).", path, esn);
      return true;
    }
  }
  return false;
}

}  // namespace

int GetZkDiskPath(int zk_slot, char *p_zk_disk_path, nrv_u32 path_length, const char *p_zk_disk_esn) {
  if (p_zk_disk_path == nullptr || path_length == 0) return 1;
  std::unique_ptr<dm_dev_lis_t> list(new (std::nothrow) dm_dev_lis_t());
  if (!list) {
    ORU_LOG(ORU_LOG_ERROR, "alloc memory for p_disk_info(size=%d) fail~~", static_cast<int>(sizeof(dm_dev_lis_t)));
    return 1;
  }
  if (aio_dm_get_hdd_disk_info(list.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get hdd info failed.");
    return 1;
  }
  if (by_slot(*list, zk_slot, p_zk_disk_esn, p_zk_disk_path, path_length)) {
    ORU_LOG(ORU_LOG_INFO, "Find zk path(%s).", p_zk_disk_path);
    return 0;
  }
  memset(list.get(), 0, sizeof(dm_dev_lis_t));
  if (aio_dm_get_ssd_or_nvme_disk_info(list.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get ssd or nvme info failed.");
    return 1;
  }
  if (by_slot(*list, zk_slot, p_zk_disk_esn, p_zk_disk_path, path_length) ||
      by_serial(*list, p_zk_disk_esn, p_zk_disk_path, path_length)) {
    ORU_LOG(ORU_LOG_INFO, "Find zk path(%s).", p_zk_disk_path);
    return 0;
  }
  return 2;
}

int get_virtual_zk_dev_name(char *p_zk_disk_path) {
  if (p_zk_disk_path == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Input parameter zk_disk_path is null parameter");
    return 1;
  }
  char esn[ZK_PATH_LEN] = {0};
  if (handle_value({"get_zk_dev_esn"}, esn) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_zk_dev_esn from zk_slot_conf failed.");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "zk_dev esn is: %s", esn);
  char partition[ZK_PATH_LEN] = {0};
  if (handle_value({"get_zk_disk_partition"}, partition) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_zk_disk_partition failed.");
    return 1;
  }
  if (strncmp(esn, DISK_DEFAULT_ESN, ZK_PATH_LEN) == 0) {
    snprintf(p_zk_disk_path, ZK_PATH_LEN, "%s", partition);
  } else if (strstr(esn, "scsi-") != nullptr) {
    char dev[ZK_PATH_LEN] = {0};
    if (handle_value({"get_zk_path_by_scsi_id", esn}, dev) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get zk path by scsi id(%s) failed.", esn);
      return 1;
    }
    snprintf(p_zk_disk_path, ZK_PATH_LEN, "/dev/%.58s", dev);
  } else {
    char dev[ZK_PATH_LEN] = {0};
    if (get_dev_name_by_disk_esn(esn, dev, sizeof(dev)) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get dev name by disk esn failed.");
      return 1;
    }
    if (handle_value({"merge_zk_new_partition", partition, dev}, p_zk_disk_path) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "merge_zk_new_partition failed.");
      return 1;
    }
  }
  ORU_LOG(ORU_LOG_INFO, "get zk disk partition is: %s", p_zk_disk_path);
  return 0;
}

int check_zk_start_parameter(const char *p_zk_disk_esn, int zk_slot, char *p_zk_disk_path) {
  ORU_LOG(ORU_LOG_INFO, "input zk slot is %d", zk_slot);
  if (p_zk_disk_esn == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Input parameter p_zk_disk_esn is null parameter");
    return 1;
  }
  if (p_zk_disk_path == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Input parameter zk_disk_path is null parameter");
    return 1;
  }
  int configured = get_zk_slot();
  if (configured < 0) {
    ORU_LOG(ORU_LOG_ERROR, "start zk fail, because zk slot(%d) is invalid~~~", configured);
    return 1;
  }
  if (zk_slot == ZK_SLOT_PARTITION) {
    if (get_virtual_zk_dev_name(p_zk_disk_path) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get_virtual_zk_dev_name failed.");
      return 1;
    }
    return 0;
  }
  if (zk_slot == ZK_SLOT_DIR_A || zk_slot == ZK_SLOT_DIR_B) return 0;
  if (GetZkDiskPath(zk_slot, p_zk_disk_path, ZK_PATH_LEN, p_zk_disk_esn) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get zk disk by slot failed");
    return 1;
  }
  return 0;
}
