#include "olm/two_node_isolate.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <memory>
#include <string>

#include "alarm/oru_alarm_record.h"
#include "config/oru_conf.h"
#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "core/agent_manage_link.h"
#include "disk/board_identity.h"
#include "disk_health/temperature.h"
#include "handlers/agent_upgrade.h"
#include "olm.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_clock.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kRebootScriptTimeout = 30;
std::atomic<void (*)()> g_shutdown{nullptr};

void free_body(norvane_agent_rsp_hdr *rsp) {
  free(rsp->value);
  rsp->value = nullptr;
  rsp->length = 0;
}

}  // namespace

void TEST_set_2node_shutdown(void (*fn)()) { g_shutdown = fn; }

int InitUvoOlm() { return olm_shm_ops_init(); }

void ExitUvoOlm() { olm_shm_ops_exit(); }

bool isServerTypeSupport2NodeIsolate() {
  const int t = GetCtrlBoardType();
  return t >= 3 && t <= 6;
}

int UvoGetSysRebootTimesInSeconds(int seconds, int *times) {
  if (times == nullptr) return 1;
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return 1;
  shell_rsp rsp{};
  int r = ShellOperateCmdArgList(&rsp, kRebootScriptTimeout, "%s%s %s %d", dir, "norvane_agent_handle.sh",
                                 "get_sys_reboot_times_in_seconds", seconds);
  if (r != 0 || rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get sys reboot times failed %d", r != 0 ? r : rsp.status);
    return 1;
  }
  char *end = nullptr;
  long v = strtol(rsp.value, &end, 10);
  const bool digits = end != rsp.value;
  while (*end == '\n' || *end == '\r' || *end == ' ') ++end;  // the reply line's end
  if (!digits || *end != '\0' || v < 0 || v > INT32_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "invalid sys reboot times [%s]", rsp.value);
    return 1;
  }
  *times = static_cast<int>(v);
  return 0;
}

bool UvoIsEnvMeetIsolateConditions() {
  if (IsUpgrading() == 1) {
    ORU_LOG(ORU_LOG_INFO, "unnecessary to trigger 2 node fault isolate because is in upgrading");
    return false;
  }
  if (!g_nodeRoleIsStorage) {
    ORU_LOG(ORU_LOG_INFO, "unnecessary to trigger 2 node fault isolate because this is not a storage node");
    return false;
  }
  if (!isServerTypeSupport2NodeIsolate()) {
    ORU_LOG(ORU_LOG_INFO, "unnecessary to trigger 2 node fault isolate because server %d doesn't support it",
            GetCtrlBoardType());
    return false;
  }
  bool on = false;
  if (UvoGet2NodeIsolaceSwitch(&on) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get 2 node isolate switch failed");
    return false;
  }
  if (!on) {
    ORU_LOG(ORU_LOG_INFO, "unnecessary to trigger 2 node fault isolate because the switch is disabled");
    return false;
  }
  int span = 0, minimum = 0;
  if (UvoGetIntValueFromConfig("2node_isolate_time_span_sec", &span) != 0 ||
      UvoGetIntValueFromConfig("2node_isolate_reboot_times_min", &minimum) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get 2 node isolate time span or reboot times failed");
    return false;
  }
  int times = 0;
  if (UvoGetSysRebootTimesInSeconds(span, &times) != 0 || times < minimum) {
    ORU_LOG(ORU_LOG_INFO, "unnecessary to trigger 2 node fault isolate because the sys reboot times is %d/%d", times,
            minimum);
    return false;
  }
  return true;
}

int UvoQueryStorageNodeNumFromUvi(int *count) {
  if (count == nullptr) return DA_ERR_PARA;
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(cJSON_CreateObject(), &cJSON_Delete);
  if (!json || cJSON_AddStringToObject(json.get(), "nodeRole", "storage") == nullptr) return DA_ERR_INNER_ERROR;
  std::unique_ptr<char, decltype(&free)> text(cJSON_PrintUnformatted(json.get()), &free);
  if (!text) return DA_ERR_INNER_ERROR;
  norvane_agent_req_hdr req{};
  req.type = UVO_2NODE_QUERY_NODES_REQ;
  req.version = 0;
  req.length = static_cast<uint32_t>(strlen(text.get()) + 1);
  req.value = reinterpret_cast<uint8_t *>(text.get());
  norvane_agent_rsp_hdr rsp{};
  int r = send_req_to_manage(&req, &rsp);
  if (r != 0) {
    ORU_LOG(ORU_LOG_ERROR, "send request to uvi failed %d", r);
    free_body(&rsp);
    return r;
  }
  if (rsp.status != 0 || rsp.value == nullptr || rsp.length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "uvi response result %d", rsp.status);
    free_body(&rsp);
    return 1;
  }
  std::string body(reinterpret_cast<const char *>(rsp.value), strnlen(reinterpret_cast<const char *>(rsp.value), rsp.length));
  free_body(&rsp);
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> answer(cJSON_Parse(body.c_str()), &cJSON_Delete);
  if (!answer) {
    ORU_LOG(ORU_LOG_ERROR, "parse response failed [%s]", body.c_str());
    return 1;
  }
  if (!cJSON_IsArray(answer.get())) {
    ORU_LOG(ORU_LOG_ERROR, "the type of response is not array [%s]", body.c_str());
    return 1;
  }
  *count = cJSON_GetArraySize(answer.get());
  return 0;
}

int UvoIsMeetIsolateConditions(int *need) {
  if (need == nullptr) return DA_ERR_PARA;
  *need = 0;
  if (!UvoIsEnvMeetIsolateConditions()) return 0;
  int cached = 0;
  int r = UvoGetIntValueFromConfig("storage_node_num", &cached);
  if (r == 0 && cached > 2) {
    ORU_LOG(ORU_LOG_INFO, "unnecessary to trigger 2 node fault isolate because the num of storage node is %d", cached);
    return 0;
  }
  if (r != 0) ORU_LOG(ORU_LOG_WARN, "get storage node number from configuration failed %d, query it from uvi", r);
  int count = 0;
  r = UvoQueryStorageNodeNumFromUvi(&count);
  if (r != 0) {
    ORU_LOG(ORU_LOG_ERROR, "query storage node num from uvi failed %d", r);
    return 1;
  }
  r = UvoSetIntValueToConfig("storage_node_num", count);
  if (r != 0) ORU_LOG(ORU_LOG_WARN, "set storage node number to configuration failed %d, discard this issue", r);
  if (count == 2) {
    ORU_LOG(ORU_LOG_WARN, "all the conditions to trigger 2 node fault isolate are met");
    *need = 1;
  }
  return 0;
}

int UvoSendIsolateAlarm(int alarm_type) {
  auto alarm = std::make_unique<oru_alarm_t>();
  memset(alarm.get(), 0, sizeof(oru_alarm_t));
  alarm->internal_id = UVO_2NODE_ISOLATE_ALARM_ID;
  alarm->alarm_type = alarm_type;
  alarm->alarm_level = 2;
  alarm->alarm_cause = 0;
  alarm->dt_time = static_cast<nrv_s32>(time(nullptr));
  snprintf(alarm->sv_moc, sizeof(alarm->sv_moc), "%s", "Sys_handles");
  snprintf(alarm->sv_resourceID, sizeof(alarm->sv_resourceID), "%s", "KL_AGENT");
  snprintf(alarm->sv_location_info, sizeof(alarm->sv_location_info), "%s", g_agent_sys_val.node_manager_ip);
  return oru_send_alarm(alarm.get()) == 0 ? 0 : 1;
}

int UvoExecuteIsolate() {
  ORU_LOG(ORU_LOG_WARN, "begin shutdown this node");
  void (*fn)() = g_shutdown.load();
  if (fn != nullptr) {
    fn();
  } else {
    shut_down_node();
  }
  ORU_LOG(ORU_LOG_WARN, "complete to shutdown this node");
  return 0;
}

int Uvo2NodeFaultIsolateTrigger() {
  int need = 0;
  int r = UvoIsMeetIsolateConditions(&need);
  if (r != 0) {
    ORU_LOG(ORU_LOG_ERROR, "query 2 nodes isolate conditions failed %d", r);
    return r;
  }
  const int type = need != 0 ? 0 : 1;
  r = UvoSendIsolateAlarm(type);
  if (r != 0) {
    ORU_LOG(ORU_LOG_ERROR, "send 2 nodes isolate alarm failed %d, alarm type %d", r, type);
    return r;
  }
  if (need != 0) (void)UvoExecuteIsolate();
  ORU_LOG(ORU_LOG_INFO, "trig 2 node fault isolate complete");
  return 0;
}

void Uvo2NodeFaultIsolateLoop() {
  for (int count = 1;; ++count) {
    int r = Uvo2NodeFaultIsolateTrigger();
    if (r == 0) {
      ORU_LOG(ORU_LOG_INFO, "trig 2 nodes isolate success");
      return;
    }
    if (count >= UVO_2NODE_ISOLATE_TRIES) break;
    ORU_LOG(ORU_LOG_WARN, "trig 2 nodes isolate failed %d for %d times, sleep %d seconds and retry...", r, count,
            UVO_2NODE_ISOLATE_RETRY_S);
    nrv_wait_sleep_ms(static_cast<unsigned long>(UVO_2NODE_ISOLATE_RETRY_S) * 1000UL);
  }
  ORU_LOG(ORU_LOG_ERROR, "cannot trig 2 nodes isolate in %d times, send resume alarm and exit",
          UVO_2NODE_ISOLATE_TRIES - 1);
  (void)UvoSendIsolateAlarm(1);
}

void *Uvo2NodeFaultIsolateService(void *) {
  ORU_LOG(ORU_LOG_INFO, "enter 2 node fault isolate service");
  (void)pthread_detach(pthread_self());
  (void)pthread_setname_np(pthread_self(), "2node_isolate");
  Uvo2NodeFaultIsolateLoop();
  return nullptr;
}

int Start2NodeFaultIsolateService() {
  pthread_t tid;
  int r = pthread_create(&tid, nullptr, Uvo2NodeFaultIsolateService, nullptr);
  if (r != 0) {
    ORU_LOG(ORU_LOG_ERROR, "create alarm service thread failed %d: %s", r, strerror(r));
    return 1;
  }
  return 0;
}

int UvoQuery2NodeIsolaceSwitchHandler(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return DA_ERR_PARA;
  rsp->status = 0;
  rsp->length = 0;
  if (!isServerTypeSupport2NodeIsolate()) {
    ORU_LOG(ORU_LOG_ERROR, "server %d doesn't support 2 node isolate feature", GetCtrlBoardType());
    rsp->status = DA_ERR_TYPE;
    return rsp->status;
  }
  bool on = false;
  if (UvoGet2NodeIsolaceSwitch(&on) != 0) {
    rsp->status = 1;
    return rsp->status;
  }
  const char *text = on ? "on" : "off";
  const size_t len = strlen(text) + 1;
  auto *body = static_cast<uint8_t *>(malloc(len));
  if (body == nullptr) {
    rsp->status = DA_ERR_MALLOC_FAIL;
    return rsp->status;
  }
  memcpy(body, text, len);
  free(rsp->value);
  rsp->value = body;
  rsp->length = static_cast<uint32_t>(len);
  return 0;
}

int UvoModify2NodeIsolaceSwitchHandler(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return DA_ERR_PARA;
  rsp->status = 0;
  rsp->length = 0;
  if (!isServerTypeSupport2NodeIsolate()) {
    ORU_LOG(ORU_LOG_ERROR, "server %d doesn't support 2 node isolate feature", GetCtrlBoardType());
    rsp->status = DA_ERR_TYPE;
    return rsp->status;
  }
  if (req == nullptr || req->value == nullptr || req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "modify 2 node isolate switch without a value");
    rsp->status = DA_ERR_PARA;
    return rsp->status;
  }
  std::string text(reinterpret_cast<const char *>(req->value), strnlen(reinterpret_cast<const char *>(req->value), req->length));
  int r = UvoModify2NodeIsolaceSwitch(text.c_str());
  (void)OruSendOperationLog(r == 0 ? UVO_2NODE_SWITCH_OPLOG_OK : UVO_2NODE_SWITCH_OPLOG_FAIL, "%s;%s",
                            g_agent_sys_val.node_manager_ip, text.c_str());
  rsp->status = r;
  return r;
}
