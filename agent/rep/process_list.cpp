#include "rep/process_list.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "component_monitor/component_mon.h"
#include "component_monitor/component_script.h"
#include "component_monitor/mon_cfg.h"
#include "config/oru_ini.h"
#include "rep/component_names.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

constexpr int kValueLen = 1024;

#define ID_FMT "component=%s, clusterId=%u, type=%s, nodeId=%s"
#define ID_ARGS(l) (l).component_type, (l).clusterId, (l).process_type, (l).para

process_logo make_record(const process_start_or_stop_req_t *body, const char *install, const process_info &e) {
  process_logo logo{};
  snprintf(logo.component_type, sizeof(logo.component_type), "%.63s", body->component_type);
  logo.clusterId = body->controlClusterId;
  snprintf(logo.process_type, sizeof(logo.process_type), "%.31s", body->process_type);
  snprintf(logo.install_path, sizeof(logo.install_path), "%s", install);
  snprintf(logo.para, sizeof(logo.para), "%u", e.nodeId);
  logo.mon_type = e.monitor_type == 1 ? shell_type : fifo_type;
  return logo;
}

// Common start: arguments and the install directory. False when the operation ends with 1.
bool bulk_start(const process_start_or_stop_req_t *body, const process_info *array, char *install, int size) {
  if (body == nullptr || array == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "parameter is null");
    return false;
  }
  char type[65] = {0};
  snprintf(type, sizeof(type), "%.63s", body->component_type);
  if (get_component_install_path(type, install, size) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "not find %s install path", type);
    return false;
  }
  return true;
}

}  // namespace

int get_process_num_from_file(const char *process_type, const char *file) {
  if (process_type == nullptr || file == nullptr) return -1;
  std::string section = std::string(process_type) + "_PROCESS";
  std::string key = std::string(process_type) + "_num";
  char value[kValueLen] = {0};
  int ret = read_profile_string(section.c_str(), key.c_str(), value, sizeof(value), "0", file);
  if (ret == 0) {
    int n = atoi(value);
    ORU_LOG(ORU_LOG_INFO, "file=%s, section=%s, %s=%d", file, section.c_str(), key.c_str(), n);
    return n;
  }
  if (ret == 1) {
    ORU_LOG(ORU_LOG_INFO, "can not find key in file(%s), section=%s, %s=%d, just return 0", file, section.c_str(),
            key.c_str(), 0);
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "parse file(%s) failed", file);
  return -1;
}

int read_process_cfg_with_num(const char *process_type, const char *file, process_info *array, int count) {
  if (process_type == nullptr || file == nullptr || array == nullptr) return 1;
  std::string section = std::string(process_type) + "_PROCESS";
  for (int i = 1; i <= count; ++i) {
    std::string pkey = std::string(process_type) + "_" + std::to_string(i) + "_para";
    std::string mkey = std::string(process_type) + "_mon_type";
    char value[kValueLen] = {0};
    int ret = read_profile_string(section.c_str(), pkey.c_str(), value, sizeof(value), "", file);
    if (ret == 1) {
      ORU_LOG(ORU_LOG_INFO, "no process id");
      return -3;
    }
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "read_profile_string failed, file=%s, key=%s", file, pkey.c_str());
      return 1;
    }
    array[i - 1].nodeId = static_cast<nrv_u32>(atoi(value));
    ret = read_profile_string(section.c_str(), mkey.c_str(), value, sizeof(value), "", file);
    if (ret == 1) {
      ORU_LOG(ORU_LOG_INFO, "no process  monitor type");
      return -3;
    }
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "read_profile_string failed, file=%s,key=%s", file, mkey.c_str());
      return 1;
    }
    array[i - 1].monitor_type = static_cast<nrv_u8>(atoi(value));
  }
  return 0;
}

int read_process_cfg(const char *component_type, nrv_u32 cluster_id, const char *process_type, process_info **list,
                     int *count) {
  if (component_type == nullptr || process_type == nullptr || list == nullptr || count == nullptr) {
    return DA_ERR_READ_NORVANE_FILE;
  }
  *list = nullptr;
  std::string file = component_mon_file(component_type, cluster_id);
  int num = get_process_num_from_file(process_type, file.c_str());
  *count = num;
  ORU_LOG(ORU_LOG_INFO, "file=%s, process_type=%s, process_num=%d", file.c_str(), process_type, num);
  if (num == 0) {
    ORU_LOG(ORU_LOG_INFO, "process number is equal 0");
    return 0;
  }
  if (num < 0 || num > COMPONENT_PROCESS_LIST_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "read fail");
    return DA_ERR_READ_NORVANE_FILE;
  }
  auto *array = static_cast<process_info *>(calloc(static_cast<size_t>(num), sizeof(process_info)));
  if (array == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc filed");
    return DA_ERR_MALLOC_FAIL;
  }
  int ret = read_process_cfg_with_num(process_type, file.c_str(), array, num);
  if (ret == 1) {
    ORU_LOG(ORU_LOG_ERROR, "read process from file(%s) failed, process_type=%s", file.c_str(), process_type);
    free(array);
    return DA_ERR_READ_NORVANE_FILE;
  }
  if (ret == -3) {
    ORU_LOG(ORU_LOG_INFO, "no find process from file(%s) failed, process_type=%s", file.c_str(), process_type);
    free(array);
    return DA_ERR_PROCESS_MONITOR;
  }
  *list = array;
  return 0;
}

int set_mon_status(const process_logo *record, const char *status) {
  if (record == nullptr || status == nullptr) return 1;
  std::string file = component_mon_file(record->component_type, record->clusterId);
  std::string section = std::string(record->process_type) + "_PROCESS";
  int n = get_feature_process_num(record->para, record->process_type, section.c_str(), file.c_str());
  if (n == -2 || n == -3) {
    ORU_LOG(ORU_LOG_INFO, "not find process_num error, process_name= %s, para=%s.", record->process_type,
            record->para);
    return 0;
  }
  if (n < 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_feature_process_num error, process_name= %s, para=%s.", record->process_type,
            record->para);
    return 1;
  }
  std::string key = std::string(record->process_type) + "_" + std::to_string(n) + "_is_monitor";
  char value[kValueLen] = {0};
  int ret = read_profile_string(section.c_str(), key.c_str(), value, sizeof(value), "0", file.c_str());
  if (ret == 1) {
    ORU_LOG(ORU_LOG_INFO, " can't find monitor status. process_section=%s key=%s cfg=%s", section.c_str(),
            key.c_str(), file.c_str());
    return 0;
  }
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "find monitor error. process_section=%s key=%s cfg=%s", section.c_str(), key.c_str(),
            file.c_str());
    return 1;
  }
  if (write_profile_string(section.c_str(), key.c_str(), status, file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, " can't write monitor status. process_section=%s key=%s cfg=%s", section.c_str(),
            key.c_str(), file.c_str());
    return 1;
  }
  refresh_config_file(file.c_str());
  return 0;
}

namespace {

// Sets the process's monitor flag in its configuration file; false (logged) when it could not be set.
bool mark_monitored(const process_logo *r) {
  if (set_mon_status(r, "True") == 0) return true;
  ORU_LOG(ORU_LOG_ERROR, "modify process config to true fail. type=%s", r->process_type);
  return false;
}

// Hands the process to the monitor in the given state; false when the monitor did not take it.
bool watch(const process_logo *r, int state) {
  if (component_mon_add_process(r, state) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "mon process fail. " ID_FMT, ID_ARGS(*r));
    return false;
  }
  ORU_LOG(ORU_LOG_INFO, "mon process success. " ID_FMT, ID_ARGS(*r));
  return true;
}

}  // namespace

int start_component_process_when_update(const process_start_or_stop_req_t *body, const process_info *array,
                                        int count) {
  char install[COMPONENT_INSTALL_PATH_LEN] = {0};
  if (!bulk_start(body, array, install, sizeof(install))) return 1;
  for (int i = 0; i < count; ++i) {
    process_logo r = make_record(body, install, array[i]);
    if (!mark_monitored(&r)) return 1;
    component_mon_lock();
    bool monitored = hb_get_process(&r, nullptr) == 0;
    component_mon_unlock();
    // A process already watched needs no start; the ones after it still do.
    if (monitored) {
      ORU_LOG(ORU_LOG_INFO, "process is exit(component_type=%s process_type=%s clusterId=%u process=%s)",
              r.component_type, r.process_type, r.clusterId, r.para);
      continue;
    }
    int code = 0;
    int ret = component_sync_start_process(&r, &code);
    if (ret != 0 || code != 0) {
      ORU_LOG(ORU_LOG_ERROR, "start type=%s clusterId=%u type=%s nodeId=%s, error_code=%d", r.component_type,
              r.clusterId, r.process_type, r.para, code);
      return 1;
    }
    if (!watch(&r, PROCESS_NO_STARTING)) return 1;
  }
  return 0;
}

int start_component_process_when_poweron(const process_start_or_stop_req_t *body, const process_info *array,
                                         int count) {
  char install[COMPONENT_INSTALL_PATH_LEN] = {0};
  if (!bulk_start(body, array, install, sizeof(install))) return 1;
  for (int i = 0; i < count; ++i) {
    process_logo r = make_record(body, install, array[i]);
    if (!mark_monitored(&r)) return 1;
    if (!watch(&r, PROCESS_STARTING)) return 1;
  }
  return 0;
}

int stop_component_process_when_poweroff(const process_start_or_stop_req_t *body, const process_info *array,
                                         int count) {
  char install[COMPONENT_INSTALL_PATH_LEN] = {0};
  if (!bulk_start(body, array, install, sizeof(install))) return 1;
  for (int i = 0; i < count; ++i) {
    process_logo r = make_record(body, install, array[i]);
    ORU_LOG(ORU_LOG_INFO, "stop process, component=%s, clusterId=%u, type=%s, nodeId=%s, mon_type=%d",
            ID_ARGS(r), static_cast<int>(r.mon_type));
    if (set_mon_status(&r, "False") != 0) {
      ORU_LOG(ORU_LOG_ERROR, "set monitor status fail. component type=%s, clusterId=%u, process type=%s, nodeId=%s",
              ID_ARGS(r));
      return 1;
    }
    if (component_mon_del_process(&r) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "mon process fail. component type=%s, clusterId=%u, process type=%s, nodeId=%s",
              ID_ARGS(r));
      return 1;
    }
    if (component_stop_process(&r) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "stop process fail. component type=%s, clusterId=%u, process type=%s, nodeId=%s",
              ID_ARGS(r));
      return 1;
    }
    ORU_LOG(ORU_LOG_INFO, "stop process success. component type=%s, clusterId=%u, process type=%s, nodeId=%s",
            ID_ARGS(r));
  }
  return 0;
}
