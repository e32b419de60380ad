#include "service_start.h"

#include <string.h>

#include <mutex>
#include <string>

#include "config/agent_ip.h"
#include "config/oru_conf_file.h"
#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "disk/dido_media.h"
#include "monitor_file.h"
#include "monitor_refresh.h"
#include "monitor_thread.h"
#include "process_start.h"
#include "supervision_seams.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"
#include "vbs_start.h"
#include "supervision_helpers.h"

namespace {

constexpr int kStartMaxPools = 128;
constexpr int kMaxEntries = 512;
constexpr int kOsdStartRefreshHold = 100;

using supervision_helpers::monitor_file_checked;

void copy_monitor_file_to_usb() {
  std::string f = monitor_file_checked();
  if (!f.empty()) (void)refresh_file_to_usb(f.c_str());
}

bool is_loopback_manager(const char *ip) {
  const nrv_ip_family_t &f = g_inet_family[g_agent_sys_val.manager_ip_family == IP_FAMILY_IPV6 ? 1 : 0];
  return strncmp(ip, f.loop_ip, strlen(f.loop_ip)) == 0;
}

void log_lists(bool with_need_start) {
  for (process_monitor_t *m : all_process_monitors()) {
    std::lock_guard<std::mutex> lock(m->process_monitor_lock);
    list_head_t *pos = nullptr;
    list_for_each(pos, &m->process_monitor_list) {
      const process_s &p = list_entry(pos, process_node_s, head)->process;
      if (with_need_start) {
        ORU_LOG(ORU_LOG_INFO,
                "monitor process info:name=%s,pid=%d,status=%d,is_monitor=%d,para=%s,path=%s,slot=%d,"
                "alarm_threshold=%d,is_alarm=%d,send_alarm_status=%d,need_start_flag=%d",
                p.name, p.pid, p.status, p.is_monitor, p.para, p.path, p.slot, p.alarm_threshold, p.is_alarm,
                p.send_alarm_status, p.need_start_flag);
      } else {
        ORU_LOG(ORU_LOG_INFO,
                "monitor process info:name=%s,pid=%d,status=%d,is_monitor=%d,para=%s,path=%s,slot=%d,"
                "alarm_threshold=%d,is_alarm=%d,send_alarm_status=%d",
                p.name, p.pid, p.status, p.is_monitor, p.para, p.path, p.slot, p.alarm_threshold, p.is_alarm,
                p.send_alarm_status);
      }
    }
  }
}

// g_refresh_time back to 0 on every way out of the OSD start, so the retries never stay held.
struct refresh_hold {
  refresh_hold() { g_refresh_time = kOsdStartRefreshHold; }
  ~refresh_hold() { g_refresh_time = 0; }
  refresh_hold(const refresh_hold &) = delete;
  refresh_hold &operator=(const refresh_hold &) = delete;
};

}  // namespace

void print_process_monitor_lists() { log_lists(true); }

int get_zk_process_node(process_node_s *node) {
  if (node == nullptr) return 1;
  list_init_head(&node->head);
  process_monitor_t &m = g_process_monitor_lists.zk_process_monitor;
  std::lock_guard<std::mutex> lock(m.process_monitor_lock);
  bool found = false;
  list_head_t *pos = nullptr;
  list_for_each(pos, &m.process_monitor_list) {
    const process_node_s *n = list_entry(pos, process_node_s, head);
    if (strcmp(n->process.name, "ZK") != 0) continue;
    node->process = n->process;
    node->poolId = n->poolId;
    found = true;
  }
  return found ? 0 : 1;
}

void immediately_start_service_by_type(const char *process_name, int mode) {
  if (process_name == nullptr || strncmp(process_name, "ZK", 2) != 0 || mode != 1) return;
  process_node_s zk{};
  int ret = get_zk_process_node(&zk);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get zk process node failed(%d).", ret);
    return;
  }
  stop_zk_disk_stat();
  start_process(&zk, "zk_start");
  (void)restart_zk_disk_stat();
}

int modify_process_monitor_status_to_file(const char *process_name, const char *process_type, nrv_u16 pool_id) {
  if (process_name == nullptr || process_type == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", process_name == nullptr ? "p_process" : "p_type");
    return DA_ERR_PARA;
  }
  ORU_LOG(ORU_LOG_INFO, "modify_process_monitor_status_to_file start, p_process=%s, p_type=%s.", process_name,
          process_type);
  const bool pooled = pool_id != NO_POOL_ID;
  char key[32] = {0};
  char section[32] = {0};
  int n = pooled ? snprintf(key, sizeof(key), "%s_%hu_num", process_type, pool_id)
                 : snprintf(key, sizeof(key), "%s_num", process_type);
  int m = snprintf(section, sizeof(section), "%s_PROCESS", process_name);
  if (n <= 0 || n >= static_cast<int>(sizeof(key)) || m <= 0 || m >= static_cast<int>(sizeof(section))) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s error %d", n);
    return 1;
  }
  if (check_process_name(process_name) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "process name is error, p_process=%s", process_name);
    return DA_ERR_PROCESS_MONITOR;
  }
  std::string file = monitor_file_checked();
  std::lock_guard<std::mutex> file_lock(g_monitor_file_mutex);
  char value[64] = {0};
  if (read_profile_string(section, key, value, sizeof(value), "0", file.c_str()) != 0) {
    // Single layout: one is_monitor key.
    char flag_key[64] = {0};
    int k = pooled ? snprintf(flag_key, sizeof(flag_key), "%s_%hu_is_monitor", process_type, pool_id)
                   : snprintf(flag_key, sizeof(flag_key), "%s_is_monitor", process_type);
    if (k <= 0 || k >= static_cast<int>(sizeof(flag_key))) {
      ORU_LOG(ORU_LOG_ERROR, "snprintf_s error %d", k);
      return 1;
    }
    char flag[64] = {0};
    if (read_profile_string(section, flag_key, flag, sizeof(flag), "0", file.c_str()) == 0 &&
        strcmp(flag, "True") != 0 &&
        write_profile_string_without_mv(section, flag_key, "True", file.c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write_profile_string failed, process_name=%s, %s=%s", process_name, flag_key, "True");
      return DA_ERR_PROCESS_MONITOR;
    }
  } else {
    ORU_LOG(ORU_LOG_DEBUG, "%s=%s", key, value);
    int count = atoi(value);
    if (count > kMaxEntries) count = kMaxEntries;
    for (int i = 1; i <= count; ++i) {
      char flag_key[64] = {0};
      int k = pooled ? snprintf(flag_key, sizeof(flag_key), "%s_%hu_%d_is_monitor", process_type, pool_id, i)
                     : snprintf(flag_key, sizeof(flag_key), "%s_%d_is_monitor", process_type, i);
      if (k <= 0 || k >= static_cast<int>(sizeof(flag_key))) {
        ORU_LOG(ORU_LOG_ERROR, "snprintf_s error %d", k);
        return 1;
      }
      if (write_profile_string_without_mv(section, flag_key, "True", file.c_str()) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "write_profile_string failed, process_name=%s, %s=%s", process_name, flag_key, "True");
        return DA_ERR_PROCESS_MONITOR;
      }
    }
  }
  ORU_LOG(ORU_LOG_INFO, "modify_process_monitor_status_to_file end");
  return 0;
}

int modify_process_monitor_status_by_type(const char *process_name, const char *process_type, nrv_u16 pool_id) {
  if (process_name == nullptr || process_type == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "modify_process_monitor_status para error");
    return 1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "startup_monitor_process_type[%s], process_name[%s] start.", process_type, process_name);
  int ret = modify_process_monitor_status_to_file(process_name, process_type, pool_id);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "modify process[%s] monitor status failed.", process_name);
    return ret;
  }
  copy_monitor_file_to_usb();
  return 0;
}

int add_process_monitor_status_by_type(const char *process_name, const char *process_type, nrv_u16 pool_id,
                                       int need_start_flag) {
  if (process_name == nullptr || process_type == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "modify_process_monitor_status para error");
    return 1;
  }
  PthreadLock lock(&g_monitor_op_osd_mutex);
  int ret = modify_process_monitor_status_by_type(process_name, process_type, pool_id);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_DEBUG, "startup all service processes monitor failed.");
    return ret;
  }
  if (one_monitor_process_refresh(process_name, pool_id, need_start_flag) != 0) {
    ORU_LOG(ORU_LOG_DEBUG, "refresh process[%s] to monitor failed, pool_id[%hu].", process_name, pool_id);
    return 1;
  }
  return 0;
}

int judge_pool_enable_nvdimm_back_up_flag(nrv_u16 pool_id) {
  char cache_type[64] = {0};
  if (get_pool_media_cache_type(pool_id, cache_type) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get pool[%hu] media cache_type failed.", pool_id);
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "get pool_id[%hu] cache_type[%s]", pool_id, cache_type);
  if (!cache_type_is_nvdimm(cache_type)) {
    ORU_LOG(ORU_LOG_INFO, "pool cache_type is not nvdimm, no need enable_nvdimm_back_up_flag");
    return 0;
  }
  if (ioctl_enable_nvdimm_back_up_flag() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_enable_nvdimm_back_up_flag failed.");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "norvane_enable_nvdimm_back_up_flag success.");
  return 0;
}

int startOsdService(const norvane_server_req_t *req, const char *process_name) {
  if (req == nullptr || process_name == nullptr) return 1;
  g_uvi_stop_osd_service = 0;
  refresh_hold hold;
  if (req->action != 1 && stop_osd_by_pool(req->pool_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "stop osd process by pool failed.");
    return 1;
  }
  char type[sizeof(req->type) + 1] = {0};
  memcpy(type, req->type, sizeof(req->type));
  if (req->pool_id == NO_POOL_ID) {
    nrv_u16 ids[kStartMaxPools];
    if (get_storage_pool_array("osd", 1, ids, kStartMaxPools) != 0) {
      ORU_LOG(ORU_LOG_INFO, "maybe not have pool.");
      return 0;
    }
    for (int i = 0; i < kStartMaxPools && ids[i] != NO_POOL_ID; ++i) {
      if (add_process_monitor_status_by_type(process_name, type, ids[i], 1) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "add_process_monitor_status_by_type[%s] pool id[%hu] failed.", process_name, ids[i]);
      }
    }
    return 0;
  }
  if (judge_pool_enable_nvdimm_back_up_flag(req->pool_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "enable_nvdimm_back_up_flagfailed");
    return 1;
  }
  if (add_process_monitor_status_by_type(process_name, type, req->pool_id, 1) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "add_process_monitor_status_by_type[%s] failed.", process_name);
    return 1;
  }
  return 0;
}

int start_service_by_type(const norvane_server_req_t *req) {
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", "server_req");
    return DA_ERR_PARA;
  }
  char type[sizeof(req->type) + 1] = {0};
  memcpy(type, req->type, sizeof(req->type));
  char ip[sizeof(req->manager_ip) + 1] = {0};
  memcpy(ip, req->manager_ip, sizeof(req->manager_ip));
  char name[32] = {0};
  if (string_lower_to_upper(type, name, sizeof(name)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "string_lower_to_upper failed.");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "start norvane service type:%s, pool_id:%d", name, req->pool_id);
  int ret = 0;
  if (strncmp(name, "OSD", 3) == 0) {
    if (startOsdService(req, name) != 0) return 1;
  } else if (strncmp(name, "VBS", 3) == 0) {
    if (is_loopback_manager(ip) && norvane_agent_load_ko("vbs_load_ko", NO_POOL_ID) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "load vsc.ko failed.");
      return 1;
    }
    ret = start_vbs_by_manager_ip(ip, 1);
    if (ret == 0) ret = waiting_all_vbs_start_success(ip);
  } else if (strncmp(name, "VFS", 3) == 0 && !is_loopback_manager(ip)) {
    ret = start_vfs_by_manager_ip(ip);
  } else {
    if (add_process_monitor_status_by_type(name, type, req->pool_id, 1) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "add_process_monitor_status_by_type[%s] failed.", name);
      return 1;
    }
    immediately_start_service_by_type(name, req->mode);
  }
  print_process_monitor_lists();
  return ret;
}

int modify_all_service_process_monitor_status() {
  ORU_LOG(ORU_LOG_DEBUG, "startup_monitor_all_sevice_process start.");
  if (modify_process_monitor_status_to_file("ZK", "zk", NO_POOL_ID) != 0) {
    ORU_LOG(ORU_LOG_DEBUG, "modify ZK process monitor status failed.");
  }
  if (modify_process_monitor_status_to_file("MDC", "mdc", NO_POOL_ID) != 0) {
    ORU_LOG(ORU_LOG_DEBUG, "modify MDC process monitor status failed.");
  }
  nrv_u16 ids[kStartMaxPools];
  if (get_storage_pool_array("osd", 1, ids, kStartMaxPools) != 0) {
    ORU_LOG(ORU_LOG_INFO, "meybe no have osd.");
  } else {
    for (int i = 0; i < kStartMaxPools && ids[i] != NO_POOL_ID; ++i) {
      if (modify_process_monitor_status_to_file("OSD", "osd", ids[i]) != 0) {
        ORU_LOG(ORU_LOG_DEBUG, "modify OSD process monitor status failed.");
      }
    }
  }
  if (modify_process_monitor_status_to_file("VBS", "vbs", NO_POOL_ID) != 0) {
    ORU_LOG(ORU_LOG_DEBUG, "modify VBS process monitor status failed.");
  }
  if (modify_process_monitor_status_to_file("VFS", "vfs", NO_POOL_ID) != 0) {
    ORU_LOG(ORU_LOG_DEBUG, "modify VFS process monitor status failed.");
  }
  if (modify_process_monitor_status_to_file("KVS", "kvs", NO_POOL_ID) != 0) {
    ORU_LOG(ORU_LOG_DEBUG, "modify KVS process monitor status failed.");
  }
  copy_monitor_file_to_usb();
  return 0;
}

int start_norvane_service() {
  ORU_LOG(ORU_LOG_INFO, "start all norvane service");
  g_uvi_stop_osd_service = 0;
  if (stop_osd_by_pool(NO_POOL_ID) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "stop osd process by pool failed.");
    return 1;
  }
  int ret = 0;
  {
    PthreadLock lock(&g_monitor_op_osd_mutex);
    (void)modify_all_service_process_monitor_status();
    if (monitor_process_refresh(1, "no_action") != 0) {
      ORU_LOG(ORU_LOG_DEBUG, "refresh all norvane monitor service processes to memory failed.");
      ret = 1;
    }
  }
  g_refresh_time = 0;
  log_lists(false);
  return ret;
}
