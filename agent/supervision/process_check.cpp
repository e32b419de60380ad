// Fault counting, kills and the status-script checks of one monitor cycle.
#include "process_check.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "config/oru_ini.h"
#include "disk/disk_records.h"
#include "monitor_thread.h"
#include "osd_health.h"
#include "process_alarm.h"
#include "process_status.h"
#include "script_line.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

// Judges supervised processes once per monitor cycle by a budget in their record, timeouts: above
// 0 a cycle is good, at 0 or below it is a fault. The checks move that budget and hand it to
// check_process_by_timeouts, which counts runs of bad and good cycles and raises or clears the
// alarm. Only check_process goes on to KillProcess, after judging; the script-based checks just
// return -1. A failed kill stays in kill_times and can be tried again in a later cycle. The ZK
// counters are globals, so there is one grace period in total, not one per record.
int g_zk_check_times = 5;
int g_zk_exception_type = 0;
bool g_osd_process_be_killed = false;

namespace {

constexpr int kZkTimeout = 60;
constexpr int kCheckScriptTimeout = 600;
constexpr int kKillAt = -5;
constexpr int kZkGrace = 5;
constexpr int kGoodCyclesToClear = 4;

int check_now_s() { return static_cast<int>(time(nullptr)); }

// Runs cmd; a line that cannot be built counts as a failed script.
void check_run(const std::string &cmd, shell_rsp *rsp, int timeout) {
  // The caller's rsp is zeroed, so without this an unbuilt command would read as status 0, a
  // success.
  if (cmd.empty()) {
    rsp->status = 1;
    return;
  }
  shell_operate(cmd.c_str(), rsp, timeout);
}

std::string kill_file() { return std::string(g_uvi_agent_dir) + "/" + KILL_PROCESS_PID_FILE; }

void write_kill_record(const char *key, const char *value, bool after_failure) {
  if (write_profile_string_without_mv(KILL_PROCESS_PID_SECTION, key, value, kill_file().c_str()) != 0) {
    if (after_failure) {
      ORU_LOG(ORU_LOG_ERROR, "Kill processs failed.error write to profile: %s, key=%s, pid=%s", kill_file().c_str(),
              key, value);
    } else {
      ORU_LOG(ORU_LOG_ERROR, "error write to profile: %s, key=%s", kill_file().c_str(), key);
    }
  }
}

}  // namespace

void set_process_status(process_node_s *p_process, nrv_u8 status) {
  const char *name = p_process->process.name;
  if (strcmp(name, "VFS") == 0) {
    set_vfs_status(p_process->process.para, status);
  } else if (strcmp(name, "KVS") == 0) {
    set_kvs_status(p_process->process.para, status);
  }
}

int check_process_by_timeouts(process_node_s *p_process, int timeouts) {
  process_s &p = p_process->process;
  if (timeouts > 0) {
    if (p.status == 1) ORU_LOG(ORU_LOG_WARN, "%s:%s start success.", p.name, p.para);
    set_process_status(p_process, 0);
    if (strcmp(p.name, "OSD") == 0 && p.out_reason != 0) (void)update_fault_recover_info(p_process);
    p.status = 0;
    p.fault_times = 0;
    p.need_start_flag = 0;
    // Without a standing alarm nothing more is due. With one, times goes from 0 to 5 in five good
    // cycles and the sixth clears the alarm; a fault in between puts it back to 0, so the run must
    // be unbroken.
    if (p.alarm_threshold == 0 || p.is_alarm != 1) return 0;
    if (p.times > kGoodCyclesToClear) {
      p.times = 0;
      p.is_alarm = 0;
      p.alarm_happen_time = check_now_s();
      process_send_alarm(p_process, 1);
    } else {
      ++p.times;
    }
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "process run error !!!![time:%d].[process:%s,%s,%d]............", timeouts, p.name, p.para,
          p.pid);
  set_process_status(p_process, 1);
  // Faults count only while no alarm stands. A good cycle zeroes the count, so with a threshold of
  // 3 the cycles bad, bad, good, bad, bad, bad raise the alarm at the sixth.
  if (p.is_alarm == 0) ++p.fault_times;
  p.status = 1;
  p.times = 0;
  p.need_start_flag = 1;
  if (p.alarm_threshold != 0 && p.fault_times >= p.alarm_threshold && p.is_alarm == 0) {
    p.is_alarm = 1;
    p.fault_times = 0;
    p.times = 0;
    p.alarm_happen_time = check_now_s();
    process_send_alarm(p_process, 0);
  }
  return -1;
}

int GetKillLevel(const process_node_s *p_process) {
  // kill_times counts failed attempts: at 0 and 1 the level is 6, at 2 it becomes 9.
  if (strcmp(p_process->process.name, "MDC") == 0 || p_process->process.kill_times > 1) return 9;
  return 6;
}

void KillProcess(process_node_s *p_process) {
  const process_s &p = p_process->process;
  // A kill that failed once is retried even while a start is being judged; da_kill_process still
  // applies its own limits on timeouts.
  if ((p.timeouts < 0 && p.start_flag == 0) || p.kill_times > 0) da_kill_process(p_process);
}

void da_kill_process(process_node_s *p_process) {
  process_s &p = p_process->process;
  if (p.timeouts >= 0) return;
  // From -1 to -4 the process only gets a warning with the cycles left, for example -2 - (-5) = 3.
  if (p.timeouts > kKillAt) {
    ORU_LOG(ORU_LOG_WARN, "processor (name=%s, para=%s, pid=%d) abort, it will be kill wait after %d monitor cycle",
            p.name, p.para, p.pid, p.timeouts - kKillAt);
    return;
  }
  const bool osd = strcmp(p.name, "OSD") == 0;
  // An OSD is killed only if the state check answers 1; otherwise nothing is recorded and the
  // state is asked again at the next attempt.
  if (osd && isOsdProcessInTstate(p_process) != 1) return;
  std::string key = std::string(p.name) + "_" + p.para;
  // The first attempt clears the entry so that a reason left by an older kill isn't taken for this
  // one.
  if (p.kill_times == 0) write_kill_record(key.c_str(), "none", false);
  int level = GetKillLevel(p_process);
  ORU_LOG(ORU_LOG_INFO, "try normal kill process pid[%d], name=%s, para=%s, kill_level=%d", p.pid, p.name, p.para,
          level);
  // An OSD goes by para and name even when its pid is known, and so does a process whose pid is 0.
  std::string cmd = (!osd && p.pid > 0)
                        ? script_line("norvane_agent_handle.sh",
                                      {"kill_process_op", std::to_string(level), std::to_string(p.pid)})
                        : script_line("norvane_agent_handle.sh",
                                      {"kill_process_op_by_para", std::to_string(level), p.para, p.name});
  shell_rsp rsp{};
  check_run(cmd, &rsp, kCheckScriptTimeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "error execute: %s, rsp_value=%s", cmd.c_str(), rsp.value);
    ++p.kill_times;
    write_kill_record(key.c_str(), rsp.value, true);
    return;
  }
  ORU_LOG(ORU_LOG_INFO, "kill process pid[%d], name=%s, para=%s sucessful-------------", p.pid, p.name, p.para);
  // Forgetting the pid keeps a later kill from hitting a number the system has given to another
  // process.
  p.pid = 0;
  p.kill_times = 0;
  write_kill_record(key.c_str(), "none", false);
  g_osd_process_be_killed = true;
}

int check_zk_process(process_node_s *p_process) {
  process_s &p = p_process->process;
  if (strcmp(p.name, "ZK") != 0) {
    ORU_LOG(ORU_LOG_ERROR, "input process name error, process_name=%s", p.name);
    return -1;
  }
  check_alarm_send(p_process);
  ORU_LOG(ORU_LOG_DEBUG, "check ZK status.............");
  std::string cmd = script_line("norvane_agent_handle_monitor_process.sh",
                                {"monitor_process", "zk_status", std::to_string(g_zk_check_times),
                                 std::to_string(g_zk_exception_type)});
  shell_rsp rsp{};
  check_run(cmd, &rsp, kZkTimeout);
  int s = rsp.status;
  p.detail_retcode = s;
  // A changed status, also from 2 to 3, starts a new grace count, so the new state gets its full
  // five.
  if (s != g_zk_exception_type) {
    g_zk_exception_type = s;
    g_zk_check_times = kZkGrace;
  }
  // These states never lower timeouts or ask for a restart, even with the count at 0; the count
  // only reaches the script as an argument of the next call.
  if (s == 2 || s == 3) {
    if (g_zk_check_times > 0) {
      --g_zk_check_times;
      ORU_LOG(ORU_LOG_INFO, "current zk is no role status, g_zk_check_times == %d", g_zk_check_times);
    }
    return 0;
  }
  if (s == 0) {
    p.timeouts = 1;
    (void)check_process_by_timeouts(p_process, 1);
    p.pid = atoi(rsp.value);
    g_zk_check_times = kZkGrace;
    ORU_LOG(ORU_LOG_DEBUG, "monitor start zk successful, start zk disk health check.");
    SetZkSubhealthCheckSwitch(true);
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "zk status not ok == %d", g_zk_check_times);
  g_zk_check_times = 0;
  --p.timeouts;
  (void)check_process_by_timeouts(p_process, p.timeouts);
  return -1;
}

int check_opensm_process(process_node_s *p_process) {
  process_s &p = p_process->process;
  check_alarm_send(p_process);
  if (p.is_monitor == 1) {
    ORU_LOG(ORU_LOG_DEBUG, "process is not monitor, name is %s, para is %s", p.name, p.para);
    return 0;
  }
  shell_rsp rsp{};
  check_run(script_line("network_command.sh", {"check_opensm", p.para}), &rsp, kCheckScriptTimeout);
  if (rsp.status == 0) {
    // Judges the budget left by the cycle before, then resets it: at -1 this good answer still
    // counts as a fault and sets status back to 1; the next good one clears it.
    p.status = 0;
    (void)check_process_by_timeouts(p_process, p.timeouts);
    p.timeouts = 1;
    ORU_LOG(ORU_LOG_DEBUG, "check_opensm_process success.");
    return 0;
  }
  p.status = 1;
  ORU_LOG(ORU_LOG_ERROR, "check_opensm_process failed.");
  --p.timeouts;
  (void)check_process_by_timeouts(p_process, p.timeouts);
  return -1;
}

int check_other_process(process_node_s *p_process) {
  process_s &p = p_process->process;
  ORU_LOG(ORU_LOG_DEBUG, "process_name: %s, alarm status: %d", p.name, static_cast<int>(p.alarm_flag));
  if (p.alarm_flag == ALARM_FLAGE_TRUE) check_alarm_send(p_process);
  if (p.is_monitor == 1) {
    ORU_LOG(ORU_LOG_DEBUG, "process is not monitor, name is %s", p.name);
    return 0;
  }
  char lower[PROCESS_NAME_LEN] = {0};
  if (string_upper_to_lower(p.name, lower, sizeof(lower)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "string_upper_to_lower failed.");
    return -1;
  }
  std::string cmd = script_line("norvane_agent_handle_monitor_process.sh",
                                {"monitor_process", std::string(lower) + "_status"});
  shell_rsp rsp{};
  check_run(cmd, &rsp, kCheckScriptTimeout);
  if (rsp.status != 0) {
    p.status = 1;
    ORU_LOG(ORU_LOG_ERROR, "check %s process failed.command=%s", p.name, cmd.c_str());
    // Judged before the decrement, unlike OPENSM: from a budget of 1 the first failed check still
    // counts as a good cycle and puts status back to 0, though -1 is returned.
    if (p.alarm_flag == ALARM_FLAGE_TRUE) (void)check_process_by_timeouts(p_process, p.timeouts);
    --p.timeouts;
    return -1;
  }
  p.status = 0;
  if (p.alarm_flag == ALARM_FLAGE_TRUE) (void)check_process_by_timeouts(p_process, p.timeouts);
  p.timeouts = 1;
  ORU_LOG(ORU_LOG_DEBUG, "check %s process success.", p.name);
  return 0;
}

int check_process(process_node_s *p_process) {
  if (p_process == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", "p_process");
    return 1;
  }
  process_s &p = p_process->process;
  check_alarm_send(p_process);
  if (p.is_monitor != 0) {
    ORU_LOG(ORU_LOG_DEBUG, "process is not monitor, name is %s, para is %s, is_monitor=%d, send_alarm_status=%d",
            p.name, p.para, p.is_monitor, p.send_alarm_status);
    p.need_start_flag = 0;
    return 0;
  }
  int ret = 0;
  if (p.start_flag != 0) {
    ORU_LOG(ORU_LOG_INFO, "Process(%s) is starting.", p.name);
    ret = check_process_start_status(p_process);
    // The budget also runs down during a start, so faults and the alarm are counted then, but
    // KillProcess holds a first kill back until start_flag is 0.
    if (p.monitor_status != 0 && p.is_monitor != 1) {
      --p.timeouts;
      (void)check_process_by_timeouts(p_process, p.timeouts);
    }
    if (ret != 0) p.pid = 0;
  } else {
    ORU_LOG(ORU_LOG_DEBUG, "Process(%s) started over.", p.name);
    if (p.monitor_status != 0) {
      --p.timeouts;
      ORU_LOG(ORU_LOG_ERROR, "check [%s,%s] s[ERROR] t[%d]...", p.name, p.para, p.timeouts);
    } else if (p.need_start_flag == 1) {
      p.need_start_flag = 0;
    }
    ret = check_process_by_timeouts(p_process, p.timeouts);
    // An OSD for which the state check answers 1 isn't reported for a restart; the same answer is
    // what lets KillProcess kill it below.
    if (ret == -1 && strcmp(p.name, "OSD") == 0 && isOsdProcessInTstate(p_process) == 1) ret = 0;
  }
  KillProcess(p_process);
  return ret;
}
