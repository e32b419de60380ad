/*
 * Runs the node's statistics collectors through one product script and turns its report of port
 * loads into raised and cleared alarms. Start-up replaces the running collectors, creates the port
 * table and then two periodic timers, one judging port loads and one checking the collectors. A
 * load report goes from the script through the parser into records; each is validated, clamped and
 * compared with the port's stored flag, and a change of that flag, or a telling first report,
 * becomes an alarm. The table may be absent, and then nothing is judged. Its lock is not held
 * across script runs, the overload hook or alarm calls.
 */
#include "dfx_stat/dfx_stat_monitor.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <new>
#include <string>

#include "config/agent_ip.h"
#include "config/oru_dfx.h"
#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "dfx_stat/net_stat_table.h"
#include "fml/fml.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_timer.h"

namespace {

constexpr const char *kHandleScript = "norvane_agent_handle.sh";
constexpr int kScriptTimeoutS = 10;
constexpr int kCheckGapMs = 5000;
// Percent. This mark is fixed and independent of net_mon_alarm: with an alarm mark of 90, a port
// at 85 % sends no alarm but still reaches the overload hook.
constexpr float kLoadHighMark = 80.0f;
constexpr int kDefaultNetInterval = 60;
constexpr int kLongestNetInterval = 86400;
// A full report of 64 ports does not fit the 1 KiB of the plain reply.
constexpr size_t kReportLen = 8192;

nrv_u32 g_net_mon_timer_id;
nrv_u32 g_stat_check_mon_timer_id;
std::atomic<void (*)(const char *, int)> g_port_load_high_hook{nullptr};

// An empty result means the directory could not be had. Callers must test for it, or they would
// run the bare script name.
std::string ScriptDir() {
  char dir[512] = {0};
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0) return "";
  return dir;
}

// Runs "<dir>norvane_agent_handle.sh dfx_operate <words>": the script's status (non-zero on any failure).
int RunDfx(const std::string &words) {
  std::string dir = ScriptDir();
  if (dir.empty()) return DA_ERR_INNER_ERROR;
  std::string cmd = dir + kHandleScript + " dfx_operate " + words;
  ORU_LOG(ORU_LOG_DEBUG, "%s", cmd.c_str());
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kScriptTimeoutS);
  return rsp.status;
}

// A failure is only logged, so one collector that will not start or answer does not keep the
// others from their turn. A null extra leaves the last argument out.
void RunCollector(const char *action, const char *collector, const int *extra, const char *error) {
  std::string words = std::string(action) + " " + collector;
  if (extra != nullptr) words.append(" ").append(std::to_string(*extra));
  if (RunDfx(words) != 0) ORU_LOG(ORU_LOG_ERROR, "%s", error);
}

// name is the script's word for the collector and serves both start_stat and check_stat.
// with_net_interval appends net_mon_interval, as in "start_stat net_stat_start 60"; not_on_compute
// leaves the collector out where g_node_role_is_compute is set.
struct Collector {
  const char *name;
  bool with_net_interval;
  bool not_on_compute;
  const char *start_error;
  const char *check_error;
};

// In the order of the check pass; the start order differs (StartCollectors).
constexpr Collector kNet{"net_stat_start", true, false, "net_stat_start failed", "net_stat_start failed"};
constexpr Collector kOther{"other_stat_start", false, false, "other_stat_monitor_start failed",
                           "other_stat_monitor_check failed"};
constexpr Collector kSar{"sar_stat_start", false, false, "sar_stat_monitor_start failed",
                         "sar_stat_monitor_check failed"};
constexpr Collector kIostat{"iostat_stat_start", false, false, "iostat_stat_monitor_start failed",
                            "iostat_stat_monitor_check failed"};
constexpr Collector kLibIostat{"libstorage_iostat_stat_start", false, true,
                               "libstorage_iostat_stat_monitor_start failed",
                               "libstorage_iostat_stat_monitor_check failed"};
constexpr Collector kVmstat{"vmstat_stat_start", false, false, "vmstat_stat_monitor_start failed",
                            "vmstat_stat_monitor_check failed"};

void StartCollector(const Collector &c) {
  if (c.not_on_compute && g_node_role_is_compute) return;
  RunCollector("start_stat", c.name, c.with_net_interval ? &g_agent_dfx_val.net_mon_interval : nullptr,
               c.start_error);
}

void CheckCollector(const Collector &c) {
  if (c.not_on_compute && g_node_role_is_compute) return;
  RunCollector("check_stat", c.name, c.with_net_interval ? &g_agent_dfx_val.net_mon_interval : nullptr,
               c.check_error);
}

// True when the management IP is the loop-back address (or empty): no node to name in an alarm.
bool ManagerIpIsLoopBack() {
  const char *loop = g_inet_family[g_agent_sys_val.manager_ip_family == IP_FAMILY_IPV6 ? 1 : 0].loop_ip;
  const char *ip = g_agent_sys_val.node_manager_ip;
  // The comparison covers just the length of the configured address. An empty one compares zero
  // characters, which counts as equal, and that is how it ends up treated like the loop-back
  // address.
  return strncmp(ip, loop, strnlen(ip, sizeof g_agent_sys_val.node_manager_ip)) == 0;
}

void SendLoadAlarm(const net_stat_info *port, float load, int type) {
  FML_ALARM_STRU alarm;
  memset(&alarm, 0, sizeof alarm);
  alarm.i_internal_id = NET_STAT_ALARM_ID;
  alarm.i_alarm_type = type;
  alarm.i_alarm_level = 2;
  alarm.i_alarm_cause = 0;
  alarm.i_dt_time = static_cast<int32_t>(time(nullptr));
  snprintf(alarm.sv_moc, sizeof alarm.sv_moc, "%s", "ServerPort");
  snprintf(alarm.sv_resourceID, sizeof alarm.sv_resourceID, "%s", "ServerPort");
  snprintf(alarm.sv_location_info, sizeof alarm.sv_location_info, "%.63s;%.19s;%.2f%%;%d%%",
           g_agent_sys_val.node_manager_ip, port->port_name, static_cast<double>(load),
           g_agent_dfx_val.net_mon_alarm);
  snprintf(alarm.sv_additional_info, sizeof alarm.sv_additional_info, "%dMbps;%dMbps",
           static_cast<int>(port->speed_load), static_cast<int>(port->speed_max));
  ORU_LOG(ORU_LOG_ERROR,
          "alarmid=%llu, alarm_type=%d, level=%d, cause=%d, time=%d, moc=%s, resourceID=%s, location_info=%s, "
          "additional_info=%s(peed_load;speed_max)",
          static_cast<unsigned long long>(alarm.i_internal_id), alarm.i_alarm_type, alarm.i_alarm_level,
          alarm.i_alarm_cause, alarm.i_dt_time, alarm.sv_moc, alarm.sv_resourceID, alarm.sv_location_info,
          alarm.sv_additional_info);
  int ret = OM_SendAlarm(&alarm);
  // A refusal ends in the log. Nothing is returned, so the callers, which have already moved the
  // port's flag, do not learn of it.
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fault send alarm fail,OM_SendAlarm ret(%d)", ret);
  } else {
    ORU_LOG(ORU_LOG_INFO, "send alarm ,alarm id=%d", static_cast<int>(alarm.i_internal_id));
  }
}

// speed_max must not be 0; both callers test that first. 810 of 1000 gives 81.
float LoadOf(const net_stat_info *port) {
  return 100.0f * static_cast<float>(port->speed_load) / static_cast<float>(port->speed_max);
}

// The configured period, or the default one when the setting is none (0 would run the script on every
// tick of the agent timer, a negative one would wrap).
int NetInterval() {
  int s = g_agent_dfx_val.net_mon_interval;
  if (s >= 1 && s <= kLongestNetInterval) return s;
  ORU_LOG(ORU_LOG_ERROR, "net_mon_interval(%d) is no period, %d used", s, kDefaultNetInterval);
  return kDefaultNetInterval;
}

}  // namespace

void dfx_stat_set_port_load_high_hook(void (*hook)(const char *port, int load)) { g_port_load_high_hook = hook; }

// All or nothing: a failed script, a malformed record or an empty report gives -1, so a caller
// that gets a number has at least one complete record.
int net_stat_get_monitor_dev(net_stat_info *ports, int max_ports) {
  std::string dir = ScriptDir();
  if (ports == nullptr || max_ports <= 0 || dir.empty()) return -1;
  std::string cmd = dir + kHandleScript + " dfx_operate net_stat";
  nrv_s32 status = 0;
  std::string value(kReportLen, '\0');
  shell_operate_with_size(cmd.c_str(), &status, value.data(), value.size(), kScriptTimeoutS);
  if (status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "net_stat query failed");
    return -1;
  }
  // The reply is a C string in a buffer of kReportLen bytes. Cutting at the terminator keeps the
  // padding out of the copy made for the error log.
  value.resize(strnlen(value.c_str(), value.size()));
  std::string shown = value;  // the parser cuts the value into its fields
  // Records must carry the fields in this order. The last column is the room for a text field and
  // 0 for a number; the 20 bytes of port_name hold 19 characters and the terminator.
  static const shell_rsp_parser_body kFields[] = {
      {"port_name=%s", offsetof(net_stat_info, port_name), sizeof(net_stat_info::port_name)},
      {"speed_load=%u", offsetof(net_stat_info, speed_load), 0},
      {"speed_max=%u", offsetof(net_stat_info, speed_max), 0},
  };
  int n = parser_shell_rsp_with_size(value.data(), ports, sizeof(net_stat_info), max_ports, kFields, 3);
  if (n <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp failed return string=%s ret=%d", shown.c_str(), n);
    return -1;
  }
  return n;
}

// Both marks are compared strictly, so a load equal to a mark changes nothing. With alarm 90 and
// resume 80, a known port between 80 and 90 keeps its flag, which stops a load hovering near one
// mark from sending alarms in turn. For a capacity of 0, load is left unset.
int net_stat_check_entry(const net_stat_info *port, float *load, net_stat_decision *decision) {
  *decision = NET_STAT_NONE;
  if (port->speed_max == 0) {
    ORU_LOG(ORU_LOG_ERROR, "para error.");
    return 1;
  }
  *load = LoadOf(port);
  const float alarm = static_cast<float>(g_agent_dfx_val.net_mon_alarm);
  const float resume = static_cast<float>(g_agent_dfx_val.net_mon_resume);
  const int next = *load > alarm ? 1 : 0;
  if (*load > kLoadHighMark) {
    ORU_LOG(ORU_LOG_INFO, "[nic_load] nic_name %s, load value=%f", port->port_name, static_cast<double>(*load));
    // The hook is loaded once, so a reset between the test and the call cannot leave a null call.
    // It runs before the table lock is taken, so a hook that takes that lock does not deadlock.
    // The load is truncated: 90.1 arrives as 90.
    if (auto hook = g_port_load_high_hook.load(); hook != nullptr) {
      hook(port->port_name, static_cast<int>(*load));
    } else {
      ORU_LOG(ORU_LOG_WARN, "[nic_load] no overload silence for %s", port->port_name);
    }
  }
  std::lock_guard<std::mutex> lk(net_stat_lock());
  auto &table = net_stat_table();
  if (!table) return 0;  // the caller found none before; a reset in between leaves nothing to judge
  try {
    auto it = table->find(port->port_name);
    if (it != table->end()) {
      if (*load > alarm && it->second == 0) {
        *decision = NET_STAT_RAISE;
        it->second = 1;
      } else if (*load < resume && it->second == 1) {
        *decision = NET_STAT_CLEAR;
        it->second = 0;
      }
      return 0;
    }
    // The decision for a new port follows the insertion, so when memory runs out no alarm goes out
    // for a state that was not stored.
    table->emplace(port->port_name, next);
  } catch (const std::bad_alloc &) {
    ORU_LOG(ORU_LOG_ERROR, "Fail to alloc memory.");
    return DA_ERR_MALLOC_FAIL;
  }
  // A port first seen below the resume mark clears what an earlier run may have left raised.
  if (*load > alarm) {
    *decision = NET_STAT_RAISE;
  } else if (*load < resume) {
    *decision = NET_STAT_CLEAR;
  }
  return 0;
}

void net_stat_send_alarm(const net_stat_info *reported) {
  // A copy, because the clamp below changes speed_load and the caller's record is const.
  net_stat_info port = *reported;
  ORU_LOG(ORU_LOG_DEBUG, "%s %d %d", port.port_name, static_cast<int>(port.speed_load),
          static_cast<int>(port.speed_max));
  if (ManagerIpIsLoopBack()) {
    ORU_LOG(ORU_LOG_DEBUG, "node manager ip is %s, can't send alarm", g_agent_sys_val.node_manager_ip);
    return;
  }
  {
    // net_stat_check_entry looks for the table again, but only after it has called the overload
    // hook. This early look keeps the hook quiet while there is no table.
    std::lock_guard<std::mutex> lk(net_stat_lock());
    if (!net_stat_table()) {
      ORU_LOG(ORU_LOG_INFO, "Invalid parameter: g_net_stat_map is NULL");
      return;
    }
  }
  // More than 120 % of capacity is taken as a bad reading. The products are 64-bit because 32 bits
  // would overflow at large speeds. 1200 of 1000 gives 120000 on both sides and passes; 1201 is
  // rejected. With capacity 0, a load of 0 passes here and is stopped by net_stat_check_entry.
  if (static_cast<uint64_t>(port.speed_load) * 100 > static_cast<uint64_t>(port.speed_max) * 120) {
    ORU_LOG(ORU_LOG_WARN, "invalid value:speed_load:%d,speed_max:%d.", static_cast<int>(port.speed_load),
            static_cast<int>(port.speed_max));
    return;
  }
  if (port.speed_load > port.speed_max) {
    ORU_LOG(ORU_LOG_WARN, "speed_load:%d,is bigger than speed_max:%d.", static_cast<int>(port.speed_load),
            static_cast<int>(port.speed_max));
    port.speed_load = port.speed_max;
  }
  float load = 0;
  net_stat_decision decision = NET_STAT_NONE;
  if (net_stat_check_entry(&port, &load, &decision) != 0 || decision == NET_STAT_NONE) return;
  SendLoadAlarm(&port, load, decision == NET_STAT_RAISE ? 0 : 1);
}

void net_stat_monitor(const void *) {
  net_stat_info ports[NET_STAT_MAX_PORTS] = {};
  int n = net_stat_get_monitor_dev(ports, NET_STAT_MAX_PORTS);
  if (n < 0) {
    ORU_LOG(ORU_LOG_ERROR, "net_stat_get_monitor_dev fail");
    return;
  }
  for (int i = 0; i < n; ++i) net_stat_send_alarm(&ports[i]);
}

int net_stat_send_resume_alarm() {
  {
    std::lock_guard<std::mutex> lk(net_stat_lock());
    if (!net_stat_table()) {
      ORU_LOG(ORU_LOG_INFO, "Invalid parameter: g_net_stat_map is NULL");
      return 0;
    }
  }
  // The script may take up to its 10 s timeout, so the lock was released before this call; holding
  // it would block the load timer meanwhile.
  net_stat_info ports[NET_STAT_MAX_PORTS] = {};
  int n = net_stat_get_monitor_dev(ports, NET_STAT_MAX_PORTS);
  if (n < 0) {
    ORU_LOG(ORU_LOG_ERROR, "net_stat_get_monitor_dev fail");
    return 1;
  }
  for (int i = 0; i < n; ++i) {
    bool raised = false;
    {
      std::lock_guard<std::mutex> lk(net_stat_lock());
      auto &table = net_stat_table();
      // The table may have been reset since the first look. Without it the iterator is a default
      // one, and the test below checks the table first so that this iterator is never compared.
      auto it = table ? table->find(ports[i].port_name) : decltype(table->end()){};
      if (!table || it == table->end()) {
        ORU_LOG(ORU_LOG_INFO, "key=%s is not in g_net_stat_map", ports[i].port_name);
        continue;
      }
      raised = it->second == 1;
      // Reading and lowering the flag under one lock makes sure a raised alarm is cleared once. A
      // port still above the alarm mark is raised again by the next evaluation.
      if (raised) it->second = 0;
    }
    if (!raised) continue;
    // Built from this report as it stands: the clear only has to name the port.
    float load = ports[i].speed_max == 0 ? 0.0f : LoadOf(&ports[i]);
    SendLoadAlarm(&ports[i], load, 1);
  }
  return 0;
}

// The five gaps add up to 25 s besides the scripts' own run time, and they block the calling
// thread. With the 120 s period this leaves room for the next pass.
void stat_monitor_checker(const void *) {
  const Collector *order[] = {&kNet, &kOther, &kSar, &kIostat, &kVmstat};
  for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i) {
    if (i > 0) nrv_schedule_sleep_ms(kCheckGapMs);
    CheckCollector(*order[i]);
    if (order[i] == &kIostat) CheckCollector(kLibIostat);  // right after iostat, no gap
  }
  nrv_schedule_sleep_ms(kCheckGapMs);
  RunCollector("check_stat", "cpu_stat_start", &g_agent_dfx_val.cpu_mon_interval, "cpu_stat_monitor_check failed");
}

int InitDfxStatMonitor() {
  if (g_node_role_is_dpc_compute_only) return 0;
  (void)get_val_dfx_cpu(nullptr);
  (void)get_val_dfx_net(nullptr);
  if (RunDfx("check_stat_cmd_exist sar") != 0) {
    ORU_LOG(ORU_LOG_ERROR, "sar command is not valid");
    return 0;
  }
  // If the old collectors could not be stopped, no new ones are started beside them. The table and
  // both timers are still set up, so load alarms work either way.
  int stopped = RunDfx("stop_stat");
  if (stopped != 0) ORU_LOG(ORU_LOG_ERROR, "stat_monitor_stop failed");
  nrv_schedule_sleep_ms(1000);  // lets the stopped collectors end before new ones start
  if (stopped == 0) {
    for (const Collector *c : {&kNet, &kVmstat, &kIostat, &kLibIostat, &kSar, &kOther}) StartCollector(*c);
  }
  {
    std::lock_guard<std::mutex> lk(net_stat_lock());
    try {
      // The table has to exist before the load timer is created, since an evaluation without it
      // judges nothing. One that is already there is kept with its flags.
      if (!net_stat_table()) net_stat_table().emplace();
    } catch (const std::bad_alloc &) {
      oru_syslog(6, "Fail to alloc memory for net stat map.\n");
      ORU_LOG(ORU_LOG_ERROR, "dfx init net fail");
      return 1;
    }
  }
  nrv_u32 period_ms = static_cast<nrv_u32>(NetInterval()) * 1000u;
  if (agent_nrv_timer_create(net_stat_monitor, period_ms, NRV_TIMER_MODE_PERIODIC, &g_net_mon_timer_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to create a net_mon timer,");
    ORU_LOG(ORU_LOG_ERROR, "dfx init net fail");
    return 1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "stat_monitor_checker_init start");
  if (agent_nrv_timer_create(stat_monitor_checker, STAT_CHECK_TIMER_MS, NRV_TIMER_MODE_PERIODIC,
                             &g_stat_check_mon_timer_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to create a stat_monitor_checker timer");
    ORU_LOG(ORU_LOG_ERROR, "dfx init stat_monitor_checker fail");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "dfx init success");
  return 0;
}

void dfx_stat_monitor_reset() {
  g_port_load_high_hook = nullptr;
  std::lock_guard<std::mutex> lk(net_stat_lock());
  // Removes the table itself instead of emptying it, which brings back the state before start-up,
  // where reports are ignored.
  net_stat_table().reset();
}
