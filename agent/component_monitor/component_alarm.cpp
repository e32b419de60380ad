#include "component_monitor/component_alarm.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "config/agent_ip.h"
#include "config/oru_conf_var.h"
#include "config/oru_sys_val.h"
#include "nrv_root.h"
#include "utility/oru_log.h"

namespace {
constexpr int kRaiseAfterFaults = 6;
constexpr int kClearAfterRunning = 5;  // cleared when the count passes this

std::string process_cfg_file(const process_logo &logo) {
  return nrv_rooted(std::string(logo.install_path) + "/" + logo.process_type + "/config/" + logo.process_type +
                    ".cfg");
}

bool manager_is_loopback() {
  int fam = g_agent_sys_val.manager_ip_family == 1 ? 1 : 0;
  return strcmp(g_agent_sys_val.node_manager_ip, g_inet_family[fam].loop_ip) == 0;
}
}  // namespace

int init_component_mon_alarm(const component_process *record, int type, FML_ALARM_STRU *alarm) {
  const process_logo &logo = record->logo;
  std::string cfg = process_cfg_file(logo);
  char *id = nullptr;
  if (get_conf_var(cfg.c_str(), "service_alarm_id", &id) != 0 || id == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "not find service alarm id, no need send alarm, cfg: %s", cfg.c_str());
    return 2;
  }
  ORU_LOG(ORU_LOG_DEBUG, "get progress alarm id from  %s file, %s is %s", cfg.c_str(), "service_alarm_id", id);
  memset(alarm, 0, sizeof(*alarm));
  alarm->i_internal_id = static_cast<int64_t>(strtoull(id, nullptr, 10));
  free(id);
  alarm->i_alarm_type = type;
  alarm->i_alarm_level = 2;
  alarm->i_alarm_cause = 1;
  alarm->i_dt_time = record->alarm.alarm_happen_time;
  snprintf(alarm->sv_moc, sizeof(alarm->sv_moc), "Process");
  snprintf(alarm->sv_resourceID, sizeof(alarm->sv_resourceID), "%s-%s", logo.process_type, logo.para);
  snprintf(alarm->sv_location_info, sizeof(alarm->sv_location_info), "%s;%s_%u;%s_%s", g_agent_sys_val.node_manager_ip,
           logo.component_type, logo.clusterId, logo.process_type, logo.para);
  return 0;
}

void send_mon_alarm(component_process *record, int type) {
  ORU_LOG(ORU_LOG_DEBUG, "process_send_alarm start, is send alarm=%d", record ? record->alarm.is_alarm : -1);
  if (record == nullptr || (type != 0 && type != 1)) {
    ORU_LOG(ORU_LOG_ERROR, "parameter is wrong");
    return;
  }
  FML_ALARM_STRU alarm;
  int ret = init_component_mon_alarm(record, type, &alarm);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_INFO, "no find alarm id, ret=%d", ret);
    return;
  }
  if (manager_is_loopback()) {
    ORU_LOG(ORU_LOG_INFO, "node manager ip is %s, so don't alarm, alarm_id is %llu , sv_location_info is %s",
            g_agent_sys_val.node_manager_ip, static_cast<unsigned long long>(alarm.i_internal_id),
            alarm.sv_location_info);
    return;
  }
  ORU_LOG(ORU_LOG_DEBUG, "alarmid=%llu, type=%d, level=%d, cause=%d, time=%d,moc=%s, resourceID=%s, location_info=%s",
          static_cast<unsigned long long>(alarm.i_internal_id), alarm.i_alarm_type, alarm.i_alarm_level,
          alarm.i_alarm_cause, alarm.i_dt_time, alarm.sv_moc, alarm.sv_resourceID, alarm.sv_location_info);
  ret = OM_SendAlarm(&alarm);
  if (ret != 0) {
    record->alarm.send_alarm_status = type == 0 ? 2 : 4;
    ORU_LOG(ORU_LOG_ERROR, "OM_SendAlarm error, ret=%d", ret);
  } else {
    record->alarm.send_alarm_status = type == 0 ? 1 : 3;
    ORU_LOG(ORU_LOG_INFO, "OM_SendAlarm OK, ret=%d", ret);
  }
}

void send_mon_alarm_now(component_process *record, int type) {
  if (record == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param error");
    return;
  }
  record->alarm.alarm_happen_time = static_cast<nrv_s32>(time(nullptr));
  send_mon_alarm(record, type);
}

void send_mon_alarm_now_by_logo(const process_logo *logo, int type) {
  if (logo == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param error");
    return;
  }
  component_process tmp{};
  tmp.logo = *logo;
  send_mon_alarm_now(&tmp, type);
}

void process_fault_operation(component_process *p) {
  if (p->fault_times >= kRaiseAfterFaults && p->alarm.is_alarm == 0) {
    p->alarm.alarm_flag = ALARM_FLAGE_ALARM_TRUE;
    p->alarm.is_alarm = 1;
    ORU_LOG(ORU_LOG_INFO, "send monitor alarm info, fault times: %d", p->fault_times);
    send_mon_alarm_now(p, 0);
  }
}

void process_resume_operation(component_process *p) {
  if (p->alarm.alarm_flag == ALARM_FLAGE_RESUME_TRUE) return;
  num_add(&p->normal_times, COMPONENT_COUNTER_MAX);
  if (p->normal_times > kClearAfterRunning) {
    p->alarm.is_alarm = 0;
    p->alarm.alarm_flag = ALARM_FLAGE_RESUME_TRUE;
    p->normal_times = 0;
    ORU_LOG(ORU_LOG_INFO, "send monitor resume info, normal times: %d", p->normal_times);
    send_mon_alarm_now(p, 1);
  }
}

void refresh_component_alarm_status_to_oma() {
  component_mon_lock();
  for (component &c : g_component_mon.component) {
    for (component_process &p : c.process) {
      if (p.alarm.alarm_flag == ALARM_FLAGE_RESUME_TRUE) {
        send_mon_alarm(&p, 1);
      } else if (p.alarm.alarm_flag == ALARM_FLAGE_ALARM_TRUE) {
        send_mon_alarm_now(&p, 0);
      }
    }
  }
  component_mon_unlock();
}
