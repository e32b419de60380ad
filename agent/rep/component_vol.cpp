#include "rep/component_vol.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "component_monitor/mon_cfg.h"
#include "config/oru_ini.h"
#include "disk/disk_identity.h"
#include "nrv_root.h"
#include "rep/ccdb_cfg.h"
#include "rep/component_names.h"
#include "rep/rep_text.h"
#include "rep/vol_check.h"
#include "rep/vol_resolve.h"
#include "secretmask/secret_mask.h"
#include "supervision/zk_disk_path.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

component_vol_list g_component_vol;

namespace {

std::string zk_section(const char *type, nrv_u32 id) { return std::string(type) + "_" + std::to_string(id) + "_zk"; }
std::string prefix(const char *type, nrv_u32 id) { return std::string(type) + "_" + std::to_string(id); }
std::string entry_key(const char *type, nrv_u32 id, int n, const char *what) {
  return prefix(type, id) + "_" + std::to_string(n) + "_" + what;
}

using rep_text::copy_text;

// "@"-separated pieces; an empty value gives none.
std::vector<std::string> pieces(const char *value) {
  std::vector<std::string> out;
  std::string cur;
  for (const char *p = value; *p != '\0'; ++p) {
    if (*p == '@') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// The entry count of a component's section: 0 found (or absent: *num 0), 1 read error or below 0.
int read_vol_num(const char *type, nrv_u32 id, int *num) {
  const std::string file = service_vol_cfg();
  const std::string key = prefix(type, id) + "_num";
  char value[32] = {0};
  int ret = read_profile_string(zk_section(type, id).c_str(), key.c_str(), value, sizeof(value), "", file.c_str());
  if (ret == -1) {
    ORU_LOG(ORU_LOG_ERROR, "read vol num failed, file=%s, key=%s", file.c_str(), key.c_str());
    return 1;
  }
  *num = ret == 1 ? 0 : atoi(value);
  if (*num < 0) {
    ORU_LOG(ORU_LOG_ERROR, "vol num is illegal");
    return 1;
  }
  return 0;
}

// One component and cluster from the file; 0 also when its count is missing (nothing loaded).
int load_cluster(const char *type, nrv_u32 id) {
  const std::string file = service_vol_cfg();
  const std::string sec = zk_section(type, id);
  const std::string nkey = prefix(type, id) + "_num";
  char value[256] = {0};
  int ret = read_profile_string(sec.c_str(), nkey.c_str(), value, sizeof(value), "", file.c_str());
  if (ret == 1) {
    ORU_LOG(ORU_LOG_INFO, "can not find key in file(%s), section=%s, %s=%d, just return 0", file.c_str(), sec.c_str(),
            nkey.c_str(), 0);
    return 0;
  }
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "parse zk number file(%s) failed", file.c_str());
    return 1;
  }
  const int num = atoi(value);
  char heads[3][64] = {};
  const char *names[] = {"_section", "_type_key", "_vol_type"};
  for (int i = 0; i < 3; ++i) {
    if (read_profile_string(sec.c_str(), (prefix(type, id) + names[i]).c_str(), heads[i], sizeof(heads[i]), "",
                            file.c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "parse section fail in %s", file.c_str());
      return 1;
    }
  }
  component_vol *c = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_component_vol.lock);
    c = get_vol_component(type, id);
    if (c == nullptr) return 1;
    copy_text(c->section, heads[0]);
    copy_text(c->type_key, heads[1]);
    copy_text(c->vol_type, heads[2]);
  }
  for (int n = 0; n < num; ++n) {
    process_vol vol{};
    char type_text[16] = {0}, slot_text[16] = {0};
    struct Field {
      const char *what;
      char *buf;
      int size;
    } fields[] = {{"key", vol.key, sizeof(vol.key)},
                  {"type", type_text, sizeof(type_text)},
                  {"disk", vol.disk_name, sizeof(vol.disk_name)},
                  {"value", vol.value, sizeof(vol.value)},
                  {"slot", slot_text, sizeof(slot_text)}};
    for (const Field &f : fields) {
      const std::string k = entry_key(type, id, n, f.what);
      if (read_profile_string(sec.c_str(), k.c_str(), f.buf, f.size, "", file.c_str()) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "read_profile_string failed, file=%s, key=%s", file.c_str(), k.c_str());
        return 1;
      }
    }
    vol.type = static_cast<nrv_u16>(atoi(type_text));
    vol.slot = static_cast<nrv_s16>(atoi(slot_text));
    if (add_vol_process(&vol, c) != 0) return 1;
  }
  return 0;
}

int load_all() {
  const std::string file = service_vol_cfg();
  char list[1024] = {0};
  int ret = read_profile_string("global", "component_list", list, sizeof(list), "", file.c_str());
  if (ret == 1) {
    ORU_LOG(ORU_LOG_INFO, "no find metadata vol info in %s", file.c_str());
    return 0;
  }
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "read %s fail", file.c_str());
    return 1;
  }
  for (const std::string &type : pieces(list)) {
    char ids[1024] = {0};
    ret = read_profile_string("global", (type + "_id_list").c_str(), ids, sizeof(ids), "", file.c_str());
    if (ret == 1) continue;
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "read %s fail", file.c_str());
      return 1;
    }
    for (const std::string &id : pieces(ids)) {
      if (load_cluster(type.c_str(), static_cast<nrv_u32>(strtoul(id.c_str(), nullptr, 10))) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "get metadata vol info fail, component_type: %s", type.c_str());
        return 1;
      }
    }
  }
  return 0;
}

// Runs a disk script and takes its answer, behind prefix, as the volume's disk name; 1 (fail_text logged)
// when the script fails. The arguments are read before the name is replaced.
int name_from_script(process_vol *vol, const char *script, const char *action,
                     std::initializer_list<std::string_view> args, int timeout, const char *fail_text,
                     const char *prefix) {
  shell_rsp rsp{};
  if (run_agent_script(script, action, args, timeout, &rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s", fail_text);
    return 1;
  }
  int room = static_cast<int>(sizeof(vol->disk_name) - 1 - strlen(prefix));
  snprintf(vol->disk_name, sizeof(vol->disk_name), "%s%.*s", prefix, room, rsp.value);
  return 0;
}

int refresh_by_slot(process_vol *vol) {
  char dev[64] = {0};
  if (GetZkDiskPath(vol->slot, dev, sizeof(dev), vol->value) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get zk disk by slot failed");
    return 1;
  }
  copy_text(vol->disk_name, dev);
  return 0;
}

int refresh_by_esn(process_vol *vol) {
  char dev[64] = {0};
  if (get_dev_name_by_disk_esn(vol->value, dev, sizeof(dev)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get dev name by disk esn failed.");
    return 1;
  }
  return name_from_script(vol, "norvane_agent_handle.sh", "merge_zk_new_partition", {vol->disk_name, dev}, 600,
                          "merge_zk_new_partition failed.", "");
}

int refresh_by_scsi(process_vol *vol) {
  return name_from_script(vol, "norvane_agent_handle.sh", "get_zk_path_by_scsi_id", {vol->value}, 600,
                          "get_zk_disk_partition failed.", "/dev/");
}

int refresh_by_vbs(process_vol *vol) {
  return name_from_script(vol, "component_process_disk.sh", "get_disk_by_vbs", {vol->value}, 10,
                          "get_zk_disk_partition failed.", "");
}

// The slot of a stored volume from its disk's ESN; a partition keeps slot -1, so that it stays
// refreshed as the partition it is rather than as its whole disk.
void fill_slot(process_vol *vol) {
  if (vol->slot != VOL_SLOT_NONE || vol->type != 0) return;
  const char *name = strncmp(vol->disk_name, "/dev/", 5) == 0 ? vol->disk_name + 5 : vol->disk_name;
  if (name[0] != '\0' && check_is_partition(name, 64) == 0) return;
  vol->slot = static_cast<nrv_s16>(ds_get_slot_by_esn_from_dido(vol->value));
}

int write_vol_param_section(const component_vol *c) {
  const std::string file = service_vol_cfg();
  const std::string sec = zk_section(c->component_type, c->clusterId);
  const std::pair<const char *, const char *> keys[] = {
      {"_section", c->section}, {"_type_key", c->type_key}, {"_vol_type", c->vol_type}};
  for (const auto &[suffix, value] : keys) {
    const std::string k = prefix(c->component_type, c->clusterId) + suffix;
    if (write_profile_string(sec.c_str(), k.c_str(), value, file.c_str()) != 0) return 1;
  }
  return 0;
}

}  // namespace

std::string service_vol_cfg() { return nrv_rooted(SERVICE_VOL_CFG); }
std::string component_disk_check_cfg() { return nrv_rooted(COMPONENT_DISK_CHECK_CFG); }

int write_vol_disk_check(const char *type, nrv_u32 id, const char *key, const char *device) {
  const std::string file = component_disk_check_cfg();
  const std::string k = prefix(type, id) + "_" + key;
  if (write_profile_string("COMPONENT_DISK_CHECK", k.c_str(), device, file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write check cfg fail");
    return 1;
  }
  return 0;
}

int find_vol_entry(const char *type, nrv_u32 id, const char *key) {
  int num = 0;
  if (read_vol_num(type, id, &num) != 0) return -1;
  const std::string file = service_vol_cfg();
  for (int n = 0; n < num; ++n) {
    char k[48] = {0};
    if (read_profile_string(zk_section(type, id).c_str(), entry_key(type, id, n, "key").c_str(), k, sizeof(k), "",
                            file.c_str()) != 0) {
      continue;
    }
    if (strncmp(k, key, sizeof(k)) == 0) return n;
  }
  ORU_LOG(ORU_LOG_ERROR, "no find the key %s", key);
  return -1;
}

component_vol *get_exist_vol_component(const char *type, nrv_u32 clusterId) {
  if (type == nullptr) return nullptr;
  for (auto &c : g_component_vol.component) {
    if (strncmp(c->component_type, type, sizeof(c->component_type)) == 0 && c->clusterId == clusterId) return c.get();
  }
  return nullptr;
}

component_vol *get_vol_component(const char *type, nrv_u32 clusterId) {
  component_vol *c = get_exist_vol_component(type, clusterId);
  if (c != nullptr || type == nullptr) return c;
  auto made = std::unique_ptr<component_vol>(new (std::nothrow) component_vol{});
  if (!made) {
    ORU_LOG(ORU_LOG_ERROR, "malloc fail");
    return nullptr;
  }
  copy_text(made->component_type, type);
  made->clusterId = clusterId;
  g_component_vol.component.push_back(std::move(made));
  return g_component_vol.component.back().get();
}

int add_vol_process(const process_vol *vol, component_vol *c_vol) {
  if (vol == nullptr || c_vol == nullptr) return 1;
  std::lock_guard<std::mutex> lock(g_component_vol.lock);
  c_vol->process.push_back(*vol);
  c_vol->num++;
  return 0;
}

int update_vol_process_to_memory(const process_vol *vol, component_vol *c_vol) {
  if (vol == nullptr || c_vol == nullptr) return 1;
  std::lock_guard<std::mutex> lock(g_component_vol.lock);
  for (process_vol &p : c_vol->process) {
    if (strncmp(p.key, vol->key, sizeof(p.key)) != 0) continue;
    p.type = vol->type;
    p.slot = vol->slot;
    p.status = vol->status;
    p.alarm = vol->alarm;
    p.alarm.start_flag = 2;
    copy_text(p.key, vol->key);
    copy_text(p.value, vol->value);
    copy_text(p.disk_name, vol->disk_name);
    return 0;
  }
  return 1;
}

int write_vol_param_by_component(const process_vol *vol, int n, const char *type, nrv_u32 clusterId) {
  if (vol == nullptr || type == nullptr) return 1;
  const std::string file = service_vol_cfg();
  const std::string sec = zk_section(type, clusterId);
  const std::pair<const char *, std::string> keys[] = {{"key", vol->key},
                                                       {"type", std::to_string(vol->type)},
                                                       {"disk", vol->disk_name},
                                                       {"value", vol->value},
                                                       {"slot", std::to_string(vol->slot)}};
  for (const auto &[what, value] : keys) {
    const std::string k = entry_key(type, clusterId, n, what);
    if (write_profile_string(sec.c_str(), k.c_str(), value.c_str(), file.c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write_profile_string failed, file=%s, key=%s", file.c_str(), k.c_str());
      return 1;
    }
  }
  return 0;
}

int write_vol_conf_by_component(component_vol *c_vol, const process_vol *vol) {
  if (c_vol == nullptr || vol == nullptr) return 1;
  const std::string file = service_vol_cfg();
  {
    std::lock_guard<std::mutex> lock(g_component_vol.lock);
    int num = 0;
    if (read_vol_num(c_vol->component_type, c_vol->clusterId, &num) != 0) return 1;
    if (write_vol_param_by_component(vol, num, c_vol->component_type, c_vol->clusterId) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write fail");
      return 1;
    }
    if (write_vol_disk_check(c_vol->component_type, c_vol->clusterId, vol->key, vol->disk_name) != 0) return 1;
    const std::string nkey = prefix(c_vol->component_type, c_vol->clusterId) + "_num";
    if (write_profile_string(zk_section(c_vol->component_type, c_vol->clusterId).c_str(), nkey.c_str(),
                             std::to_string(num + 1).c_str(), file.c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write num and section fail");
      return 1;
    }
  }
  refresh_config_file(file.c_str());
  return 0;
}

int update_vol_conf_by_component(component_vol *c_vol, const process_vol *vol) {
  if (c_vol == nullptr || vol == nullptr) return 1;
  const std::string file = service_vol_cfg();
  {
    std::lock_guard<std::mutex> lock(g_component_vol.lock);
    int n = find_vol_entry(c_vol->component_type, c_vol->clusterId, vol->key);
    if (n < 0) return 1;
    if (write_vol_param_by_component(vol, n, c_vol->component_type, c_vol->clusterId) != 0) return 1;
    if (write_vol_disk_check(c_vol->component_type, c_vol->clusterId, vol->key, vol->disk_name) != 0) return 1;
  }
  refresh_config_file(file.c_str());
  return 0;
}

int add_vol_process_to_memory_and_file(process_vol *vol, component_vol *c_vol) {
  if (vol == nullptr || c_vol == nullptr) return 1;
  fill_slot(vol);
  if (add_vol_process(vol, c_vol) != 0) return 1;
  return write_vol_conf_by_component(c_vol, vol);
}

int update_vol_process_to_memory_and_file(process_vol *vol, component_vol *c_vol) {
  if (vol == nullptr || c_vol == nullptr) return 1;
  fill_slot(vol);
  if (update_vol_conf_by_component(c_vol, vol) != 0) return 1;
  return update_vol_process_to_memory(vol, c_vol);
}

int update_vol_process(process_vol *vol, component_vol *c_vol) {
  if (vol == nullptr || c_vol == nullptr) return 1;
  if (check_update_vol_exist(vol) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "dev name is exist");
    return 1;
  }
  if (check_key_exist_when_start(vol->key, c_vol) != 0) return update_vol_process_to_memory_and_file(vol, c_vol);
  return add_vol_process_to_memory_and_file(vol, c_vol);
}

int write_component_vol_info(component_vol *c_vol) {
  if (c_vol == nullptr) return 1;
  const std::string file = service_vol_cfg();
  std::lock_guard<std::mutex> lock(g_component_vol.lock);
  if (write_vol_conf_info_additional(c_vol->component_type, c_vol->clusterId, file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write fail additional");
    return 1;
  }
  if (write_vol_param_section(c_vol) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write section fail");
    return 1;
  }
  return 0;
}

int delete_mem_vol_by_component(const char *type, nrv_u32 clusterId) {
  if (type == nullptr) return 1;
  std::lock_guard<std::mutex> lock(g_component_vol.lock);
  auto &list = g_component_vol.component;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (strncmp((*it)->component_type, type, sizeof((*it)->component_type)) == 0 && (*it)->clusterId == clusterId) {
      list.erase(it);
      return 0;
    }
  }
  ORU_LOG(ORU_LOG_INFO, "get component fail, type=%s", type);
  return 0;
}

int clear_vol_conf_by_component(const char *type, nrv_u32 clusterId) {
  if (type == nullptr) return 1;
  const std::string file = service_vol_cfg();
  if (component_monitor_script("remove", "clear_vol_cfg", {type, std::to_string(clusterId), file}, 10) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "remove cfg fail(%s)", file.c_str());
    return 1;
  }
  return 0;
}

int delete_vol_by_component(const char *type, nrv_u32 clusterId) {
  if (delete_mem_vol_by_component(type, clusterId) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to clear memery vol info.");
    return 1;
  }
  if (clear_vol_conf_by_component(type, clusterId) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to clear vol info configuration file.");
    return 1;
  }
  return 0;
}

int clear_vol_metadata_by_no_cluster(const char *type) {
  if (type == nullptr) return 1;
  const std::string file = service_vol_cfg();
  char ids[1024] = {0};
  int ret = read_profile_string("global", (std::string(type) + "_id_list").c_str(), ids, sizeof(ids), "", file.c_str());
  if (ret == 1) {
    ORU_LOG(ORU_LOG_INFO, "no find metadata vol info in %s", file.c_str());
    return 0;
  }
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "read %s fail", file.c_str());
    return 1;
  }
  for (const std::string &id : pieces(ids)) {
    if (delete_vol_by_component(type, static_cast<nrv_u32>(strtoul(id.c_str(), nullptr, 10))) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get metadata vol info fail, component_type: %s", type);
      return 1;
    }
  }
  return 0;
}

void remove_all_vol_info() {
  std::lock_guard<std::mutex> lock(g_component_vol.lock);
  g_component_vol.component.clear();
}

int update_component_metadata_dev_name(process_vol *vol) {
  if (vol == nullptr) return 1;
  const bool lvm = strncmp(vol->value, "lvm_default_esn", 15) == 0;
  if ((vol->slot == VOL_SLOT_NONE || vol->slot == VOL_SLOT_SYS_DISK) && lvm) {
    ORU_LOG(ORU_LOG_INFO, "type is lvm, skip update dev name");
    return 0;
  }
  if (vol->slot == VOL_SLOT_SYS_DISK) {
    ORU_LOG(ORU_LOG_INFO, "type is sys disk, skip update dev name");
    return 0;
  }
  // A directory has no device to follow; it is stored and kept as it is, like the system disk.
  if (vol->slot == VOL_SLOT_DIR) {
    ORU_LOG(ORU_LOG_INFO, "type is dir, skip update dev name");
    return 0;
  }
  const char *how = nullptr;
  int ret = 1;
  if (vol->slot == VOL_SLOT_NONE) {
    switch (vol->type) {
      case 0:
        how = "by_esn";
        ret = refresh_by_esn(vol);
        break;
      case 1:
        how = "by_scsi";
        ret = refresh_by_scsi(vol);
        break;
      case 2:
        how = "by_vbs";
        ret = refresh_by_vbs(vol);
        break;
      default:
        ORU_LOG(ORU_LOG_ERROR, "vol type is not correct: %u", vol->type);
        return 1;
    }
  } else if (vol->type == 0) {
    how = "by_slot";
    ret = refresh_by_slot(vol);
  } else {
    ORU_LOG(ORU_LOG_ERROR, "vol type error: %u", vol->type);
    return 1;
  }
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "update_zk_dev_name_%s fail, key: %s, value: %s, disk_name: %s, type: %hu", how, vol->key,
            nrv_secret_shown(vol->key, vol->value), vol->disk_name, vol->type);
    return 1;
  }
  return 0;
}

void refresh_component_metadata_dev_name_locked() {
  for (auto &c : g_component_vol.component) {
    for (process_vol &v : c->process) {
      if (update_component_metadata_dev_name(&v) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "update zk dev name fail, vol_value: %s, vol_key: %s", nrv_secret_shown(v.key, v.value),
                v.key);
        v.update_flag = 1;
      } else {
        v.update_flag = 0;
      }
    }
  }
}

void refresh_component_metadata_dev_name() {
  std::lock_guard<std::mutex> lock(g_component_vol.lock);
  refresh_component_metadata_dev_name_locked();
}

int InitComponentVol() {
  const std::string result = nrv_rooted(ORU_AGENT_DIR "/tmp/component_disk_check_result");
  if (remove_file(result.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "remove cfg fail");
    return 1;
  }
  remove_all_vol_info();
  if (load_all() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "init vol info error");
    remove_all_vol_info();
    return 1;
  }
  return 0;
}
