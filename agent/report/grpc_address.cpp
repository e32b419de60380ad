// The gRPC channel's target address, certificates and re-targeting, and the report start step.
#include <stdio.h>
#include <string.h>

#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "report/agent_grpc.h"
#include "report/devinfo_publish.h"
#include "report/heartbeat.h"
#include "report/uvo_grpc.h"
#include "core/agent_tls.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"

namespace {
unsigned DevInfoDelayStart() { return GetDevInfoReportCfgHandle()->delayStart; }
}  // namespace

// The address-change hook belongs to the deployment handlers, above this folder: the program sets it at
// start.
agent_report_ops_t g_agent_report_ops = {
    init_grpc_log,
    set_passwd_cb,
    set_uvo_channel_cert,
    set_manager_addr,
    nullptr,  // attach_manage_ip_hook
    start_agent_heartbeat_service,
    InitCollectParams,
    DevInfoDelayStart,
    RandomDelayExecute,
    DelayStartCollectWrapper,
};

int make_grpc_addr_str(const char *ip, int port, char *manage_addr, int len) {
  if (ip == nullptr || manage_addr == nullptr || len <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "params invalid!");
    return 1;
  }
  const char *fmt = strchr(ip, ':') != nullptr ? "[%s]:%d" : "%s:%d";
  int n = snprintf(manage_addr, static_cast<size_t>(len), fmt, ip, port);
  if (n < 0 || n >= len) {
    manage_addr[0] = '\0';
    return 1;
  }
  return 0;
}

void manage_ip_cfg_changed(const char *ip) {
  char addr[GRPC_ADDR_LEN];
  if (make_grpc_addr_str(ip, g_agent_sys_val.grpc_manager_port, addr, sizeof(addr)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "make grpc dst address failed!");
    return;
  }
  if (g_agent_report_ops.set_manager_addr != nullptr) g_agent_report_ops.set_manager_addr(addr);
  ORU_LOG(ORU_LOG_INFO, "manage ip changed! new addr:%s", addr);
}

int init_grpc_channels() {
  if (g_agent_report_ops.init_grpc_log != nullptr) g_agent_report_ops.init_grpc_log();
  if (g_agent_report_ops.set_passwd_cb != nullptr) g_agent_report_ops.set_passwd_cb(get_uvo_ssl_passwd);
  char server_cert[GRPC_PATH_LEN];
  char client_key[GRPC_PATH_LEN];
  char bak_cert[GRPC_PATH_LEN];
  int a = snprintf(server_cert, sizeof(server_cert), "%s/%s", g_uvi_agent_dir, GRPC_SERVER_CERT_FILE);
  int b = snprintf(client_key, sizeof(client_key), "%s/%s", g_uvi_agent_dir, GRPC_CLIENT_KEY_FILE);
  int c = snprintf(bak_cert, sizeof(bak_cert), "%s/%s", g_uvi_agent_dir, GRPC_BAK_SERVER_CERT_FILE);
  if (a < 0 || a >= GRPC_PATH_LEN || b < 0 || b >= GRPC_PATH_LEN || c < 0 || c >= GRPC_PATH_LEN) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s failed.");
    return 1;
  }
  if (g_agent_report_ops.set_uvo_channel_cert != nullptr) {
    // The agent's own certificate chain also serves as the channel's root certificates.
    g_agent_report_ops.set_uvo_channel_cert(server_cert, server_cert, client_key, bak_cert);
  }
  if (g_agent_report_ops.attach_manage_ip_hook == nullptr ||
      g_agent_report_ops.attach_manage_ip_hook(manage_ip_cfg_changed) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "attach manage ip cfg failed!");
  }
  char addr[GRPC_ADDR_LEN];
  if (make_grpc_addr_str(g_agent_sys_val.manager_ip, g_agent_sys_val.grpc_manager_port, addr, sizeof(addr)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "make grpc dst address failed!");
    return 1;
  }
  if (g_agent_report_ops.set_manager_addr != nullptr) g_agent_report_ops.set_manager_addr(addr);
  ORU_LOG(ORU_LOG_INFO, "grpc manage addr:%s", addr);
  return 0;
}

int start_devinfo_report_service() {
  const agent_report_ops_t &ops = g_agent_report_ops;
  if (ops.InitCollectParams == nullptr || ops.dev_info_report_delay_start == nullptr ||
      ops.RandomDelayExecute == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Device info report delay start failed!");
    return 1;
  }
  if (ops.InitCollectParams() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Device info report delay start failed!");
    return 1;
  }
  if (ops.RandomDelayExecute(ops.dev_info_report_delay_start(), ops.DelayStartCollectWrapper) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Device info report delay start failed!");
    return 1;
  }
  return 0;
}

int StartDevReportService() {
  if (g_node_role_is_dpc_compute_only && !g_nodeRoleIsManagement) return 0;
  if (init_grpc_channels() != 0) return 1;
  if (g_agent_report_ops.start_agent_heartbeat_service == nullptr ||
      g_agent_report_ops.start_agent_heartbeat_service() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "start agent heartbeat service error.");
    return 1;
  }
  return start_devinfo_report_service();
}
