#include "supervision/sys_disk_alarm.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "alarm/oru_alarm_record.h"
#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"

namespace {

std::atomic<report_disk_fault_fn> g_fault_reporter{nullptr};

constexpr int kRaidNotify = 7;
constexpr int kLevel = 2;
constexpr int kCause = 15;

const char *ConditionText(int notify_type) {
  switch (notify_type) {
    case 1:
      return "slow disk";
    case 2:
      return "smart exceed";
    case 3:
      return "high temperature";
    case 6:
      return "io block";
    case kRaidNotify:
      return "RAID degradation";
    default:
      return "disk fault";
  }
}

int CallFaultReporter(int process_type, int notify_type, int category, int disk_slot, const char *serial,
                      const char *name) {
  report_disk_fault_fn fn = g_fault_reporter.load();
  if (fn == nullptr) {
    ORU_LOG(ORU_LOG_WARN, "no disk-fault reporter to take the system-disk report (notify %d, category %d)",
            notify_type, category);
    return 1;
  }
  return fn(process_type, notify_type, category, disk_slot, serial, name);
}

}  // namespace

void OruSetDiskFaultReporter(report_disk_fault_fn fn) { g_fault_reporter.store(fn); }

int OruSendSysDiskAlarm(int notifyType, int alarmType, const char *diskName, const char *diskEsn) {
  char ip[64];
  snprintf(ip, sizeof(ip), "%s", g_agent_sys_val.node_manager_ip);
  const char *loop = g_inet_family[g_agent_sys_val.manager_ip_family == IP_FAMILY_IPV6 ? 1 : 0].loop_ip;
  // The checks try again at every judgement while the node has no manager: said once, not per try.
  oru_peer_try();
  if (strcmp(ip, loop) == 0) {
    ORU_LOG(oru_peer_failed(kNoManagerPeer, ORU_LOG_ERROR), "node manager ip is %s, so system disk health don't alarm.",
            ip);
    return 1;
  }
  if (oru_peer_reached(kNoManagerPeer)) {
    ORU_LOG(ORU_LOG_INFO, "node manager ip is %s, system disk health alarms are sent again", ip);
  }
  oru_alarm_t a{};
  a.internal_id = notifyType == kRaidNotify ? SYS_DISK_RAID_ALARM_ID : SYS_DISK_HEALTH_ALARM_ID;
  a.alarm_type = alarmType;
  a.alarm_level = kLevel;
  a.alarm_cause = kCause;
  a.dt_time = static_cast<nrv_s32>(time(nullptr));
  const char *what = notifyType == kRaidNotify ? diskEsn : diskName;
  int n = snprintf(a.sv_location_info, 512, "%s;%s;%s", ip, what != nullptr ? what : "", ConditionText(notifyType));
  if (n <= 0 || n >= 512) {
    ORU_LOG(ORU_LOG_ERROR, "constract alarm location info failed: %d", n);
    return 1;
  }
  int ret = oru_send_alarm(&a);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "send failed: %d, type: %d, id: %lld, disk name: %s, esn: %s", ret, notifyType,
            static_cast<long long>(a.internal_id), diskName != nullptr ? diskName : "",
            diskEsn != nullptr ? diskEsn : "");
    return 1;
  }
  return 0;
}

int ReportSysDiskStatus(int process_type, int notify_type, int category, int disk_slot, const char *disk_serial,
                        char *disk_name) {
  const char *serial = disk_serial != nullptr ? disk_serial : "";
  const char *name = disk_name != nullptr ? disk_name : "";
  int report = CallFaultReporter(process_type, notify_type, category, disk_slot, serial, name);
  if (report != 0) {
    ORU_LOG(ORU_LOG_WARN, "report disk fault(process %d, notify %d, category %d, slot %d, serial %s, name %s) fail(%d).",
            process_type, notify_type, category, disk_slot, serial, name, report);
  }
  int alarm = OruSendSysDiskAlarm(notify_type, category, name, serial);
  if (alarm != 0) {
    ORU_LOG(ORU_PEER_ECHO(ORU_LOG_WARN),
            "sys disk send alarm(process %d, notify %d, category %d, slot %d, serial %s, name %s) fail(%d).",
            process_type, notify_type, category, disk_slot, serial, name, alarm);
    return alarm;
  }
  return report;
}
