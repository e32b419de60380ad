// The request side of stopping, starting and re-supervising storage processes.
#include "deploy/process_requests.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "config/agent_ip.h"
#include "core/agent_node.h"
#include "supervision/monitor_refresh.h"
#include "supervision/service_start.h"
#include "supervision/service_stop.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {

constexpr int kRequestScriptTimeout = 600;
constexpr int kZkRedundancyTimeout = 60;

std::mutex g_fault_ops_lock;
fault_notice_ops g_fault_ops;

void Clear(norvane_agent_rsp_hdr *rsp) {
  rsp->status = 0;
  rsp->length = 0;
  rsp->value = nullptr;
}

// Builds the stop/start-by-type record from the body; 0, DA_ERR_PARA or DA_ERR_INNER_ERROR.
int BuildServerReq(const norvane_agent_req_hdr *req, norvane_server_req_t *out) {
  const uint32_t width = BodyFieldSize(kServerByTypeFields[0], req->version);
  const uint32_t need = BodyLayoutSize(kStopServerByTypeBody, req->version);
  if (req->length != need) {
    ORU_LOG(ORU_LOG_ERROR, "message length from manager error, error info: length is %d, need %d",
            static_cast<int>(req->length), static_cast<int>(need));
    return DA_ERR_PARA;
  }
  memset(out, 0, sizeof(*out));
  memcpy(out->manager_ip, req->value, width - 1);
  memcpy(out->type, req->value + width, need - width);
  out->manager_ip[sizeof(out->manager_ip) - 1] = '\0';
  out->type[sizeof(out->type) - 1] = '\0';
  return 0;
}

// "<script dir>norvane_agent_handle.sh add_monitor_by_esn '<esn>'": 0, or DA_FAIL when the command
// cannot be built; the script's status in *status.
int RunAddMonitorByEsn(const char *esn, int *status) {
  char dir[256] = {0};
  char quoted[256] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0 || OruShellQuoteArg(esn, quoted, sizeof(quoted)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "format the command failed: %d", DA_FAIL);
    return DA_FAIL;
  }
  char cmd[512] = {0};
  int n = snprintf(cmd, sizeof(cmd), "%snorvane_agent_handle.sh add_monitor_by_esn %s", dir, quoted);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(cmd)) {
    ORU_LOG(ORU_LOG_ERROR, "format the command failed: %d", n);
    return DA_FAIL;
  }
  shell_rsp out{};
  shell_operate(cmd, &out, kRequestScriptTimeout);
  *status = out.status;
  if (out.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_add_osd_to_monitor, shell command: %s, esn: %s fail.", cmd, esn);
  }
  return 0;
}

}  // namespace

void set_fault_notice_ops(const fault_notice_ops &ops) {
  std::lock_guard<std::mutex> guard(g_fault_ops_lock);
  g_fault_ops = ops;
}

int norvane_agent_stop_norvane_server(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent start handle stop_norvane_server request");
  if (req == nullptr || rsp == nullptr) return DA_ERR_PARA;
  if (req->value == nullptr) {
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  Clear(rsp);
  if (req->length != BodyLayoutSize(kStopServerBody, req->version)) {
    ORU_LOG(ORU_LOG_ERROR,
            "analyze norvane_agent_req_hdr (message_value_length) error, error_info : message_value_length is %d",
            static_cast<int>(req->length));
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  const char letter = static_cast<char>(req->value[0]);
  ORU_LOG(ORU_LOG_INFO, "service=%c", letter);
  if (stop_process(letter) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_stop_norvane_server stop process failed");
    rsp->status = DA_ERR_PROCESS_STOP;
    return 1;
  }
  return 0;
}

int norvane_agent_start_norvane_server(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "start norvane service, cmdCode=%x, length=%u", static_cast<unsigned>(req->type), req->length);
  Clear(rsp);
  if (start_norvane_service() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "start norvane service failed");
    rsp->status = DA_ERR_PROCESS_START;
    return 1;
  }
  return 0;
}

int norvane_agent_stop_server_by_type(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr) return DA_ERR_PARA;
  if (req->value == nullptr) {
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  Clear(rsp);
  norvane_server_req_t server{};
  int ret = BuildServerReq(req, &server);
  if (ret != 0) {
    rsp->status = ret;
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "stop_server info:type=%s, ip=%s, poolid=%hu", server.type, server.manager_ip, server.pool_id);
  ret = stop_server_by_type(&server);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_stop_server_by_type %s failed", server.type);
    rsp->status = ret;
    return 1;
  }
  return 0;
}

int norvane_agent_start_server_by_type(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr) return DA_ERR_PARA;
  if (req->value == nullptr) {
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "start norvane service, cmdCode=0x%x, length=%d", static_cast<unsigned>(req->type),
          static_cast<int>(req->length));
  Clear(rsp);
  norvane_server_req_t server{};
  int ret = BuildServerReq(req, &server);
  if (ret != 0) {
    rsp->status = ret;
    return 1;
  }
  if (start_service_by_type(&server) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "start norvane service failed");
    rsp->status = DA_ERR_PROCESS_START;
    return 1;
  }
  return 0;
}

int norvane_agent_add_osd_to_monitor(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr) return DA_ERR_PARA;
  if (req->value == nullptr || req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "parameter is invalid");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "add_osd_to_monitor, cmdCode=0x%x, length=%d", static_cast<unsigned>(req->type),
          static_cast<int>(req->length));
  // The body is text the framing ends with a zero byte; read no further than the body.
  const std::string esn(reinterpret_cast<const char *>(req->value), strnlen(reinterpret_cast<const char *>(req->value), req->length));
  // A serial is letters and digits; one a shell would read otherwise is no serial.
  if (command_parameter_check(esn.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "parameter is invalid");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  int status = 0;
  if (RunAddMonitorByEsn(esn.c_str(), &status) != 0 || status != 0) {
    rsp->status = DA_FAIL;
    return 1;
  }
  return 0;
}

int CheckndAdRemonitorOsd(const norvane_agent_req_hdr *req, RemonitorOsdReq **out) {
  if (req->length != BodyLayoutSize(kRemonitorOsdBody, req->version)) {
    ORU_LOG(ORU_LOG_ERROR, "message length from manager error, error info: length is %u, need %u", req->length,
            static_cast<unsigned>(REMONITOR_OSD_REQ_LEN));
    return 1;
  }
  auto *body = reinterpret_cast<RemonitorOsdReq *>(req->value);
  if (memchr(body->esn, '\0', sizeof(body->esn)) == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "invalid string without terminator");
    return 1;
  }
  if (command_parameter_check(body->esn) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid esn");
    return 1;
  }
  *out = body;
  return 0;
}

int RemonitorAgentMonitorCfgByEsn(const char *esn) {
  int status = 0;
  if (RunAddMonitorByEsn(esn, &status) != 0) return DA_FAIL;
  return status == 0 ? 0 : DA_ERR_ESN_NOT_EXIST_IN_MONITOR_LIST;
}

int RemonitorOsdInstance(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent start handle RemonitorOsdInstance request");
  if (req == nullptr || rsp == nullptr) return DA_ERR_PARA;
  if (req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "parameter is invalid");
    rsp->status = DA_FAIL;
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "RemonitorOsdInstance, cmdCode=0x%x, length=%d", static_cast<unsigned>(req->type),
          static_cast<int>(req->length));
  RemonitorOsdReq *body = nullptr;
  if (CheckndAdRemonitorOsd(req, &body) != 0) {
    rsp->status = DA_FAIL;
    return 1;
  }
  pthread_mutex_lock(&g_monitor_op_osd_mutex);
  int ret = RemonitorAgentMonitorCfgByEsn(body->esn);
  if (ret == 0) {
    int refreshed = monitor_process_refresh(1, "no_action");
    if (refreshed != 0) {
      ORU_LOG(ORU_LOG_ERROR, "refresh all norvane monitor service processes to memory failed(%d).", refreshed);
      ret = DA_FAIL;
    }
  }
  pthread_mutex_unlock(&g_monitor_op_osd_mutex);
  rsp->status = ret;
  return ret == 0 ? 0 : 1;
}

int queryZkClusterFault(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "query zk cluster is fault.");
  if (req == nullptr || rsp == nullptr) return DA_ERR_PARA;
  if (req->length > 0) {
    ORU_LOG(ORU_LOG_ERROR, "check request msg length exceed 0, msg_length=%d.", static_cast<int>(req->length));
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  char dir[256] = {0};
  char cmd[1024] = {0};
  int n = DumpOruScriptDirPath(dir, sizeof(dir)) == 0 ? snprintf(cmd, sizeof(cmd), "%s%s %s", dir, "norvane_agent_handle.sh", "zk_redundancy") : -1;
  if (n < 0 || static_cast<size_t>(n) >= sizeof(cmd)) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s, error code=%d", n);
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  shell_rsp out{};
  shell_operate(cmd, &out, kZkRedundancyTimeout);
  if (out.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "run shell error, shell result=%d", out.status);
    rsp->status = DA_ERR_RUN_SHELL;
    return 1;
  }
  auto *value = static_cast<uint8_t *>(malloc(1));
  if (value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%s, malloc resp failed", strerror(errno));
    rsp->status = DA_ERR_MALLOC_FAIL;
    rsp->length = 0;
    return 1;
  }
  const int8_t redundancy = static_cast<int8_t>(atoi(out.value));
  memcpy(value, &redundancy, 1);
  ORU_LOG(ORU_LOG_INFO, "query zk cluster is fault, result=%d", redundancy);
  rsp->status = 0;
  rsp->length = 1;
  rsp->value = value;
  return 0;
}

int notify_fault_handle(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  auto *notice = reinterpret_cast<ardenel_notify_uvo_req_t *>(req->value);
  char ip[sizeof(notice->ip) + 1] = {0};
  memcpy(ip, notice->ip, sizeof(notice->ip));
  ORU_LOG(ORU_LOG_INFO, "[fault_handle]ip:[%s], ctrl_id:[%d], fault_type:[%d]", ip, notice->ctrl_id,
          static_cast<int>(notice->fault_type));
  if (notice->fault_type != 1 && notice->fault_type != 2 && notice->fault_type != 4) return 0;
  fault_notice_ops ops;
  {
    std::lock_guard<std::mutex> guard(g_fault_ops_lock);
    ops = g_fault_ops;
  }
  auto op = notice->fault_type == 4 ? ops.fault_recover_notify : ops.fault_handle;
  if (op == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]no fault operation for fault_type %u in this agent", notice->fault_type);
    return 1;
  }
  return op(req, rsp);
}

int ardenel_notify_uvo(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "[fault_handle]ardenel_notify_uvo start");
  if (req == nullptr || rsp == nullptr) return DA_ERR_PARA;
  if (req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]parameter is invalid");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  Clear(rsp);
  if (req->length != BodyLayoutSize(kArdenelNotifyBody, req->version)) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]message length error: length is %d, need is %d", static_cast<int>(req->length),
            ARDENEL_NOTIFY_REQ_LEN);
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  int ret = notify_fault_handle(req, rsp);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]ardenel_notify_uvo fail, ret is [%d]", ret);
    rsp->status = ret;
    return 1;
  }
  return 0;
}
