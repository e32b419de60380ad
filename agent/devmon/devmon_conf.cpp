#include "devmon/devmon_conf.h"

#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "config/oru_conf_var.h"
#include "config/settings_files.h"
#include "net_module/net_type.h"
#include "rootpath/nrv_root.h"
#include "utility/oru_dir.h"
#include "utility/oru_setting_number.h"
#include "utility/oru_sub_health_log.h"

// The table's settings, at their defaults until devmon_get_conf reads the file.
nrv_u32 g_nic_down_threshold = 30, g_nic_down_recover_threshold = 210, g_nic_down_fast_threshold = 2000,
    g_nic_down_fast_recover_threshold = 5000, g_stack_pkt_error_drop_interval = 10, g_stack_pkt_err_percent = 4,
    g_stack_pkt_err_recover_percent = 0, g_stack_pkt_err_recover_window = 12, g_stack_pkt_drop_percent = 4,
    g_stack_pkt_drop_recover_percent = 0, g_stack_pkt_drop_recover_window = 12, g_stack_pkt_err_win = 6,
    g_stack_pkt_err_thredhold = 3, g_stack_pkt_drop_win = 6, g_stack_pkt_drop_thredhold = 3,
    g_stack_pkt_drop_recover_win_auto = 3600, g_stack_delta_thredhold = 100,
    g_subhealth_flash_window_interval = 30, g_nic_flash_one_window_thredhold = 3,
    g_nic_flash_small_cycle_thredhold = 3, g_nic_flash_max_cycle_window = 7, g_nic_flash_long_cycle_thredhold = 4,
    g_nic_flash_recover_window = 7, g_nic_fault_check_interval = 60, g_ping_pkt_interval_thredhold = 2,
    g_ping_every_big_pkt_lat_thredhold = 10, g_ping_every_small_pkt_lat_thredhold = 10,
    g_ping_avg_lat_thredhold = 10, g_udp_ping_every_big_pkt_lat_thredhold = 100,
    g_udp_ping_every_small_pkt_lat_thredhold = 100, g_udp_ping_avg_lat_thredhold = 100,
    g_udp_ping_avg_lat_out_port_num = 4, g_roce_ping_every_big_pkt_lat_thredhold = 10,
    g_roce_ping_every_small_pkt_lat_thredhold = 10, g_roce_ping_avg_lat_thredhold = 10,
    g_roce_ping_lat_count_qp_thredhold = 10, g_roce_drop_pkg_num = 2,
    g_roce_ping_every_big_pkt_lat_xor_thredhold = 10, g_roce_ping_every_small_pkt_lat_xor_thredhold = 10,
    g_roce_ping_avg_lat_xor_thredhold = 10, g_roce_ping_lat_count_qp_xor_thredhold = 10,
    g_roce_ping_avg_lat_out_qp_num = 2, g_roce_drop_num_xor_thredhold = 12, g_ping_drop_percent_thredhold = 14,
    g_udp_drop_pkg_num = 19, g_conn_detect_notify_uvi_thredhold = 3, g_conn_detect_check_interval = 20,
    g_conn_detect_send_interval = 1, g_silence_period = 80, g_sub_health_ha_bond_auto_ok_time = 300,
    g_subhealth_speed_interval = 30, g_subhealth_pcie_speed_interval = 30, g_ib_subhealth_speed_window = 2,
    g_ib_subhealth_link_interval = 10, g_ib_subhealth_link_window = 3, g_ib_subhealth_link_recover_window = 12,
    g_ib_subhealth_link_threshold = 10, g_ib_subhealth_check_nic = 30, g_ib_subhealth_check_nic_threshold = 15,
    g_ib_subhealth_retrans_threshold = 500, g_ib_subhealth_retrans_check_interval = 900,
    g_ibping_pkg_lat_avg_thredhold = 5000, g_ibping_pkg_lat_max_thredhold = 20000, g_ibping_max_lat_switch = 0,
    g_ibping_pkg_drop_rate = 6, g_ibping_service_monitor_cycle = 10, g_ibping_judge_cycle = 40,
    g_ibping_send_interval = 50, g_ibping_pkg_count_once = 30, g_hdd_disk_slow_std = 150, g_ssd_disk_slow_std = 10,
    g_m2_disk_slow_std = 30;
nrv_u32 g_ping_drop_pkt_num = 4;
nrv_u32 g_devmon_loop_port = DEVMON_LOOP_PORT_DEFAULT;
nrv_u32 g_devmon_echo_port = DEVMON_ECHO_PORT_DEFAULT;
std::string g_devmon_echo_port_refusal;
std::vector<std::string> g_devmon_peer_users;

std::atomic<int> g_sub_health_switch{1}, g_udp_check_switch{1}, g_conn_detect_switch{1}, g_local_drop_switch{1},
    g_nic_down_switch{1}, g_speed_down_switch{1}, g_pfc_storm_switch{1}, g_pause_storm_switch{1};

const devmon_conf_entry_t g_devmon_conf_tbl[DEVMON_CONF_ROWS] = {
    // key, variable, default, min, max
    {"nic_down_threshold", &g_nic_down_threshold, 30, 1, 600},
    {"nic_down_recover_threshold", &g_nic_down_recover_threshold, 210, 60, 1800},
    {"nic_down_fast_threshold", &g_nic_down_fast_threshold, 2000, 1, 300000},
    {"nic_down_fast_recover_threshold", &g_nic_down_fast_recover_threshold, 5000, 1, 300000},
    {"stack_pkt_error_drop_interval", &g_stack_pkt_error_drop_interval, 10, 1, 600},
    {"stack_pkt_err_percent", &g_stack_pkt_err_percent, 4, 1, 100},
    {"stack_pkt_err_recover_percent", &g_stack_pkt_err_recover_percent, 0, 0, 1800},
    {"stack_pkt_err_recover_window", &g_stack_pkt_err_recover_window, 12, 1, 1800},
    {"stack_pkt_drop_percent", &g_stack_pkt_drop_percent, 4, 1, 100},
    {"stack_pkt_drop_recover_percent", &g_stack_pkt_drop_recover_percent, 0, 0, 1800},
    {"stack_pkt_drop_recover_window", &g_stack_pkt_drop_recover_window, 12, 1, 1800},
    {"stack_pkt_err_win", &g_stack_pkt_err_win, 6, 2, 10},
    {"stack_pkt_err_thredhold", &g_stack_pkt_err_thredhold, 3, 1, 10},
    {"stack_pkt_drop_win", &g_stack_pkt_drop_win, 6, 2, 10},
    {"stack_pkt_drop_thredhold", &g_stack_pkt_drop_thredhold, 3, 1, 10},
    {"stack_pkt_drop_recover_win_auto", &g_stack_pkt_drop_recover_win_auto, 3600, 1, 18000},
    {"stack_delta_thredhold", &g_stack_delta_thredhold, 100, 50, 10000},
    {"nic_flash_window_interval", &g_subhealth_flash_window_interval, 30, 1, 600},
    {"nic_flash_one_window_thredhold", &g_nic_flash_one_window_thredhold, 3, 1, 100},
    {"nic_flash_small_cycle_thredhold", &g_nic_flash_small_cycle_thredhold, 3, 1, 15},
    {"nic_flash_max_cycle_window", &g_nic_flash_max_cycle_window, 7, 1, 20},
    {"nic_flash_long_cycle_thredhold", &g_nic_flash_long_cycle_thredhold, 4, 1, 15},
    {"nic_flash_recover_window", &g_nic_flash_recover_window, 7, 1, 100},
    {"nic_fault_check_interval", &g_nic_fault_check_interval, 60, 10, 600},
    {"ping_pkt_interval_thredhold", &g_ping_pkt_interval_thredhold, 2, 1, 6},
    {"ping_every_big_pkt_lat_thredhold", &g_ping_every_big_pkt_lat_thredhold, 10, 1, 1000},
    {"ping_every_small_pkt_lat_thredhold", &g_ping_every_small_pkt_lat_thredhold, 10, 1, 1000},
    {"ping_avg_lat_thredhold", &g_ping_avg_lat_thredhold, 10, 5, 1000},
    {"udp_ping_every_big_pkt_lat_thredhold", &g_udp_ping_every_big_pkt_lat_thredhold, 100, 1, 1000},
    {"udp_ping_every_small_pkt_lat_thredhold", &g_udp_ping_every_small_pkt_lat_thredhold, 100, 1, 1000},
    {"udp_ping_avg_lat_thredhold", &g_udp_ping_avg_lat_thredhold, 100, 5, 1000},
    {"udp_ping_avg_lat_out_port_num", &g_udp_ping_avg_lat_out_port_num, 4, 1, 8},
    {"roce_ping_every_big_pkt_lat_thredhold", &g_roce_ping_every_big_pkt_lat_thredhold, 10, 1, 1000},
    {"roce_ping_every_small_pkt_lat_thredhold", &g_roce_ping_every_small_pkt_lat_thredhold, 10, 1, 1000},
    {"roce_ping_avg_lat_thredhold", &g_roce_ping_avg_lat_thredhold, 10, 1, 1000},
    {"roce_ping_lat_count_qp_thredhold", &g_roce_ping_lat_count_qp_thredhold, 10, 1, 30},
    {"roce_drop_num_thredhold", &g_roce_drop_pkg_num, 2, 1, 100},
    {"roce_ping_every_big_pkt_lat_xor_thredhold", &g_roce_ping_every_big_pkt_lat_xor_thredhold, 10, 1, 1000},
    {"roce_ping_every_small_pkt_lat_xor_thredhold", &g_roce_ping_every_small_pkt_lat_xor_thredhold, 10, 1, 1000},
    {"roce_ping_avg_lat_xor_thredhold", &g_roce_ping_avg_lat_xor_thredhold, 10, 1, 1000},
    {"roce_ping_lat_count_qp_xor_thredhold", &g_roce_ping_lat_count_qp_xor_thredhold, 10, 1, 30},
    {"roce_ping_avg_lat_out_qp_num", &g_roce_ping_avg_lat_out_qp_num, 2, 1, 8},
    {"roce_drop_num_xor_thredhold", &g_roce_drop_num_xor_thredhold, 12, 1, 100},
    {"ping_drop_percent_thredhold", &g_ping_drop_percent_thredhold, 14, 1, 100},
    {"udp_drop_num_thredhold", &g_udp_drop_pkg_num, 19, 1, 100},
    {"udp_conn_detect_notify_uvi_thredhold", &g_conn_detect_notify_uvi_thredhold, 3, 1, 100},
    {"udp_conn_detect_check_interval", &g_conn_detect_check_interval, 20, 1, 100},
    {"udp_conn_detect_send_interval", &g_conn_detect_send_interval, 1, 1, 100},
    {"silence_period", &g_silence_period, 80, 5, 600},
    {"sub_health_ha_bond_auto_ok_time", &g_sub_health_ha_bond_auto_ok_time, 300, 180, 1800},
    {"subhealth_speed_interval", &g_subhealth_speed_interval, 30, 1, 3600},
    {"subhealth_pcie_speed_interval", &g_subhealth_pcie_speed_interval, 30, 1, 3600},
    {"ib_subhealth_speed_window", &g_ib_subhealth_speed_window, 2, 1, 10},
    {"ib_subhealth_link_interval", &g_ib_subhealth_link_interval, 10, 1, 600},
    {"ib_subhealth_link_window", &g_ib_subhealth_link_window, 3, 1, 10},
    {"ib_subhealth_link_recover_window", &g_ib_subhealth_link_recover_window, 12, 1, 30},
    {"ib_subhealth_link_threshold", &g_ib_subhealth_link_threshold, 10, 1, 20},
    {"ib_subhealth_check_nic", &g_ib_subhealth_check_nic, 30, 1, 120},
    {"ib_subhealth_check_nic_threshold", &g_ib_subhealth_check_nic_threshold, 15, 1, 30},
    {"ib_subhealth_retrans_threshold", &g_ib_subhealth_retrans_threshold, 500, 1, 100000},
    {"ib_subhealth_retrans_check_interval", &g_ib_subhealth_retrans_check_interval, 900, 60, 1800},
    {"ibping_pkg_lat_avg_thredhold", &g_ibping_pkg_lat_avg_thredhold, 5000, 10, 200000},
    {"ibping_pkg_lat_max_thredhold", &g_ibping_pkg_lat_max_thredhold, 20000, 10, 200000},
    {"ibping_max_lat_switch", &g_ibping_max_lat_switch, 0, 0, 1},
    {"ibping_pkg_drop_rate", &g_ibping_pkg_drop_rate, 6, 1, 100},
    {"ibping_service_monitor_cycle", &g_ibping_service_monitor_cycle, 10, 1, 20},
    {"ibping_judge_cycle", &g_ibping_judge_cycle, 40, 10, 120},
    {"ibping_send_interval", &g_ibping_send_interval, 50, 0, 200},
    {"ibping_pkg_count_once", &g_ibping_pkg_count_once, 30, 1, 100},
    {"hdd_disk_slow_std", &g_hdd_disk_slow_std, 150, 1, 1000},
    {"ssd_disk_slow_std", &g_ssd_disk_slow_std, 10, 1, 1000},
    {"g_m2_disk_slow_std", &g_m2_disk_slow_std, 30, 1, 1000},
};

namespace {
// Given in milliseconds, held in microseconds.
nrv_u32 *const kLatencyKeys[] = {
    &g_ping_avg_lat_thredhold,
    &g_ping_every_big_pkt_lat_thredhold,
    &g_ping_every_small_pkt_lat_thredhold,
    &g_udp_ping_avg_lat_thredhold,
    &g_udp_ping_every_big_pkt_lat_thredhold,
    &g_udp_ping_every_small_pkt_lat_thredhold,
    &g_roce_ping_every_big_pkt_lat_thredhold,
    &g_roce_ping_every_small_pkt_lat_thredhold,
    &g_roce_ping_avg_lat_thredhold,
    &g_roce_ping_every_big_pkt_lat_xor_thredhold,
    &g_roce_ping_every_small_pkt_lat_xor_thredhold,
    &g_roce_ping_avg_lat_xor_thredhold,
};

// Room for the line's prefix (file, line, function) within the log's 1,023 bytes.
constexpr size_t kDumpLineMax = 768;

std::string ConfPath() { return std::string(g_uvi_agent_dir) + DEVMON_CONF_FILE; }

// One number of the file by the settings' one number rule: a whole number within range is taken; a value
// that is no whole number is read by its leading digits, as the file always was, with a warning that
// names it and the number used. True and *n for either; false and *refusal, naming the value as written,
// for a whole number outside range (a negative one included) or leading digits outside it. Null when
// the key is missing.
std::optional<bool> ReadSetting(oru_conf::SettingsFiles &files, const std::string &path, const char *key,
                                OruSettingRange range, long long *n, std::string *refusal) {
  std::optional<std::string> text = files.value(path, key);
  if (!text) return std::nullopt;
  const OruSettingVerdict verdict = OruSettingRead(*text, range, n);
  if (verdict == OruSettingVerdict::kTaken) return true;
  const std::string written = files.written(path, key).value_or(*text);
  if (verdict == OruSettingVerdict::kLeading) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "%s", OruSettingLeadingNote(key, written, path.c_str(), *n).c_str());
    return true;
  }
  *refusal = OruSettingRefusal(key, written, path.c_str(), verdict, range);
  return false;
}

// One number of the file into *value (ReadSetting), or its default: a refused value is out of scale,
// said with the default. False when the key is missing.
bool ReadNumber(oru_conf::SettingsFiles &files, const std::string &path, const char *key, nrv_u32 *value,
                nrv_u32 def, nrv_u32 min, nrv_u32 max) {
  long long n = 0;
  std::string refusal;
  const std::optional<bool> taken = ReadSetting(files, path, key, {min, max}, &n, &refusal);
  *value = taken.value_or(false) ? static_cast<nrv_u32>(n) : def;
  if (taken && !*taken) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s out of scale, set to default(%d). (%s)\n", key, static_cast<int>(def),
                       refusal.c_str());
  }
  return taken.has_value();
}

constexpr const char *kEchoPortKey = "devmon_echo_port";
// The node's own UDP ports of the device monitor: its echo port 10901, the probes' source ports
// 10902-10910 and the ping mesh's responder 10950, which bind beside a sandbox's echo server.
constexpr long long kNodeUdpLo = 10900, kNodeUdpHi = 10960;

// A sandbox's echo port: the root's own that sandbox/lay wrote (sandbox/ports.sh), with no default to
// stand in for it, since the node's 10901 would be every sandbox's. 0 and why in *refusal when the key
// is missing, its value is no port of 1..65535, or it is one of the node's own UDP ports.
nrv_u32 SandboxEchoPort(oru_conf::SettingsFiles &files, const std::string &path, std::string *refusal) {
  long long n = 0;
  const std::optional<bool> taken = ReadSetting(files, path, kEchoPortKey, {1, 65535}, &n, refusal);
  if (!taken) {
    *refusal = OruSettingMissing(kEchoPortKey, path.c_str());
    return 0;
  }
  if (!*taken) return 0;
  if (n >= kNodeUdpLo && n <= kNodeUdpHi) {
    const std::string written = files.written(path, kEchoPortKey).value_or(std::to_string(n));
    *refusal = std::string(kEchoPortKey) + "=" + OruSettingQuoted(written) + " in " + path +
               " is one of the node's own UDP ports of the device monitor (" + std::to_string(kNodeUdpLo) + ".." +
               std::to_string(kNodeUdpHi) + ")";
    return 0;
  }
  return static_cast<nrv_u32>(n);
}

// The ports and the peer users are not rows of the table: a port is a u16, the users a list of names.
void ReadLoopSettings(oru_conf::SettingsFiles &files, const std::string &path) {
  (void)ReadNumber(files, path, "devmon_port", &g_devmon_loop_port, DEVMON_LOOP_PORT_DEFAULT, 1, 65535);
  g_devmon_echo_port_refusal.clear();
  if (nrv_root()[0] == '\0') {
    (void)ReadNumber(files, path, kEchoPortKey, &g_devmon_echo_port, DEVMON_ECHO_PORT_DEFAULT, 1, 65535);
  } else {
    g_devmon_echo_port = SandboxEchoPort(files, path, &g_devmon_echo_port_refusal);
  }
  g_devmon_peer_users.clear();
  std::optional<std::string> users = files.value(path, "devmon_peer_users");
  if (users) {
    std::stringstream ss(*users);
    std::string name;
    while (std::getline(ss, name, ',')) {
      if (!name.empty()) g_devmon_peer_users.push_back(name);
    }
  }
}
}  // namespace

int get_conf_var2(const char *path, const char *name, int *r_value) {
  if (path == nullptr || name == nullptr || r_value == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "null param %s", path == nullptr ? "path" : name == nullptr ? "name" : "r_value");
    return -1;
  }
  char *text = nullptr;
  if (get_conf_var(path, name, &text) != 0 || text == nullptr) {
    *r_value = 0;
    return -1;
  }
  const std::unique_ptr<char, decltype(&free)> owned(text, &free);
  // atoi's reading under the settings' one number rule: a number beyond an int is no value, read as a
  // missing key rather than as what is left of it.
  std::string note;
  if (!OruSettingTakeLeading(path, name, text, r_value, &note)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "%s, read as missing", note.c_str());
    *r_value = 0;
    return -1;
  }
  if (!note.empty()) ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "%s", note.c_str());
  return 0;
}

void devmon_get_conf() {
  std::string path = ConfPath();
  // Every key of the load from one reading of the file. A line too long to be a setting (a long comment)
  // is left out alone: a key found only inside it counts as missing, the other lines are read.
  oru_conf::SettingsFiles files(oru_conf::SettingsFiles::LongLine::kSkipped);
  // Keys that can't be read take their default and are named in one line for the file, not one each.
  size_t missing = 0;
  const char *first_missing = nullptr;
  for (const devmon_conf_entry_t &row : g_devmon_conf_tbl) {
    if (!ReadNumber(files, path, row.key, row.value, row.def, row.min, row.max) && missing++ == 0) {
      first_missing = row.key;
    }
  }
  size_t first_long = 0;
  if (size_t long_lines = files.skipped(path, &first_long); long_lines != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "%zu line(s) of %s longer than %zu characters left out (the first: line %zu)",
                       long_lines, path.c_str(), oru_conf::kSettingsLineMax, first_long);
  }
  if (missing != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "Can't get %zu of %zu keys from %s file (the first: %s), set to default", missing,
                       std::size(g_devmon_conf_tbl), path.c_str(), first_missing);
  }
  g_ping_drop_pkt_num = g_ping_drop_percent_thredhold * (60 / g_ping_pkt_interval_thredhold) / 100;
  if (g_ping_drop_pkt_num < 1) g_ping_drop_pkt_num = 1;
  for (nrv_u32 *key : kLatencyKeys) *key *= 1000;
  ReadLoopSettings(files, path);
}

void devmon_dump_conf() {
  // Several "key=value" pairs a line, in the table's order: the whole table in a few lines.
  std::string line;
  auto add = [&line](const char *key, nrv_u32 value) {
    std::string pair = std::string(key) + "=" + std::to_string(value);
    if (!line.empty() && line.size() + 1 + pair.size() > kDumpLineMax) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "%s", line.c_str());
      line.clear();
    }
    line += (line.empty() ? "" : " ") + pair;
  };
  for (const devmon_conf_entry_t &row : g_devmon_conf_tbl) add(row.key, *row.value);
  add("ping_drop_pkt_num", g_ping_drop_pkt_num);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "%s", line.c_str());
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "%s=%u", "devmon_port", g_devmon_loop_port);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "%s=%u", "devmon_echo_port", g_devmon_echo_port);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "%s=%zu names", "devmon_peer_users", g_devmon_peer_users.size());
}

void devmon_conf_post() {
  if (g_stack_pkt_drop_win < g_stack_pkt_drop_thredhold) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "illegal conf para, g_stack_pkt_drop_win(%d) < g_stack_pkt_drop_thredhold(%d)",
                       static_cast<int>(g_stack_pkt_drop_win), static_cast<int>(g_stack_pkt_drop_thredhold));
    g_stack_pkt_drop_thredhold = g_stack_pkt_drop_win;
  }
  if (g_stack_pkt_err_win < g_stack_pkt_err_thredhold) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "illegal conf para, g_stack_pkt_err_win(%d) < g_stack_pkt_err_thredhold(%d)",
                       static_cast<int>(g_stack_pkt_err_win), static_cast<int>(g_stack_pkt_err_thredhold));
    g_stack_pkt_err_thredhold = g_stack_pkt_err_win;
  }
}

void devmon_switches_reset() {
  for (std::atomic<int> *s : {&g_sub_health_switch, &g_udp_check_switch, &g_conn_detect_switch, &g_local_drop_switch,
                              &g_nic_down_switch, &g_speed_down_switch, &g_pfc_storm_switch, &g_pause_storm_switch}) {
    s->store(1);
  }
}

int devmon_get_sub_health_switch() { return g_sub_health_switch.load(); }
int devmon_get_udp_check_switch() { return g_udp_check_switch.load(); }
int devmon_get_conn_detect_switch() { return g_conn_detect_switch.load(); }
int devmon_get_local_drop_switch() { return g_local_drop_switch.load(); }
int devmon_get_nic_down_switch() { return g_nic_down_switch.load(); }
int devmon_get_speed_down_switch() { return g_speed_down_switch.load(); }
int devmon_get_pfc_storm_switch() { return g_pfc_storm_switch.load(); }
int devmon_get_pause_storm_switch() { return g_pause_storm_switch.load(); }

int is_conn_detect_switch_open() { return devmon_get_sub_health_switch() == 1 && devmon_get_conn_detect_switch() == 1; }

int is_need_conn_detect(nrv_u32 req_source, nrv_u32 net_type) {
  bool plane = is_tcp_net_by_type(net_type) || is_roce_net_by_type(net_type);
  // Bit 4 marks a link of the ping-check list.
  return plane && is_conn_detect_switch_open() == 1 && (req_source & 0x4u) != 0 ? 1 : 0;
}

nrv_u32 get_hdd_slow_std() { return g_hdd_disk_slow_std; }
nrv_u32 get_ssd_slow_std() { return g_ssd_disk_slow_std; }
nrv_u32 get_m2_ssd_slow_std() { return g_m2_disk_slow_std; }

unsigned devmon_get_loop_port() { return g_devmon_loop_port; }
