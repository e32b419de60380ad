#include "rep/vol_check.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include "disk/dido_media.h"
#include "disk/disk_by_sn.h"
#include "disk/disk_identity.h"
#include "disk/disk_lists.h"
#include "rep/component_names.h"
#include "rep/vol_resolve.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

bool same_device(const char *a, const char *b) { return strncmp_disk_name(a, b, 64) != 1; }

}  // namespace

int check_phy_dev_is_vbs_volume(const char *disk_name) {
  shell_rsp rsp{};
  if (run_agent_script("component_process_disk.sh", "check_dev_name_by_vbs", {disk_name}, 10, &rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check disk is vbs fail");
    ORU_LOG(ORU_LOG_ERROR, "dev_name need physical device");
    return 1;
  }
  return 0;
}

int check_sys_dev_legal(const char *dev_name, const char *sys_dev_name) {
  if (dev_name == nullptr || sys_dev_name == nullptr) return 1;
  if (sys_dev_name[0] == '\0') return 0;
  const char *name = strlen(dev_name) > 5 ? dev_name + 5 : "";
  std::string list = sys_dev_name;
  size_t start = 0;
  while (start <= list.size()) {
    size_t at = list.find('@', start);
    std::string sys = list.substr(start, at == std::string::npos ? std::string::npos : at - start);
    if (strncmp_disk_name(name, sys.c_str(), 59) != 1) {
      ORU_LOG(ORU_LOG_ERROR, "%s is sys dev", dev_name);
      ORU_LOG(ORU_LOG_ERROR, "check sys dev fail");
      return 1;
    }
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return 0;
}

int check_osd_legal_by_esn(const char *esn) {
  shell_rsp rsp{};
  if (run_agent_script("component_process_disk.sh", "check_osd", {esn}, 10, &rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check osd fail");
    return 1;
  }
  return 0;
}

int check_osd_legal(const char *disk_name) {
  char name[64] = {0};
  if (disk_name == nullptr || strncmp(disk_name, "/dev/", 5) != 0 || disk_name[5] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "analyze dev_name failed");
    return 1;
  }
  snprintf(name, sizeof(name), "%.63s", disk_name + 5);
  if (remove_partition_from_dev(name, sizeof(name)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check_osd_legal remove partition from_devfailed");
    return 1;
  }
  std::unique_ptr<dido_media_intf_req_t> media(new (std::nothrow) dido_media_intf_req_t());
  if (!media) {
    ORU_LOG(ORU_LOG_ERROR, "check_osd_legal malloc media_req failed");
    return 1;
  }
  if (ioctl_scan_media_new(media.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check_osd_legal ioctl scan disk fail");
    return 1;
  }
  for (const dido_media_intf_t &m : media->p_media_info) {
    if (m.type == 0 || strncmp(m.name, name, sizeof(m.name)) != 0) continue;
    ORU_LOG(ORU_LOG_INFO, "find esn[%s] success by dev_name[%s], slot[%u].", m.esn, name, m.phy_slot);
    if (check_osd_legal_by_esn(m.esn) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "check osd by esn fail");
      return 1;
    }
    return 0;
  }
  ORU_LOG(ORU_LOG_INFO, "no find esn , don't need check osd");
  return 0;
}

int check_dev_legal(const process_vol *vol, const char *sys_dev_name) {
  if (vol == nullptr || sys_dev_name == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "para error");
    return 1;
  }
  if (vol->type == 2) {
    ORU_LOG(ORU_LOG_INFO, "vol type is vbs_dev, no need check");
    return 0;
  }
  const struct {
    int slot;
    const char *text;
  } skip[] = {{VOL_SLOT_SYS_DISK, "sys disk, no need check"}, {VOL_SLOT_M2, "m2 disk, no need check"},
              {VOL_SLOT_DIR, "dir, no need check"}};
  for (const auto &s : skip) {
    if (vol->slot == s.slot) {
      ORU_LOG(ORU_LOG_INFO, "%s", s.text);
      return 0;
    }
  }
  if (check_phy_dev_is_vbs_volume(vol->disk_name) != 0) return 1;
  if (check_sys_dev_legal(vol->disk_name, sys_dev_name) != 0) return 1;
  if (check_osd_legal(vol->disk_name) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check osd fail");
    return 1;
  }
  if (harrowby_in_use(vol->disk_name, 3) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[Harrowby][check_disk]zk %s->mount disk/part is used by Harrowby, will be filtered out.",
            vol->disk_name);
    return 1;
  }
  return 0;
}

int get_sys_dev(char *sys_dev_name, int sysDevNameSize) {
  if (sys_dev_name == nullptr || sysDevNameSize <= 0) return 1;
  shell_rsp rsp{};
  if (run_agent_script("norvane_agent_handle_inquiry_disk.sh", "inquiry_disk", {"get_sys_disk"}, 30, &rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "detect sys dev error");
    return 1;
  }
  if (strcmp(rsp.value, "sys_disk:") == 0) {
    ORU_LOG(ORU_LOG_INFO, "no sys disk");
    return 0;
  }
  char list[256] = {0};
  if (sscanf(rsp.value, "sys_disk:%255s", list) != 1) {
    ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp failed,rsp=%s", rsp.value);
    return 1;
  }
  snprintf(sys_dev_name, static_cast<size_t>(sysDevNameSize), "%s", list);
  return 0;
}

int probe_metadata_volume(const char *disk_name) {
  if (disk_name == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param error");
    return 1;
  }
  if (strncmp(disk_name, "sys_disk", 8) == 0 || strncmp(disk_name, "m2_disk", 7) == 0) return 0;
  shell_rsp rsp{};
  if (run_agent_script("component_process_disk.sh", "probe_io", {disk_name}, 10, &rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check disk fail");
    return 1;
  }
  return 0;
}

int check_slot_exist_when_start(nrv_s16 slot) {
  std::lock_guard<std::mutex> lock(g_component_vol.lock);
  for (const auto &c : g_component_vol.component) {
    for (const process_vol &v : c->process) {
      if (v.slot == VOL_SLOT_NONE || v.slot == VOL_SLOT_SYS_DISK) continue;
      if (static_cast<nrv_u16>(v.slot) == static_cast<nrv_u16>(slot)) {
        ORU_LOG(ORU_LOG_ERROR, "disk exist");
        return 1;
      }
    }
  }
  return 0;
}

int check_dev_exist_when_start(const char *disk_name) {
  if (disk_name == nullptr) return 1;
  std::lock_guard<std::mutex> lock(g_component_vol.lock);
  for (const auto &c : g_component_vol.component) {
    for (const process_vol &v : c->process) {
      if (v.update_flag == 0 && same_device(v.disk_name, disk_name)) {
        ORU_LOG(ORU_LOG_ERROR, "disk exist");
        return 1;
      }
    }
  }
  return 0;
}

int check_update_dev_exist_when_start(const process_vol *vol) {
  if (vol == nullptr) return 1;
  std::lock_guard<std::mutex> lock(g_component_vol.lock);
  for (const auto &c : g_component_vol.component) {
    for (const process_vol &v : c->process) {
      if (v.update_flag == 0 && same_device(v.disk_name, vol->disk_name) &&
          strncmp(v.key, vol->key, sizeof(v.key)) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "disk exist, vol key: %s, tmp vol key: %s, vol disk: %s, tmp vol disk: %s", v.key,
                vol->key, v.disk_name, vol->disk_name);
        return 1;
      }
    }
  }
  return 0;
}

int check_dev_exist_for_scan(const char *disk_name) {
  if (disk_name == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param error");
    return 1;
  }
  std::lock_guard<std::mutex> lock(g_component_vol.lock);
  for (const auto &c : g_component_vol.component) {
    for (const process_vol &v : c->process) {
      if (v.update_flag == 0 && (v.slot == VOL_SLOT_NONE || v.slot == VOL_SLOT_SYS_DISK) &&
          same_device(v.disk_name, disk_name)) {
        ORU_LOG(ORU_LOG_ERROR, "disk exist");
        return 1;
      }
    }
  }
  return 0;
}

int get_rep_ccdb_vol(rep_ccdb_vol_t *vol) {
  if (vol == nullptr) return 1;
  std::lock_guard<std::mutex> lock(g_component_vol.lock);
  for (const auto &c : g_component_vol.component) {
    if (c->process.empty()) continue;
    const process_vol &v = c->process.front();
    *vol = rep_ccdb_vol_t{};
    static_assert(sizeof vol->key == sizeof v.key && sizeof vol->value == sizeof v.value &&
                  sizeof vol->disk_name == sizeof v.disk_name);
    memcpy(vol->key, v.key, sizeof vol->key);
    memcpy(vol->value, v.value, sizeof vol->value);
    memcpy(vol->disk_name, v.disk_name, sizeof vol->disk_name);
    vol->key[sizeof vol->key - 1] = '\0';
    vol->value[sizeof vol->value - 1] = '\0';
    vol->disk_name[sizeof vol->disk_name - 1] = '\0';
    vol->type = v.type;
    vol->slot = v.slot;
    return 0;
  }
  return 1;
}

int check_key_exist_when_start(const char *key, const component_vol *c_vol) {
  if (key == nullptr || c_vol == nullptr) return 0;
  std::lock_guard<std::mutex> lock(g_component_vol.lock);
  for (const process_vol &v : c_vol->process) {
    if (strncmp(v.key, key, sizeof(v.key)) == 0) {
      ORU_LOG(ORU_LOG_INFO, "disk key exist");
      return 1;
    }
  }
  return 0;
}

int refresh_and_check_dev_exist(const char *disk_name) {
  refresh_component_metadata_dev_name();
  if (check_dev_exist_when_start(disk_name) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "dev is used by component zk dev");
    return 1;
  }
  return 0;
}

int check_update_vol_exist(const process_vol *vol) {
  refresh_component_metadata_dev_name();
  if (check_update_dev_exist_when_start(vol) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "dev is used by component zk dev");
    return 1;
  }
  return 0;
}

int check_dev_exist_by_esn(const char *esn, const dido_media_intf_req_t *media_table) {
  char name[64] = {0};
  if (esn == nullptr || media_table == nullptr || get_dev_name_by_osd_esn(esn, media_table, name, sizeof(name)) != 0 ||
      name[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "get dev name by disk esn failed.");
    return 1;
  }
  const std::string path = std::string("/dev/") + name;
  return check_dev_exist_when_start(path.c_str());
}

dido_media_intf_req_t *getAllDidoMediaInfo() {
  auto *media = new (std::nothrow) dido_media_intf_req_t();
  if (media == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc media_req failed");
    return nullptr;
  }
  if (ioctl_scan_media_new(media) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "ioctl scan disk fail");
    delete media;
    return nullptr;
  }
  return media;
}

static_assert(offsetof(osd_info, slot_no) == offsetof(osd_info_v52, slot_no), "both layouts put the slot at 72");

int check_osd_legal_by_component(const void *osd_inf, int osd_num, bool new_ip_struct) {
  if (osd_inf == nullptr && osd_num > 0) return 1;
  std::unique_ptr<dido_media_intf_req_t> table(getAllDidoMediaInfo());
  refresh_component_metadata_dev_name();
  const size_t stride = new_ip_struct ? sizeof(osd_info_v52) : sizeof(osd_info);
  const auto *base = static_cast<const char *>(osd_inf);
  for (int i = 0; i < osd_num; ++i) {
    const char *entry = base + stride * static_cast<size_t>(i);
    char sn[64] = {0};
    memcpy(sn, entry, 63);
    nrv_u16 slot = 0;
    memcpy(&slot, entry + offsetof(osd_info_v52, slot_no), sizeof(slot));
    if (sn[0] != '\0') {
      if (check_dev_exist_by_esn(sn, table.get()) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "refresh_and_check_dev_exist_by_esn failed, esn: %s", sn);
        ORU_LOG(ORU_LOG_ERROR, "slot or esn not exist");
        return 1;
      }
    } else if (check_slot_exist_when_start(static_cast<nrv_s16>(slot)) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "refresh_and_check_dev_exist_by_esn failed, slot: %hu", slot);
      ORU_LOG(ORU_LOG_ERROR, "slot or esn not exist");
      return 1;
    }
  }
  return 0;
}

int check_zk_mount_is_used_by_service(int operate, const char *name) {
  if (name == nullptr || name[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "dev name param is empty");
    return 1;
  }
  std::string path;
  if (operate == 0) {
    path = name;
  } else if (operate == 1) {
    path = std::string("/dev/") + std::string(name).substr(0, 58);
  } else {
    ORU_LOG(ORU_LOG_ERROR, "operate %d is not support", operate);
    return 0;
  }
  if (refresh_and_check_dev_exist(path.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "disk is used by component zk");
    return 1;
  }
  return 0;
}

int check_zk_partition_size(const char *name) {
  if (name == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "invalid para. disk_name=%s", "null");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "check_zk_partition_size start");
  std::string path = std::string("/dev/") + name;
  shell_rsp rsp{};
  ORU_LOG(ORU_LOG_INFO, "check_zk_partition_size cmd:%s", path.c_str());
  return run_agent_script("norvane_agent_handle.sh", "check_zk_partition_size", {path}, 600, &rsp);
}
