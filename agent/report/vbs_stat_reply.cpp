/*
 * Turns a VBS's raw reply, a message head followed by a body head and packed records, into a
 * vector of records. Both parsers empty the output first, read the announced count, work out the
 * length it needs and copy only when the reply is that long. Every refusal therefore returns an
 * error with an empty vector. Bytes beyond the announced records are ignored.
 */
#include <string.h>

#include <algorithm>

#include "net/agent_net_msg.h"
#include "report/vbs_stat_query.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {
constexpr nrv_u32 kAttachRecords = NRV_MSG_HEAD_LEN + sizeof(vbs_query_all_attach_res);  // 114
constexpr nrv_u32 kPoolRecords = NRV_MSG_HEAD_LEN + sizeof(vbs_query_all_pool_capacity);  // 112
}  // namespace

int ParseVolumeAttachInfoRsp(const char *reply, nrv_u32 length, std::vector<vbs_attach_info> *out) {
  out->clear();
  if (reply == nullptr || length < kAttachRecords) {
    ORU_LOG(ORU_LOG_ERROR, "recv len: recv=%u is too short than %u.", length,
            static_cast<nrv_u32>(sizeof(vbs_query_all_attach_res)));
    if (reply != nullptr) agent_print_msg(reply, length);
    return DA_ERR_INNER_ERROR;
  }
  vbs_query_all_attach_res head;
  // Copied out because the body starts at byte 98, where a struct pointer could be misaligned.
  memcpy(&head, reply + NRV_MSG_HEAD_LEN, sizeof head);
  nrv_u32 count = static_cast<nrv_u32>(head.attach_cnt);
  if (count == 0) return 0;
  // This limit has to come before the multiplication below, which is done in 32 bits and could
  // wrap for a huge count. A negative count has become a large unsigned one and stops here too.
  if (count > VBS_ATTACH_CNT_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "recv attach count(%u) is too lagger than %u.", count, VBS_ATTACH_CNT_MAX);
    agent_print_msg(reply, length);
    return DA_ERR_INNER_ERROR;
  }
  nrv_u32 need = kAttachRecords + static_cast<nrv_u32>(sizeof(vbs_attach_info)) * count;
  if (length < need) {
    ORU_LOG(ORU_LOG_ERROR, "recv len: recv=%u is too short than %u.", length, need);
    agent_print_msg(reply, length);
    return DA_ERR_INNER_ERROR;
  }
  out->resize(count);
  memcpy(out->data(), reply + kAttachRecords, sizeof(vbs_attach_info) * count);
  return 0;
}

int getPoolCapacityInfoTail(const char *reply, nrv_u32 length, std::vector<vbs_pool_capacity_info> *out) {
  out->clear();
  if (reply == nullptr || length <= NRV_MSG_HEAD_LEN - 1) {
    ORU_LOG(ORU_LOG_ERROR, "recv len: recv=%d is too short than %d.", static_cast<int>(length),
            static_cast<int>(NRV_MSG_HEAD_LEN));
    if (reply != nullptr) agent_print_msg(reply, length);
    return DA_ERR_INNER_ERROR;
  }
  // A reply that ends inside its 14-byte body head announces no pool it holds.
  vbs_query_all_pool_capacity head{};
  // The copy takes only the bytes that arrived and the rest of head stays zero: a 98-byte reply
  // copies nothing and yields no pools.
  memcpy(&head, reply + NRV_MSG_HEAD_LEN, std::min<size_t>(sizeof head, length - NRV_MSG_HEAD_LEN));
  if (head.pool_num == 0) return 0;
  // With three 44-byte records this is 112 + 132 = 244 bytes.
  nrv_u32 need = kPoolRecords + static_cast<nrv_u32>(sizeof(vbs_pool_capacity_info)) * head.pool_num;
  if (length < need) {
    ORU_LOG(ORU_LOG_ERROR, "recv len: recv=%u is too short than %u.", length, need);
    agent_print_msg(reply, length);
    return DA_ERR_INNER_ERROR;
  }
  out->resize(head.pool_num);
  memcpy(out->data(), reply + kPoolRecords, sizeof(vbs_pool_capacity_info) * head.pool_num);
  return 0;
}
