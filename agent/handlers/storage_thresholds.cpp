// Write protection, the capacity and alarm thresholds and the shield flag.
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "config/oru_conf_var.h"
#include "config/oru_dfx.h"
#include "config/oru_sys_val.h"
#include "handlers/body_decode.h"
#include "handlers/handler_util.h"
#include "secretmask/secret_mask.h"
#include "utility/request_layouts.h"
#include "handlers/storage_switch.h"
#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

storage_switch_hooks g_storage_switch_hooks;

namespace {

constexpr int kWriteProtectMdcCmd = 1835;
constexpr const char *kMdcCmdScript = "/opt/kelvane/persistence_layer/agent/tool/mdc_cmd.sh";
constexpr const char *kAlarmThresholdFile = "/opt/kelvane/alarm_threshold_poc.conf";
constexpr const char *kPortUtilisationKey = "network_port_utilization_threshold";
constexpr nrv_u32 kCapacityBodyLen = BodyLayoutSize(kCapacityThresholdBody, 0);

nrv_u32 ThresholdBodyLen(const norvane_agent_req_hdr *req) { return req->value == nullptr ? 0 : req->length; }

using handler_util::ConfFile;

// Writes key=value into file: 0, or DA_ERR_INNER_ERROR (logged).
int SetThreshold(const std::string &file, const char *key, const char *value) {
  if (file.empty() || set_conf_var(file.c_str(), key, value) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set (%s,%s) to file %s fail.", key, nrv_secret_shown(key, value), file.c_str());
    return DA_ERR_INNER_ERROR;
  }
  ORU_LOG(ORU_LOG_INFO, "set (%s,%s) to file %s finish", key, nrv_secret_shown(key, value), file.c_str());
  return 0;
}

// The port utilisation threshold: the alarm and its resume at 95 %, in the diagnosis file and in memory.
int SetPortUtilisation(const char *value) {
  int alarm = atoi(value);
  int resume = alarm * 95 / 100;
  if (alarm == g_agent_dfx_val.net_mon_alarm) {
    ORU_LOG(ORU_LOG_INFO, "net_mon_alarm=%d is not changed", alarm);
    return 0;
  }
  const std::string dfx = ConfFile("norvane_agent_dfx_conf");
  if (int ret = SetThreshold(dfx, "net_mon_alarm", value); ret != 0) return ret;
  if (int ret = SetThreshold(dfx, "net_mon_resume", std::to_string(resume).c_str()); ret != 0) return ret;
  if (g_storage_switch_hooks.net_stat_send_resume_alarm == nullptr ||
      g_storage_switch_hooks.net_stat_send_resume_alarm() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "net_stat_send_resume_alarm fail");
  }
  g_agent_dfx_val.net_mon_alarm = alarm;
  g_agent_dfx_val.net_mon_resume = resume;
  return 0;
}

}  // namespace

int norvane_agent_set_write_protect_policy(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_INFO, "Norvane agent set write protect policy begin.");
  if (p_req == nullptr || p_rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_rsp or p_req is null.");
    return DA_ERR_PARA;
  }
  nrv_u32 v[4] = {0};  // poolId, mdc_cmd_param_a, mdc_cmd_param_b, switch_val
  for (size_t i = 0; i < 4; ++i) {
    const int at = static_cast<int>(BodyFieldOffset(kWriteProtectBody, i, 0));
    if (ThresholdBodyLen(p_req) == 0 || analyze_uint32_t(p_req, at, &v[i]) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "analyze_uint32_t fail.");
      p_rsp->status = DA_FAIL;
      return 0;
    }
  }
  char cmd[512] = {0};
  snprintf(cmd, sizeof cmd, "%s %d %d %d %d %d", nrv_rooted(kMdcCmdScript).c_str(), kWriteProtectMdcCmd,
           static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]));
  ORU_LOG(ORU_LOG_INFO, "Norvane agent run command:%s.", cmd);
  shell_rsp rsp{};
  shell_operate_without_return(cmd, &rsp, 600);
  if (rsp.status != 0) {
    p_rsp->status = DA_ERR_RUN_SHELL;
    return 0;
  }
  ORU_LOG(ORU_LOG_INFO, "Norvane agent set write protect policy end.");
  p_rsp->status = 0;
  return 0;
}

int norvane_agent_set_capacity_threshold(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (check_input_para(p_req, p_rsp) != 0) return DA_ERR_PARA;
  if (ThresholdBodyLen(p_req) != kCapacityBodyLen) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%d real_len=%d", static_cast<int>(kCapacityBodyLen),
            static_cast<int>(ThresholdBodyLen(p_req)));
    p_rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 0;
  }
  std::string text(reinterpret_cast<const char *>(p_req->value), strnlen(reinterpret_cast<const char *>(p_req->value), kCapacityBodyLen - 1));
  char *end = nullptr;
  long threshold = strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || threshold <= 0 || threshold > 0x7FFFFFFF) {
    ORU_LOG(ORU_LOG_ERROR, "int put threshold is not correct,cannot balow 0.intput threshold=%s", text.c_str());
    p_rsp->status = DA_ERR_SET_THRESHOLD_PARAM;
    return 0;
  }
  // The number as read, never the request's text, goes to the file: no other line can ride along.
  const std::string conf = ConfFile("norvane_agent_conf");
  if (conf.empty() ||
      set_conf_var(conf.c_str(), "service_logpath_capacity_threshold", std::to_string(threshold).c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set service_logpath_capacity_threshold to file %s fail.", conf.c_str());
  }
  g_agent_sys_val.service_logpath_capacity_threshold = static_cast<int>(threshold);
  ORU_LOG(ORU_LOG_INFO, "set sys val,service_logpath_capacity_threshold=%d",
          g_agent_sys_val.service_logpath_capacity_threshold);
  p_rsp->status = 0;
  return 0;
}

int norvane_agent_set_alarm_threshold(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (check_input_para(p_req, p_rsp) != 0) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_set_alarm_threshold start");
  nrv_u32 len = ThresholdBodyLen(p_req);
  constexpr nrv_u32 kHead = BodyLayoutSize(kAlarmThresholdBody, 0);
  if (len < kHead) {
    ORU_LOG(ORU_LOG_ERROR, "check request msg length failed, msg_length=%d, need length:%d", static_cast<int>(len),
            static_cast<int>(kHead));
    p_rsp->status = DA_ERR_PARA;
    return 0;
  }
  nrv_u32 num = 0;
  memcpy(&num, p_req->value, sizeof num);
  num = ntohl(num);
  if (num == 0 || num > ALARM_THRESHOLD_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "alarm_thd_num=%d invalid", static_cast<int>(num));
    p_rsp->status = DA_ERR_PARA;
    return 0;
  }
  nrv_u32 need = kHead + num * BodyRecordSize(kAlarmThresholdBody, 0);
  if (len != need) {
    ORU_LOG(ORU_LOG_ERROR, "req len error: p_req->length=%d need_len=%d alarm_thd_num=%d", static_cast<int>(len),
            static_cast<int>(need), static_cast<int>(num));
    p_rsp->status = DA_ERR_PARA;
    return 0;
  }
  const std::string poc = nrv_rooted(kAlarmThresholdFile);
  for (nrv_u32 i = 0; i < num; ++i) {
    alarm_threshold thd{};
    memcpy(&thd, p_req->value + kHead + i * sizeof thd, sizeof thd);
    thd.key[sizeof thd.key - 1] = '\0';
    thd.value[sizeof thd.value - 1] = '\0';
    int ret = strcmp(thd.key, kPortUtilisationKey) == 0 ? SetPortUtilisation(thd.value)
                                                         : SetThreshold(poc, thd.key, thd.value);
    if (ret != 0) {
      p_rsp->status = ret;
      return 0;
    }
  }
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_set_alarm_threshold end");
  p_rsp->status = 0;
  return 0;
}

int norvane_agent_set_shield_flag(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_set_shield_flag start...");
  if (p_req == nullptr || ThresholdBodyLen(p_req) < BodyLayoutSize(kShieldFlagBody, 0)) {
    ORU_LOG(ORU_LOG_ERROR, "input pointer empty");
    p_rsp->status = DA_ERR_PARA;
    return 0;
  }
  nrv_u16 flag = 0;
  memcpy(&flag, p_req->value, sizeof flag);
  flag = ntohs(flag);
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_set_shield_flag flag:%u", static_cast<unsigned>(flag));
  int stop = flag == 1 ? 1 : 0;
  if (g_storage_switch_hooks.set_stop_osd_service == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "process supervision not reachable");
    p_rsp->status = DA_ERR_INNER_ERROR;
    return 0;
  }
  g_storage_switch_hooks.set_stop_osd_service(stop);
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_set_shield_flag, g_uvi_stop_osd_service:%d", stop);
  p_rsp->status = 0;
  return 0;
}
