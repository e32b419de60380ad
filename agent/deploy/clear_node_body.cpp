#include "clear_node_body.h"

#include <arpa/inet.h>
#include <string.h>

#include <algorithm>

#include "handlers/agent_cluster_check.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

constexpr uint32_t kRecordLen = BodyFieldOffset(kClearNodeBody, 4, 0);  // manager_ip, type, poolId, own_side
constexpr size_t kEsnLen = kClearNodeFields[4].size;
constexpr size_t kZkTypeLen = kClearNodeFields[5].size;
constexpr uint8_t kLastVersionWithoutSerial = 42;

// The ZooKeeper type of a 179-byte body, empty in a 115-byte one. 0 or DA_ERR_PARA.
int ParseAndCheckZkType(const norvane_agent_req_hdr *req, char *zk_type, size_t len, size_t *need_len) {
  zk_type[0] = '\0';
  if (req->length < *need_len + kZkTypeLen) return 0;
  size_t n = strnlen(reinterpret_cast<const char *>(req->value) + *need_len, std::min(len, kZkTypeLen) - 1);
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
  if (req->version <= kLastVersionWithoutSerial) return 0;
  char esn[kEsnLen] = {0};
  memcpy(esn, req->value + kRecordLen, strnlen(reinterpret_cast<const char *>(req->value) + kRecordLen, kEsnLen - 1));
  ORU_LOG(ORU_LOG_INFO, "p_req->length is %u, esn is %s", req->length, esn);
  if (norvane_agent_check_esn(esn) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "esn conflict");
    if (strncmp(clear->type, "vbs", sizeof(clear->type)) != 0) return DA_ERR_NODE_ESN_NOT_SAME;
  }
  return 0;
}

int analyze_clear_node_req(const norvane_agent_req_hdr *req, clear_node_v51_t *record, char *zk_type, size_t zk_len) {
  if (req == nullptr || req->value == nullptr || record == nullptr || zk_type == nullptr || zk_len < kZkTypeLen) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_clear_node value input pointer empty");
    return DA_ERR_PARA;
  }
  zk_type[0] = '\0';
  constexpr uint32_t kShort = BodyLayoutSize(kClearNodeBody, 0), kLong = BodyLayoutSize(kClearNodeZkBody, 0);
  if (req->length != kShort && req->length != kLong) {
    ORU_LOG(ORU_LOG_ERROR, "message length from manager error, error info: length is %d, need %d or %d.",
            static_cast<int>(req->length), static_cast<int>(kShort), static_cast<int>(kLong));
    return DA_ERR_PARA;
  }
  *record = clear_node_v51_t{};
  memcpy(record->manager_ip, req->value + offsetof(clear_node_v51_t, manager_ip), sizeof(record->manager_ip));
  memcpy(record->type, req->value + offsetof(clear_node_v51_t, type), sizeof(record->type));
  nrv_u16 pool = 0;
  memcpy(&pool, req->value + offsetof(clear_node_v51_t, poolId), sizeof(pool));
  record->poolId = ntohs(pool);
  record->own_side = req->value[offsetof(clear_node_v51_t, own_side)];
  record->manager_ip[sizeof(record->manager_ip) - 1] = '\0';
  record->type[sizeof(record->type) - 1] = '\0';
  if (command_parameter_check(record->manager_ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "manager ip is invalid");
    return DA_ERR_PARA;
  }
  int ret = ParseAndCheckEsn(record, req);
  if (ret != 0) return ret;
  size_t need_len = kShort;
  return ParseAndCheckZkType(req, zk_type, zk_len, &need_len);
}
