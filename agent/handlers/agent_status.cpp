// The agent's own status, the node version, the upgrade notice and the NIC protocol-error test switch.
#include "handlers/agent_status.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "config/oru_conf_var.h"
#include "monitor/agent_watchdog.h"
#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"
#include "utility/oru_log.h"
#include "utility/oru_sub_health_log.h"

agent_status_hooks g_agent_status_hooks;
int g_proto_err_test_switch = 0;

namespace {

constexpr size_t kNodeVersionMax = 64;  // body bytes, NUL included
constexpr const char *kNodeVersionFile = "/opt/kelvane/NorvaneAgentNodeVersion";

bool HasBody(const norvane_agent_req_hdr *req, nrv_u32 len) {
  return req != nullptr && req->value != nullptr && req->length == len;
}

}  // namespace

int norvane_agent_query_agent_status(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  p_rsp->length = 0;
  p_rsp->value = nullptr;
  p_rsp->status = is_process_monitor_exited ? DA_FAIL : 0;
  return 0;
}

int norvane_agent_get_node_version(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "norvane agent start get node version.");
  char *version = nullptr;
  if (get_conf_var(nrv_rooted(kNodeVersionFile).c_str(), "nodeVersion", &version) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get norvane agent node version failed.");
    p_rsp->status = DA_ERR_OPEN_FILE;
    return 0;
  }
  size_t size = strnlen(version, kNodeVersionMax) + 1;
  if (size > kNodeVersionMax) {
    ORU_LOG(ORU_LOG_ERROR, "norvane agent node version length error.");
    free(version);
    p_rsp->status = DA_ERR_INNER_ERROR;
    return 0;
  }
  p_rsp->value = static_cast<uint8_t *>(malloc(size));
  if (p_rsp->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc message body to save norvane agent node version failed.");
    free(version);
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return 0;
  }
  memcpy(p_rsp->value, version, size);
  p_rsp->length = static_cast<nrv_u32>(size);
  ORU_LOG(ORU_LOG_INFO, "get node version sucessful, NorvaneAgentVersion=%s", version);
  free(version);
  p_rsp->status = 0;
  return 0;
}

int ReportVersionInfo(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "norvane agent report version info start");
  if (!HasBody(p_req, BodyLayoutSize(kUpgradeNotifyBody, 0))) {
    ORU_LOG(ORU_LOG_ERROR, "norvane agent report version info input para error");
    p_rsp->status = DA_ERR_PARA;
    return 0;
  }
  nrv_u32 type = 0;
  memcpy(&type, p_req->value, sizeof type);
  ORU_LOG(ORU_LOG_INFO, "type=%d", static_cast<int>(type));
  if (type != 0) {
    int ret = g_agent_status_hooks.report_all_process_version_info == nullptr
                  ? DA_FAIL
                  : g_agent_status_hooks.report_all_process_version_info();
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "report all process version info fail(%d).", ret);
      p_rsp->status = DA_ERR_INNER_ERROR;
      return 0;
    }
  } else if (g_agent_status_hooks.set_immediately_report_flag == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "report service not reachable");
    p_rsp->status = DA_ERR_INNER_ERROR;
    return 0;
  } else {
    g_agent_status_hooks.set_immediately_report_flag();
  }
  ORU_LOG(ORU_LOG_INFO, "process upgrade notify success");
  p_rsp->status = 0;
  return 0;
}

int norvane_agent_set_proto_err_test_switch(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "norvane_agent_set_proto_err_test_switch start");
  if (!HasBody(p_req, BodyLayoutSize(kProtoErrTestBody, 0))) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_set_proto_err_test_switch input para error");
    p_rsp->status = DA_ERR_PARA;
    return 0;
  }
  nrv_s32 value = 0;
  memcpy(&value, p_req->value, sizeof value);
  std::atomic_ref<int>(g_proto_err_test_switch).store(value, std::memory_order_relaxed);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "proto_err_test_switch is %d", value);
  p_rsp->status = 0;
  return 0;
}
