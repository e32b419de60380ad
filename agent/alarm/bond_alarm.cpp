// The bond-change alarm: the bonds and ports the start-up bond check found changed, as one alarm
// straight to the fault-management library.
#include <time.h>

#include <cstring>
#include <string>

#include "alarm/oru_agent_alarm.h"
#include "alarm/oru_bond_list.h"
#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "fml/fml.h"
#include "safemem/safemem.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"

namespace {

// At most `max` characters of a fixed field that may lack its terminating zero.
std::string_view bounded(const char *field, size_t max) { return std::string_view(field, strnlen(field, max)); }

}  // namespace

int oru_bond_alarm_text(list_head_t *bonds, char *buf, size_t len) {
  if (bonds == nullptr || buf == nullptr || len == 0) return 1;
  std::string text;
  for (list_head_t *b = bonds->next; b != bonds; b = b->next) {
    const bond_HdWare *bond = list_entry(b, bond_HdWare, other_bond);
    if (bond->flag == 0) continue;
    text += bounded(bond->bond_name, BOND_NAME_LEN - 1);
    text += ':';
    const list_head_t *ports = &bond->port_list;
    for (const list_head_t *p = ports->next; p != ports; p = p->next) {
      const port_HdWare *port = list_entry(p, port_HdWare, other_port);
      if (port->flag != 1) continue;
      text += bounded(port->name, BOND_NAME_LEN - 1);
      text += ',';
      text += bounded(port->HdAddr, BOND_HDADDR_LEN - 1);
      text += ',';
    }
    // The bond's last separator (its ':' when no port is flagged) becomes the line end.
    text.back() = '\n';
  }
  if (!text.empty()) text.pop_back();
  size_t n = text.size() < len ? text.size() : len - 1;
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
  return n == text.size() ? 0 : 1;
}

int send_bond_info_change_alarm(list_head_t *bonds, int category) {
  if (bonds == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "parameter bond_head is NULL!");
    return 1;
  }
  if (category < ORU_ALARM_TYPE_RAISE || category > ORU_ALARM_TYPE_BOND_CHANGE) {
    ORU_LOG(ORU_LOG_ERROR, "bond info change alarm parameter(category) error, category=%d", category);
    return 1;
  }
  FML_ALARM_STRU alarm;
  std::memset(&alarm, 0, sizeof alarm);
  alarm.i_internal_id = ORU_BOND_INFO_CHANGE_ALARM_ID;
  alarm.i_alarm_type = category;
  alarm.i_alarm_level = ORU_ALARM_LEVEL_NODE;
  alarm.i_alarm_cause = ORU_ALARM_CAUSE_BOND_CHANGE;
  alarm.i_dt_time = static_cast<int32_t>(time(nullptr));
  (void)strcpy_s(alarm.sv_moc, sizeof alarm.sv_moc, "Bond");
  (void)strcpy_s(alarm.sv_resourceID, sizeof alarm.sv_resourceID, "KL_AGENT");
  const char *node_ip = g_agent_sys_val.node_manager_ip;
  size_t ip_len = strnlen(node_ip, sizeof g_agent_sys_val.node_manager_ip);
  if (ip_len > 63) ip_len = 63;
  std::memcpy(alarm.sv_location_info, node_ip, ip_len);
  ORU_LOG(ORU_LOG_INFO,
          "bond info change alarm: id=0x%llX, type=%d, level=%d, cause=%d, time=%d, moc=%s, resource=%s, "
          "location=%s",
          static_cast<unsigned long long>(alarm.i_internal_id), alarm.i_alarm_type, alarm.i_alarm_level,
          alarm.i_alarm_cause, alarm.i_dt_time, alarm.sv_moc, alarm.sv_resourceID, alarm.sv_location_info);

  // Compared over the address's own length, so an empty address counts as loop-back too.
  int family = g_agent_sys_val.manager_ip_family == IP_FAMILY_IPV6 ? 1 : 0;
  if (std::strncmp(node_ip, g_inet_family[family].loop_ip, ip_len) == 0) {
    ORU_LOG(ORU_LOG_ERROR, "node manager ip is loop-back, don't send alarm, alarm id=0x%llX, location=%s",
            static_cast<unsigned long long>(alarm.i_internal_id), alarm.sv_location_info);
    return 1;
  }
  if (oru_bond_alarm_text(bonds, alarm.sv_additional_info, sizeof alarm.sv_additional_info) != 0) {
    // A node with more bond changes than the field holds still gets its alarm, with the text cut.
    ORU_LOG(ORU_LOG_ERROR, "bond info change text cut to %zu bytes", sizeof alarm.sv_additional_info - 1);
  }
  int ret = OM_SendAlarm(&alarm);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "OM_SendAlarm send bond info change alarm error, ret=%d", ret);
  } else {
    ORU_LOG(ORU_LOG_INFO, "OM_SendAlarm send bond info change alarm  OK, ret=%d", ret);
  }
  return ret;
}
