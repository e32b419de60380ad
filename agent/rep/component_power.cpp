#include "rep/component_power.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "rep/component_names.h"
#include "rep/daz_service_hooks.h"
#include "rep/process_list.h"
#include "rep/volume_pretreatment.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr nrv_u32 kBody = BodyLayoutSize(kPowerOffBody, 0);

bool is_daz_power_type(const char *type) {
  return strncmp(type, "daz", 64) == 0 || strncmp(type, "trelm", 64) == 0 || strncmp(type, "dp", 64) == 0;
}

// Steps 1 and 2: the body, or null with the status set.
process_start_or_stop_req_t *body_of(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "value is null");
    p_rsp->status = DA_ERR_PARA;
    return nullptr;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  if (p_req->length != kBody) {
    ORU_LOG(ORU_LOG_ERROR, "msg length is incorrect, need_len=%u, real_len=%u", kBody, p_req->length);
    p_rsp->status = DA_ERR_PARA;
    return nullptr;
  }
  return reinterpret_cast<process_start_or_stop_req_t *>(p_req->value);
}

bool names_legal(const process_start_or_stop_req_t *b, norvane_agent_rsp_hdr *p_rsp) {
  if (check_service_name_legal(b->component_type, 64) != 0 || check_service_name_legal(b->process_type, 32) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "component_type or process_type illegal");
    p_rsp->status = DA_ERR_PARA;
    return false;
  }
  return true;
}

// The process list of the body's type: true with the list (maybe empty), false with 501010 set.
bool list_of(const process_start_or_stop_req_t *b, norvane_agent_rsp_hdr *p_rsp, process_info **list, int *count) {
  *list = nullptr;
  *count = 0;
  if (read_process_cfg(b->component_type, b->controlClusterId, b->process_type, list, count) != 0) {
    free(*list);
    *list = nullptr;
    p_rsp->status = DA_ERR_READ_NORVANE_FILE;
    return false;
  }
  return true;
}

enum class Power { kOff, kOn };

int power(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp, Power which) {
  if (p_req == nullptr || p_rsp == nullptr) return DA_ERR_PARA;
  process_start_or_stop_req_t *b = body_of(p_req, p_rsp);
  if (b == nullptr) return 1;
  const bool off = which == Power::kOff;
  if (is_daz_power_type(b->component_type)) {
    ORU_LOG(ORU_LOG_INFO, "%s", off ? "stop DAZ service process." : "start DAZ service process.");
    int ret = off ? norvane_agent_stop_daz_service_process_power_off(p_req->value, p_req->length, p_rsp)
                  : norvane_agent_start_daz_service_process_power_on(p_req->value, p_req->length, p_rsp);
    return ret == 0 ? 0 : 1;
  }
  if (!names_legal(b, p_rsp)) return 1;
  ORU_LOG(ORU_LOG_INFO, "%s process, component_type=%s, cluster=%u, process_name=%s",
          off ? "poweroff stop" : "poweron start", b->component_type, b->controlClusterId, b->process_type);
  if (strcmp(b->component_type, "dr") == 0 && strcmp(b->process_type, "cloudbackup") == 0) {
    ORU_LOG(ORU_LOG_INFO, "%s", off ? "starting to stop cloudbackup process." : "starting to boot cloudbackup process.");
    return norvane_agent_oper_cloudbackup_process(p_req, p_rsp, off ? "stop" : "startCloudBackupProcess");
  }
  process_info *list = nullptr;
  int count = 0;
  if (!list_of(b, p_rsp, &list, &count)) return 1;
  if (count <= 0) {
    ORU_LOG(ORU_LOG_INFO, "file is not exist or can not find the number, no need to %s process", off ? "stop" : "start");
    free(list);
    return 0;
  }
  int ret = off ? stop_component_process_when_poweroff(b, list, count) : start_component_process_when_poweron(b, list, count);
  free(list);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s process failed, process_type=%s", off ? "stop" : "start", b->process_type);
    p_rsp->status = off ? DA_ERR_PROCESS_STOP : DA_ERR_PROCESS_START;
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "%s", off ? "poweroff stop process successfully" : "poweron start process successfully");
  return 0;
}

}  // namespace

int norvane_agent_oper_cloudbackup_process(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp,
                                           const char *operation) {
  auto *b = reinterpret_cast<process_start_or_stop_req_t *>(p_req->value);
  p_rsp->status = 0;
  auto *value = static_cast<nrv_s32 *>(malloc(sizeof(nrv_s32)));
  if (value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc rsp_value failed.");
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  *value = 1;
  free(p_rsp->value);
  p_rsp->value = reinterpret_cast<uint8_t *>(value);
  p_rsp->length = sizeof(nrv_s32);
  char dir[ORU_DIR_LEN] = {0};
  char type[33] = {0};
  snprintf(type, sizeof(type), "%.31s", b->process_type);
  const std::string q = OruShellQuote(type);
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0 || q.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s failed.");
    p_rsp->status = DA_ERR_INNER_ERROR;
    return 1;
  }
  const std::string cmd = std::string(dir) + "norvane_agent_handle.sh cloudbackup " + operation + " " + q;
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, 60);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s error,ret is:%d", operation, rsp.status);
    p_rsp->status = DA_ERR_RUN_SHELL;
    return -1;
  }
  *value = 0;
  ORU_LOG(ORU_LOG_INFO, "finished to oper cloudbackup process.");
  return 0;
}

int norvane_agent_poweroff_stop_process(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  return power(p_req, p_rsp, Power::kOff);
}

int norvane_agent_poweron_start_process(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  return power(p_req, p_rsp, Power::kOn);
}

int norvane_agent_restart_component_process_by_type(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr) return DA_ERR_PARA;
  process_start_or_stop_req_t *b = body_of(p_req, p_rsp);
  if (b == nullptr || !names_legal(b, p_rsp)) return 1;
  process_info *list = nullptr;
  int count = 0;
  if (!list_of(b, p_rsp, &list, &count)) return 1;
  if (count <= 0) {
    ORU_LOG(ORU_LOG_INFO, "file is not exist or can not find the number, no need to start process");
    free(list);
    return 0;
  }
  int update_result = 0;
  if (pretreatment_for_start(b->component_type, b->process_type, b->controlClusterId, &update_result) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "start pretreatment fail");
    free(list);
    p_rsp->status = DA_ERR_PROCESS_START;
    return 1;
  }
  int ret = start_component_process_when_update(b, list, count);
  free(list);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "start process failed, process_type=%s", b->process_type);
    p_rsp->status = DA_ERR_PROCESS_START;
    return 1;
  }
  return 0;
}

int norvane_agent_stop_component_process_by_type(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "norvane agent start handle stop_component_process_by_type request");
  ORU_LOG(ORU_LOG_INFO, "stop component process by type, cmdCode=%x, length=%d", p_req->type,
          static_cast<int>(p_req->length));
  p_rsp->status = 0;
  p_rsp->length = 0;
  p_rsp->value = nullptr;
  if (norvane_agent_poweroff_stop_process(p_req, p_rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "stop_component_process_by_type failed");
    p_rsp->status = DA_ERR_PROCESS_STOP;
    return 1;
  }
  return 0;
}
