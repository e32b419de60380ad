// The run-log lines of the settings readers: a missing key and an unusable value of each setting,
// with the reader that logs it, and the load's result.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "config/oru_conf.h"
#include "config/oru_sys_val.h"
#include "runtime_cfg_test_support.h"
#include "sys_val_rows.h"
#include "utility/oru_setting_number.h"
#include "utility/oru_util.h"

namespace {

constexpr const char *kLogAgentConf = "/opt/kelvane/agent/conf/norvane_agent_conf";
constexpr const char *kLogNetworkCfg = "/opt/kelvane/agent/conf/network.cfg";
constexpr const char *kLogManagerIp = "/opt/kelvane/agent/conf/norvane_manager_ip";
constexpr const char *kNodeNetwork = "/opt/network/network_config.ini";
constexpr const char *kPlatformNetwork = "/etc/nubix/network.ini";

// Debug level, no flood control: every line of a load reaches the run log.
class SysValLog : public rtc_test::Fixture {
 protected:
  SysValLog() { root_.Write("/opt/kelvane/agent/conf/log.cfg", "oru_log_level=0\nflow_control=0\n"); }

  void Edit(const char *file, const std::string &key, const char *value) {
    std::istringstream in(root_.Read(file));
    std::string line, text;
    while (std::getline(in, line)) {
      if (line.rfind(key + "=", 0) != 0) text += line + "\n";
    }
    if (value != nullptr) text += key + "=" + value + "\n";
    root_.Write(file, text);
  }
  // What the run log gained since the last call.
  std::string NewLines() {
    std::string all = RunLog();
    std::string fresh = all.size() >= seen_ ? all.substr(seen_) : all;
    seen_ = all.size();
    return fresh;
  }

  size_t seen_ = 0;
};

struct LogCase {
  const char *file;
  const char *key;
  const char *value;  // null: the key is dropped
  int result;         // of the whole load
  const char *reader; // the function named in the lines
  // Lines (after "reader:"), "{path}" standing for the edited file's path; null ends the list.
  const char *lines[3];
};

constexpr LogCase kCases[] = {
    {kNodeNetwork, "om_ip", nullptr, 0, "get_node_manager_ip", {"Can't get node_manager ip from  {path} file"}},
    {kNodeNetwork, "om_ip", "not-an-address", 0, "get_node_manager_ip",
     {"get node manager ip (not-an-address) illegal"}},
    {kLogNetworkCfg, "cluster_ip_family", nullptr, 1, "get_cluster_ip_family",
     {"Get cluster ip family from file {path} fail."}},
    {kLogNetworkCfg, "cluster_ip_family", "IPV4", 1, "get_cluster_ip_family",
     {"Cluster ip family IPV4  in network.cfg is invalid."}},
    {kLogNetworkCfg, "cluster_ip_family", "\"ipv6\"", 0, "get_cluster_ip_family",
     {"set g_agent_sys_val.cluster_ip_family=1(0:ipv4; 1:ipv6)"}},
    {kLogNetworkCfg, "storage_ip_family", nullptr, 1, "get_storage_ip_family",
     {"Get storage ip family from file {path} fail."}},
    {kLogNetworkCfg, "storage_ip_family", "v6", 1, "get_storage_ip_family",
     {"Storage ip family v6  in network.cfg is invalid."}},
    {kLogNetworkCfg, "cluster_port_number", nullptr, 1, "get_cluster_ip_num",
     {"Get cluster ip num from file {path} fail."}},
    {kLogNetworkCfg, "cluster_port_number", "\"2\"", 0, "get_cluster_ip_num", {"get sys val,cluster_ip_num = 2"}},
    // A count only ever compared with "more than one": a negative one is taken as written.
    {kLogNetworkCfg, "cluster_port_number", "\"-1\"", 0, "get_cluster_ip_num", {"get sys val,cluster_ip_num = -1"}},
    {kLogNetworkCfg, "storage_port_number", nullptr, 0, "get_storage_ip_num",
     {"Get storage ip num from file {path} fail."}},
    {kLogNetworkCfg, "storage_port_number", "3", 0, "get_storage_ip_num", {"get sys val,storage_ip_num = 3"}},
    {kLogAgentConf, "norvane_agent_port", nullptr, 1, "get_val_listen_port", {"Can't get port from  {path} file"}},
    {kLogAgentConf, "norvane_agent_port", "1024", 1, "get_val_listen_port", {"get listen port error,listen_port=1024"}},
    // Not a number: the line names the text, not the 0 it parsed to.
    {kLogAgentConf, "norvane_agent_port", "abc", 1, "get_val_listen_port",
     {"get listen port error,listen_port=0 (norvane_agent_port=\"abc\" in {path} refused)"}},
    // Beyond an int: refused, not read as the largest one.
    {kLogAgentConf, "norvane_agent_port", "99999999999999", 1, "get_val_listen_port",
     {"get listen port error,listen_port=2147483647 (norvane_agent_port=\"99999999999999\" in {path} refused)"}},
    {kLogAgentConf, "norvane_agent_port", "40001", 0, "get_val_listen_port", {"get sys val,listen_port = 40001"}},
    {kLogAgentConf, "oma_plugin_info_stat_period", nullptr, 0, "get_val_stat_sleep_time",
     {"get_val_stat_sleep_time failed, set default period: 30 minutes"}},
    {kLogAgentConf, "oma_plugin_info_stat_period", "0", 1, "get_val_stat_sleep_time",
     {"get stat sleep time  error,stat_sleep_time=0"}},
    {kLogAgentConf, "oma_plugin_info_stat_period", "60", 0, "get_val_stat_sleep_time",
     {"get sys val,stat_sleep_time = 60"}},
    {kLogAgentConf, "norvane_agent_disk_monitor_time", nullptr, 1, "get_val_disk_monitor_time",
     {"Can't get disk monitor time from  {path} file"}},
    {kLogAgentConf, "norvane_agent_disk_monitor_time", "65536", 1, "get_val_disk_monitor_time",
     {"get disk monitor time  error,disk_monitor_time=65536"}},
    {kLogAgentConf, "norvane_agent_progress_monitor_time", nullptr, 1, "get_val_progress_monitor_time",
     {"Can't get progress monitor time from  {path} file"}},
    {kLogAgentConf, "norvane_agent_progress_monitor_time", "0", 1, "get_val_progress_monitor_time",
     {"get progress monitor time  error,progress_monitor_time=0"}},
    {kLogAgentConf, "norvane_agent_alarm_shreshold", nullptr, 1, "get_val_alarm_shreshold",
     {"Can't get alarm shreshold from  {path} file"}},
    {kLogAgentConf, "norvane_agent_alarm_shreshold", "-1", 1, "get_val_alarm_shreshold",
     {"get alarm shreshold  error,alarm_shreshold=-1"}},
    {kLogAgentConf, "norvane_manager_port", nullptr, 1, "get_val_manager_port",
     {"Can't get manager port from  {path} file"}},
    {kLogAgentConf, "norvane_manager_port", "80", 1, "get_val_manager_port",
     {"get manager_port  error, manager_port=80"}},
    {kLogManagerIp, "norvane_manager_ip", nullptr, 1, "get_val_manager_ip", {"Can't get manager ip from  {path} file"}},
    {kLogManagerIp, "norvane_manager_ip", "1234567890123456789012345678901234567890123456789012345678901234", 1,
     "get_val_manager_ip", {"safe function ret error"}},
    {kLogManagerIp, "norvane_manager_ip", "127.0.0.9", 0, "get_val_manager_ip", {"get sys val,manager_ip = 127.0.0.9"}},
    {kLogAgentConf, "norvane_apply_type", nullptr, 1, "get_val_norvane_scene",
     {"Can't get norvane scene from {path} file"}},
    {kLogAgentConf, "norvane_apply_type", "2", 0, "get_val_norvane_scene", {"get sys val,norvane_scene = 2"}},
    {kLogAgentConf, "service_log_chk_interval", nullptr, 1, "get_val_service_log_interval",
     {"Can't get service log check interval from {path} file"}},
    // A required number is refused only where its range says so. A value that is no whole number is
    // read by its leading digits (0 without any) with one warning naming it as written and the number
    // used; the check interval repairs one of 0 or less to 30, as it does a number beyond an int.
    {kLogAgentConf, "service_log_chk_interval", "30s", 0, "get_val_service_log_interval",
     {"service_log_chk_interval=\"30s\" in {path} is not a whole number, 30 used"}},
    {kLogAgentConf, "service_log_chk_interval", "abc", 0, "get_val_service_log_interval",
     {"service_log_chk_interval=\"abc\" in {path} is not a whole number, default 30 used"}},
    {kLogAgentConf, "service_log_chk_interval", " 30 ", 0, "get_val_service_log_interval",
     {"service_log_chk_interval=\" 30 \" in {path} is not a whole number, default 30 used"}},
    {kLogAgentConf, "service_log_chk_interval", "30 ", 0, "get_val_service_log_interval",
     {"get sys val,service_log_chk_interval = 30"}},
    {kLogAgentConf, "service_log_chk_interval", "-1", 0, "get_val_service_log_interval",
     {"service_log_chk_interval=\"-1\" in {path} is outside 1..2147483647, default 30 used"}},
    {kLogAgentConf, "service_log_chk_interval", "0", 0, "get_val_service_log_interval",
     {"service_log_chk_interval=\"0\" in {path} is outside 1..2147483647, default 30 used"}},
    {kLogAgentConf, "service_log_chk_interval", "99999999999999", 0, "get_val_service_log_interval",
     {"service_log_chk_interval=\"99999999999999\" in {path} is outside 1..2147483647, default 30 used"}},
    {kLogAgentConf, "norvane_agent_isomer", "1x", 0, "get_val_norvane_isomer",
     {"norvane_agent_isomer=\"1x\" in {path} is not a whole number, 1 used"}},
    {kLogAgentConf, "norvane_apply_type", "-99999999999999", 0, "get_val_norvane_scene",
     {"norvane_apply_type=\"-99999999999999\" in {path} is outside -2147483648..2147483647, default 0 used"}},
    // A port's digits followed by more text: the digits, within the port's range, with the warning.
    {kLogAgentConf, "norvane_agent_port", "40001s", 0, "get_val_listen_port",
     {"norvane_agent_port=\"40001s\" in {path} is not a whole number, 40001 used"}},
    {kLogAgentConf, "norvane_openssl_switch", nullptr, 1, "get_val_norvane_openssl_switch",
     {"Can't get norvane_openssl_switch from  {path} file"}},
    {kLogAgentConf, "g_rdma_service_level", nullptr, 0, "get_val_roce_rdma_priority",
     {"Can't get roce_rdma_priority from  {path} file, use default:3"}},
    // An optional one too: a text without digits is 0.
    {kLogAgentConf, "g_rdma_service_level", "high", 0, "get_val_roce_rdma_priority",
     {"g_rdma_service_level=\"high\" in {path} is not a whole number, 0 used"}},
    {kLogAgentConf, "g_tcp_service_level", nullptr, 0, "get_val_roce_tcp_priority",
     {"Can't get roce_tcp_priority from  {path} file, use default:0"}},
    {kLogAgentConf, "norvane_agent_isomer", nullptr, 1, "get_val_norvane_isomer",
     {"Can't get norvane isomer flag from {path} file"}},
    {kLogAgentConf, "zk_clearup_interval", nullptr, 0, "get_val_zk_clearup_interval",
     {"Can't get norvane zk_clearup_interval {path} file,set default 120"}},
    {kLogAgentConf, "zk_disk_check_interval", nullptr, 0, "get_val_zk_disk_check_interval",
     {"Can't get norvane zk_disk_check_interval {path} file,set default 20"}},
    {kLogAgentConf, "zk_io_block_period", nullptr, 0, "get_val_zk_io_block_period",
     {"Can't get norvane zk_io_block_period from {path} file,set default 20"}},
    {kLogAgentConf, "zk_io_block_period", "-5", 0, "get_val_zk_io_block_period",
     {"zk_io_block_period=\"-5\" in {path} is outside 0..2147483647, default 20 used"}},
    {kLogAgentConf, "default_fault_recover_check_period", nullptr, 0, "get_val_default_fault_recover_check_period",
     {"Can't get default_fault_recover_check_period from {path} file",
      "get sys val,default_fault_recover_check_period = 180"}},
    {kLogAgentConf, "default_fault_recover_judge_interval", nullptr, 0, "get_val_default_fault_recover_judge_interval",
     {"Can't get default_fault_recover_judge_interval from {path} file",
      "get sys val,default_fault_recover_judge_interval = 20"}},
    {kLogAgentConf, "default_fault_recover_auto_in_times", nullptr, 0, "get_val_default_fault_anto_in_times_interval",
     {"Can't get_val_default_fault_anto_in_times_interval from {path} file",
      "get sys val,default_fault_recover_auto_in_times = 1"}},
    {kLogAgentConf, "default_fault_recover_anti_shock_period", nullptr, 0,
     "get_val_default_fault_recover_anti_shock_period",
     {"Can't get default_fault_recover_anti_shock_period from {path} file",
      "get sys val,default_fault_recover_anti_shock_period = 48"}},
    {kLogAgentConf, "lost_heartbeat_recover_anti_shock_period", nullptr, 0,
     "get_val_lost_heartbeat_recover_anti_shock_period",
     {"Can't get lost_heartbeat_recover_anti_shock_period from {path} file",
      "get sys val,lost_heartbeat_recover_anti_shock_period = 8"}},
    {kLogAgentConf, "nvdimm_unhealth_recover_anti_shock_period", nullptr, 0,
     "get_val_nvdimm_unhealth_recover_anti_shock_period",
     {"Can't get nvdimm_unhealth_recover_anti_shock_period from {path} file",
      "get sys val,nvdimm_unhealth_recover_anti_shock_period = 8"}},
    {kLogAgentConf, "cross_node_unhealth_recover_anti_shock_period", nullptr, 0,
     "get_val_cross_node_unhealth_recover_anti_shock_period",
     {"Can't get cross_node_unhealth_recover_anti_shock_period from {path} file",
      "get sys val,cross_node_unhealth_recover_anti_shock_period = 72"}},
    {kLogAgentConf, "node_high_temp_check_period", nullptr, 0, "get_val_node_high_temp_check_period",
     {"Can't get node_high_temp_check_period from {path} file", "get sys val,node_high_temp_check_period = 60"}},
    {kLogAgentConf, "node_high_temp_judge_interval", nullptr, 0, "get_val_node_high_temp_judge_interval",
     {"Can't get node_high_temp_judge_interval from {path} file", "get sys val,node_high_temp_judge_interval = 5"}},
    {kLogAgentConf, "send_recv_manage_timeout", nullptr, 0, "get_val_node_connect_manage_timeout",
     {"Can't get node_connect_manage_timeout from {path} file", "get sys val,sent_recv_manage_timeout = 180"}},
    {kLogAgentConf, "agent_thread_check_timeout", nullptr, 0, "get_val_agent_thread_check_timeout",
     {"Can't get get_val_agent_thread_check_timeout from {path} file", "get sys val,agent_thread_check_timeout = 10"}},
    {kLogAgentConf, "sys_multi_fs_switch", nullptr, 0, "get_val_sys_multi_fs_switch",
     {"Can't get sys multi fs switch from {path} file, set it to default [close]",
      "get sys val,sys_multi_fs_switch = 0"}},
    {kLogAgentConf, "connect_timeout", nullptr, 0, "get_val_connect_timeout",
     {"Can't get connect timeout from {path} file", "get sys val,connect_timeout = 5"}},
    {kLogAgentConf, "connect_timeout", "7", 0, "get_val_connect_timeout", {"get sys val,connect_timeout = 7"}},
    {kLogAgentConf, "connect_timeout", "-5", 0, "get_val_connect_timeout",
     {"connect_timeout=\"-5\" in {path} is outside 0..2147483647, default 5 used"}},
    {kLogAgentConf, "connect_timeout", "7s", 0, "get_val_connect_timeout",
     {"connect_timeout=\"7s\" in {path} is not a whole number, 7 used"}},
    {kLogAgentConf, "connect_timeout", "-7s", 0, "get_val_connect_timeout",
     {"connect_timeout=\"-7s\" in {path} is not a whole number, default 5 used"}},
    // Beyond an int, with or without text after it: the default, not a time-out of 68 years.
    {kLogAgentConf, "connect_timeout", "99999999999999s", 0, "get_val_connect_timeout",
     {"connect_timeout=\"99999999999999s\" in {path} is not a whole number, default 5 used"}},
    {kLogAgentConf, "connect_timeout", "99999999999999", 0, "get_val_connect_timeout",
     {"connect_timeout=\"99999999999999\" in {path} is outside 0..2147483647, default 5 used"}},
    {kLogNetworkCfg, "sys_openssl_ctx_verify_switch", nullptr, 0, "get_val_sys_openssl_ctx_verify_switch",
     {"Can't get sys openssl ctx verify switch from {path} file, set it lto default [open]"}},
    {kLogNetworkCfg, "sys_openssl_ctx_verify_check_time", nullptr, 0, "get_val_sys_openssl_ctx_verify_switch",
     {"Can't get sys openssl ctx verify check time from {path} file, set it to default [close]"}},
    {kLogAgentConf, "agent_service_port", nullptr, 0, "get_val_service_port", {"Can't get port from  {path} file"}},
    {kLogAgentConf, "agent_service_port", "1024", 0, "get_val_service_port", {"get service port error,service_port=1024"}},
    {kLogAgentConf, "service_logpath_capacity_threshold", nullptr, 0, "get_val_logpath_capacity_threshold",
     {"Can't get service_logpath_capacity_threshold from {path} file, use default 80"}},
    {kLogAgentConf, "service_logpath_capacity_threshold", "79", 0, "get_val_logpath_capacity_threshold",
     {"service_logpath_capacity_threshold=79 invalid, use default 80"}},
    {kLogAgentConf, "cache_temp_slow_recover_time", nullptr, 0, "get_val_slow_recover_time",
     {"Can't get cache_temp_slow_recover_time from {path} file, use default value"}},
    {kLogAgentConf, "multi_disk_slow_recover_time", nullptr, 0, "get_val_slow_recover_time",
     {"Can't get multi_disk_slow_recover_time from {path} file, use default value"}},
    {kLogAgentConf, "block_io_recover_time", nullptr, 0, "get_val_slow_recover_time",
     {"Can't get block_io_recover_time from {path} file, use default value"}},
    {kLogNetworkCfg, "g_cluster_sn", nullptr, 0, "get_g_cluster_sn", {"Get g_cluster_sn from file {path} fail."}},
    // Where the range gives a default instead, one line says so.
    {kLogAgentConf, "grpc_server_port", "0", 0, "get_grpc_config_params",
     {"grpc_server_port=\"0\" in {path} is outside 1..2147483647, default 10533 used"}},
    {kPlatformNetwork, "external_ip", nullptr, 0, "get_trelm_business_port",
     {"Can't get trelm business ip from file {path}."}},
    {kPlatformNetwork, "external_ip", "127.0.0.8", 0, "get_trelm_business_port",
     {"Get trelm business ip from file {path} is 127.0.0.8."}},
    {kLogAgentConf, "disk_in_out_check_period", nullptr, 0, "GetDiskOwnerCheckPeriod",
     {"Can't get disk info int out check period from {path} file", "get sys val,disk_in_out_check_period = 60"}},
    {kLogAgentConf, "ssd_slow_disk_std", nullptr, 0, "GetSlowDiskThreshold",
     {"Can't get ssd_slow_disk_std from {path} file",
      "get sys val, slow disk thireshold= ssd:10, sata ssd:30, hdd:150, util:6"}},
    {kLogAgentConf, "hdd_slow_disk_std", "99", 0, "GetSlowDiskThreshold",
     {"get sys val, slow disk thireshold= ssd:10, sata ssd:30, hdd:99, util:6"}},
    {kLogAgentConf, "close_disk_write_cache_other_timeout", nullptr, 0, "GetValCloseWriteDiskCacheTimeout",
     {"Can't get close disk write cache other timeout from {path} file",
      "get sys val,close disk write cache timeout = 180, 180"}},
};

std::string Expand(std::string line, const std::string &path) {
  size_t at = line.find("{path}");
  if (at != std::string::npos) line.replace(at, 6, path);
  return line;
}

// The rows' info lines of a whole load: the items of one line of load_agent_sys_val, " | " between them.
std::vector<std::string> InfoItems(const std::string &log) {
  std::vector<std::string> items;
  const std::string site = "] load_agent_sys_val:";
  for (size_t at = log.find(site); at != std::string::npos; at = log.find(site, at + 1)) {
    size_t from = at + site.size();
    const size_t end = log.find('\n', from);
    for (size_t bar; (bar = log.find(" | ", from)) < end; from = bar + 3) items.push_back(log.substr(from, bar - from));
    items.push_back(log.substr(from, end - from));
  }
  return items;
}

bool HasItem(const std::vector<std::string> &items, const std::string &text) {
  return std::find(items.begin(), items.end(), text) != items.end();
}

// A whole load per case, with the run log at debug level: a few seconds, more on a loaded machine.
TEST_F(SysValLog, EachSettingLogsItsMissingAndBadValues) {
  ASSERT_EQ(get_agent_sys_val(), 0);
  NewLines();
  for (const LogCase &c : kCases) {
    SCOPED_TRACE(std::string(c.key) + "=" + (c.value != nullptr ? c.value : "(dropped)"));
    std::string saved = root_.Read(c.file);
    Edit(c.file, c.key, c.value);
    EXPECT_EQ(get_agent_sys_val(), c.result);
    std::string log = NewLines();
    const std::vector<std::string> items = InfoItems(log);
    for (const char *line : c.lines) {
      if (line == nullptr) break;
      // A refused value's line ends by naming it as the file holds it; an info line of a plain row is an
      // item of the load's one line.
      std::string want = std::string("] ") + c.reader + ":" + Expand(line, root_.Path(c.file));
      std::string refused = want + " (" + c.key + "=" + OruSettingQuoted(c.value != nullptr ? c.value : "") +
                            " in " + root_.Path(c.file) + " refused)\n";
      EXPECT_TRUE(log.find(want + "\n") != std::string::npos || log.find(refused) != std::string::npos ||
                  HasItem(items, Expand(line, root_.Path(c.file))))
          << "wanted: " << want << "in:\n" << log;
    }
    root_.Write(c.file, saved);
  }
}

// A required setting that its file lacks refuses the load by name: the load's refusal (the first error
// line of its run, which the start's refusal shows) names the key and the file in the settings' one
// wording for a missing key, and shows no value of the file; the row's own line follows it as it stands
// (EachSettingLogsItsMissingAndBadValues). A file that can't be read is refused as that.
TEST_F(SysValLog, ARequiredSettingMissingIsRefusedByName) {
  struct Case {
    const char *file;
    const char *key;  // null: the file is removed
  };
  constexpr Case kCases[] = {
      {kLogNetworkCfg, "cluster_ip_family"},
      {kLogNetworkCfg, "storage_ip_family"},
      {kLogNetworkCfg, "cluster_port_number"},
      {kLogAgentConf, "norvane_agent_port"},
      {kLogAgentConf, "norvane_agent_disk_monitor_time"},
      {kLogAgentConf, "norvane_agent_progress_monitor_time"},
      {kLogAgentConf, "norvane_agent_alarm_shreshold"},
      {kLogAgentConf, "norvane_manager_port"},
      {kLogManagerIp, "norvane_manager_ip"},
      {kLogAgentConf, "norvane_apply_type"},
      {kLogAgentConf, "service_log_chk_interval"},
      {kLogAgentConf, "norvane_openssl_switch"},
      {kLogAgentConf, "norvane_agent_isomer"},
      {kLogNetworkCfg, nullptr},
      {kLogAgentConf, nullptr},
  };
  ASSERT_EQ(get_agent_sys_val(), 0);
  const std::string kdf = "tesk_kdf_constant=";
  const std::string conf = root_.Read(kLogAgentConf);
  const size_t at = conf.find("\n" + kdf);
  ASSERT_NE(at, std::string::npos) << "the laid settings hold a secret";
  const std::string secret = conf.substr(at + 1 + kdf.size(), 16);
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.key != nullptr ? c.key : "(file removed)");
    const std::string path = root_.Path(c.file);
    const std::string saved = root_.Read(c.file);
    if (c.key != nullptr) {
      Edit(c.file, c.key, nullptr);
    } else {
      ASSERT_EQ(unlink(path.c_str()), 0);
    }
    NewLines();
    oru_log_reason_reset();
    EXPECT_EQ(get_agent_sys_val(), 1);
    char reason[ORU_LOG_LINE_MAX + 1];
    EXPECT_TRUE(oru_log_reason(reason, sizeof reason));
    const std::string log = NewLines();
    root_.Write(c.file, saved);
    if (c.key == nullptr) {
      EXPECT_EQ(std::string(reason), "error number = 2, error string = No such file or directory, file name = " + path);
      continue;
    }
    EXPECT_EQ(std::string(reason), std::string(c.key) + " in " + path + " is missing, the settings are refused");
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
  }
}

// A load writes its plain rows' info lines, one per setting, as one line; a row's line of another level
// comes after the rows read before it, so that the failing row's line is the last.
TEST_F(SysValLog, TheRowsInfoLinesOfALoadAreOneLine) {
  ASSERT_EQ(get_agent_sys_val(), 0);
  std::string log = NewLines();
  const size_t first = log.find("] load_agent_sys_val:");
  EXPECT_EQ(log.find("] load_agent_sys_val:", first + 1), std::string::npos) << log;
  std::vector<std::string> items = InfoItems(log);
  EXPECT_TRUE(HasItem(items, "set g_agent_sys_val.cluster_ip_family=0(0:ipv4; 1:ipv6)")) << log;
  EXPECT_TRUE(HasItem(items, "get sys val,disk_monitor_time = 60")) << log;
  EXPECT_EQ(log.find("] get_val_disk_monitor_time:"), std::string::npos) << log;
  EXPECT_EQ(log.find("] get_cluster_ip_family:"), std::string::npos) << log;

  const std::string saved = root_.Read(kLogAgentConf);
  Edit(kLogAgentConf, "norvane_manager_port", "80");
  EXPECT_EQ(get_agent_sys_val(), 1);
  log = NewLines();
  root_.Write(kLogAgentConf, saved);
  const size_t bad = log.find("] get_val_manager_port:get manager_port  error, manager_port=80");
  ASSERT_NE(bad, std::string::npos) << log;
  EXPECT_LT(log.find("get sys val,disk_monitor_time = 60"), bad) << log;
}

// A settings file with an over-long line is refused in one line naming it, however many settings the
// file holds: the load fails where a required setting is in it, and takes the defaults of the optional
// ones otherwise.
TEST_F(SysValLog, OverlongLineRefusesItsFileInOneLine) {
  struct Case {
    const char *file;
    int result;
  };
  constexpr Case kCases[] = {
      {kLogAgentConf, 1},
      {kPlatformNetwork, 0},
      {"/opt/kelvane/agent/conf/agent_shm.cfg", 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(get_agent_sys_val(), 0);
    NewLines();
    const std::string path = root_.Path(c.file);
    const std::string saved = root_.Read(c.file);
    root_.Write(c.file, "pad=" + std::string(4096, 'x') + "\n" + saved);
    EXPECT_EQ(get_agent_sys_val(), c.result);
    const std::string log = NewLines();
    root_.Write(c.file, saved);
    const std::string want = "line 1 of " + path + " is longer than 1023 bytes, the file is refused\n";
    size_t at = log.find(want);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(want, at + 1), std::string::npos) << log;
    if (c.result == 0) continue;
    // No row of the file says more: the refusal is the load's last error line.
    size_t after = log.find('\n', at) + 1;
    EXPECT_EQ(log.find("[ERROR]", after), std::string::npos) << log.substr(after);
  }
}

// A row marked secret never shows its value: not in the key reader's debug line, not in the row's own
// lines about a good or an unusable value.
TEST_F(SysValLog, SecretRowNeverShowsItsValue) {
  using oru_conf::SysValArgs;
  const oru_conf::SysValRow text_row{
      .reader = "secret_text", .file = kLogAgentConf, .key = "vault_token",
      .field = oru_conf::text_field<&agent_sys_val::g_cluster_sn>(), .parse = oru_conf::SysValParse::kText,
      .bad_fails = true, .secret = true, .bad = {ORU_LOG_ERROR, "unusable %s", SysValArgs::kText},
      .done = {ORU_LOG_INFO, "got %s", SysValArgs::kText}};
  const oru_conf::SysValRow number_row{
      .reader = "secret_number", .file = kLogAgentConf, .key = "vault_pin", .field = oru_conf::num_field(&agent_sys_val::norvane_scene),
      .lo = 0, .hi = 999, .secret = true, .bad = {ORU_LOG_ERROR, "unusable %d", SysValArgs::kNumber},
      .done = {ORU_LOG_INFO, "got %d", SysValArgs::kNumber}};
  const oru_conf::SysValRow required_row{.reader = "secret_required", .file = kLogAgentConf, .key = "vault_pin",
                                         .field = oru_conf::num_field(&agent_sys_val::norvane_scene),
                                         .required = true, .secret = true};
  struct Case {
    const oru_conf::SysValRow *row;
    const char *value;
    int result;
    const char *shown;  // the line that stands in for the value
  };
  const Case cases[] = {
      {&text_row, "Hunter2Secret", 0, "] secret_text:got *****\n"},
      {&text_row, "Hunter2Secret-long-enough-not-to-fit-in-the-member", 1, "] secret_text:unusable ***** (vault_token in "},
      {&number_row, "424", 0, "vault_pin=*****"},
      {&number_row, "4242", 0, "vault_pin=*****"},
      {&required_row, "424x", 0, "] secret_required:vault_pin in "},
      {&required_row, "4242424242424242", 0, "] secret_required:vault_pin in "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    Edit(kLogAgentConf, c.row->key, c.value);
    agent_sys_val rec{};
    oru_conf::SettingsFiles files;
    EXPECT_EQ(oru_conf::read_sys_val_row(*c.row, rec, files), c.result);
    std::string log = NewLines();
    EXPECT_NE(log.find(c.shown), std::string::npos) << log;
    EXPECT_EQ(log.find("Hunter2"), std::string::npos) << log;
    // The number as a line would show it, after '=' or a blank: the thread id or the time in a line's
    // head may hold the same digits.
    for (const char *shown_number : {"=424", " 424"}) EXPECT_EQ(log.find(shown_number), std::string::npos) << log;
  }
}

// The readers by name warn about a value read by its leading digits with the number used, but a
// secret's number never reaches the line.
TEST_F(SysValLog, ReadersByNameNeverQuoteASecretsDigits) {
  struct Case {
    const char *key;
    const char *value;
    int want;
    const char *shown;  // the warning's text, after the key
  };
  constexpr Case kCases[] = {
      {"wqv_pin", "4242x", 4242, " in "},
      {"slot_count", "4242x", 4242, "=\"4242x\" in "},
  };
  ASSERT_EQ(get_agent_sys_val(), 0);
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.key);
    Edit(kLogAgentConf, c.key, c.value);
    NewLines();
    EXPECT_EQ(get_config_int_value_by_name(c.key, 7), c.want);
    int v = 0;
    EXPECT_EQ(UvoGetIntValueFromConfig(c.key, &v), 0);
    EXPECT_EQ(v, c.want);
    const std::string log = NewLines();
    const std::string warning = std::string(c.key) + c.shown;
    size_t at = log.find(warning);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find(warning, at + 1), std::string::npos) << "one warning for each reader:\n" << log;
    // The number as a warning would show it: a line's head (thread id, time) may hold the same digits.
    if (!OruKeyIsSecret(c.key, strlen(c.key))) continue;
    for (const char *shown_number : {"4242x", " 4242 used"}) EXPECT_EQ(log.find(shown_number), std::string::npos) << log;
  }
}

}  // namespace
