// The agent settings: one reader per row of g_sys_var_op_func, run in order at start-up.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "conf_internal.h"
#include "config/net_services.h"
#include "config/oru_conf_var.h"
#include "config/oru_sys_val.h"
#include "config/agent_ip.h"
#include "nrv_root.h"
#include "settings_files.h"
#include "sys_val_load.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

agent_sys_val g_agent_sys_val;

namespace {

using oru_conf::CBuf;
using oru_conf::rooted;

std::string agent_conf() { return rooted(oru_conf::kAgentConfFile); }
std::string network_cfg() { return rooted(oru_conf::kNetworkCfgFile); }

// The load in progress: its record and its files. Null outside a load: the readers then fill the live
// record and read each key from disk, as a reader called on its own always did.
agent_sys_val *g_target = nullptr;
oru_conf::SettingsFiles *g_files = nullptr;
std::mutex g_load_mutex;

agent_sys_val &rec() { return g_target != nullptr ? *g_target : g_agent_sys_val; }

// The value of key in path, or null when it can't be had.
CBuf read_value(const std::string &path, const char *key) {
  if (g_files != nullptr) {
    std::optional<std::string> v = g_files->value(path, key);
    return v ? CBuf(strdup(v->c_str())) : CBuf();
  }
  char *v = nullptr;
  if (get_conf_var(path.c_str(), key, &v) != 0) return CBuf();
  return CBuf(v);
}

// Decimal value of key: true and *out when present.
bool read_int(const std::string &path, const char *key, int *out) {
  CBuf v = read_value(path, key);
  if (!v) return false;
  *out = oru_conf::decimal(v.get());
  return true;
}

// Copies at most dst_len-1 characters; false when the text is longer.
bool copy_text(char *dst, size_t dst_len, const char *src) {
  size_t n = strlen(src);
  if (n >= dst_len) return false;
  memcpy(dst, src, n + 1);
  return true;
}

void strip_quotes(char *s) {
  size_t size = strlen(s) + 1;
  agent_rtrim(s, size, "\"");
  agent_ltrim(s, size, "\"");
}

}  // namespace

// Reads key of path into the int out; a missing key logs missing_fmt (with the path) and takes def.
// A macro so that the log line names the reader it serves.
#define READ_INT_OR(out, path, key, def, missing_fmt)     \
  do {                                                     \
    if (!read_int(path, key, &(out))) {                    \
      ORU_LOG(ORU_LOG_ERROR, missing_fmt, (path).c_str()); \
      (out) = (def);                                       \
    }                                                      \
  } while (0)

// A required address family of the network configuration: key and member "<net>_ip_family"; Net is
// the capitalised name for the invalid-value line.
#define REQUIRED_IP_FAMILY(net, Net)                                                                 \
  do {                                                                                               \
    std::string path_ = network_cfg();                                                               \
    CBuf v_ = read_value(path_, #net "_ip_family");                                                  \
    if (!v_) {                                                                                       \
      ORU_LOG(ORU_LOG_ERROR, "Get " #net " ip family from file %s fail.", path_.c_str());            \
      return 1;                                                                                      \
    }                                                                                                \
    int family_ = 0;                                                                                 \
    if (parse_ip_family_to_enum(v_.get(), &family_) != 0) {                                          \
      ORU_LOG(ORU_LOG_ERROR, #Net " ip family %s  in network.cfg is invalid.", v_.get());            \
      return 1;                                                                                      \
    }                                                                                                \
    rec().net##_ip_family = family_;                                                       \
    ORU_LOG(ORU_LOG_INFO, "set g_agent_sys_val." #net "_ip_family=%d(0:ipv4; 1:ipv6)", family_);    \
    return 0;                                                                                        \
  } while (0)

// A required integer of the agent configuration, with a range.
#define REQUIRED_INT_IN_RANGE(member, key, lo, hi, missing_fmt, range_fmt) \
  do {                                                                    \
    std::string path_ = agent_conf();                                     \
    int v_ = 0;                                                           \
    if (!read_int(path_, key, &v_)) {                                     \
      ORU_LOG(ORU_LOG_ERROR, missing_fmt, path_.c_str());                 \
      return 1;                                                           \
    }                                                                     \
    if (v_ < (lo) || v_ > (hi)) {                                         \
      ORU_LOG(ORU_LOG_ERROR, range_fmt, v_);                              \
      return 1;                                                           \
    }                                                                     \
    rec().member = v_;                                          \
    ORU_LOG(ORU_LOG_INFO, "get sys val," #member " = %d", v_);            \
    return 0;                                                             \
  } while (0)

// A required integer of the agent configuration, any value.
#define REQUIRED_INT(member, key, missing_fmt)                 \
  do {                                                         \
    std::string path_ = agent_conf();                          \
    int v_ = 0;                                                \
    if (!read_int(path_, key, &v_)) {                          \
      ORU_LOG(ORU_LOG_ERROR, missing_fmt, path_.c_str());      \
      return 1;                                                \
    }                                                          \
    rec().member = v_;                               \
    ORU_LOG(ORU_LOG_INFO, "get sys val," #member " = %d", v_); \
    return 0;                                                  \
  } while (0)

// An optional integer of the agent configuration: a missing key logs missing_fmt (with the path)
// and takes the default.
#define OPTIONAL_INT(member, key, def, missing_fmt)             \
  do {                                                          \
    std::string path_ = agent_conf();                           \
    int v_ = 0;                                                 \
    READ_INT_OR(v_, path_, key, def, missing_fmt);              \
    rec().member = v_;                                \
    ORU_LOG(ORU_LOG_DEBUG, "get sys val," #member " = %d", v_); \
    return 0;                                                   \
  } while (0)

int get_node_manager_ip(void *) {
  std::string node_file = rooted(oru_conf::kNodeNetworkFile);
  char *om_ip = nullptr;
  int family = 0;
  if (oru_log_get_conf_var(node_file.c_str(), "om_ip", &om_ip) != 0 || om_ip == nullptr) {
    snprintf(rec().node_manager_ip, sizeof(rec().node_manager_ip), "%s", "127.0.0.1");
    ORU_LOG(ORU_LOG_ERROR, "Can't get node_manager ip from  %s file", node_file.c_str());
  } else {
    snprintf(rec().node_manager_ip, sizeof(rec().node_manager_ip), "%.63s", om_ip);
    free(om_ip);
    int type = -1;
    if (ip_valid_check(rec().node_manager_ip, &type) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get node manager ip (%s) illegal", rec().node_manager_ip);
      snprintf(rec().node_manager_ip, sizeof(rec().node_manager_ip), "%s", "127.0.0.1");
    } else {
      family = type;
    }
  }
  rec().manager_ip_family = family;
  char family_text[12] = {};
  if (get_ip_family_by_enum(family, family_text, sizeof(family_text)) != 0) return 1;
  std::string net = network_cfg();
  CBuf current = read_value(net, "manager_ip_family");
  if (!current || strncmp(current.get(), family_text, sizeof(family_text)) != 0) {
    if (set_conf_var(net.c_str(), "manager_ip_family", family_text) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "set manager_ip_family to file %s fail.", net.c_str());
      return 1;
    }
    if (g_files != nullptr) g_files->forget(net);
    ORU_LOG(ORU_LOG_INFO, "set manager_ip_family=%s to %s", family_text, net.c_str());
  } else {
    ORU_LOG(ORU_LOG_INFO, "get manager_ip_family=%s from %s, no need to set again", family_text, net.c_str());
  }
  return 0;
}

int get_cluster_ip_family(void *) {
  REQUIRED_IP_FAMILY(cluster, Cluster);
}

int get_storage_ip_family(void *) {
  REQUIRED_IP_FAMILY(storage, Storage);
}

int get_cluster_ip_num(void *) {
  std::string net = network_cfg();
  CBuf v = read_value(net, "cluster_port_number");
  if (!v) {
    ORU_LOG(ORU_LOG_ERROR, "Get cluster ip num from file %s fail.", net.c_str());
    return 1;
  }
  strip_quotes(v.get());
  rec().cluster_ip_num = oru_conf::decimal(v.get());
  ORU_LOG(ORU_LOG_INFO, "get sys val,cluster_ip_num = %d", rec().cluster_ip_num);
  return 0;
}

int get_storage_ip_num(void *) {
  std::string net = network_cfg();
  CBuf v = read_value(net, "storage_port_number");
  if (!v) {
    ORU_LOG(ORU_LOG_ERROR, "Get storage ip num from file %s fail.", net.c_str());
    rec().storage_ip_num = 1;
    return 0;
  }
  strip_quotes(v.get());
  rec().storage_ip_num = oru_conf::decimal(v.get());
  ORU_LOG(ORU_LOG_INFO, "get sys val,storage_ip_num = %d", rec().storage_ip_num);
  return 0;
}

int get_val_listen_port(void *) {
  REQUIRED_INT_IN_RANGE(listen_port, "norvane_agent_port", 1025, 65535, "Can't get port from  %s file",
                        "get listen port error,listen_port=%d");
}

int get_val_stat_sleep_time(void *) {
  std::string path = agent_conf();
  int v = 0;
  if (!read_int(path, "oma_plugin_info_stat_period", &v)) {
    ORU_LOG(ORU_LOG_INFO, "get_val_stat_sleep_time failed, set default period: 30 minutes");
    rec().stat_sleep_time = 1800;
    return 0;
  }
  if (v < 1 || v > 65535) {
    ORU_LOG(ORU_LOG_ERROR, "get stat sleep time  error,stat_sleep_time=%d", v);
    return 1;
  }
  rec().stat_sleep_time = v;
  ORU_LOG(ORU_LOG_INFO, "get sys val,stat_sleep_time = %d", v);
  return 0;
}

int get_val_disk_monitor_time(void *) {
  REQUIRED_INT_IN_RANGE(disk_monitor_time, "norvane_agent_disk_monitor_time", 1, 65535,
                        "Can't get disk monitor time from  %s file", "get disk monitor time  error,disk_monitor_time=%d");
}

int get_val_progress_monitor_time(void *) {
  REQUIRED_INT_IN_RANGE(progress_monitor_time, "norvane_agent_progress_monitor_time", 1, 65535,
                        "Can't get progress monitor time from  %s file",
                        "get progress monitor time  error,progress_monitor_time=%d");
}

int get_val_alarm_shreshold(void *) {
  REQUIRED_INT_IN_RANGE(alarm_shreshold, "norvane_agent_alarm_shreshold", 1, 65535,
                        "Can't get alarm shreshold from  %s file", "get alarm shreshold  error,alarm_shreshold=%d");
}

int get_val_manager_port(void *) {
  REQUIRED_INT_IN_RANGE(manager_port, "norvane_manager_port", 1025, 65535, "Can't get manager port from  %s file",
                        "get manager_port  error, manager_port=%d");
}

int get_val_manager_ip(void *) {
  std::string path = rooted(oru_conf::kManagerIpFile);
  CBuf v = read_value(path, "norvane_manager_ip");
  if (!v) {
    ORU_LOG(ORU_LOG_ERROR, "Can't get manager ip from  %s file", path.c_str());
    return 1;
  }
  // An address of 64 characters or more is no address: refused rather than cut.
  if (!copy_text(rec().manager_ip, sizeof(rec().manager_ip), v.get())) {
    ORU_LOG(ORU_LOG_ERROR, "safe function ret error");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "get sys val,manager_ip = %s", rec().manager_ip);
  return 0;
}

int get_val_norvane_scene(void *) {
  REQUIRED_INT(norvane_scene, "norvane_apply_type", "Can't get norvane scene from %s file");
}

int get_val_service_log_interval(void *) {
  REQUIRED_INT(service_log_chk_interval, "service_log_chk_interval",
               "Can't get service log check interval from %s file");
}

int get_val_norvane_openssl_switch(void *) {
  std::string path = agent_conf();
  CBuf v = read_value(path, "norvane_openssl_switch");
  if (!v) {
    ORU_LOG(ORU_LOG_ERROR, "Can't get norvane_openssl_switch from  %s file", path.c_str());
    return 1;
  }
  // The management link always runs TLS, whatever the file says.
  rec().norvane_openssl_switch = 1;
  return 0;
}

int get_val_roce_rdma_priority(void *) {
  std::string path = agent_conf();
  int v = 0;
  if (!read_int(path, "g_rdma_service_level", &v)) {
    v = 3;
    ORU_LOG(ORU_LOG_ERROR, "Can't get roce_rdma_priority from  %s file, use default:%d", path.c_str(), v);
  }
  rec().roce_rdma_priority = v;
  return 0;
}

int get_val_roce_tcp_priority(void *) {
  std::string path = agent_conf();
  int v = 0;
  if (!read_int(path, "g_tcp_service_level", &v)) {
    v = 0;
    ORU_LOG(ORU_LOG_ERROR, "Can't get roce_tcp_priority from  %s file, use default:%d", path.c_str(), v);
  }
  rec().roce_tcp_priority = v;
  return 0;
}

int get_val_norvane_isomer(void *) {
  REQUIRED_INT(norvane_isomer, "norvane_agent_isomer", "Can't get norvane isomer flag from %s file");
}

// A macro, so that the line names the reader it serves.
#define ZK_VALUE(member, key, def, missing_fmt)                           \
  do {                                                                    \
    std::string path_ = agent_conf();                                     \
    int v_ = 0;                                                           \
    if (!read_int(path_, key, &v_)) {                                     \
      ORU_LOG(ORU_LOG_ERROR, missing_fmt, key, path_.c_str(), (def));     \
      v_ = (def);                                                         \
    }                                                                     \
    rec().member = static_cast<nrv_u32>(v_);                              \
    return 0;                                                             \
  } while (0)

int get_val_zk_clearup_interval(void *) {
  ZK_VALUE(zk_clearup_interval, "zk_clearup_interval", 120, "Can't get norvane %s %s file,set default %d");
}

int get_val_zk_disk_check_interval(void *) {
  ZK_VALUE(zk_disk_check_interval, "zk_disk_check_interval", 20, "Can't get norvane %s %s file,set default %d");
}

int get_val_zk_io_block_period(void *) {
  ZK_VALUE(zk_io_block_period, "zk_io_block_period", 20, "Can't get norvane %s from %s file,set default %d");
}

int get_val_default_fault_recover_check_period(void *) {
  OPTIONAL_INT(default_fault_recover_check_period, "default_fault_recover_check_period", 180,
               "Can't get default_fault_recover_check_period from %s file");
}

int get_val_default_fault_recover_judge_interval(void *) {
  OPTIONAL_INT(default_fault_recover_judge_interval, "default_fault_recover_judge_interval", 20,
               "Can't get default_fault_recover_judge_interval from %s file");
}

int get_val_default_fault_anto_in_times_interval(void *) {
  OPTIONAL_INT(default_fault_recover_auto_in_times, "default_fault_recover_auto_in_times", 1,
               "Can't get_val_default_fault_anto_in_times_interval from %s file");
}

int get_val_default_fault_recover_anti_shock_period(void *) {
  OPTIONAL_INT(default_fault_recover_anti_shock_period, "default_fault_recover_anti_shock_period", 48,
               "Can't get default_fault_recover_anti_shock_period from %s file");
}

int get_val_lost_heartbeat_recover_anti_shock_period(void *) {
  OPTIONAL_INT(lost_heartbeat_recover_anti_shock_period, "lost_heartbeat_recover_anti_shock_period", 8,
               "Can't get lost_heartbeat_recover_anti_shock_period from %s file");
}

int get_val_nvdimm_unhealth_recover_anti_shock_period(void *) {
  OPTIONAL_INT(nvdimm_unhealth_recover_anti_shock_period, "nvdimm_unhealth_recover_anti_shock_period", 8,
               "Can't get nvdimm_unhealth_recover_anti_shock_period from %s file");
}

int get_val_cross_node_unhealth_recover_anti_shock_period(void *) {
  OPTIONAL_INT(cross_node_unhealth_recover_anti_shock_period, "cross_node_unhealth_recover_anti_shock_period", 72,
               "Can't get cross_node_unhealth_recover_anti_shock_period from %s file");
}

int get_val_node_high_temp_check_period(void *) {
  OPTIONAL_INT(node_high_temp_check_period, "node_high_temp_check_period", 60,
               "Can't get node_high_temp_check_period from %s file");
}

int get_val_node_high_temp_judge_interval(void *) {
  OPTIONAL_INT(node_high_temp_judge_interval, "node_high_temp_judge_interval", 5,
               "Can't get node_high_temp_judge_interval from %s file");
}

int get_val_node_connect_manage_timeout(void *) {
  OPTIONAL_INT(sent_recv_manage_timeout, "send_recv_manage_timeout", 180,
               "Can't get node_connect_manage_timeout from %s file");
}

int get_val_agent_thread_check_timeout(void *) {
  OPTIONAL_INT(agent_thread_check_timeout, "agent_thread_check_timeout", 10,
               "Can't get get_val_agent_thread_check_timeout from %s file");
}

int get_val_sys_multi_fs_switch(void *) {
  OPTIONAL_INT(sys_multi_fs_switch, "sys_multi_fs_switch", 0,
               "Can't get sys multi fs switch from %s file, set it to default [close]");
}

int get_val_connect_timeout(void *) {
  OPTIONAL_INT(connect_timeout, "connect_timeout", 5, "Can't get connect timeout from %s file");
}

int get_val_sys_openssl_ctx_verify_switch(void *) {
  std::string net = network_cfg();
  READ_INT_OR(rec().sys_openssl_ctx_verify, net, "sys_openssl_ctx_verify_switch", 1,
              "Can't get sys openssl ctx verify switch from %s file, set it lto default [open]");
  READ_INT_OR(rec().sys_openssl_ctx_verify_check_time, net, "sys_openssl_ctx_verify_check_time", 0,
              "Can't get sys openssl ctx verify check time from %s file, set it to default [close]");
  return 0;
}

// An optional int of the agent configuration that falls back to its default when it is missing
// (missing_fmt, with the file) or outside [lo, hi] (invalid_fmt, with the value). A macro, so that the
// log lines name the getter.
#define OPTIONAL_INT_IN_RANGE(member, key, lo, hi, def, missing_fmt, invalid_fmt) \
  do {                                                                            \
    std::string path_ = agent_conf();                                             \
    int v_ = 0;                                                                   \
    if (!read_int(path_, key, &v_)) {                                             \
      ORU_LOG(ORU_LOG_ERROR, missing_fmt, path_.c_str());                         \
      v_ = (def);                                                                 \
    } else if (v_ < (lo) || v_ > (hi)) {                                          \
      ORU_LOG(ORU_LOG_ERROR, invalid_fmt, v_);                                    \
      v_ = (def);                                                                 \
    }                                                                             \
    rec().member = v_;                                                  \
    return 0;                                                                     \
  } while (0)

int get_val_service_port(void *) {
  OPTIONAL_INT_IN_RANGE(service_port, "agent_service_port", 1025, 65535, 10517, "Can't get port from  %s file",
                        "get service port error,service_port=%d");
}

int get_val_logpath_capacity_threshold(void *) {
  OPTIONAL_INT_IN_RANGE(service_logpath_capacity_threshold, "service_logpath_capacity_threshold", 80, 65535, 80,
                        "Can't get service_logpath_capacity_threshold from %s file, use default 80",
                        "service_logpath_capacity_threshold=%d invalid, use default 80");
}

int get_val_slow_recover_time(void *) {
  std::string path = agent_conf();
  READ_INT_OR(rec().cache_temp_slow_recover_time, path, "cache_temp_slow_recover_time", 600,
              "Can't get cache_temp_slow_recover_time from %s file, use default value");
  READ_INT_OR(rec().multi_disk_slow_recover_time, path, "multi_disk_slow_recover_time", 600,
              "Can't get multi_disk_slow_recover_time from %s file, use default value");
  READ_INT_OR(rec().block_io_recover_time, path, "block_io_recover_time", 600,
              "Can't get block_io_recover_time from %s file, use default value");
  return 0;
}

int norvane_agent_get_shm_array_conf_str(void *) {
  CBuf v = read_value(rooted(oru_conf::kShmCfgFile), "client_shm_array_conf");
  rec().client_shm_array_conf[0] = '\0';
  if (v) {
    snprintf(rec().client_shm_array_conf, sizeof(rec().client_shm_array_conf), "%s", v.get());
  }
  return 0;
}

int get_g_cluster_sn(void *) {
  std::string net = network_cfg();
  CBuf v = read_value(net, "g_cluster_sn");
  memset(rec().g_cluster_sn, 0, sizeof(rec().g_cluster_sn));
  if (!v) {
    ORU_LOG(ORU_LOG_ERROR, "Get g_cluster_sn from file %s fail.", net.c_str());
    return 0;
  }
  strip_quotes(v.get());
  snprintf(rec().g_cluster_sn, sizeof(rec().g_cluster_sn), "%.31s", v.get());
  return 0;
}

int get_trelm_business_port(void *) {
  std::string path = rooted(oru_conf::kPlatformNetworkFile);
  CBuf v = read_value(path, "external_ip");
  memset(rec().node_trelm_ip, 0, sizeof(rec().node_trelm_ip));
  if (!v) {
    ORU_LOG(ORU_LOG_ERROR, "Can't get trelm business ip from file %s.", path.c_str());
    return 0;
  }
  snprintf(rec().node_trelm_ip, sizeof(rec().node_trelm_ip), "%.63s", v.get());
  ORU_LOG(ORU_LOG_INFO, "Get trelm business ip from file %s is %s.", path.c_str(), rec().node_trelm_ip);
  return 0;
}

int get_grpc_config_params(void *) {
  rec().grpc_manager_port = get_config_int_value_by_name("grpc_server_port", 10533);
  return 0;
}

int IsStorageOstrin(void *) {
  rec().is_storage_ostrin = access(rooted(oru_conf::kOsMarkerFile).c_str(), F_OK) == 0 ? 1 : 0;
  ORU_LOG(ORU_LOG_INFO, "node storage ostrin flag: %d.", rec().is_storage_ostrin);
  return 0;
}

int GetDiskOwnerCheckPeriod(void *) {
  OPTIONAL_INT(disk_in_out_check_period, "disk_in_out_check_period", 60,
               "Can't get disk info int out check period from %s file");
}

int GetPartitionAlarmThreshold(void *) {
  rec().partition_read_only_threshold = get_config_int_value_by_name("partition_read_only_threshold", 3);
  return 0;
}

int GetSlowDiskThreshold(void *) {
  std::string path = agent_conf();
  READ_INT_OR(rec().ssd_slow_disk_std, path, "ssd_slow_disk_std", 10,
              "Can't get ssd_slow_disk_std from %s file");
  READ_INT_OR(rec().sata_ssd_slow_disk_std, path, "sata_ssd_slow_disk_std", 30,
              "Can't get sata_ssd_slow_disk_std from %s file");
  READ_INT_OR(rec().hdd_slow_disk_std, path, "hdd_slow_disk_std", 150,
              "Can't get hdd_slow_disk_std from %s file");
  READ_INT_OR(rec().slow_disk_util_std, path, "slow_disk_util_std", 6,
              "Can't get slow_disk_util_std from %s file");
  ORU_LOG(ORU_LOG_INFO, "get sys val, slow disk thireshold= ssd:%d, sata ssd:%d, hdd:%d, util:%d",
          rec().ssd_slow_disk_std, rec().sata_ssd_slow_disk_std, rec().hdd_slow_disk_std,
          rec().slow_disk_util_std);
  return 0;
}

int GetValCloseWriteDiskCacheTimeout(void *) {
  std::string path = agent_conf();
  READ_INT_OR(rec().closeDiskCacheTimeout, path, "close_disk_write_cache_timeout", 180,
              "Can't get close disk write cache timeout from %s file");
  READ_INT_OR(rec().closeDiskCacheOtherTimeout, path, "close_disk_write_cache_other_timeout", 180,
              "Can't get close disk write cache other timeout from %s file");
  ORU_LOG(ORU_LOG_INFO, "get sys val,close disk write cache timeout = %d, %d", rec().closeDiskCacheTimeout,
          rec().closeDiskCacheOtherTimeout);
  return 0;
}

const norvane_agent_sys_var_op_func g_sys_var_op_func[SYS_VAR_OP_FUNC_NUM] = {
    {"get_node_manager_ip", get_node_manager_ip},                                                    // 0
    {"get_cluster_ip_family", get_cluster_ip_family},                                                // 1
    {"get_storage_ip_family", get_storage_ip_family},                                                // 2
    {"get_cluster_ip_num", get_cluster_ip_num},                                                      // 3
    {"get_storage_ip_num", get_storage_ip_num},                                                      // 4
    {"get_listen_port", get_val_listen_port},                                                        // 5
    {"get_stat_sleep_time", get_val_stat_sleep_time},                                                // 6
    {"get_disk_monitor_time", get_val_disk_monitor_time},                                            // 7
    {"get_progress_monitor_time", get_val_progress_monitor_time},                                    // 8
    {"get_alarm_shreshold", get_val_alarm_shreshold},                                                // 9
    {"get_manager_port", get_val_manager_port},                                                      // 10
    {"get_manager_ip", get_val_manager_ip},                                                          // 11
    {"get_norvane_scene", get_val_norvane_scene},                                                    // 12
    {"get_service_log_chk_interval", get_val_service_log_interval},                                  // 13
    {"get_norvane_openssl_switch", get_val_norvane_openssl_switch},                                  // 14
    {"get_roce_rdma_priority", get_val_roce_rdma_priority},                                          // 15
    {"get_roce_tcp_priority", get_val_roce_tcp_priority},                                            // 16
    {"get_norvane_isomer", get_val_norvane_isomer},                                                  // 17
    {"get_val_zk_clearup_interval", get_val_zk_clearup_interval},                                    // 18
    {"get_val_zk_disk_check_interval", get_val_zk_disk_check_interval},                              // 19
    {"get_val_zk_io_block_period", get_val_zk_io_block_period},                                      // 20
    {"default_fault_recover_check_period", get_val_default_fault_recover_check_period},              // 21
    {"default_fault_recover_judge_interval", get_val_default_fault_recover_judge_interval},          // 22
    {"default_fault_recover_auto_in_times", get_val_default_fault_anto_in_times_interval},           // 23
    {"default_fault_recover_anti_shock_period", get_val_default_fault_recover_anti_shock_period},    // 24
    {"lost_heartbeat_recover_anti_shock_period", get_val_lost_heartbeat_recover_anti_shock_period},  // 25
    {"nvdimm_unhealth_recover_anti_shock_period", get_val_nvdimm_unhealth_recover_anti_shock_period},  // 26
    {"cross_node_unhealth_recover_anti_shock_period", get_val_cross_node_unhealth_recover_anti_shock_period},  // 27
    {"node_high_temp_check_period", get_val_node_high_temp_check_period},                            // 28
    {"node_high_temp_judge_interval", get_val_node_high_temp_judge_interval},                        // 29
    {"send_recv_manage_timeout", get_val_node_connect_manage_timeout},                               // 30
    {"agent_thread_check_timeout", get_val_agent_thread_check_timeout},                              // 31
    {"get_val_sys_multi_fs_switch", get_val_sys_multi_fs_switch},                                    // 32
    {"connect_timeout", get_val_connect_timeout},                                                    // 33
    {"get_val_sys_openssl_ctx_verify_switch", get_val_sys_openssl_ctx_verify_switch},                // 34
    {"get_service_port", get_val_service_port},                                                      // 35
    {"get_service_logpath_capacity_threshold", get_val_logpath_capacity_threshold},                  // 36
    {"get slow recover time", get_val_slow_recover_time},                                            // 37
    {"get_shm_array_conf_str", norvane_agent_get_shm_array_conf_str},                                // 38
    {"get g cluster sn", get_g_cluster_sn},                                                          // 39
    {"get trelm business port", get_trelm_business_port},                                            // 40
    {"get_grpc_config_params", get_grpc_config_params},                                              // 41
    {"IsStorageOstrin", IsStorageOstrin},                                                            // 42
    {"disk_in_out_check_period", GetDiskOwnerCheckPeriod},                                           // 43
    {"partition_read_only_threshold", GetPartitionAlarmThreshold},                                   // 44
    {"get_slow_disk_threshold", GetSlowDiskThreshold},                                               // 45
    {"get_write_disk_cache_timeout", GetValCloseWriteDiskCacheTimeout},                              // 46
};

int load_agent_sys_val(agent_sys_val *out, oru_conf::SettingsFiles *files) {
  std::lock_guard<std::mutex> lock(g_load_mutex);
  memset(out, 0, sizeof(*out));
  g_target = out;
  g_files = files;
  int ret = 0;
  for (const auto &row : g_sys_var_op_func) {
    ret = row.func(nullptr);
    if (ret != 0) break;
  }
  g_target = nullptr;
  g_files = nullptr;
  return ret;
}

int get_agent_sys_val() {
  // A failed start-up ends the agent; the record keeps what was read up to the failing row.
  agent_sys_val fresh;
  oru_conf::SettingsFiles files;
  int ret = load_agent_sys_val(&fresh, &files);
  g_agent_sys_val = fresh;
  return ret;
}

int reload_agent_sys_val() {
  agent_sys_val fresh;
  oru_conf::SettingsFiles files;
  int ret = load_agent_sys_val(&fresh, &files);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "settings reload failed (%d), the running settings are kept", ret);
    return ret;
  }
  g_agent_sys_val = fresh;
  return 0;
}

int get_config_int_value_by_name(const char *name, int default_value) {
  int v = 0;
  if (name == nullptr || !read_int(agent_conf(), name, &v) || v <= 0) return default_value;
  return v;
}

const char *GetNodeMgrIpFromMem() { return g_agent_sys_val.node_manager_ip; }

int OruDumpVbsConfigFilePath(char *buf, size_t bufSize) {
  int n = -1;
  if (buf != nullptr && bufSize > 0) {
    std::string vbs = rooted(ORU_VBS_DIR);
    n = snprintf(buf, bufSize, "%s/conf/vbs_%s_config.cfg", vbs.c_str(), g_agent_sys_val.g_cluster_sn);
    if (n <= 0 || static_cast<size_t>(n) >= bufSize) {
      buf[0] = '\0';
      n = -1;
    }
  }
  if (n <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "constract vbs config file failed %d", n);
    return DA_ERR_INNER_ERROR;
  }
  return 0;
}
