/*
 * Turns the fill levels of two kernel tables, read from /proc, into one alarm with a state per
 * table. On every sixth call the check reads both levels, moves each table between exceeded and
 * cleared, and marks the shared state as needing a send. The mark is dropped only after the alarm
 * went out, so a failed send is tried again at the next acting check. The threshold must be loaded
 * by the init function before the first check. The resource-state query at the end uses none of
 * this state.
 */
#include "network_subhealth/sys_fs_monitor.h"

#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "config/oru_conf_var.h"
#include "config/oru_sys_val.h"
#include "net_module/agent_bond.h"
#include "network_subhealth/mgmt_cycle.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/oru_dir.h"
#include "utility/oru_setting_number.h"
#include "utility/oru_sub_health_log.h"

// Starts all zero, which reads as "exceeded, never changed" for both tables. With both levels low,
// the first acting check therefore moves them to cleared and sends a clearing alarm.
sys_fs_alarm g_sys_fs_monitor;

namespace {

// Calls of sys_fs_handler_check so far, whether or not they acted.
int g_sys_monitor_time = 0;

// kMissing is kept apart from kFailed because an absent file is not logged; the callers here treat
// both as a failed read.
enum class Read { kOk, kMissing, kFailed };

// The first line of a /proc file (under the fixture root) into line.
Read FirstLine(const std::string &path, char *line, size_t len) {
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) {
    if (errno == ENOENT) return Read::kMissing;
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "fopen file(%s)fail.errno=%d,errstring=%s", path.c_str(), errno, strerror(errno));
    return Read::kFailed;
  }
  bool ok = fgets(line, static_cast<int>(len), f) != nullptr;
  // Saved before fclose, which may change errno.
  int err = errno;
  fclose(f);
  if (!ok) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "fgets file(%s)fail.errno=%d,errstring=%s", path.c_str(), err, strerror(err));
    return Read::kFailed;
  }
  return Read::kOk;
}

// count x 100 / max in 64 bits: file-nr's maximum is 2^63 - 1 on many systems, and the count can be as
// large; the product is taken in 128 bits so it cannot overflow either.
int Percent(uint64_t count, uint64_t max) {
  // max must not be 0; both callers return before that. 230 of 256 gives 23000 / 256 = 89, rounded
  // down, so a threshold of 90 is not yet reached. The cap keeps the result within int when the
  // maximum is tiny.
  unsigned __int128 p = static_cast<unsigned __int128>(count) * 100u / max;
  return p > 1000000u ? 1000000 : static_cast<int>(p);
}

// Ages on the schedule clock (tests move it). A happen_time of 0 is "never changed", so the first acting
// check may clear whatever the clock's origin.
int FsNow() { return static_cast<int>(nrv_schedule_now_s()); }

}  // namespace

void sys_fs_monitor_reset() {
  // The threshold becomes 0 too, so sys_fs_exceed_alarm_init has to run again before the next
  // check.
  g_sys_fs_monitor = sys_fs_alarm{};
  g_sys_monitor_time = 0;
}

int sys_fs_exceed_alarm_init() {
  char path[512];
  snprintf(path, sizeof(path), "%s/conf/norvane_agent_conf", g_uvi_agent_dir);
  char *value = nullptr;
  // Set before the lookup, so a missing key leaves the default in place.
  g_sys_fs_monitor.threshold = SYS_FS_DEFAULT_THRESHOLD;
  if (get_conf_var(path, "fs_handler_threshold", &value) == 0 && value != nullptr) {
    std::string refusal;
    if (!OruSettingTake(path, "fs_handler_threshold", value, &g_sys_fs_monitor.threshold, &refusal)) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "%s, default %d used", refusal.c_str(), SYS_FS_DEFAULT_THRESHOLD);
    }
    // The text handed out by get_conf_var is released here, whether the setting was taken or
    // refused.
    free(value);
  }
  g_sys_fs_monitor.notify_stat = 0;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "fs_handler_threshold=%d", g_sys_fs_monitor.threshold);
  return 0;
}

int sys_fs_get_conntrack_precent(int *percent) {
  *percent = 0;
  const std::string max_path = agent_sys_path("/proc/sys/net/netfilter/nf_conntrack_max");
  const std::string count_path = agent_sys_path("/proc/sys/net/netfilter/nf_conntrack_count");
  char max_line[32] = {}, count_line[32] = {};
  Read r = FirstLine(max_path, max_line, sizeof(max_line));
  if (r != Read::kOk) return 1;  // a missing file: no connection tracking loaded
  if (FirstLine(count_path, count_line, sizeof(count_line)) != Read::kOk) return 1;
  // Text that is not a number gives 0, so an unreadable maximum ends in the max == 0 branch, which
  // reports 0 percent and returns 0.
  uint64_t max = strtoull(max_line, nullptr, 10), count = strtoull(count_line, nullptr, 10);
  if (max == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "max==0,file(%s) connstrack content wrong", max_path.c_str());
    return 0;
  }
  *percent = Percent(count, max);
  return 0;
}

int sys_fs_get_file_open_precent(int *percent) {
  *percent = 0;
  const std::string path = agent_sys_path("/proc/sys/fs/file-nr");
  char line[128] = {};
  if (FirstLine(path, line, sizeof(line)) != Read::kOk) return 1;
  unsigned long long allocated = 0, unused = 0, max = 0;
  // All three numbers must be present. The second is read only to reach the maximum behind it and
  // does not lower the count.
  if (sscanf(line, "%llu%llu%llu", &allocated, &unused, &max) != 3) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "sscanf_s(%s) fail", line);
    return 1;
  }
  if (max == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "max==0,file(%s) content(%s) wrong", path.c_str(), line);
    return 0;
  }
  *percent = Percent(allocated, max);
  return 0;
}

void construct_sys_fs_alarm(const sys_fs_alarm *m, FML_ALARM_STRU *alarm) {
  memset(alarm, 0, sizeof(*alarm));
  alarm->i_internal_id = SYS_HANDLES_ALARM_ID;
  // One exceeded table is enough to make the shared alarm an exceeded one; it reads as cleared
  // only when both tables are.
  bool exceeded = m->fs_alarm[SYS_FS_CONNTRACK].alarm_type == 0 || m->fs_alarm[SYS_FS_FILE_OPEN].alarm_type == 0;
  alarm->i_alarm_type = exceeded ? 0 : 1;
  alarm->i_alarm_level = 2;
  alarm->i_alarm_cause = 0;
  alarm->i_dt_time = static_cast<int32_t>(time(nullptr));
  snprintf(alarm->sv_moc, sizeof(alarm->sv_moc), "%s", "Sys_handles");
  snprintf(alarm->sv_resourceID, sizeof(alarm->sv_resourceID), "%s", "KL_AGENT");
  char texts[SYS_FS_MAX][16];
  for (int i = 0; i < SYS_FS_MAX; ++i) {
    // The text carries the threshold, not the measured level. With threshold 90, tracking at 95
    // and files cleared, the location ends in "90%;NA". A table that has dropped but is not yet
    // cleared keeps its last high level, and so its percentage.
    if (m->fs_alarm[i].last_precent >= m->threshold) {
      snprintf(texts[i], sizeof(texts[i]), "%d%%", m->threshold);
    } else {
      snprintf(texts[i], sizeof(texts[i]), "%s", "NA");
    }
  }
  snprintf(alarm->sv_location_info, sizeof(alarm->sv_location_info), "%.63s;%s;%s", g_agent_sys_val.node_manager_ip,
           texts[0], texts[1]);
}

int sys_fs_send_alarm(const sys_fs_alarm *m) {
  for (int i = 0; i < SYS_FS_MAX; ++i) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO,
                       "alarmid(%" PRId64 ") monitor type(%d)(0 connstarck 1 open file) threshold(%d) last precent(%d)",
                       SYS_HANDLES_ALARM_ID, i, m->threshold, m->fs_alarm[i].last_precent);
  }
  FML_ALARM_STRU alarm;
  construct_sys_fs_alarm(m, &alarm);
  // The result matters to the check, which keeps its notify mark when this function returns 1.
  int rc = OM_SendAlarm(&alarm);
  if (rc != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "alarm send fail(%d)", rc);
    return 1;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "send alarm success,alarmid=%lld, type=%d, location=%s",
                     static_cast<long long>(alarm.i_internal_id), alarm.i_alarm_type, alarm.sv_location_info);
  return 0;
}

int sys_fs_handler_check() {
  // Incremented first, so calls 6, 12, 18 and so on act and the first five do nothing.
  if (++g_sys_monitor_time % SYS_FS_CHECK_EVERY != 0) return 0;
  // A failed read leaves 0 here, which counts as below the threshold.
  int percent[SYS_FS_MAX] = {};
  (void)sys_fs_get_conntrack_precent(&percent[SYS_FS_CONNTRACK]);
  (void)sys_fs_get_file_open_precent(&percent[SYS_FS_FILE_OPEN]);
  sys_fs_alarm &m = g_sys_fs_monitor;
  int now = FsNow();
  for (int i = 0; i < SYS_FS_MAX; ++i) {
    fs_exceed_alarm_t &a = m.fs_alarm[i];
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "monitor type(%d) threshold(%d) last precent(%d)", i, m.threshold,
                       a.last_precent);
    int p = percent[i];
    // A steady high level sends nothing new; a change from 92 to 95 is stored and sent again. Each
    // such change also restarts the waiting time for clearing.
    if (p >= m.threshold && p != a.last_precent) {
      a.alarm_type = 0;
      a.happen_time = now;
      a.last_precent = p;
      m.notify_stat = 1;
    } else if (p < m.threshold && (a.happen_time == 0 || now - a.happen_time > SYS_FS_CLEAR_AFTER_S) && a.alarm_type != 1) {
      a.alarm_type = 1;
      a.happen_time = now;
      a.last_precent = 0;
      m.notify_stat = 1;
    }
  }
  // Also true when an earlier send failed, even if nothing changed in this pass.
  if (m.notify_stat != 1) return 0;
  if (sys_fs_send_alarm(&m) != 0) return 1;
  m.notify_stat = 0;
  return 0;
}

int norvane_agent_query_resource_stat(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "para is wrong");
    return 1;
  }
  rsp->status = 0;
  // Zeroed as a whole so that the reserved bytes go out as 0.
  node_resource_stat_resp answer{};
  answer.stat = net_sub_health_query_node_stat();
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "node stat:0x%x (CPU 0x01,Bandwidth 0x02,net subhealth 0x04)", answer.stat);
  auto *body = static_cast<uint8_t *>(malloc(sizeof(answer)));
  if (body == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "malloc fail");
    rsp->status = DA_ERR_MALLOC_FAIL;
    return DA_ERR_MALLOC_FAIL;
  }
  memcpy(body, &answer, sizeof(answer));
  // The response now points at the allocated body, which must outlive this function and is not
  // freed here.
  rsp->value = body;
  rsp->length = sizeof(answer);
  return 0;
}
