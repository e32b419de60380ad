// Rebalance, pool status and InfiniBand rate queries.
#include "handlers/pool_mdc_queries.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "client_pool/agent_async_ev.h"
#include "handlers/mdc_query.h"
#include "utility/request_layouts.h"
#include "rivnet/nrv_message_head.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kPoolIbTimeout = 600;
constexpr uint32_t kPoolStatusTicks = 1200;  // 120 s in ticks of 100 ms

}  // namespace

int norvane_agent_query_rebalance_info(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent start handle query_rebalance_info request");
  if (req == nullptr || rsp == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_query_rebalance_info input para failed");
    if (rsp != nullptr) rsp->status = DA_ERR_PARA;
    return 1;
  }
  // Has to precede the reads of value[0] and value[1], which rely on the body's exact length.
  if (req->length != BodyLayoutSize(kQueryRebalanceBody, req->version)) {
    ORU_LOG(ORU_LOG_ERROR, "analyze norvane_agent_query_rebalance_info (req_value_length) error, req_value_length is %d",
            static_cast<int>(req->length));
    rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 1;
  }
  uint8_t body[10] = {0};
  // Built from the big-endian bytes, so 01 02 gives 258 on any host. The memcpy then stores it in
  // host order, and the other 8 bytes of body stay zero.
  const uint16_t pool = static_cast<uint16_t>((req->value[0] << 8) | req->value[1]);
  memcpy(body, &pool, sizeof(pool));
  std::string reply;
  if (mdc_query_exchange(NRV_CMD_AGENT_QUERY_RB_INFO, body, sizeof(body), &reply, rsp) != 0) return 1;
  return agent_rebalance_from_reply(reply.data(), reply.size(), rsp);
}

int norvane_agent_query_ib_dev_rate(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_query_ib_dev_rate start...");
  if (req == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_query_ib_dev_rate params error");
    return 1;
  }
  // Cleared first, so that each error return below leaves an empty answer.
  rsp->length = 0;
  rsp->value = nullptr;
  char dir[256] = {0};
  char cmd[512] = {0};
  // A failed directory lookup becomes -1, so one test below covers it and a command that is too
  // long. snprintf returns the length it needed, so 512 or more means the text was cut, and a cut
  // command must not run.
  int n = DumpOruScriptDirPath(dir, sizeof(dir)) == 0
              ? snprintf(cmd, sizeof(cmd), "%s%s %s %s", dir, "network_command.sh", "net_op", "ib_ratequery")
              : -1;
  if (n < 0 || static_cast<size_t>(n) >= sizeof(cmd)) {
    rsp->status = DA_ERR_INNER_ERROR;
    return 1;
  }
  shell_rsp out{};
  shell_operate(cmd, &out, kPoolIbTimeout);
  // Status 2 has its own error code and must be tested before the general non-zero case, which
  // would otherwise take it.
  if (out.status == 2) {
    ORU_LOG(ORU_LOG_ERROR, "the environment is not infiniband");
    rsp->status = DA_ERR_NIC_NOT_EXISTED;
    return 1;
  }
  if (out.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_query_ib_dev_rate shell_operate failed");
    rsp->status = DA_ERR_QUERY_IB_DEV_RATE_FAIL;
    return 1;
  }
  // The parser cuts out.value up in place, which is fine because out is local and not read again.
  return agent_ib_dev_rate_answer(out.value, rsp);
}

// Returns as soon as the request is handed over; the answer is shaped later by
// get_storage_pool_status_callback. Refusals up to the allocation leave the request's body as it
// was.
int norvane_agent_get_storage_pool_status(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data) {
  ORU_LOG(ORU_LOG_DEBUG, "norvane_agent_get_norvane_status start");
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para p_req is NULL.");
    return 1;
  }
  if (req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input request value is NULL.");
    return 1;
  }
  if (req->length != BodyLayoutSize(kStoragePoolStatusBody, req->version)) {
    ORU_LOG(ORU_LOG_ERROR,
            "analyze norvane_agent_get_norvane_status hdr (req_value_length) error, error_info : req_value_length is %d",
            static_cast<int>(req->length));
    return 1;
  }
  // Read here because the body holding it is freed before the message is sent.
  const uint16_t pool_id = static_cast<uint16_t>((req->value[0] << 8) | req->value[1]);
  ORU_LOG(ORU_LOG_INFO, "pool_id=%d ", pool_id);
  // The MDC's request: head room, then the pool id (host order) and 8 zero bytes.
  auto *msg = static_cast<uint8_t *>(calloc(1, NRV_MSG_HEAD_LEN + 10));
  // Tested before the old body is freed, so a failed allocation leaves req intact. calloc supplies
  // the 8 zero bytes after the pool id.
  if (msg == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc req value failed");
    return 1;
  }
  memcpy(msg + NRV_MSG_HEAD_LEN, &pool_id, sizeof(pool_id));
  // From here the request owns the new message in place of its old body, with the length changed
  // to match. That is why a failed send below returns without freeing msg: it is still reachable
  // through req->value.
  free(req->value);
  req->value = msg;
  req->length = NRV_MSG_HEAD_LEN + 10;
  int ret = async_ev_send_msg_2mdc(req, NRV_CMD_AGENT_GET_STORAGE_POOL_INFO, fd, user_data, kPoolStatusTicks,
                                   get_storage_pool_status_callback);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "snd msg fail");
    return ret;
  }
  ORU_LOG(ORU_LOG_DEBUG, "norvane_agent_get_norvane_status end");
  return 0;
}
