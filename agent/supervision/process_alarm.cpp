// Process alarms and the node-wide OSD process alarm.
#include "process_alarm.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "config/agent_ip.h"
#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"
#include "utility/oru_shell.h"

// Outcome of the last node-wide send. It decides whether a later check may send at all, so a
// delivered raise or clear is not sent again at each cycle.
int g_osd_process_alarm_send_status = ALARM_SEND_NONE;
// Abnormal checks in a row, counted up to 3. A normal check or a delivered raise sets it back to
// 0; a failed raise leaves it, so the next abnormal check tries again at once.
int g_osd_proc_alarm_count = 0;
// Normal checks in a row with the same value text, counted up to 3. An abnormal check, a changed
// value or a delivered clear sets it back to 0.
int g_osd_proc_resume_count = 0;

namespace {

constexpr int kOsdNormal = 0;
constexpr int kOsdAbnormal = 149;
constexpr int kOsdCheckTimeout = 60;
// The counters are compared with <=, so the checks that find 0, 1 and 2 only count, and the fourth
// in a row is the first that may send.
constexpr int kDebounce = 2;
constexpr size_t kNodeIpLen = 64;
constexpr size_t kOsdPidLen = 16;
// The value text of the last normal check, cut to 16 characters plus the terminator. It is kept
// over abnormal checks and compared with the next normal one.
char s_osd_pid[kOsdPidLen + 1] = {0};

// A copy of the management address taken on construction, so that one function uses the same text
// for its test and its messages.
struct node_ip {
  char text[kNodeIpLen] = {0};
  node_ip() { snprintf(text, sizeof(text), "%s", g_agent_sys_val.node_manager_ip); }
};

}  // namespace

bool is_loopback_node(const char *ip) {
  const nrv_ip_family_t &f = g_inet_family[g_agent_sys_val.manager_ip_family == IP_FAMILY_IPV6 ? 1 : 0];
  size_t n = strnlen(ip, f.ip_lenth);
  return strncmp(ip, f.loop_ip, n) == 0;
}

namespace {

// Alarm fields are fixed: a longer text is cut to the field, as the record has it.
void set_text(char *field, size_t size, const char *text) {
  if (snprintf(field, size, "%s", text) < 0) field[0] = '\0';
}

// Fills what the per-type alarms have in common; resource and location are left to the caller. The
// time is the record's alarm_happen_time and not the time of the send, so a repeated send still
// carries the time of the event.
void fill_common(process_node_s *p, int category, FML_ALARM_STRU *a, int64_t id) {
  a->i_internal_id = id;
  a->i_alarm_type = category;
  a->i_alarm_level = 3;
  a->i_alarm_cause = 1;
  a->i_dt_time = p->process.alarm_happen_time;
  set_text(a->sv_moc, sizeof(a->sv_moc), "Process");
}

void ConstructAlarmInfo(process_node_s *p, int category, FML_ALARM_STRU *a, const char *ip, const char *type,
                        int64_t id) {
  fill_common(p, category, a, id);
  char buf[1024];
  snprintf(buf, sizeof(buf), "%s-%s", type, ip);
  set_text(a->sv_resourceID, sizeof(a->sv_resourceID), buf);
  snprintf(buf, sizeof(buf), "%s;%d", ip, atoi(p->process.para));
  set_text(a->sv_location_info, sizeof(a->sv_location_info), buf);
}

void ConstructZKAlarmInfo(process_node_s *p, int category, FML_ALARM_STRU *a, const char *ip) {
  fill_common(p, category, a, PROCESS_ALARM_ID_ZK);
  char buf[1024];
  snprintf(buf, sizeof(buf), "ZK-%s", ip);
  set_text(a->sv_resourceID, sizeof(a->sv_resourceID), buf);
  set_text(a->sv_location_info, sizeof(a->sv_location_info), ip);
  (void)zk_alarm_additional_info(p, a->sv_additional_info, sizeof(a->sv_additional_info));
}

// Hands the alarm to the library and writes the outcome through status, which is the record's
// send_alarm_status. The failed states tell raise from clear, since check_alarm_send has nothing
// else to know which of the two to repeat.
void log_and_send(FML_ALARM_STRU *a, int *status, int category) {
  ORU_LOG(ORU_LOG_INFO,
          "alarmid=%lld, type=%d, level=%d, cause=%d, time=%d,moc=%s, resourceID=%s, location_info=%s, "
          "additional_info=%s",
          static_cast<long long>(a->i_internal_id), static_cast<int>(a->i_alarm_type),
          static_cast<int>(a->i_alarm_level), static_cast<int>(a->i_alarm_cause), static_cast<int>(a->i_dt_time),
          a->sv_moc, a->sv_resourceID, a->sv_location_info, a->sv_additional_info);
  int ret = OM_SendAlarm(a);
  if (ret != 0) {
    *status = category == 1 ? ALARM_CLEAR_FAILED : ALARM_RAISE_FAILED;
    ORU_LOG(ORU_LOG_ERROR, "OM_SendAlarm error, ret=%d", ret);
    return;
  }
  *status = category == 1 ? ALARM_CLEAR_SENT : ALARM_RAISE_SENT;
  if (category != 1) ORU_LOG(ORU_LOG_INFO, "OM_SendAlarm OK, ret=%d", ret);
}

// One abnormal check. The resume count is cleared first, even while the raise is still being held
// back, so the normal checks before a clear must follow each other without a break.
void SendAlarmReportAlarm() {
  g_osd_proc_resume_count = 0;
  if (g_osd_proc_alarm_count <= kDebounce) {
    ++g_osd_proc_alarm_count;
    return;
  }
  int s = g_osd_process_alarm_send_status;
  // A status of ALARM_CLEAR_FAILED is not in this list: the raise before it still stands, so no
  // second one is needed. After a delivered raise the count starts again, but the status keeps
  // further abnormal checks quiet.
  if (s == ALARM_SEND_NONE || s == ALARM_RAISE_FAILED || s == ALARM_CLEAR_SENT) osd_process_send_alarm(0);
}

// One normal check; the caller has already cleared the alarm count.
void SendRecoveryAlarm() {
  if (g_osd_proc_resume_count <= kDebounce) {
    ++g_osd_proc_resume_count;
    return;
  }
  int s = g_osd_process_alarm_send_status;
  // ALARM_SEND_NONE is included, so a node that is healthy from the start sends one clear at its
  // fourth normal check. After ALARM_RAISE_FAILED there is no delivered raise to take back, so
  // nothing goes out.
  if (s == ALARM_SEND_NONE || s == ALARM_RAISE_SENT || s == ALARM_CLEAR_FAILED) osd_process_send_alarm(1);
}

}  // namespace

int zk_alarm_additional_info(const process_node_s *p_process, char *buf, size_t buf_size) {
  if (p_process == nullptr || buf == nullptr || buf_size == 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid param %s", p_process == nullptr ? "p_process" : buf == nullptr ? "buf" : "buf_size");
    return 1;
  }
  int rc = p_process->process.detail_retcode;
  snprintf(buf, buf_size, "%s", rc == 101 ? "0" : rc == 102 ? "1" : "2");
  return 0;
}

// Names are compared whole. "OSD" is accepted with 0 but leaves alarm as it was, because
// process_send_alarm only keeps a status for it. Fields a type does not set also keep the caller's
// content, so the caller passes a zeroed structure.
int assemble_process_alarm(process_node_s *p_process, int category, FML_ALARM_STRU *alarm) {
  if (p_process == nullptr || alarm == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_process or alarm is NULL.");
    return 1;
  }
  node_ip ip;
  const char *name = p_process->process.name;
  char buf[1024];
  if (strcmp(name, "MDC") == 0) {
    fill_common(p_process, category, alarm, PROCESS_ALARM_ID_MDC);
    snprintf(buf, sizeof(buf), "MDC-%s", ip.text);
    set_text(alarm->sv_resourceID, sizeof(alarm->sv_resourceID), buf);
    set_text(alarm->sv_location_info, sizeof(alarm->sv_location_info), ip.text);
  } else if (strcmp(name, "ZK") == 0) {
    ConstructZKAlarmInfo(p_process, category, alarm, ip.text);
  } else if (strcmp(name, "VFS") == 0) {
    ConstructAlarmInfo(p_process, category, alarm, ip.text, "VFS", PROCESS_ALARM_ID_VFS);
  } else if (strcmp(name, "KVS") == 0) {
    ConstructAlarmInfo(p_process, category, alarm, ip.text, "KVS", PROCESS_ALARM_ID_KVS);
  } else if (strcmp(name, "OPENSM") == 0) {
    fill_common(p_process, category, alarm, PROCESS_ALARM_ID_OPENSM);
    set_text(alarm->sv_resourceID, sizeof(alarm->sv_resourceID), "OPENSM");
    snprintf(buf, sizeof(buf), "%s;%s", ip.text, p_process->process.para);
    set_text(alarm->sv_location_info, sizeof(alarm->sv_location_info), buf);
  } else if (strcmp(name, "JBODMNG") == 0) {
    fill_common(p_process, category, alarm, PROCESS_ALARM_ID_JBODMNG);
    set_text(alarm->sv_resourceID, sizeof(alarm->sv_resourceID), "DIDO_JBODMNG");
    set_text(alarm->sv_location_info, sizeof(alarm->sv_location_info), ip.text);
  } else if (strcmp(name, "OSD") != 0) {
    ORU_LOG(ORU_LOG_ERROR, "process_name error, name is %s", name);
    return 1;
  }
  return 0;
}

// The order of the tests decides what happens to the status. A JBODMNG record on a compute node, a
// name without alarm and a loop-back address all return before it is touched; only then is it set,
// for OSD directly and for the others by the outcome of the send.
void process_send_alarm(process_node_s *p_process, int category) {
  if (p_process == nullptr) return;
  process_s &p = p_process->process;
  if (g_node_role_is_compute && strcmp(p.name, "JBODMNG") == 0) return;
  FML_ALARM_STRU alarm{};
  ORU_LOG(ORU_LOG_DEBUG, "process_send_alarm start, is send alarm=%d", category);
  // A name without alarm of its own (only the seven types have one) sends nothing and changes nothing.
  if (assemble_process_alarm(p_process, category, &alarm) != 0) return;
  node_ip ip;
  // Since the status stays as it is, a failed send is still marked as failed and check_alarm_send
  // can repeat it once the node has a real address.
  if (is_loopback_node(ip.text)) {
    ORU_LOG(oru_peer_failed(kNoManagerPeer, ORU_LOG_ERROR), "node manager ip is %s, so don't alarm, alarm_id is %lld, sv_location_info is %s", ip.text,
            static_cast<long long>(alarm.i_internal_id), alarm.sv_location_info);
    return;
  }
  // An OSD record is marked as sent without a call to the library. What goes out for OSDs is the
  // node-wide alarm, which has its own status.
  if (strcmp(p.name, "OSD") == 0) {
    p.send_alarm_status = category == 1 ? ALARM_CLEAR_SENT : ALARM_RAISE_SENT;
    return;
  }
  log_and_send(&alarm, &p.send_alarm_status, category);
}

void alarm_send(process_node_s *p_tmp_process, int alarm_status) {
  if (p_tmp_process == nullptr) return;
  // Stamped here and not in process_send_alarm, because check_alarm_send calls that one directly
  // and must keep the first time.
  p_tmp_process->process.alarm_happen_time = static_cast<int>(time(nullptr));
  process_send_alarm(p_tmp_process, alarm_status);
}

// A repeat that succeeds moves the status to the matching sent state, which ends the repeating;
// another failure leaves it for the next check.
void check_alarm_send(process_node_s *p_process) {
  if (p_process == nullptr) return;
  if (p_process->process.send_alarm_status == ALARM_RAISE_FAILED) {
    process_send_alarm(p_process, 0);
  } else if (p_process->process.send_alarm_status == ALARM_CLEAR_FAILED) {
    process_send_alarm(p_process, 1);
  }
}

// There is no record behind this alarm, so its time is the moment of the call. Type and resource
// texts are not set and go out empty when the caller has zeroed the structure.
int assemble_osd_process_alarm(int category, FML_ALARM_STRU *alarm) {
  if (alarm == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "alarm is NULL.");
    return 1;
  }
  node_ip ip;
  alarm->i_internal_id = PROCESS_ALARM_ID_OSD_NODE;
  alarm->i_alarm_type = category;
  alarm->i_alarm_level = 3;
  alarm->i_alarm_cause = 1;
  alarm->i_dt_time = static_cast<int32_t>(time(nullptr));
  set_text(alarm->sv_location_info, sizeof(alarm->sv_location_info), ip.text);
  return 0;
}

void osd_process_send_alarm(int category) {
  FML_ALARM_STRU alarm{};
  ORU_LOG(ORU_LOG_INFO, "osd_process_send_alarm start, alarm category=%d", category);
  node_ip ip;
  // Returning here leaves status and counters alone, so the next check that gets this far decides
  // in the same way again.
  if (is_loopback_node(ip.text)) {
    ORU_LOG(oru_peer_failed(kNoManagerPeer, ORU_LOG_ERROR), "node manager ip is %s, so don't alarm, alarm_id is %lld", ip.text,
            static_cast<long long>(PROCESS_ALARM_ID_OSD_NODE));
    return;
  }
  (void)assemble_osd_process_alarm(category, &alarm);
  ORU_LOG(ORU_LOG_INFO,
          "alarmid=%lld, type=%d, level=%d, cause=%d, time=%d, moc=%s, resourceID=%s, location_info=%s, "
          "additional_info=%s",
          static_cast<long long>(alarm.i_internal_id), static_cast<int>(alarm.i_alarm_type),
          static_cast<int>(alarm.i_alarm_level), static_cast<int>(alarm.i_alarm_cause),
          static_cast<int>(alarm.i_dt_time), alarm.sv_moc, alarm.sv_resourceID, alarm.sv_location_info,
          alarm.sv_additional_info);
  // On failure the counters are not reset. They stay above the limit, and the retry needs no new
  // run of checks.
  if (OM_SendAlarm(&alarm) != 0) {
    g_osd_process_alarm_send_status = category == 1 ? ALARM_CLEAR_FAILED : ALARM_RAISE_FAILED;
    ORU_LOG(ORU_LOG_ERROR, "OM_SendAlarm error. alarm id=%lld", static_cast<long long>(PROCESS_ALARM_ID_OSD_NODE));
    return;
  }
  if (category == 1) {
    g_osd_process_alarm_send_status = ALARM_CLEAR_SENT;
    g_osd_proc_resume_count = 0;
  } else {
    g_osd_process_alarm_send_status = ALARM_RAISE_SENT;
    g_osd_proc_alarm_count = 0;
  }
  ORU_LOG(ORU_LOG_INFO, "OM_SendAlarm OK. alarm id=%lld", static_cast<long long>(PROCESS_ALARM_ID_OSD_NODE));
}

// Without OSDs the script is not run and a clear is sent without counting. Otherwise the script's
// status picks the counter: normal works towards a clear, abnormal towards a raise.
void osd_check_alarm_send(int osd_process_need_alarm) {
  int s = g_osd_process_alarm_send_status;
  if (osd_process_need_alarm == 0) {
    ORU_LOG(ORU_LOG_DEBUG, "no need send osd process alarm. now send status=%d", s);
    // A delivered clear changes the status to ALARM_CLEAR_SENT, so the following cycles without
    // OSDs send nothing.
    if (s == ALARM_SEND_NONE || s == ALARM_RAISE_SENT || s == ALARM_CLEAR_FAILED) osd_process_send_alarm(1);
    return;
  }
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return;
  std::string cmd = std::string(dir) + "norvane_agent_handle.sh check_osd_process";
  shell_rsp rsp{};
  shell_operate_by_component(cmd.c_str(), &rsp, kOsdCheckTimeout);
  if (rsp.status == kOsdNormal) {
    ORU_LOG(ORU_LOG_DEBUG, "osd process is normal, cmd_rsp.status=%d. now send status=%d,resume count=%d", rsp.status,
            s, g_osd_proc_resume_count);
    g_osd_proc_alarm_count = 0;
    // A changed value restarts the count, so a clear needs four normal checks with the same text.
    // Comparison and copy must use the same 16 characters: with a shorter copy a long value would
    // differ at every check, and the count would not get beyond 1.
    if (strncmp(rsp.value, s_osd_pid, kOsdPidLen) != 0) {
      snprintf(s_osd_pid, sizeof(s_osd_pid), "%.16s", rsp.value);
      g_osd_proc_resume_count = 0;
    }
    SendRecoveryAlarm();
  } else if (rsp.status == kOsdAbnormal) {
    ORU_LOG(ORU_LOG_ERROR, "osd process is abnormal, cmd_rsp.status=%d. now send status=%d,alarm count=%d", rsp.status,
            s, g_osd_proc_alarm_count);
    SendAlarmReportAlarm();
  } else {
    // Any other status says nothing about the OSDs, so neither counter moves and a run of checks
    // goes on after it.
    ORU_LOG(ORU_LOG_ERROR, "check_osd_process failed, cmd_rsp.status=%d. now send status=%d", rsp.status, s);
  }
}

void TEST_reset_osd_process_alarm() {
  g_osd_process_alarm_send_status = ALARM_SEND_NONE;
  g_osd_proc_alarm_count = 0;
  g_osd_proc_resume_count = 0;
  // The text is local to this file, so a test can empty it only through this function; a leftover
  // could match the next test's first value.
  s_osd_pid[0] = '\0';
}
