// Node addresses, supervised processes by management address and the node check.
#include "deploy/node_ip_queries.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "config/agent_ip.h"
#include "deploy/node_checks.h"
#include "disk/node_ip.h"
#include "utility/request_layouts.h"
#include "supervision/process_info.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

constexpr uint32_t kKindLen = kQueryProcessInfoFields[1].size;
// Row version 0 of check node: the head of the versioned body up to its pool id, which is big-endian here.
constexpr size_t kCheckNodeFieldsV0 = 3;
static_assert(BodyFieldOffset(kCheckNodeBody, kCheckNodeFieldsV0, 0) == 16 + 18 &&
              BodyFieldOffset(kCheckNodeBody, kCheckNodeFieldsV0, 42) == 64 + 18);

// Kept storage address of the tool query; written once under its lock.
std::mutex g_insight_lock;
char g_insight_storage_ip[64] = {0};
bool g_insight_kept = false;

int AnswerIps(int (*lookup)(query_node_ip_rsp *), norvane_agent_rsp_hdr *rsp, const char *what) {
  rsp->status = 0;
  rsp->length = 0;
  rsp->value = nullptr;
  query_node_ip_rsp ips{};
  if (lookup(&ips) != 0) {
    rsp->status = DA_ERR_GET_NODE_IP;
    return 1;
  }
  const uint16_t n = ips.ip_num > NODE_IP_MAX_NUM ? NODE_IP_MAX_NUM : ips.ip_num;
  ips.ip_num = n;
  const uint32_t len = 2 + static_cast<uint32_t>(sizeof(nrv_ip_t)) * n;
  auto *buf = static_cast<uint8_t *>(calloc(1, len));
  if (buf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc failed, error=%d(%s)", errno, strerror(errno));
    rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  memcpy(buf, &ips, len);
  rsp->value = buf;
  rsp->length = len;
  ORU_LOG(ORU_LOG_INFO, "%s end", what);
  return 0;
}

}  // namespace

int norvane_agent_query_storage_ip(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_query_storage_ip start");
  if (req == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input parameter p_req or p_rsp failed");
    return 1;
  }
  return AnswerIps(get_multi_storage_ip, rsp, "norvane_agent_query_storage_ip");
}

int norvane_agent_query_cluster_ip(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_query_cluster_ip start");
  if (req == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input pointer req or rsp failed");
    return 1;
  }
  return AnswerIps(get_multi_cluster_ip, rsp, "norvane_agent_query_cluster_ip");
}

void TEST_forget_insight_storage_ip() {
  std::lock_guard<std::mutex> guard(g_insight_lock);
  memset(g_insight_storage_ip, 0, sizeof(g_insight_storage_ip));
  g_insight_kept = false;
}

int norvane_insight_query_storage_ip(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr) return DA_ERR_PARA;
  char ip[64] = {0};
  {
    std::lock_guard<std::mutex> guard(g_insight_lock);
    if (!g_insight_kept) {
      query_node_ip_rsp ips{};
      if (get_multi_storage_ip(&ips) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "get_multi_storage_ip failed");
        rsp->status = DA_ERR_GET_NODE_IP;
        return 1;
      }
      memcpy(g_insight_storage_ip, ips.ip_info[0].ip, sizeof(g_insight_storage_ip));
      g_insight_storage_ip[sizeof(g_insight_storage_ip) - 1] = '\0';
      g_insight_kept = true;
      ORU_LOG(ORU_LOG_INFO, "local storage ip is %s", g_insight_storage_ip);
    }
    memcpy(ip, g_insight_storage_ip, sizeof(ip));
  }
  const uint32_t width = static_cast<uint32_t>(get_ip_len_from_version(req->version));
  auto *buf = static_cast<uint8_t *>(calloc(1, width));
  if (buf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc failed, size = %u", width);
    rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  memcpy(buf, ip, strnlen(ip, width));
  rsp->value = buf;
  rsp->length = width;
  rsp->status = 0;
  return 0;
}

int norvane_agent_query_progress_info(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_DEBUG, "norvane_agent_query_progress_info start");
  if (req == nullptr || rsp == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_query_progress_info input pointer empty");
    if (rsp != nullptr) rsp->status = DA_ERR_PARA;
    return 1;
  }
  rsp->status = 0;
  rsp->length = 0;
  const uint32_t width = BodyFieldSize(kQueryProcessInfoFields[0], req->version);
  if (req->length != BodyLayoutSize(kQueryProcessInfoBody, req->version)) {
    ORU_LOG(ORU_LOG_ERROR, "input length invalid p_req->length=%d", static_cast<int>(req->length));
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  char manager_ip[64] = {0};
  memcpy(manager_ip, req->value, width < sizeof(manager_ip) ? width : sizeof(manager_ip) - 1);
  manager_ip[sizeof(manager_ip) - 1] = '\0';
  if (command_parameter_check(manager_ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "manager ip is invalid");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  char kind[kKindLen] = {0};
  memcpy(kind, req->value + BodyFieldOffset(kQueryProcessInfoBody, 1, req->version), kKindLen - 1);
  std::vector<process_s> list;
  if (get_process_info_by_manager_ip(&list, manager_ip, kind) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_query_progress_info get process info error, process_name=%s", kind);
    rsp->status = DA_ERR_QUERY_PROCESS_INFO;
    return 1;
  }
  const uint32_t count = static_cast<uint32_t>(list.size());
  const uint32_t len = 4 + static_cast<uint32_t>(sizeof(process_info_new)) * count;
  auto *buf = static_cast<uint8_t *>(calloc(1, len));
  if (buf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc p_rsp->value failed.");
    rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  memcpy(buf, &count, sizeof(count));
  for (uint32_t i = 0; i < count; ++i) {
    process_info_new rec{};
    const process_s &p = list[i];
    memcpy(rec.name, p.name, strnlen(p.name, sizeof(rec.name) - 1));
    memcpy(rec.para, p.para, sizeof(rec.para));
    strcpy(rec.status, p.status == 0 ? "OK" : "NOK");
    rec.pid = p.pid;
    ORU_LOG(ORU_LOG_DEBUG, "name is %s, para is %.32s, status is %s, pid is %d", rec.name, rec.para, rec.status,
            rec.pid);
    memcpy(buf + 4 + sizeof(rec) * i, &rec, sizeof(rec));
  }
  rsp->value = buf;
  rsp->length = len;
  return 0;
}

int norvane_agent_check_node(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_check_node start");
  if (req == nullptr || rsp == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_check_node input pointer empty");
    if (rsp != nullptr) rsp->status = DA_ERR_PARA;
    return 1;
  }
  rsp->status = 0;
  rsp->length = 0;
  const uint32_t width = BodyFieldSize(kCheckNodeFields[0], req->version);
  if (req->length != BodyFieldOffset(kCheckNodeBody, kCheckNodeFieldsV0, req->version)) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_check_node input p_req->length error: %d", static_cast<int>(req->length));
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  char manager_ip[64] = {0};
  memcpy(manager_ip, req->value, width - 1);
  agent_check_node node{};
  memcpy(node.type, req->value + width, sizeof(node.type) - 1);
  node.poolId = static_cast<nrv_u16>((req->value[width + 16] << 8) | req->value[width + 17]);
  rsp->status = check_node(&node, manager_ip);
  if (rsp->status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_check_node_info failed(manager_ip: %s, type: %s, pooId: %hu)", manager_ip,
            node.type, node.poolId);
    return 1;
  }
  return 0;
}
