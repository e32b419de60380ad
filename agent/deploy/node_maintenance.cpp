// Clearing the system environment, the MDC / ZooKeeper operations and the RoCE latency injection.
#include "deploy/node_maintenance.h"

#include <stdio.h>
#include <string.h>

#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "deploy/node_checks.h"
#include "devmon/devmon_ping.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {
constexpr int kClearTimeout = 600;
static_assert(sizeof(mdc_zk_operate_req) == MDC_ZK_OPERATE_REQ_LEN, "mdc operate body");
static_assert(sizeof(roce_ping_lat_t) == ROCE_PING_LAT_REQ_LEN, "latency injection body");
}  // namespace

int norvane_agent_clear_system_environment(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_clear_system_environment start.");
  if (req == nullptr || rsp == nullptr) return DA_ERR_PARA;
  if (req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_clear_system_environment input para failed.");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  const uint32_t width = BodyLayoutSize(kClearSystemEnvBody, req->version);
  if (req->length < width) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong, need_len=%u real_len=%u.", width, req->length);
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  char manager_ip[64] = {0};
  memcpy(manager_ip, req->value, width < sizeof(manager_ip) ? width : sizeof(manager_ip) - 1);
  manager_ip[sizeof(manager_ip) - 1] = '\0';
  if (command_parameter_check(manager_ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "manager_ip is invalid");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  char dir[256] = {0};
  char quoted_sn[256] = {0};
  char cmd[512] = {0};
  int n = -1;
  if (DumpOruScriptDirPath(dir, sizeof(dir)) == 0 &&
      OruShellQuoteArg(g_agent_sys_val.g_cluster_sn, quoted_sn, sizeof(quoted_sn)) == 0) {
    n = snprintf(cmd, sizeof(cmd), "%s%s %s %s", dir, "norvane_agent_handle.sh", "clear_sys_env", quoted_sn);
  }
  if (n < 0 || static_cast<size_t>(n) >= sizeof(cmd)) {
    ORU_LOG(ORU_LOG_ERROR, "sprintf_s command: %s failed.", "clear_sys_env");
    rsp->status = DA_ERR_INNER_ERROR;
    return 1;
  }
  shell_rsp out{};
  shell_operate_by_component(cmd, &out, kClearTimeout);
  if (out.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_clear_system_environment failed.");
    rsp->status = DA_ERR_CLEAR_SYSTEM_ENV;
    return 1;
  }
  return 0;
}

int norvane_agent_mdc_operate(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr) return DA_ERR_PARA;
  if (req->value == nullptr || req->length != BodyLayoutSize(kMdcOperateBody, req->version)) {
    ORU_LOG(ORU_LOG_ERROR,
            "norvane_agent_mdc_operate get message length from manager failed, error info: length is %d",
            static_cast<int>(req->length));
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  auto *body = reinterpret_cast<mdc_zk_operate_req *>(req->value);
  if (memchr(body->info, '\0', sizeof(body->info)) == nullptr ||
      memchr(body->meteDiskType, '\0', sizeof(body->meteDiskType)) == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "invalid string without terminator");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "zk_operate_req: %s %s", body->info, body->meteDiskType);
  rsp->status = mdc_operate(body);
  return rsp->status == 0 ? 0 : 1;
}

int norvane_agent_roce_ping_lat_inject(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_roce_ping_lat_inject start");
  if (req == nullptr || rsp == nullptr) return DA_ERR_PARA;
  constexpr uint32_t kLen = BodyLayoutSize(kRocePingLatBody, 0);
  if (req->value == nullptr || req->length < kLen) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length %u/%u", static_cast<unsigned>(kLen),
            static_cast<unsigned>(req->length));
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  roce_ping_lat_t body;
  memcpy(&body, req->value, sizeof(body));  // the frame gives no alignment for the 32-bit field
  if (memchr(body.src_ip, '\0', sizeof(body.src_ip)) == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "invalid string without terminator");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "[roce_ping]src_ip=%s, delay_time=%d", body.src_ip, body.delay_time);
  if (devmon_roce_ping_lat_inject(body.src_ip, body.delay_time) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "devmon_roce_ping_lat_inject fail");
    rsp->status = DA_ERR_INNER_ERROR;
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "[roce_ping] norvane_agent_roce_ping_lat_inject success");
  rsp->status = 0;
  return 0;
}
