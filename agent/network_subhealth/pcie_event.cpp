#include "network_subhealth/pcie_event.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>
#include <string_view>

#include "config/oru_sys_val.h"
#include "core/agent_manage_link.h"
#include "disk/node_ip.h"
#include "net_module/net_script_cmd.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/oru_sub_health_log.h"

namespace {

constexpr int kScriptTimeout = 600;
constexpr size_t kValueSize = 8192;

}  // namespace

int query_device_info(device_info *info) {
  if (info == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "parameter is null");
    return 1;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "start to query pcie device info, pcie_id:%s", info->pcie_id);
  NetScriptCmd cmd("net_sub_health/pcie_op.sh");
  cmd.Word("query_device_info").Arg(info->pcie_id);
  if (cmd.refused() || cmd.line().size() > 511) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "run snprintf_s fail, retNum is %d", -1);
    return 1;
  }
  nrv_s32 status = 0;
  std::string value(kValueSize, '\0');
  if (cmd.RunSized(&status, value.data(), value.size(), kScriptTimeout) != 0) return 1;
  value.resize(strnlen(value.data(), value.size()));
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "query device info, shell result:%s", value.c_str());
  if (parse_device_info(value.c_str(), info) != 0) return 1;
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "get device info successfully, pcie_id:%s", info->pcie_id);
  return 0;
}

void construct_pcie_alarm_body(const device_info *info, FML_ALARM_STRU *alarm) {
  memset(alarm, 0, sizeof(*alarm));
  alarm->i_internal_id = PCIE_SPEED_DOWN_ALARM_ID;
  alarm->i_alarm_type = info->dev_status == 1 ? 0 : 1;
  alarm->i_alarm_level = 1;
  alarm->i_alarm_cause = 105;
  alarm->i_dt_time = static_cast<int32_t>(time(nullptr));
  snprintf(alarm->sv_moc, sizeof(alarm->sv_moc), "%s", "Server");
  snprintf(alarm->sv_resourceID, sizeof(alarm->sv_resourceID), "%s", "KL_AGENT");
  int n = snprintf(alarm->sv_location_info, sizeof(alarm->sv_location_info), "%.63s;%.31s",
                   g_agent_sys_val.node_manager_ip, info->pcie_id);
  if (n < 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "run snprintf_s fail, retNum is %d", n);
    alarm->sv_location_info[0] = '\0';
  } else {
    snprintf(alarm->sv_additional_info, sizeof(alarm->sv_additional_info), "%s", "Storage Device");
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[pcie_alarm]alarmid=%lld, alarm_type=%d(0:alarm,1:clear) location_info=%s, addtional_info=%s",
                     static_cast<long long>(alarm->i_internal_id), alarm->i_alarm_type, alarm->sv_location_info,
                     alarm->sv_additional_info);
}

int send_pcie_alarm(const device_info *info) {
  if (info == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[pcie_alarm]parameter is null");
    return 1;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[pcie_alarm]start to prepare pcie alarm...");
  FML_ALARM_STRU alarm;
  construct_pcie_alarm_body(info, &alarm);
  int rc = 0;
  for (int tries = 1; tries <= PCIE_ALARM_TRIES; ++tries) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[pcie_alarm]send alarm to omm...");
    rc = OM_SendAlarm(&alarm);
    if (rc == 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[pcie_alarm]send pcie alarm successfully, pcie_id:%s, dev_status:%d",
                         info->pcie_id, info->dev_status);
      return 0;
    }
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[pcie_alarm]send pcie alarm failed, ret:%d, send_times:%d", rc, tries);
    if (tries < PCIE_ALARM_TRIES) nrv_schedule_sleep_ms(1000);
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[pcie_alarm]send pcie speed-down alarm failed, pcie_id:%s, alarm_flag:%d, ret:%d",
                     info->pcie_id, alarm.i_alarm_type, rc);
  return 1;
}

int build_pcie_notice(const device_info *info, std::vector<uint8_t> *body) {
  const size_t n = info->esns.size();
  body->assign(sizeof(net_subhealth_event_nofity_v52_t) + sizeof(net_sub_health_esn_t) * n, 0);
  net_subhealth_event_nofity_v52_t head;
  memset(&head, 0, sizeof(head));
  int rc = get_multi_storage_ip_string(head.local_storage_ip, sizeof(head.local_storage_ip), 0);
  if (rc != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[pcie_alarm]get double storage ip failed");
    return rc;
  }
  head.event_type = NET_SUBHEALTH_EVENT_PCIE;
  snprintf(head.event_notify.pcie.pcie_id, sizeof(head.event_notify.pcie.pcie_id), "%.15s", info->pcie_id);
  head.event_notify.pcie.pcie_fault_type = info->dev_status;
  head.event_notify.pcie.num = static_cast<uint16_t>(n);
  memcpy(body->data(), &head, sizeof(head));
  if (n > 0) memcpy(body->data() + sizeof(head), info->esns.data(), sizeof(net_sub_health_esn_t) * n);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[pcie_alarm]pcie_id=%s: event_type:%u, fault_type:%d, num:%zu", info->pcie_id,
                     head.event_type, info->dev_status, n);
  return 0;
}

int notify_pcie_event_to_uvi(const device_info *info) {
  std::vector<uint8_t> body;
  int rc = build_pcie_notice(info, &body);
  if (rc != 0) return rc;
  norvane_agent_req_hdr req{};
  req.type = NET_SUBHEALTH_NOTICE_REQ_TYPE;
  req.length = static_cast<uint32_t>(body.size());
  req.version = 0;
  req.value = body.data();
  norvane_agent_rsp_hdr rsp{};
  rc = send_req_to_manage(&req, &rsp);
  free(rsp.value);
  if (rc != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[pcie_alarm]nofity pcie speed-down event to uvi failed, ret:%d, dev_status:%d", rc,
                       info->dev_status);
    return rc;
  }
  if (rsp.status != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[pcie_alarm]uvi response failed, ret:%d, dev_status:%d", rsp.status,
                       info->dev_status);
    return rsp.status;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[pcie_alarm]notify pcie speed-down event to uvi successfully, dev_status:%d",
                     info->dev_status);
  return 0;
}

int handle_device_pcie_event(const devmon_rsp_PCIe_msg *event) {
  if (event == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[pcie_alarm]parameter is null");
    return 1;
  }
  device_info info;
  snprintf(info.pcie_id, sizeof(info.pcie_id), "%.31s", event->pcie_id);
  info.dev_status = static_cast<uint16_t>(event->speed_down & 1u);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[pcie_alarm]receive pcie event, pcie_id:%s, status:%d(0:normal, 1:speed_down)",
                     info.pcie_id, info.dev_status);
  int rc = query_device_info(&info);
  if (rc != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[pcie_alarm]query pcie device info failed, pcie_id:%s", info.pcie_id);
    return rc;
  }
  if (info.esns.empty()) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[pcie_alarm]this device is unused, pcie_id:%s", info.pcie_id);
    if (info.dev_status == 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[pcie_alarm]clear unused device alarm, pcie_id:%s", info.pcie_id);
      (void)send_pcie_alarm(&info);
    }
    return 0;
  }
  (void)send_pcie_alarm(&info);
  rc = notify_pcie_event_to_uvi(&info);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[pcie_alarm]end to handle pcie event, pcie_id:%s, dev_status:%d, ret:%d",
                     info.pcie_id, info.dev_status, rc);
  return rc;
}
