#include "clear_node_req.h"

#include <arpa/inet.h>
#include <string.h>

#include "handlers/agent_cluster_check.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

constexpr size_t kRecordLen = 83;  // manager_ip 64, type 16, poolId 2, own_side 1
constexpr size_t kEsnLen = 32;
constexpr size_t kZkTypeLen = 64;

// The ZooKeeper type of a 179-byte body, empty in a 115-byte one. 0 or DA_ERR_PARA.
int ParseAndCheckZkType(const norvane_agent_req_hdr *req, char *zk_type, size_t len, size_t *need_len) {
  zk_type[0] = '\0';
  if (req->length < *need_len + kZkTypeLen) return 0;
  size_t n = strnlen(reinterpret_cast<const char *>(req->value) + *need_len, len - 1);
  memcpy(zk_type, req->value + *need_len, n);
  zk_type[n] = '\0';
  if (command_parameter_check(zk_type) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "zk type is invalid");
    return DA_ERR_PARA;
  }
  *need_len += kZkTypeLen;
  return 0;
}

}  // namespace

int ParseAndCheckEsn(const clear_node_v51_t *clear, const norvane_agent_req_hdr *req) {
  if (req->version <= 42) return 0;
  char esn[kEsnLen] = {0};
  memcpy(esn, req->value + kRecordLen, strnlen(reinterpret_cast<const char *>(req->value) + kRecordLen, kEsnLen - 1));
  ORU_LOG(ORU_LOG_INFO, "p_req->length is %u, esn is %s", req->length, esn);
  if (norvane_agent_check_esn(esn) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "esn conflict");
    if (strncmp(clear->type, "vbs", sizeof(clear->type)) != 0) return DA_ERR_NODE_ESN_NOT_SAME;
  }
  return 0;
}

int norvane_agent_clear_node_v51(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_clear_node value input pointer empty");
    if (rsp != nullptr) rsp->status = DA_ERR_PARA;
    return DA_ERR_PARA;
  }
  rsp->status = 0;
  rsp->length = 0;
  rsp->value = nullptr;
  if (req->length != CLEAR_NODE_BODY_LEN && req->length != CLEAR_NODE_BODY_ZK_LEN) {
    ORU_LOG(ORU_LOG_ERROR, "message length from manager error, error info: length is %d, need %d or %d.",
            static_cast<int>(req->length), CLEAR_NODE_BODY_LEN, CLEAR_NODE_BODY_ZK_LEN);
    rsp->status = DA_ERR_PARA;
    return DA_ERR_PARA;
  }
  clear_node_v51_t record{};
  memcpy(record.manager_ip, req->value, sizeof(record.manager_ip));
  memcpy(record.type, req->value + 64, sizeof(record.type));
  nrv_u16 pool = 0;
  memcpy(&pool, req->value + 80, sizeof(pool));
  record.poolId = ntohs(pool);
  record.own_side = req->value[82];
  record.manager_ip[sizeof(record.manager_ip) - 1] = '\0';
  record.type[sizeof(record.type) - 1] = '\0';
  // The address reaches the scripts quoted; a text a shell would act on is still refused up front.
  if (command_parameter_check(record.manager_ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "manager ip is invalid");
    rsp->status = DA_ERR_PARA;
    return DA_ERR_PARA;
  }
  int ret = ParseAndCheckEsn(&record, req);
  char zk_type[kZkTypeLen] = {0};
  size_t need_len = CLEAR_NODE_BODY_LEN;
  if (ret == 0) ret = ParseAndCheckZkType(req, zk_type, sizeof(zk_type), &need_len);
  if (ret != 0) {
    rsp->status = ret;
    return ret;
  }
  ORU_LOG(ORU_LOG_INFO, "clear node info:type=%s, ip=%s, poolid=%hu, zkType=%s", record.type, record.manager_ip,
          record.poolId, zk_type);
  ret = clear_node_v51(&record, zk_type);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "norvane_agent_clear_node clear %s failed", record.type);
  rsp->status = ret;
  return ret;
}

int norvane_agent_clear_node(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  return norvane_agent_clear_node_v51(req, rsp);
}
