// The metadata LS-view query 0xF112 and the agent's OM client record.
#include "report/md_ls_view_query.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "config/net_services.h"
#include "config/oru_sys_val.h"
#include "om/cm_om_agent.h"
#include "report/process_version.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

// Test only: a whole-program test shortens the client's time-out through the environment, so that
// silent servers are given up on in a fraction of a second. Read once; never set on a node.
uint32_t CmClientTimeoutMs() {
  // A function-local static is initialised once, even with several threads calling, so later
  // changes to the environment have no effect.
  static const uint32_t ms = [] {
    const char *v = getenv("NORVANE_TEST_CM_CLIENT_TIMEOUT_MS");
    if (v == nullptr || *v == '\0') return kCmClientTimeoutMs;
    char *end = nullptr;
    const unsigned long n = strtoul(v, &end, 10);
    // The whole text must be a number from 1 to 6000: "500" gives 500, while "500ms", "0" and
    // "7000" fall back to the default.
    return *end == '\0' && n > 0 && n <= kCmClientTimeoutMs ? static_cast<uint32_t>(n) : kCmClientTimeoutMs;
  }();
  return ms;
}

// A failed release is only logged; the request's own result stays as it was.
void FreeView(CM_LS_VIEW_S *view) {
  int ret = CM_freeLSViewForOM(view);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "free ls view failed. result: %d.", ret);
}

}  // namespace

int OpenCmClient(const char *cmUrl, uint32_t timeout, uint32_t *cmClientId) {
  if (cmUrl == nullptr || cmClientId == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input parameter is null.");
    return 1;
  }
  char clusterIp[64] = {};
  // Any failure from here on returns before the caller's record is touched, as GetCmClientId
  // passes a local id.
  int ret = get_node_cluster_ip(clusterIp);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get node cluster ip failed(result %d).", ret);
    return ret;
  }
  char localIp[64] = {};
  if (FormatCmLocalIp(clusterIp, g_agent_sys_val.cluster_ip_family, localIp, sizeof(localIp)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s len(%d) failed.", static_cast<int>(sizeof(localIp)));
    return 1;
  }
  ret = CM_openClientForOMByTVUCX(kCmClientLsId, cmUrl, timeout, cmClientId, localIp);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "open cm client(ls id %u, cm url %s, timeout %d, local ip %s) failed, result: %d",
            kCmClientLsId, cmUrl, static_cast<int>(timeout), localIp, ret);
  }
  return ret;
}

// The first successful URL stays in use; later requests' URLs are not compared with it.
int GetCmClientId(const char *cmUrl, uint32_t *clientId) {
  if (cmUrl == nullptr || clientId == nullptr) return 1;
  CmClientInfo *info = GetCmClientInfo();
  // Held across the open as well, so a second caller arriving meanwhile waits and then takes the
  // same id instead of opening another client.
  std::lock_guard<std::mutex> lock(info->lock);
  if (info->initFlag) {
    *clientId = info->cmClientId;
    return 0;
  }
  uint32_t id = 0;
  const uint32_t timeout = CmClientTimeoutMs();
  int ret = OpenCmClient(cmUrl, timeout, &id);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "open cm client(url %s, timeout %d) fail(%d).", cmUrl, static_cast<int>(timeout), ret);
    return ret;
  }
  // Recorded only after success. A failed open leaves initFlag false, and the next request tries
  // again with its own URL.
  info->cmClientId = id;
  info->initFlag = true;
  *clientId = id;
  return 0;
}

int QueryMDLsViewFromCm(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_INFO, "begin to query ls view from cm");
  if (check_input_para(p_req, p_rsp) != 0) return 1;
  // Must come before the parse, which copies a fixed 384 bytes. A longer body is accepted and its
  // extra bytes are ignored.
  if (p_req->length < kQueryMdLsViewReqLen) {
    ORU_LOG(ORU_LOG_ERROR, "request length is smaller than %d.", static_cast<int>(kQueryMdLsViewReqLen));
    p_rsp->status = DA_FAIL;
    return p_rsp->status;
  }
  if (p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_WARN, "input parametor is null.");
    p_rsp->status = DA_ERR_INNER_ERROR;
    return p_rsp->status;
  }
  QueryMDLsViewReqInfo info;
  int ret = ParseQueryMDLsViewReqInfo(p_req->value, &info);
  if (ret != 0) {
    p_rsp->status = ret;
    return ret;
  }
  uint32_t clientId = 0;
  if (GetCmClientId(info.cmUrl, &clientId) != 0) {
    p_rsp->status = DA_ERR_INNER_ERROR;
    return p_rsp->status;
  }
  CM_LS_VIEW_S *view = nullptr;
  ret = CM_getMDLsviewForOM(clientId, info.dsName, &view);
  // A result of 0 without a view counts as a failure too, because the code below reads through the
  // pointer.
  if (ret != 0 || view == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get md ls view(id %u, name %s) failed. result: %d.", clientId, info.dsName, ret);
    FreeView(view);
    p_rsp->status = DA_ERR_INNER_ERROR;
    return p_rsp->status;
  }
  size_t len = MdLsViewMessageSize(view->lsNum);
  // The encoder writes only the pairs in use, so the zeroed memory is what keeps stale bytes out
  // of the unused slots of the answer.
  auto *msg = static_cast<CM_LS_VIEW_MESSAGE_S *>(ORU_ZMALLOC_SIZE_LIMITED(len));
  if (msg == nullptr) {
    FreeView(view);
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return p_rsp->status;
  }
  EncodeLSView2Message(view, msg);
  // The message holds copies of all it needs, so the view can go before the answer is handed over.
  FreeView(view);
  p_rsp->status = 0;
  p_rsp->length = static_cast<uint32_t>(len);
  // Ownership of the message passes to the response; it is not freed here on success.
  p_rsp->value = reinterpret_cast<uint8_t *>(msg);
  ORU_LOG(ORU_LOG_INFO, "end to query ls view from cm");
  return 0;
}
