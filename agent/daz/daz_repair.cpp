// Metadata repair commands of the data services, the synchronous ones: process control through the
// control scripts and the repair switches of the data service's configuration file.
#include "daz/daz_repair.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "config/oru_ini.h"
#include "daz/daz_process.h"
#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_cmd_check.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

const char *const g_MetaRepairConfigTypeArray[DAZ_REPAIR_SWITCH_NUM] = {
    "cache_log_repair_switch", "index_log_repair_switch", "stream_log_repair_switch"};

namespace {

int answer(norvane_agent_rsp_hdr *p_rsp, int status) {
  p_rsp->status = status;
  return status;
}

// Clears the answer; false (answered 0x3000003) when there is no request body.
bool begin_sync(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  p_rsp->status = 0;
  p_rsp->length = 0;
  if (p_req == nullptr || p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", p_req == nullptr ? "p_req" : "p_req->value");
    p_rsp->status = DA_ERR_PARA;
    return false;
  }
  return true;
}

uint32_t service_type_of(const norvane_agent_req_hdr *p_req) {
  uint32_t t = 0;
  memcpy(&t, p_req->value, sizeof(t));
  return t;
}

// Stops the process of type through its script from the process table, without status polling.
int stop_process(const char *type) {
  char *script = nullptr;
  if (getDazScriptPath(type, &script) != 0 || script == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "stop daz_service for repair fail because of can not find script path.");
    free(script);
    return 1;
  }
  int ret = daz_service_exec_script_stop_process(script, type);
  free(script);
  return ret != 0 ? 1 : 0;
}

}  // namespace

// ---- synchronous handlers ----

int norvaneDazRepairStopDazService(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (!begin_sync(p_req, p_rsp)) return p_rsp->status;
  if (p_req->length < BodyLayoutSize(kDazStopServiceBody, 0)) {
    ORU_LOG(ORU_LOG_ERROR, "req length(%u) is less than daz repair stop info length.", p_req->length);
    return answer(p_rsp, DA_ERR_PARA);
  }
  int ret = stop_process(service_type_of(p_req) == 1 ? "daz" : "edsf");
  ORU_LOG(ORU_LOG_INFO, "stop daz process for repair end, ret(%d).", ret);
  return answer(p_rsp, ret);
}

int norvaneDazRepairStopDazRepairService(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (!begin_sync(p_req, p_rsp)) return p_rsp->status;
  if (p_req->length < BodyLayoutSize(kDazStopRepairServiceBody, 0)) {
    ORU_LOG(ORU_LOG_ERROR, "req length(%u) is less than daz repair stop info length.", p_req->length);
    return answer(p_rsp, DA_ERR_PARA);
  }
  int ret = stop_process(service_type_of(p_req) == 1 ? "daz_repair" : "edsf_repair");
  ORU_LOG(ORU_LOG_INFO, "stop meta repair process end, ret(%d).", ret);
  return answer(p_rsp, ret);
}

int norvaneDazRepairStartDazRepairService(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (!begin_sync(p_req, p_rsp)) return p_rsp->status;
  if (p_req->length < BodyLayoutSize(kDazStartRepairServiceBody, 0)) {
    ORU_LOG(ORU_LOG_ERROR, "req length(%u) is less than daz repair start process info length.", p_req->length);
    return answer(p_rsp, DA_ERR_PARA);
  }
  DAZ_repair_start_process_req_t req;
  memcpy(&req, p_req->value, sizeof(req));
  char ip[sizeof(req.local_ip)] = {0};
  memcpy(ip, req.local_ip, sizeof(ip) - 1);
  const bool daz = req.service_type == 1;
  char *cfg = nullptr;
  if (getDazCfgFilePath(&cfg, daz ? 1 : 0) != 0 || cfg == nullptr ||
      write_profile_string(DAZ_REPAIR_CFG_SECTION, DAZ_REPAIR_IP_KEY, ip, nrv_rooted(cfg).c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "can not write local_ip to config file,so can not start daz_repair service.");
    free(cfg);
    return answer(p_rsp, 1);
  }
  free(cfg);
  const char *type = daz ? "daz_repair" : "edsf_repair";
  char *script = nullptr;
  if (getDazScriptPath(type, &script) != 0 || script == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Start daz repair process fail, can't get script path of %s.", type);
    free(script);
    return answer(p_rsp, 1);
  }
  int code = 0;
  int ret = daz::norvane_agent_start_daz_service_process(type, script, &code);
  free(script);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Start daz repair process fail, local ip(%s).", ip);
    return answer(p_rsp, 1);
  }
  return answer(p_rsp, 0);
}

int norvaneDazRepairQueryDazRepairServiceStatus(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (!begin_sync(p_req, p_rsp)) return p_rsp->status;
  char *script = nullptr;
  if (getDazScriptPath("daz_repair", &script) != 0 || script == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Query daz repair process fail, can't get script path.");
    free(script);
    return answer(p_rsp, 1);
  }
  if (!is_script_in_white_list(script)) {
    ORU_LOG(ORU_LOG_ERROR, "script path(%s) invalid.", script);
    free(script);
    return answer(p_rsp, 1);
  }
  const int status = daz_service_exec_script_get_process_status(script);
  free(script);
  auto *body = static_cast<char *>(calloc(1, 16));
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Query daz repair process fail, because of alloc mem failure.");
    return answer(p_rsp, 1);
  }
  snprintf(body, 16, "%s", status == kDazStatusRunning ? "up" : "down");
  p_rsp->value = reinterpret_cast<uint8_t *>(body);
  p_rsp->length = 16;
  return answer(p_rsp, 0);
}

int norvaneDazRepairStartDazService(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (!begin_sync(p_req, p_rsp)) return p_rsp->status;
  if (p_req->length < BodyLayoutSize(kDazStartServiceBody, 0)) {
    ORU_LOG(ORU_LOG_ERROR, "req length(%u) is less than daz repair start info length.", p_req->length);
    return answer(p_rsp, DA_ERR_PARA);
  }
  const char *type = service_type_of(p_req) == 1 ? "daz" : "edsf";
  char key[128] = {0};
  int n = snprintf(key, sizeof(key), "%s_%s", type, "processScriptPath");
  if (n < 1 || static_cast<size_t>(n) >= sizeof(key)) {
    ORU_LOG(ORU_LOG_ERROR, "Start daz process for repair fail, build keyName failed: %d", n);
    return answer(p_rsp, 1);
  }
  char *script = nullptr;
  if (getDazScriptPath(type, &script) != 0 || script == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Start daz process for repair fail, can't get keyName(%s) script path from(%s).", key,
            DAZ_PROCESS_TABLE_FILE);
    free(script);
    return answer(p_rsp, 1);
  }
  int code = 0;
  int ret = daz_service_exec_script_start_process(script, &code);
  free(script);
  ORU_LOG(ORU_LOG_INFO, "start daz process for repair end, ret(%d), rspStatus(%d).", ret, code);
  return answer(p_rsp, ret != 0 ? 1 : 0);
}

int norvaneDazRepairQueryDazService(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  (void)p_req;
  p_rsp->status = 0;
  p_rsp->length = 0;
  ORU_LOG(ORU_LOG_INFO, "query daz service: nothing to read, answered 0.");
  return 0;
}

int norvaneDazRepairChangeRepairConfig(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (!begin_sync(p_req, p_rsp)) return p_rsp->status;
  constexpr uint32_t kLen = BodyLayoutSize(kDazChangeConfigBody, 0);
  if (p_req->length != kLen) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong, length(%d), local need(%u).", static_cast<int>(p_req->length),
            static_cast<unsigned>(kLen));
    return answer(p_rsp, DA_ERR_PARA);
  }
  CHANGE_META_CONFIG_REQ_S req;
  memcpy(&req, p_req->value, sizeof(req));
  req.configTypeName[sizeof(req.configTypeName) - 1] = '\0';
  req.configSwitch[sizeof(req.configSwitch) - 1] = '\0';
  const char *type = req.service_type == 1 ? "daz" : "edsf";
  char *cfg = nullptr;
  if (getDazCfgFilePath(&cfg, req.service_type == 1 ? 1 : 0) != 0 || cfg == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Change meta config failed, can't get keyName(%s_processConfigFile) cfg-file path from(%s).",
            type, DAZ_PROCESS_TABLE_FILE);
    free(cfg);
    return answer(p_rsp, 1);
  }
  // The writer refuses keys and values with line breaks or injection characters.
  int ret = write_profile_string(DAZ_REPAIR_CFG_SECTION, req.configTypeName, req.configSwitch, nrv_rooted(cfg).c_str());
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Change meta config failed(%s) to file(%s) fail.", req.configTypeName, cfg);
    free(cfg);
    return answer(p_rsp, 1);
  }
  free(cfg);
  return answer(p_rsp, 0);
}

int norvaneDazRepairQueryRepairConfig(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (!begin_sync(p_req, p_rsp)) return p_rsp->status;
  if (p_req->length < BodyLayoutSize(kDazQueryRepairConfigBody, 0)) {
    ORU_LOG(ORU_LOG_ERROR, "req length(%u) is less than daz repair query info length.", p_req->length);
    return answer(p_rsp, DA_ERR_PARA);
  }
  char *cfg = nullptr;
  if (getDazCfgFilePath(&cfg, service_type_of(p_req) == 1 ? 1 : 0) != 0 || cfg == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Query meta config failed, can't get cfg-file path.");
    free(cfg);
    return answer(p_rsp, 1);
  }
  const std::string file = nrv_rooted(cfg);
  int32_t values[DAZ_REPAIR_SWITCH_NUM] = {0, 0, 0};
  for (int i = 0; i < DAZ_REPAIR_SWITCH_NUM; ++i) {
    char v[8] = {0};
    int ret = read_profile_string(DAZ_REPAIR_CFG_SECTION, g_MetaRepairConfigTypeArray[i], v, sizeof(v), "0",
                                  file.c_str());
    if (ret != 0) {
      ORU_LOG(ORU_LOG_INFO, "Query meta config(%s) ret(%d) from file(%s), set deafult value:0 if ret is not ok.",
              g_MetaRepairConfigTypeArray[i], ret, cfg);
      v[0] = '0';
      v[1] = '\0';
    }
    values[i] = atoi(v);
  }
  free(cfg);
  auto *body = static_cast<uint8_t *>(malloc(sizeof(values)));
  if (body == nullptr) return answer(p_rsp, 1);
  memcpy(body, values, sizeof(values));
  p_rsp->value = body;
  p_rsp->length = sizeof(values);
  return answer(p_rsp, 0);
}
