#include "rep/vol_resolve.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include "disk/dido_media.h"
#include "disk/disk_lists.h"
#include "rep/component_names.h"
#include "secretmask/secret_mask.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

// "/dev/<name>" read into name (up to 63 characters): true when it reads so.
bool dev_name_of(const char *path, char (&name)[64]) {
  if (strncmp(path, "/dev/", 5) != 0 || path[5] == '\0') return false;
  snprintf(name, sizeof(name), "%.63s", path + 5);
  return true;
}

bool markers(process_vol *vol) {
  if (vol->slot == VOL_SLOT_DIR || strncmp(vol->disk_name, "sys_disk_mode", 13) == 0) {
    ORU_LOG(ORU_LOG_INFO, "dev type is dir disk slot");
    snprintf(vol->value, sizeof(vol->value), "sys_disk_mode");
    snprintf(vol->disk_name, sizeof(vol->disk_name), "sys_disk_mode");
    vol->type = 4;
    vol->slot = VOL_SLOT_DIR;
  } else if (vol->slot == VOL_SLOT_SYS_DISK || strncmp(vol->disk_name, "sys_disk", 8) == 0) {
    ORU_LOG(ORU_LOG_INFO, "dev type is sys disk slot");
    snprintf(vol->value, sizeof(vol->value), "sys_disk");
    snprintf(vol->disk_name, sizeof(vol->disk_name), "sys_disk");
    vol->type = 3;
    vol->slot = VOL_SLOT_SYS_DISK;
  } else {
    return false;
  }
  ORU_LOG(ORU_LOG_INFO, "init vol info result name %s, slot:%d,type:%d,value:%s", vol->disk_name, vol->slot, vol->type,
          vol->value);
  return true;
}

void update_dev_slot(process_vol *vol, const dido_media_intf_t &m) {
  if (check_is_partition(vol->disk_name, sizeof(vol->disk_name)) != 1) {
    ORU_LOG(ORU_LOG_INFO, "no need update slot");
    return;
  }
  switch (m.type) {
    case DIDO_MEDIA_TYPE_SAS_SSD:
    case DIDO_MEDIA_TYPE_SATA_SSD:
    case DIDO_MEDIA_TYPE_SAS_HDD:
    case DIDO_MEDIA_TYPE_SATA_HDD:
    case DIDO_MEDIA_TYPE_M2_SATA:
      vol->slot = static_cast<nrv_s16>(m.phy_slot);
      break;
    default:
      break;
  }
}

int init_vol_by_dev_name(process_vol *vol) {
  char name[64] = {0};
  if (!dev_name_of(vol->disk_name, name)) {
    ORU_LOG(ORU_LOG_ERROR, "analyze dev_name failed");
    return 1;
  }
  if (remove_partition_from_dev(name, sizeof(name)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "init_vol_by_dev_name remove partition from_devfailed");
    return 1;
  }
  std::unique_ptr<dido_media_intf_req_t> media(new (std::nothrow) dido_media_intf_req_t());
  if (!media) {
    ORU_LOG(ORU_LOG_ERROR, "malloc media_req failed");
    return 1;
  }
  if (ioctl_scan_media_new(media.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "ioctl scan disk fail");
    return 1;
  }
  for (const dido_media_intf_t &m : media->p_media_info) {
    if (strncmp(m.name, name, sizeof(m.name)) != 0 || m.type == 0) continue;
    if (m.phy_slot > 4999) {
      ORU_LOG(ORU_LOG_INFO, "find dev_name[%s] slot_id[%u] is invalid, dev_type[%u].", name, m.phy_slot, m.type);
      break;
    }
    snprintf(vol->value, sizeof(vol->value), "%.63s", m.esn);
    vol->type = 0;
    update_dev_slot(vol, m);
    ORU_LOG(ORU_LOG_INFO, "find dev_name[%s] esn[%s] success", name, vol->value);
    return 0;
  }
  shell_rsp rsp{};
  if (run_agent_script("norvane_agent_handle.sh", "get_dev_type", {vol->disk_name}, 600, &rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get dev type failed by cmd: %s", vol->disk_name);
    return 1;
  }
  if (strncmp(rsp.value, "lvm", 3) == 0) {
    ORU_LOG(ORU_LOG_WARN, "dev type is lvm. used lvm default esn");
    snprintf(vol->value, sizeof(vol->value), "lvm_default_esn");
    vol->type = 0;
    return 0;
  }
  shell_rsp id{};
  if (run_agent_script("norvane_agent_handle.sh", "get_raid1_scsi_id", {"1", vol->disk_name}, 600, &id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get raid1_iscsi_id  failed by cmd: %s", vol->disk_name);
    return 1;
  }
  snprintf(vol->value, sizeof(vol->value), "%.255s", id.value);
  vol->type = 1;
  ORU_LOG(ORU_LOG_INFO, "find dev_name[%s] esn[%s] success", name, vol->value);
  return 0;
}

int init_vol_by_dev_slot(process_vol *vol) {
  if (vol->slot > 4999) {
    ORU_LOG(ORU_LOG_ERROR, "slot error");
    return 1;
  }
  std::unique_ptr<dm_dev_lis_t> list(new (std::nothrow) dm_dev_lis_t());
  if (!list) {
    ORU_LOG(ORU_LOG_ERROR, "alloc memory for p_disk_info(size=%d) fail", static_cast<int>(sizeof(dm_dev_lis_t)));
    return 1;
  }
  if (aio_dm_get_hdd_disk_info(list.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get hdd info failed");
    return 1;
  }
  const dm_disk_info_t *disk = nullptr;
  for (int i = 0; i < list->dev_disk_num && i < DM_MAX_DISK_NUM; ++i) {
    if (list->dev_disk_info[i].disk_slot_id == vol->slot) {
      disk = &list->dev_disk_info[i];
      break;
    }
  }
  if (disk == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "not find slot(%d) in all get slot(%d)", vol->slot, list->dev_disk_num);
    return 1;
  }
  if (strcmp(vol->disk_name, "no_disk_name") == 0) {
    snprintf(vol->disk_name, sizeof(vol->disk_name), "/dev/%.58s", disk->disk_name);
  } else {
    char name[64] = {0};
    if (!dev_name_of(vol->disk_name, name)) {
      ORU_LOG(ORU_LOG_ERROR, "analyze dev_name failed");
      return 1;
    }
    if (strncmp(name, disk->disk_name, sizeof(name)) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "in config zk disk name(%s), not equal current disk name(%s)", name, disk->disk_name);
      return 1;
    }
  }
  vol->type = 0;
  snprintf(vol->value, sizeof(vol->value), "%.63s", disk->disk_serial);
  return 0;
}

}  // namespace

int check_is_partition(const char *name, int n) {
  if (name == nullptr || n <= 0 || name[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "para error");
    return DA_ERR_PARA;
  }
  const size_t len = strnlen(name, static_cast<size_t>(n));
  if (strstr(name, "nvme") != nullptr) return memchr(name, 'p', len) == nullptr ? 1 : 0;
  return (name[len - 1] >= '0' && name[len - 1] <= '9') ? 0 : 1;
}

int remove_partition_from_dev(char *name, int n) {
  if (name == nullptr || n <= 0) return 1;
  shell_rsp rsp{};
  if (run_agent_script("component_process_disk.sh", "get_disk", {name}, 10, &rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "remove partition from dev fail");
    return 1;
  }
  // The caller's buffer bounds the name: a longer answer is cut, as before.
  if (snprintf(name, static_cast<size_t>(n), "%s", rsp.value) < 0) name[0] = '\0';
  return 0;
}

int init_vol_info_from_param(const vol_parameter *param, process_vol *vol, const char *type) {
  if (param == nullptr || vol == nullptr || type == nullptr) return 1;
  *vol = process_vol{};
  vol->slot = param->slot;
  snprintf(vol->key, sizeof(vol->key), "%.47s", param->key);
  if (strcmp(type, "norvaneVolume") == 0 && vol->slot == VOL_SLOT_NONE) {
    snprintf(vol->value, sizeof(vol->value), "%.255s", param->value);
    vol->type = 2;
    shell_rsp rsp{};
    if (run_agent_script("component_process_disk.sh", "get_disk_by_vbs", {vol->value}, 10, &rsp) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get dev name fail, %s", vol->value);
      ORU_LOG(ORU_LOG_ERROR, "init vol info by vbs fail");
      return 1;
    }
    snprintf(vol->disk_name, sizeof(vol->disk_name), "%.63s", rsp.value);
    return 0;
  }
  if (strcmp(type, "physicalVolume") == 0) {
    snprintf(vol->disk_name, sizeof(vol->disk_name), "%.63s", param->value);
    ORU_LOG(ORU_LOG_INFO, "init vol info by name %s,%d", vol->disk_name, vol->slot);
    if (markers(vol)) return 0;
    int ret = vol->slot == VOL_SLOT_NONE ? init_vol_by_dev_name(vol) : init_vol_by_dev_slot(vol);
    if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "init vol info by name fail");
    return ret;
  }
  if (strcmp(type, "m2_disk") == 0) {
    ORU_LOG(ORU_LOG_INFO, "dev type is m2 disk slot");
    snprintf(vol->disk_name, sizeof(vol->disk_name), "%.63s", param->value);
    vol->slot = VOL_SLOT_M2;
    return init_vol_by_dev_slot(vol);
  }
  ORU_LOG(ORU_LOG_ERROR, "param type error: %s", type);
  return 1;
}

int check_and_init_vol_info(const rsp_vol_parameter *record, process_vol *vol) {
  if (record == nullptr || vol == nullptr) return 1;
  vol->slot = record->slot;
  vol->type = record->vol_type;
  snprintf(vol->key, sizeof(vol->key), "%.47s", record->key);
  snprintf(vol->value, sizeof(vol->value), "%.255s", record->value);
  snprintf(vol->disk_name, sizeof(vol->disk_name), "%.63s", record->disk_name);
  ORU_LOG(ORU_LOG_INFO, "key is %s, value is %s, type is %u, disk_name is %s, disk_slot is %d", vol->key,
          nrv_secret_shown(vol->key, vol->value), vol->type, vol->disk_name, vol->slot);
  if (update_component_metadata_dev_name(vol) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "update component metadata dev name fail");
    return 1;
  }
  return 0;
}
