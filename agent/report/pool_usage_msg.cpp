// The two messages of the pool usage query the agent reads: the manager's request body and the VBS's
// answer. Both are outside input: neither is read past its length.
#include <stdio.h>
#include <string.h>

#include "report/pool_usage.h"
#include "report/stat_state.h"
#include "report/vbs_stat_query.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

// Head and records are copied straight out of the answer, so these struct sizes are the message's
// sizes: two pools make 14 + 2 * 44 = 102 bytes.
constexpr nrv_u32 kPoolUsageHead = sizeof(vbs_query_all_pool_capacity);  // 14
constexpr nrv_u32 kPoolUsageRecord = sizeof(vbs_pool_capacity_info);     // 44

}  // namespace

int pool_usage_check_request(const uint8_t *body, uint32_t length, uint32_t ip_len, char *ip, size_t ip_size) {
  // length < ip_len has to be tested first, or the unsigned subtraction would wrap. With a 16-byte
  // address, lengths from 16 to 134 pass.
  if (length < ip_len || length - ip_len > POOL_USAGE_BODY_MAX || body == nullptr || ip == nullptr ||
      ip_size < ip_len || ip_len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "request length(%u) error!", length);
    return DA_FAIL;
  }
  memcpy(ip, body, ip_len);
  // Set before the character check, which gets the address as text; a field filled to its last
  // byte would otherwise have no end.
  ip[ip_len - 1] = '\0';
  if (command_parameter_check(ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "manager ip is invalid");
    return DA_FAIL;
  }
  return 0;
}

int CheckInputParaForGetPoolCapCb(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  // Comes first because the log line for a bad status reads req->type.
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "req is null");
    return 1;
  }
  if (rsp == nullptr || rsp->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "rsp is null");
    return 1;
  }
  if (rsp->status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_scsi_attach_info fail(%d).type=0x%x", rsp->status, req->type);
    return 1;
  }
  // Keeps the subtractions of the head size in the callback from wrapping below zero.
  if (rsp->length < kPoolUsageHead) {
    ORU_LOG(ORU_LOG_ERROR, "pool usage answer too short, length[%u]", rsp->length);
    return 1;
  }
  return 0;
}

int fill_pool_usage_info(nrv_u16 pool_id, double usage, pool_usage_info rows[POOL_USAGE_ROWS]) {
  rows[0] = {"time", ""};
  rows[1] = {"pool_id", ""};
  rows[2] = {"pool_usage", ""};
  // On failure the keys are set and the values of all but the time row are still empty.
  if (stat_copy_sztime(rows[0].value, sizeof rows[0].value) != 0) return -1;
  snprintf(rows[1].value, sizeof rows[1].value, "%d", pool_id);
  snprintf(rows[2].value, sizeof rows[2].value, "%.7lf", usage);
  return 0;
}

int get_pool_usage(nrv_u16 pool_id, double usage, nrv_u16) {
  pool_usage_info rows[POOL_USAGE_ROWS];
  if (fill_pool_usage_info(pool_id, usage, rows) != 0) return -1;
  for (const pool_usage_info &row : rows) ORU_LOG(ORU_LOG_DEBUG, "%s=%s", row.key, row.value);
  return 0;
}

void get_pool_capacity_callback(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp, void *) {
  if (CheckInputParaForGetPoolCapCb(req, rsp) != 0) return;
  // What follows the head must be whole records: 102 bytes pass, 103 don't.
  if ((rsp->length - kPoolUsageHead) % kPoolUsageRecord != 0) {
    ORU_LOG(ORU_LOG_ERROR, "call handle_vbs_service recv data error, length[%u]", rsp->length);
    return;
  }
  vbs_query_all_pool_capacity head;
  memcpy(&head, rsp->value, sizeof head);
  // A count beyond the records the answer holds: the answer still goes on, but nothing is counted.
  if ((rsp->length - kPoolUsageHead) / kPoolUsageRecord < head.pool_num) {
    ORU_LOG(ORU_LOG_ERROR, "call handle_vbs_service recv data error, length[%u] pool_num[%u]", rsp->length,
            head.pool_num);
    return;
  }
  // Cleared only once the answer has proved readable. It stays 0 if the loop returns early at a
  // pool without capacity, although the pools before that one are already logged.
  g_stat_comm_list.pool_usage_num = 0;
  for (nrv_u16 i = 0; i < head.pool_num; ++i) {
    vbs_pool_capacity_info pool;
    // Records start at bytes 14, 58, 102 and so on; copying each one out works whatever its
    // alignment.
    memcpy(&pool, rsp->value + kPoolUsageHead + static_cast<size_t>(i) * kPoolUsageRecord, sizeof pool);
    ORU_LOG(ORU_LOG_DEBUG, "get_pool_capacity, poolId[%u] used[%llu] total[%llu]", pool.pool_id,
            static_cast<unsigned long long>(pool.used_capacity), static_cast<unsigned long long>(pool.total_capacity));
    if (pool.total_capacity == 0) {
      ORU_LOG(ORU_LOG_ERROR, "vbs query pool[%u] total_capacity is zero", pool.pool_id);
      return;
    }
    // Converted before dividing, since whole-number division would give 0 for a pool that isn't
    // full: 1 used of 4 gives 25.
    double usage = static_cast<double>(pool.used_capacity) / static_cast<double>(pool.total_capacity) * 100;
    // A failure here costs that pool's log rows only; the pool still counts in pool_usage_num.
    if (get_pool_usage(static_cast<nrv_u16>(pool.pool_id), usage, i) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "failed to write pool_usage, poolId[%u] pool_usage[%.7lf]", pool.pool_id, usage);
    }
  }
  g_stat_comm_list.pool_usage_num = head.pool_num;
  ORU_LOG(ORU_LOG_DEBUG, "write pool usage info success. g_stat_comm_list.pool_usage_num[%u]",
          static_cast<unsigned>(g_stat_comm_list.pool_usage_num.load()));
}
