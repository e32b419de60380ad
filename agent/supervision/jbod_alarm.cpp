/*
 * Builds one FML alarm record for the JBOD manager process and hands it to OM_SendAlarm, logging
 * the record before the call and the return code after it.
 */
#include <stdio.h>
#include <time.h>

#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "fml/fml.h"
#include "process_alarm.h"
#include "supervision_seams.h"
#include "utility/oru_log.h"

void send_jbod_resume_alarm() {
  if (g_node_role_is_compute) return;
  // Starts zeroed, so fields not assigned below go out as zeros.
  FML_ALARM_STRU a{};
  a.i_internal_id = PROCESS_ALARM_ID_JBODMNG;
  a.i_alarm_type = 1;
  a.i_alarm_level = 3;
  a.i_alarm_cause = 1;
  a.i_dt_time = static_cast<int32_t>(time(nullptr));
  snprintf(a.sv_moc, sizeof(a.sv_moc), "Process");
  snprintf(a.sv_resourceID, sizeof(a.sv_resourceID), "DIDO_JBODMNG");
  snprintf(a.sv_location_info, 64, "%s", g_agent_sys_val.node_manager_ip);
  ORU_LOG(ORU_LOG_INFO,
          "alarmid=%lld, type=%d, level=%d, cause=%d, time=%d,moc=%s, resourceID=%s, location_info=%s, "
          "additional_info=%s",
          static_cast<long long>(a.i_internal_id), a.i_alarm_type, a.i_alarm_level, a.i_alarm_cause, a.i_dt_time,
          a.sv_moc, a.sv_resourceID, a.sv_location_info, a.sv_additional_info);
  // The result reaches the log only; the function returns void and does not try again.
  int ret = OM_SendAlarm(&a);
  ORU_LOG(ORU_LOG_INFO, "OM_SendAlarm, ret=%d", ret);
}
