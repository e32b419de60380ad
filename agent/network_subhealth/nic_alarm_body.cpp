/*
 * Fills fault-management alarm records from a NIC's device record. Both builders first let
 * FillCommon clear the whole record and set the shared fields, then print a location from the
 * global node manager IP and the NIC name and hand it to SetLocation. That order matters: the
 * clearing would wipe anything written before it.
 */
#include "network_subhealth/nic_alarm_body.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "config/oru_sys_val.h"
#include "utility/oru_log.h"

namespace {

constexpr size_t kLocationMax = 64;  // 63 characters and the NUL

// Fields every NIC alarm shares.
void FillCommon(const sub_health_device_stat *s, FML_ALARM_STRU *alarm, int64_t id, int alarm_type) {
  // SetLocation relies on this: when it refuses a text, the location stays the empty string left
  // here.
  memset(alarm, 0, sizeof(*alarm));
  alarm->i_internal_id = id;
  alarm->i_alarm_type = alarm_type;
  alarm->i_alarm_level = s->alarm_level;
  alarm->i_alarm_cause = 0;
  alarm->i_dt_time = static_cast<int32_t>(time(nullptr));
  snprintf(alarm->sv_moc, sizeof(alarm->sv_moc), "%s", "ServerPort");
  snprintf(alarm->sv_resourceID, sizeof(alarm->sv_resourceID), "%s", "KL_AGENT");
}

// A location cut short would name another port or code: leave it empty instead.
void SetLocation(FML_ALARM_STRU *alarm, const char *text, int n) {
  // n is the full length snprintf wanted: 63 fits, 64 is refused. The callers' 256 bytes hold the
  // longest text, 63 + 1 + 16 + 1 + 10 = 91 characters, so text itself isn't cut.
  if (n < 0 || static_cast<size_t>(n) >= kLocationMax) {
    ORU_LOG(ORU_LOG_ERROR, "strncpy_s error: src=%sr ret=%d", text, n);
    return;
  }
  memcpy(alarm->sv_location_info, text, static_cast<size_t>(n) + 1);
}

}  // namespace

void construct_nic_alarm_body(const sub_health_device_stat *s, FML_ALARM_STRU *alarm, int alarm_type,
                              uint32_t err_code) {
  // On a null argument the caller's record is left as it was, not cleared.
  if (s == nullptr || alarm == nullptr) return;
  FillCommon(s, alarm, NIC_PORT_ALARM_ID, alarm_type);
  char text[256];
  // The precision stops reading the NIC name after 16 characters, so a name that fills them needs
  // no terminator.
  int n = snprintf(text, sizeof(text), "%.63s;%.16s;%u", g_agent_sys_val.node_manager_ip, s->dev_stat.nic_stat.nic_name,
                   err_code);
  SetLocation(alarm, text, n);
}

void construct_nic_pfc_form_alarm_body(const sub_health_device_stat *s, FML_ALARM_STRU *alarm, int alarm_type,
                                       int kind) {
  if (s == nullptr || alarm == nullptr) return;
  FillCommon(s, alarm, kind == 0 ? NIC_PFC_STORM_ALARM_ID : NIC_PAUSE_STORM_ALARM_ID, alarm_type);
  char text[256];
  int n = snprintf(text, sizeof(text), "%.63s;%.16s", g_agent_sys_val.node_manager_ip, s->dev_stat.nic_stat.nic_name);
  SetLocation(alarm, text, n);
  const devmon_rsp_nic_msg &nic = s->dev_stat.nic_stat;
  construct_pfc_storm_represent(kind == 0 ? nic.nic_pfc_storm : nic.nic_pause_storm, alarm->sv_additional_info,
                                sizeof(alarm->sv_additional_info));
}
