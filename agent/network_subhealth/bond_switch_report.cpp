#include "network_subhealth/bond_switch_report.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "config/oru_sys_val.h"
#include "core/agent_manage_link.h"
#include "utility/oru_sub_health_log.h"

int net_bond_switch_event_handler(const char *bond, size_t len, const char *storage_ip) {
  size_t name_len = bond == nullptr ? 0 : strnlen(bond, len);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[bond_switch_notify] bond: %.*s, storage_ip: %s", static_cast<int>(name_len),
                     bond == nullptr ? "" : bond, storage_ip == nullptr ? "" : storage_ip);
  if (name_len == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[bond_switch_notify] bond_name=%s len is 0", "");
    return 1;
  }
  bond_switch_event_notify_t report = {};
  report.bond_num = 1;
  memcpy(report.event.bond_name, bond, std::min(name_len, sizeof(report.event.bond_name) - 1));
  memcpy(report.event.manager_ip, g_agent_sys_val.node_manager_ip,
         strnlen(g_agent_sys_val.node_manager_ip, sizeof(report.event.manager_ip) - 1));
  if (storage_ip != nullptr) strncpy(report.event.storage_ip, storage_ip, sizeof(report.event.storage_ip) - 1);

  norvane_agent_req_hdr req{};
  req.type = BOND_SWITCH_REPORT_TYPE;
  req.length = sizeof(report);
  req.value = reinterpret_cast<uint8_t *>(&report);
  norvane_agent_rsp_hdr rsp{};
  int rc = send_req_to_manage(&req, &rsp);
  free(rsp.value);
  if (rc != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[bond_switch_notify] send msg(type=0x%x) to uvi fail(%d)",
                       static_cast<unsigned>(BOND_SWITCH_REPORT_TYPE), rc);
  }
  return rc;
}
