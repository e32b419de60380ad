#include "rep/ccdb_cfg.h"
#include "rep/ccdb_entry.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <vector>

#include "config/oru_conf_file.h"
#include "config/oru_ini.h"
#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "disk/disk_by_sn.h"
#include "disk/disk_lists.h"
#include "nrv_root.h"
#include "supervision/zk_disk_path.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"


namespace {

constexpr size_t kTypeCmp = 16;

bool type_is(const char *type, const char *name) { return strncmp(type, name, kTypeCmp) == 0; }

bool ipv6_mode() { return g_agent_sys_val.manager_ip_family == IP_FAMILY_IPV6; }

bool is_this_node(const std::string &ip) {
  return strncmp(ip.c_str(), g_agent_sys_val.node_manager_ip, 64) == 0;
}

// The device the CCDB disk of an entry is on: "" when it has none or the lookup failed.
std::string device_of(const char *type, const char *info, bool daz) {
  char dev[64] = {0};
  if (IsHddDsik(type)) {
    int ret = GetZkDiskPath(atoi(info), dev, sizeof(dev), nullptr);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "GetZkDiskPath failed, slot = %s, ret = %d", info, ret);
      return "";
    }
    return dev;
  }
  if (type_is(type, "ssd_card") || type_is(type, "m2_disk")) {
    int ret = get_device_name_by_sn(info, dev, sizeof(dev));
    if (ret != 0) {
      if (daz) {
        ORU_LOG(ORU_LOG_ERROR, "get_device_name_by_sn slot failed or dev path is null, esn slot = %s, ret = %d", info, ret);
      } else if (type_is(type, "m2_disk")) {
        ORU_LOG(ORU_LOG_ERROR, "get m2 device name by sn failed, esn = %s, ret = %d", info, ret);
      } else {
        ORU_LOG(ORU_LOG_ERROR, "get_device_name_by_sn failed, esn = %s, ret = %d", info, ret);
      }
      return "";
    }
    return dev;
  }
  return "";
}

// The medium word of the data-service path; nullptr for a type outside the table.
const char *daz_medium(const char *type) {
  if (type_is(type, "dir")) return "dir";
  if (type_is(type, "partition")) return "partition";
  if (type_is(type, "sys_disk")) return "sys_disk";
  if (IsHddDsik(type) || type_is(type, "ssd_card")) return "single_disk";
  if (type_is(type, "m2_disk")) return "m2_disk";
  return nullptr;
}

}  // namespace

std::string daz_ccdb_slot_file() { return nrv_rooted(ORU_AGENT_DIR "/conf/daz_ccdb_slot_info"); }

bool IsHddDsik(const char *type) {
  return type != nullptr && (type_is(type, "sas_disk") || type_is(type, "sata_disk") || type_is(type, "ssd_disk"));
}

int parse_ipv6_info(const char *entry, char *ip, int ip_size, char *type, int type_size, char *info, int info_size) {
  std::string a, t, i;
  if (ip == nullptr || type == nullptr || info == nullptr || parse_ccdb_entry(entry, true, &a, &t, &i) != 0) return 1;
  snprintf(ip, static_cast<size_t>(ip_size), "%s", a.c_str());
  snprintf(type, static_cast<size_t>(type_size), "%s", t.c_str());
  snprintf(info, static_cast<size_t>(info_size), "%s", i.c_str());
  return 0;
}

int writeCcdbCfg(const char *type, const char *info, const char *file, const char *section) {
  const char *medium = nullptr;
  std::string volume;
  if (type_is(type, "dir") || type_is(type, "partition")) {
    volume = info;
  } else if (type_is(type, "sys_disk")) {
    medium = "sys_disk";
  } else if (IsHddDsik(type) || type_is(type, "ssd_card")) {
    volume = device_of(type, info, false);
    medium = "single_disk";
  } else if (type_is(type, "m2_disk")) {
    volume = device_of(type, info, false);
    medium = "m2_disk";
  } else {
    ORU_LOG(ORU_LOG_ERROR, "unknown ccdb disk type: %s", type);
    return 1;
  }
  int ret = 0;
  if (!volume.empty() && write_profile_string_without_mv(section, "ccdb_volume", volume.c_str(), file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write file(%s) fail", file);
    ret = 1;
  }
  if (medium != nullptr && write_profile_string_without_mv(section, "mediaDiskInfo", medium, file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write file(%s) mediaDiskInfo fail", file);
    ret = 1;
  }
  return ret;
}

int write_cfg_for_ccdb(const char *section, const char *value, const char *file) {
  if (section == nullptr || value == nullptr || file == nullptr) return 1;
  const bool v6 = ipv6_mode();
  for (const std::string &entry : split_ccdb_list(value, ',')) {
    std::string ip, type, info;
    if (parse_ccdb_entry(entry.c_str(), v6, &ip, &type, &info) != 0) {
      if (v6) {
        ORU_LOG(ORU_LOG_ERROR, "analyze ccdb_disk_esn failed, info_buf = %s", entry.c_str());
      } else {
        ORU_LOG(ORU_LOG_ERROR, "analyze ccdb_disk_esn failed, info_buf = %s, ret: %d", entry.c_str(), 1);
      }
      return 1;
    }
    if (v6) ORU_LOG(ORU_LOG_INFO, "tmp_ip=%s tmp_type=%s tmp_info=%s", ip.c_str(), type.c_str(), info.c_str());
    if (!is_this_node(ip)) continue;
    if (daz_medium(type.c_str()) == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "unknown ccdb disk type: %s", type.c_str());
      return 1;
    }
    return writeCcdbCfg(type.c_str(), info.c_str(), file, section);
  }
  return 1;
}

int gen_daz_ccdbdisk_symlink(const char *type, const char *info, char *link, int size) {
  ORU_LOG(ORU_LOG_INFO, "gen_daz_ccdbdisk_symlink , tmp_type = %s, tmp_info: %s", type, info);
  if (type_is(type, "dir")) {
    snprintf(link, static_cast<size_t>(size), "%.255s", info);
    return 0;
  }
  std::string dev;
  if (type_is(type, "partition")) {
    dev = info;
  } else if (IsHddDsik(type) || type_is(type, "ssd_card") || type_is(type, "m2_disk")) {
    dev = device_of(type, info, true);
    if (dev.empty()) return 1;
  } else {
    ORU_LOG(ORU_LOG_ERROR, "unknown ccdb disk type: %s", type);
    return 1;
  }
  char dir[ORU_DIR_LEN] = {0};
  std::string q = OruShellQuote(dev);
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0 || q.empty()) return 1;
  std::string cmd = std::string(dir) + "oru_create_daz_ccdbdisk_symlink.sh create " + q;
  ORU_LOG(ORU_LOG_INFO, "gen_daz_ccdbdisk_symlink, cmd = %s", cmd.c_str());
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, 60);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Create symlink for ccdb of daz failed(%d).", rsp.status);
    return 1;
  }
  snprintf(link, static_cast<size_t>(size), "%.255s", rsp.value);
  ORU_LOG(ORU_LOG_INFO, "gen_daz_ccdbdisk_symlink , dev_symlink = %s", link);
  return 0;
}

int write_media_disk_type(const char *section, const char *type, const char *key, const char *file) {
  const char *word = daz_medium(type);
  if (word == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "unknown ccdb disk type: %s", type);
    return 1;
  }
  if (write_profile_string_without_mv(section, key, word, file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write file(%s) fail", file);
    return 1;
  }
  return 0;
}

int ds_write_daz_ccdb_disk_info(const char *type, const char *info) {
  ORU_LOG(ORU_LOG_INFO, "write_media_disk_slot_and_esn start, tmp_type = %s, tmp_info = %s", type, info);
  int slot = 0;
  char esn[64] = "unknown";
  if (type_is(type, "dir")) {
    slot = 129;
  } else if (type_is(type, "partition")) {
    slot = 1024;
  } else if (type_is(type, "sys_disk")) {
    slot = 130;
  } else if (IsHddDsik(type)) {
    slot = atoi(info);
    ds_get_esn_by_slot_from_dido(slot, esn, sizeof(esn));
  } else if (type_is(type, "ssd_card")) {
    slot = ds_get_slot_by_esn_from_dido(info);
    snprintf(esn, sizeof(esn), "%.63s", info);
  } else if (type_is(type, "m2_disk")) {
    slot = 500;
    snprintf(esn, sizeof(esn), "%.63s", info);
  } else {
    ORU_LOG(ORU_LOG_ERROR, "unknown daz ccdb disk type: %s", type);
    return 1;
  }
  // The disk monitor reads the file at any time: it is written beside and renamed into place, so it
  // never sees it empty or half written.
  const std::string file = daz_ccdb_slot_file();
  const std::string tmp = file + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    ORU_LOG(ORU_LOG_ERROR, "errno %d (%s), open file %s failed", err, strerror(err), tmp.c_str());
    return 1;
  }
  const std::string lines[] = {"daz_ccdb_slot=" + std::to_string(slot) + "\n", std::string("daz_ccdb_esn=") + esn + "\n"};
  const char *what[] = {"daz_ccdb_slot", "daz_ccdb_esn"};
  for (int i = 0; i < 2; ++i) {
    if (write(fd, lines[i].data(), lines[i].size()) != static_cast<ssize_t>(lines[i].size())) {
      int err = errno;
      ORU_LOG(ORU_LOG_ERROR, "errno %d (%s), write %s to file %s failed", err, strerror(err), what[i], file.c_str());
      close(fd);
      unlink(tmp.c_str());
      return 1;
    }
  }
  if (fsync(fd) != 0 || close(fd) != 0 || rename(tmp.c_str(), file.c_str()) != 0) {
    int err = errno;
    ORU_LOG(ORU_LOG_ERROR, "errno %d (%s), open file %s failed", err, strerror(err), file.c_str());
    unlink(tmp.c_str());
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "write daz_ccdb_slot_info file success. daz_ccdb_disk_slot:%d, ccdb_disk_esn:%s", slot, esn);
  if (refresh_file_to_usb(file.c_str()) != 0) return 1;
  pthread_mutex_lock(&g_ds_metadisk_info_daz_ccdb.ds_disk_info_lock);
  g_ds_metadisk_info_daz_ccdb.dev_slot = slot;
  snprintf(g_ds_metadisk_info_daz_ccdb.dev_esn, sizeof(g_ds_metadisk_info_daz_ccdb.dev_esn), "%.63s", esn);
  pthread_mutex_unlock(&g_ds_metadisk_info_daz_ccdb.ds_disk_info_lock);
  return 0;
}

int write_ccdb_info_cfg(const char *file, const char *section, const char *type, const char *info) {
  char link[256] = {0};
  int ret = 0;
  if (gen_daz_ccdbdisk_symlink(type, info, link, sizeof(link)) == 0 && link[0] != '\0') {
    if (write_profile_string_without_mv(section, "ccdb_volume", link, file) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write file(%s) fail", file);
      ret = 1;
    }
  }
  (void)write_media_disk_type(section, type, "mediaDiskInfo", file);
  if (ds_write_daz_ccdb_disk_info(type, info) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write daz_ccdb_slot_info file failed. tmp_type:%s, tmp_info:%s", type, info);
  }
  return ret;
}

int write_ccdb_info_profile(const char *file, const char *section, const char *key, const char *value) {
  if (file == nullptr || section == nullptr || key == nullptr || value == nullptr) return 1;
  if (strncmp(key, "ccdb_disk_info", 14) != 0) return 1;
  ORU_LOG(ORU_LOG_DEBUG, "write ccdb_disk_info %s,%s", key, value);
  const bool v6 = ipv6_mode();
  int ret = v6 ? 0 : 1;  // no entry of this node
  for (const std::string &entry : split_ccdb_list(value, ',')) {
    std::string ip, type, info;
    if (parse_ccdb_entry(entry.c_str(), v6, &ip, &type, &info) != 0) {
      if (v6) {
        ORU_LOG(ORU_LOG_ERROR, "analyze ccdb_disk_info failed, info_buf = %s", entry.c_str());
        ret = 0;
      } else {
        ORU_LOG(ORU_LOG_ERROR, "analyze ccdb_disk_info failed, info_buf = %s, ret: %d", entry.c_str(), 1);
        ret = 1;
      }
      break;
    }
    if (!is_this_node(ip)) continue;
    ret = write_ccdb_info_cfg(file, section, type.c_str(), info.c_str());
    break;
  }
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write para ccdb_disk_info to file %s failed", file);
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  ORU_LOG(ORU_LOG_INFO, "write para ccdb_disk_info to file %s success", file);
  return 0;
}

int write_ccdb_disk_esn_profile(const char *file, const char *section, const char *key, const char *value) {
  if (file == nullptr || section == nullptr || key == nullptr || value == nullptr) return 1;
  if (strncmp(key, "ccdb_volume_esn", 15) != 0) return 1;
  ORU_LOG(ORU_LOG_DEBUG, "write ccdb_volume_esn %s,%s", key, value);
  const bool v6 = ipv6_mode();
  int ret = 1;
  for (const std::string &entry : split_ccdb_list(value, ',')) {
    std::string ip, esn;
    if (parse_ccdb_esn_entry(entry.c_str(), v6, &ip, &esn) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "analyze ccdb_volume_esn failed, info_buf = %s, ret:%d", entry.c_str(), 1);
      break;
    }
    if (!is_this_node(ip)) continue;
    ORU_LOG(ORU_LOG_INFO, "start write [ccdb_volume_esn]:%s to %s cfg", esn.c_str(), file);
    ret = write_profile_string(section, "ccdb_volume_esn", esn.c_str(), file) == 0 ? 0 : 1;
    if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "write file(%s) fail!", file);
    break;
  }
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write para ccdb_volume_esn to file %s failed", file);
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  return 0;
}

int write_daz_cfg_for_ccdb(const char *section, const char *key, const char *value, const char *file) {
  return write_ccdb_info_profile(file, section, key, value);
}

int write_cfg_for_ccdb_esn(const char *section, const char *key, const char *value, const char *file) {
  return write_ccdb_disk_esn_profile(file, section, key, value);
}

namespace {

// The first disk of the hard-disk list, then of the SSD/NVMe list, that match accepts; false when none
// or a list cannot be read (logged).
template <typename Match>
bool find_dido_disk(Match match, ds_dm_disk_info_t *found) {
  std::unique_ptr<ds_dm_dev_lis_t> list(new (std::nothrow) ds_dm_dev_lis_t());
  if (!list) return false;
  const int kinds[] = {1, 2};
  for (int kind : kinds) {
    memset(list.get(), 0, sizeof(ds_dm_dev_lis_t));
    if (ds_get_disk_info_from_dido(list.get(), kind) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "%s", kind == 1 ? "get hdd disk info failed" : "get ssd or nvme disk info failed");
      return false;
    }
    for (int i = 0; i < list->dev_disk_num && i < DM_MAX_DISK_NUM; ++i) {
      if (match(list->dev_disk_info[i])) {
        *found = list->dev_disk_info[i];
        return true;
      }
    }
  }
  return false;
}

}  // namespace

int ds_get_slot_by_esn_from_dido(const char *esn) {
  if (esn == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "parameter is null");
    return -1;
  }
  ds_dm_disk_info_t disk{};
  if (!find_dido_disk([esn](const ds_dm_disk_info_t &d) { return strncmp(d.disk_serial, esn, 64) == 0; }, &disk)) {
    return -1;
  }
  return disk.disk_slot_id;
}

void ds_get_esn_by_slot_from_dido(int slot, char *esn, int size) {
  if (esn == nullptr || size <= 0) return;
  ds_dm_disk_info_t disk{};
  if (find_dido_disk([slot](const ds_dm_disk_info_t &d) { return d.disk_slot_id == slot; }, &disk)) {
    snprintf(esn, static_cast<size_t>(size), "%s", disk.disk_serial);
  }
}
