// Process status from the service-node monitor, and the QoS and cache-switch forwarding.
#include "cfgclient/status_qos.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cfgclient/cfgclient_log.h"
#include "cfgclient/cfgclient_service.h"
#include "cfgclient/cfgobj_handle.h"
#include "olm.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_util.h"

namespace {

constexpr uint32_t kQosMinTail = 112;   // cmLen word + the 108-byte record
constexpr uint32_t kCacheTail = 500;    // cmLen word + the 496-byte record

// The endpoint text of a forwarding body into a 640-byte buffer (ended at its last byte). The body
// holds at least 4 + cmLen bytes (checked by the caller).
void endpoint_of(const uint8_t *body, uint32_t cmLen, char *out) {
  const uint32_t n = cmLen < CFG_CM_IPS_LEN ? cmLen : CFG_CM_IPS_LEN;
  memset(out, 0, CFG_CM_IPS_LEN);
  memcpy(out, body + 4, n);
  out[CFG_CM_IPS_LEN - 1] = '\0';
}

// Parses the endpoint and starts the call. The start's result, or -1 for an unusable endpoint.
int forward(async_cfg_obj_cont_s *cont, char *endpoint, uint32_t opcode, const void *msg, uint32_t len,
            const char *what) {
  char shown[CFG_CM_IPS_LEN];
  snprintf(shown, sizeof(shown), "%s", endpoint);
  uint32_t lsid = 0;
  char addr[CFG_SERVER_ADDR_LEN] = {0};
  if (GetLsidAndSeverAddrInfo(endpoint, &lsid, addr, sizeof(addr), what) != 0) {
    CFGC_LOG(CFGC_ERROR, "DAL_SRV: Get ebs ctrl lsid  info fail(%s).", shown);
    return -1;
  }
  uint64_t eid = 0;
  (void)oru_make_eid_by_tvuc(lsid, &eid);
  int ret = daz_syncNotifyCfgObjHandle(cont, lsid, addr, opcode, msg, len, CFG_OBJ_DEFAULT_TIMEOUT_MS);
  CFGC_LOG(CFGC_EVENT, "%s (srveid %llu,ip %s)  ret:%d.", what, static_cast<unsigned long long>(eid), addr, ret);
  return ret;
}

bool valid_cont(const async_cfg_obj_cont_s *cont) {
  if (cont == nullptr || cont->req == nullptr || cont->req->value == nullptr) {
    CFGC_LOG(CFGC_ERROR, "input cont or cont->req is NULL");
    return false;
  }
  if (cont->req->length <= 3) {
    CFGC_LOG(CFGC_ERROR, "msglenlenth invalid p_req->length=%d", static_cast<int>(cont->req->length));
    return false;
  }
  return true;
}

int async_forward_handler(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data,
                          int (*op)(async_cfg_obj_cont_s *)) {
  if (p_req == nullptr || p_req->value == nullptr) {
    CFGC_LOG(CFGC_ERROR, "null pointer. %s", p_req == nullptr ? "p_req" : "p_req->value");
    return DA_ERR_PARA;
  }
  auto *ctx = static_cast<async_cfg_obj_cont_s *>(calloc(1, sizeof(async_cfg_obj_cont_s)));
  if (ctx == nullptr) {
    CFGC_LOG(CFGC_ERROR, "Alloc memory  fail.");
    return DA_ERR_MALLOC_FAIL;
  }
  ctx->fd = fd;
  ctx->req = p_req;
  ctx->p_user_data = p_user_data;
  if (op(ctx) != 0) {
    free(ctx);
    return DA_ERR_PARA;
  }
  return 0;
}

}  // namespace

int handleQueryOlmMonitorProcessStatus(uint32_t msgLen, const char *value, uint32_t *status) {
  if (value == nullptr || status == nullptr || msgLen < BodyLayoutSize(kOlmStatusBody, 0)) {
    CFGC_LOG(CFGC_ERROR, "input lenth invalid p_req->length=%d", static_cast<int>(msgLen));
    return -1;
  }
  uint32_t lsid = 0;
  memcpy(&lsid, value, sizeof(lsid));
  olm_app_mon_info info{};
  int ret = olm_get_appstatus(lsid, &info);
  if (ret == 0) *status = info.status;
  CFGC_LOG(CFGC_EVENT, "get status success lsid=%u,ret:%d,status:%u", lsid, ret, info.status);
  return ret;
}

int handleBatchQueryOlmMonitorProcessStatus(int32_t processNum, char *ids, uint32_t len, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr || processNum < 0 || (processNum > 0 && ids == nullptr)) return -1;
  const uint64_t size = static_cast<uint64_t>(processNum) * 8 + 4;
  auto *body = static_cast<uint8_t *>(ORU_ZMALLOC_SIZE_LIMITED(size));
  if (body == nullptr) {
    CFGC_LOG(CFGC_ERROR, "Alloc process status mem fail, need size:(%u)", static_cast<uint32_t>(size));
    return -1;
  }
  const uint32_t count = static_cast<uint32_t>(processNum);
  memcpy(body, &count, 4);
  uint32_t left = len;
  for (uint32_t i = 0; i < count; ++i) {
    if (left < 4) {
      CFGC_LOG(CFGC_ERROR, "invalid req len %u", len);
      free(body);
      return -1;
    }
    uint32_t lsid = 0;
    memcpy(&lsid, ids + 4 * static_cast<size_t>(i), 4);
    left -= 4;
    olm_app_mon_info info{};
    int ret = olm_get_appstatus(lsid, &info);
    const uint32_t state = ret == 0 ? info.status : static_cast<uint32_t>(ret);
    memcpy(body + 4 + 8 * static_cast<size_t>(i), &lsid, 4);
    memcpy(body + 8 + 8 * static_cast<size_t>(i), &state, 4);
    CFGC_LOG(CFGC_EVENT, "get status success lsid:%u, ret:%d, status:%u", lsid, ret, info.status);
  }
  free(rsp->value);
  rsp->value = body;
  rsp->length = static_cast<uint32_t>(size);
  return 0;
}

int qos_handleOverloadControlSwitchOrThreshold(async_cfg_obj_cont_s *cont) {
  if (!valid_cont(cont)) return -1;
  const norvane_agent_req_hdr *req = cont->req;
  uint32_t cmLen = 0;
  memcpy(&cmLen, req->value, 4);
  // In 64 bits: a cmLen near 2^32 must not wrap past the check.
  if (static_cast<uint64_t>(req->length) < static_cast<uint64_t>(cmLen) + kQosMinTail) {
    CFGC_LOG(CFGC_ERROR, "invalid request length [%u/%u]", cmLen, req->length);
    return -1;
  }
  char endpoint[CFG_CM_IPS_LEN];
  endpoint_of(req->value, cmLen, endpoint);
  auto *info = static_cast<CMD_OVERLOAD_CONTROL_INFO_S *>(malloc(QOS_OVERLOAD_INFO_LEN));
  if (info == nullptr) {
    CFGC_LOG(CFGC_ERROR, "malloc memory faild.");
    return -1;
  }
  memcpy(info, req->value + 4 + cmLen, QOS_OVERLOAD_INFO_LEN);
  if (info->level < 0 || info->level > QOS_LEVEL_MAX) {
    CFGC_LOG(CFGC_ERROR, "msgInfo->level(%d) is invalid", info->level);
    free(info);
    return -1;
  }
  CFGC_LOG(CFGC_EVENT,
           "cm server Ip len:%d value=%s,service:%d, type:%d, ctrl_switch:%d, level:%d, threshold:%d",
           static_cast<int>(cmLen), endpoint, info->service, info->type, info->ctrl_switch, info->level,
           info->threshold[info->level]);
  const uint32_t opcode = (req->type & 0xFFFF) == 0x770 ? RPC_OPCODE_QOS_OVERLOAD_QUERY : RPC_OPCODE_QOS_OVERLOAD_CHANGE;
  int ret = forward(cont, endpoint, opcode, info, QOS_OVERLOAD_INFO_LEN,
                    "notify qos handle overload control threshold");
  free(info);
  return ret;
}

int cache_handleCachePerformensSwitch(async_cfg_obj_cont_s *cont) {
  if (!valid_cont(cont)) return -1;
  const norvane_agent_req_hdr *req = cont->req;
  uint32_t cmLen = 0;
  memcpy(&cmLen, req->value, 4);
  const uint64_t need = static_cast<uint64_t>(cmLen) + kCacheTail;
  if (static_cast<uint64_t>(req->length) < need) {
    CFGC_LOG(CFGC_ERROR, "invalid request length [%u/%u]", cmLen, req->length);
    return -1;
  }
  char endpoint[CFG_CM_IPS_LEN];
  endpoint_of(req->value, cmLen, endpoint);
  if (static_cast<uint64_t>(req->length) != need) {
    CFGC_LOG(CFGC_ERROR, "msglenlenth invalid p_req->length=%d", static_cast<int>(req->length));
    return -1;
  }
  void *info = tvax_mallocsubstandard(CACHE_SWITCH_INFO_LEN);
  if (info == nullptr) {
    CFGC_LOG(CFGC_ERROR, "malloc memory faild.");
    return -1;
  }
  memcpy(info, req->value + 4 + cmLen, CACHE_SWITCH_INFO_LEN);
  const uint32_t opcode = (req->type & 0xFFFF) == 0x775 ? RPC_OPCODE_CACHE_SWITCH_SET : RPC_OPCODE_CACHE_SWITCH_GET;
  int ret = forward(cont, endpoint, opcode, info, CACHE_SWITCH_INFO_LEN, "cache_handleCachePerformensSwitch");
  tvax_free(info);
  return ret;
}

int queryOlmMonitorProcessStatus(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr || p_req->value == nullptr) return 1;
  p_rsp->status = 0;
  p_rsp->length = 0;
  if (p_req->length < BodyLayoutSize(kOlmStatusBody, p_req->version)) {
    p_rsp->status = DA_ERR_PARA;
    CFGC_LOG(CFGC_ERROR, "input lenth invalid p_req->length=%d", static_cast<int>(p_req->length));
    return 1;
  }
  uint32_t state = 0;
  int ret = handleQueryOlmMonitorProcessStatus(p_req->length, reinterpret_cast<const char *>(p_req->value), &state);
  if (ret != 0) {
    p_rsp->status = DA_ERR_PARA;
    return ret;
  }
  p_rsp->status = static_cast<int32_t>(state);
  return 0;
}

int batchQueryOlmMonitorProcessStatus(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr || p_req->value == nullptr) {
    CFGC_LOG(CFGC_ERROR, "batch query olm monitor input pointer empty");
    return 1;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  if (p_req->length < BodyLayoutSize(kOlmStatusBatchBody, p_req->version)) {
    p_rsp->status = DA_ERR_PARA;
    CFGC_LOG(CFGC_ERROR, "invalid request len %u", p_req->length);
    return DA_ERR_PARA;
  }
  int32_t n = 0;
  memcpy(&n, p_req->value, 4);
  // The head and n ids in 64 bits: a count near 2^31 must not wrap onto the body's length.
  const int64_t need = BodyLayoutSize(kOlmStatusBatchBody, p_req->version) +
                       int64_t{BodyRecordSize(kOlmStatusBatchBody, p_req->version)} * n;
  if (n < 0 || need != static_cast<int64_t>(p_req->length)) {
    p_rsp->status = DA_ERR_PARA;
    CFGC_LOG(CFGC_ERROR, "input length invalid p_req->length:%d, needSize:%d", static_cast<int>(p_req->length),
             static_cast<int>(need));
    return 1;
  }
  const uint32_t head = BodyLayoutSize(kOlmStatusBatchBody, p_req->version);
  int ret = handleBatchQueryOlmMonitorProcessStatus(n, reinterpret_cast<char *>(p_req->value) + head,
                                                    p_req->length - head, p_rsp);
  if (ret != 0) {
    p_rsp->status = DA_ERR_PARA;
    return ret;
  }
  p_rsp->status = 0;
  return 0;
}

int asyncHandleOverloadControlSwitchOrThreshold(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  return async_forward_handler(p_req, fd, p_user_data, qos_handleOverloadControlSwitchOrThreshold);
}

int asyncHandleCachePerformanceSwitchProcess(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  return async_forward_handler(p_req, fd, p_user_data, cache_handleCachePerformensSwitch);
}
