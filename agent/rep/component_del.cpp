#include "rep/component_del.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "component_monitor/component_service.h"
#include "config/oru_ini.h"
#include "nrv_root.h"
#include "rep/component_names.h"
#include "rep/daz_service_hooks.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

constexpr nrv_u32 kDelHead = sizeof(component_delete_process_req_t);
constexpr nrv_u32 kNoCluster = 0xFFFFFFFFu;

nrv_s16 num_of(const uint8_t *body) {
  nrv_s16 num = 0;
  memcpy(&num, body + offsetof(component_delete_process_req_t, num), sizeof(num));
  return num;
}

}  // namespace

bool IsServiceProcess(const char *component_type) {
  static const char *const kTypes[] = {"daz", "trelm", "dp", "grafana", "wqv"};
  for (const char *t : kTypes) {
    if (strncmp(component_type, t, 64) == 0) return true;
  }
  return false;
}

int delComponentProcessTail(norvane_agent_rsp_hdr *p_rsp, const uint8_t *body, nrv_u32 length) {
  const auto *req = reinterpret_cast<const component_delete_process_req_t *>(body);
  const nrv_s16 num = num_of(body);
  const nrv_u32 need = kDelHead + 4u * static_cast<nrv_u32>(num < 0 ? 0 : num);
  if (num < 0 || length != need) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u", need, length);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "to be delete process. component_type=%s cluster=%u process_name=%s", req->component_type,
          req->controlClusterId, req->process_type);
  std::vector<nrv_u32> ids(static_cast<size_t>(num));
  if (num > 0) memcpy(ids.data(), body + kDelHead, 4u * static_cast<size_t>(num));
  if (stop_component_process(req, ids.data(), num) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to stop process.");
    p_rsp->status = DA_ERR_CLEAR_NODE;
    return 1;
  }
  if (clear_process_cfg(req->component_type, req->process_type, req->controlClusterId) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to clear process configuration file.");
    p_rsp->status = DA_ERR_CLEAR_NODE;
    return 1;
  }
  if (strcmp(req->process_type, "ccdb_server") == 0) {
    g_ds_need_resume_rep_ccdb = true;
    g_ds_ccdb_ok = false;
  }
  ORU_LOG(ORU_LOG_INFO, "delete process successfully");
  p_rsp->status = 0;
  return 0;
}

int norvane_agent_clear_process_by_type_no_cluster_id(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  component_delete_process_req_t *req = nullptr;
  if (CheckClearProcessPara(p_req, p_rsp, &req) != 0) return 1;
  p_rsp->status = 0;
  p_rsp->length = 0;
  ORU_LOG(ORU_LOG_INFO, "to be clear process no cluster id. component_type=%s, process_name=%s", req->component_type,
          req->process_type);
  const std::string file = nrv_rooted(COMPONENT_CLUSTER_INFO_FILE);
  const std::string key = std::string(req->component_type) + "_id_list";
  char value[1024] = {0};
  int ret = read_profile_string("DEFAULT", key.c_str(), value, sizeof(value), "0", file.c_str());
  if (ret == 1) {
    ORU_LOG(ORU_LOG_INFO, "not_find_profile_string failed, file=%s,key=%s", file.c_str(), key.c_str());
    if (remove_component_list_cfg(req->component_type) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "remove component config fail");
      p_rsp->status = DA_ERR_REMOVE_FILE;
      return 1;
    }
    return 0;
  }
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "read_profile_string failed, file=%s,key=%s", file.c_str(), key.c_str());
    p_rsp->status = DA_ERR_READ_NORVANE_FILE;
    return 1;
  }
  ret = for_each_list_item(value, [&](const std::string &piece) {
    ORU_LOG(ORU_LOG_INFO, "clear process cluster id:%s", piece.c_str());
    int r = clear_process_by_type_with_cluster_id(req->component_type, static_cast<nrv_u32>(atoi(piece.c_str())),
                                                  req->process_type);
    if (r != 0) ORU_LOG(ORU_LOG_ERROR, "fail to clear process by type.");
    return r;
  });
  if (ret != 0) {
    p_rsp->status = ret;
    return 1;
  }
  return 0;
}

int norvane_agent_del_component_process(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr) return DA_ERR_PARA;
  if (p_req->value == nullptr || p_req->length < kDelHead) {
    if (p_req->value != nullptr) ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u", kDelHead, p_req->length);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  auto *req = reinterpret_cast<component_delete_process_req_t *>(p_req->value);
  // The process type names paths, monitor entries and script arguments on every branch below: it is
  // held to the same rule as the component type before anything is touched.
  if (check_service_name_legal(req->component_type, 64) != 0 || check_service_name_legal(req->process_type, 32) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "component_type or process_type illegal");
    p_rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 1;
  }
  req->process_type[31] = '\0';
  if (IsServiceProcess(req->component_type)) {
    ORU_LOG(ORU_LOG_INFO, "delete DAZ service process.");
    return norvane_agent_del_daz_service_process(p_req->value, p_req->length, p_rsp) == 0 ? 0 : 1;
  }
  const bool all = strcmp(req->process_type, "ALL_PROCESS") == 0;
  if (req->controlClusterId == kNoCluster) {
    if (all && norvane_agent_clear_service_driver_cfg(req->component_type, -1) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "clear service driver.cfg fail");
      p_rsp->status = DA_ERR_WRITE_SPLITTER_CFG_FILE;
      return 1;
    }
    int ret = norvane_agent_clear_process_by_type_no_cluster_id(p_req, p_rsp);
    ORU_LOG(ret != 0 ? ORU_LOG_ERROR : ORU_LOG_INFO, "%s",
            ret != 0 ? "delete process by type no cluster fail" : "delete process by type no cluster id successfully");
    return ret;
  }
  if (all) {
    if (norvane_agent_clear_service_driver_cfg(req->component_type, static_cast<int>(req->controlClusterId)) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "clear service driver.cfg fail");
      p_rsp->status = DA_ERR_WRITE_SPLITTER_CFG_FILE;
      return 1;
    }
    int ret = norvane_agent_clear_process_by_type(p_req, p_rsp, 0);
    ORU_LOG(ret != 0 ? ORU_LOG_ERROR : ORU_LOG_INFO, "%s",
            ret != 0 ? "clear component by type fail" : "clear component by type successfully");
    return ret;
  }
  if (num_of(p_req->value) == -1) {
    int ret = norvane_agent_clear_process_by_type(p_req, p_rsp, 1);
    ORU_LOG(ret != 0 ? ORU_LOG_ERROR : ORU_LOG_INFO, "%s",
            ret != 0 ? "clear process by type fail" : "clear process by type successfully");
    return ret;
  }
  return delComponentProcessTail(p_rsp, p_req->value, p_req->length);
}
