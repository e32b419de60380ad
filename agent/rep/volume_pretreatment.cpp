#include "rep/volume_pretreatment.h"

#include <string.h>

#include <string>

#include "config/oru_ini.h"
#include "config/oru_runtime_cfg.h"
#include "rep/component_names.h"
#include "rep/lvm_flow.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

bool cfg_path(const char *component_type, const char *process_type, std::string *path) {
  char install[256] = {0};
  if (get_component_install_path(component_type, install, sizeof(install)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "not find %s install path", component_type);
    return false;
  }
  *path = process_cfg_file(install, process_type);
  return true;
}

// The service_vol.cfg entry of vol's key rewritten with vol (its last known device on a failed refresh).
int write_back(const process_vol *vol, const char *component_name, nrv_u32 clusterId) {
  const int n = find_vol_entry(component_name, clusterId, vol->key);
  if (n < 0) return 1;
  return write_vol_param_by_component(vol, n, component_name, clusterId);
}

}  // namespace

int writeCcdbVolConfig(nrv_s16 slot, const char *section, const char *file) {
  const char *word = slot == VOL_SLOT_SYS_DISK ? "sys_disk" : slot == VOL_SLOT_M2 ? "m2_disk" : "single_disk";
  if (write_profile_string(section, "mediaDiskInfo", word, file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write mediaDiskInfo %s fail", slot == VOL_SLOT_SYS_DISK ? "sys_disk"
                                                          : slot == VOL_SLOT_M2      ? "m2_disk"
                                                                                     : "signle_disk");
    return 1;
  }
  return 0;
}

int update_vol_config_files(const process_vol *vol, const char *component_name, const char *section,
                            const char *disk_name, const char *file, nrv_u32 clusterId) {
  if (vol == nullptr || component_name == nullptr || section == nullptr || disk_name == nullptr || file == nullptr) {
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "section: %s, key: %s, disk: %s, file: %s", section, vol->key, disk_name, file);
  if (write_profile_string(section, vol->key, disk_name, file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write fail");
    return 1;
  }
  if (strncmp(vol->key, "ccdb_volume", 11) == 0 && writeCcdbVolConfig(vol->slot, section, file) != 0) return 1;
  if (write_vol_disk_check(component_name, clusterId, vol->key, disk_name) != 0) return 1;
  if (write_back(vol, component_name, clusterId) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write check cfg fail");
    return 1;
  }
  return 0;
}

int write_vol_info(const char *file, const char *component_name, nrv_u32 clusterId, int *update_result) {
  if (file == nullptr || component_name == nullptr || update_result == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param error");
    return 1;
  }
  {
    std::lock_guard<std::mutex> lock(g_component_vol.lock);
    component_vol *c = get_vol_component(component_name, clusterId);
    if (c == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "get component fail, type=%s", component_name);
      return 1;
    }
    if (c->process.empty()) {
      ORU_LOG(ORU_LOG_INFO, "no vol info, no need write, type=%s", component_name);
      return 0;
    }
    if (write_profile_string(c->section, c->type_key, c->vol_type, file) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write fail");
      return 1;
    }
    for (process_vol &v : c->process) {
      const char *device = v.disk_name;
      if (update_component_metadata_dev_name(&v) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "update zk dev name fail");
        *update_result = 1;
        v.update_flag = 1;
        device = "NULL";
      } else {
        v.update_flag = 0;
      }
      if (update_vol_config_files(&v, component_name, c->section, device, file, clusterId) != 0) return 1;
    }
  }
  refresh_config_file(file);
  return 0;
}

int pretreatment_for_start(const char *component_type, const char *process_type, nrv_u32 cluster_id,
                           int *update_result) {
  if (component_type == nullptr || process_type == nullptr || update_result == nullptr) return 1;
  std::string path;
  if (!cfg_path(component_type, process_type, &path)) return 1;
  if (write_vol_info(path.c_str(), component_type, cluster_id, update_result) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write vol info fail");
    return 1;
  }
  if (strncmp(process_type, "ccdb_server", 11) == 0) {
    ORU_LOG(ORU_LOG_INFO, "start to set lvm flow control ");
    if (set_lvm_flow_control("dr_ccdb", nullptr) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "set lvm  flow control failed");
      return NRV_ERR_SYSTEM_PARTITION_CHECK_FAIL;
    }
  }
  if (set_service_paths_authority(component_type, path.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set_service_paths_authority fail");
    return 1;
  }
  return 0;
}

int pretreatment_for_update(const char *component_type, const char *process_type, nrv_u32 cluster_id,
                            const char *key) {
  if (component_type == nullptr || process_type == nullptr || key == nullptr) return 1;
  std::string path;
  if (!cfg_path(component_type, process_type, &path)) return 1;
  {
    std::lock_guard<std::mutex> lock(g_component_vol.lock);
    component_vol *c = get_vol_component(component_type, cluster_id);
    if (c == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "get component fail, type=%s", component_type);
      return 1;
    }
    if (c->process.empty()) {
      ORU_LOG(ORU_LOG_INFO, "no vol info, no need write, type=%s", component_type);
      return 0;
    }
    for (const process_vol &v : c->process) {
      if (strncmp(v.key, key, sizeof(v.key)) != 0) continue;
      ORU_LOG(ORU_LOG_INFO, "section: %s, key: %s, disk: %s, file: %s", c->section, v.key, v.disk_name, path.c_str());
      if (write_profile_string(c->section, v.key, v.disk_name, path.c_str()) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "write fail");
        return 1;
      }
      if (write_vol_disk_check(component_type, cluster_id, v.key, v.disk_name) != 0) return 1;
    }
  }
  if (set_service_paths_authority(component_type, path.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set_service_paths_authority fail");
    return 1;
  }
  return 0;
}

int start_slow_component_disk_check() {
  if (component_monitor_script("start slow disk check", "start_vol_check",
                               {"start_metadata_check", "component_disk_io_stat"}, 10) != 0) {
    ORU_LOG(ORU_LOG_ERROR, " start slow disk check fail");
    return 1;
  }
  return 0;
}

int stop_slow_component_disk_check() {
  if (component_monitor_script("start slow disk check", "stop_vol_check", {"component_disk_io_stat"}, 10) != 0) {
    ORU_LOG(ORU_LOG_ERROR, " start slow disk check fail");
    return 1;
  }
  return 0;
}
