// Rebalance, pool status and InfiniBand rate queries.
#include "handlers/pool_mdc_queries.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "client_pool/agent_async_ev.h"
#include "handlers/mdc_query.h"
#include "net/nrv_message_head.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr size_t kRbRetcodeAt = 98;
constexpr size_t kRbPoolAt = 102;
constexpr size_t kRbPartNumAt = 112;
constexpr size_t kRbEntriesAt = 116;
constexpr size_t kRbEntryOut = 16;
constexpr int kIbTimeout = 600;
constexpr uint32_t kPoolStatusTicks = 1200;  // 120 s in ticks of 100 ms
constexpr uint32_t kPoolStatusLeast = 38;     // retcode and the 34 bytes

}  // namespace

int norvane_agent_query_rebalance_info(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent start handle query_rebalance_info request");
  if (req == nullptr || rsp == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_query_rebalance_info input para failed");
    if (rsp != nullptr) rsp->status = DA_ERR_PARA;
    return 1;
  }
  if (req->length != 2) {
    ORU_LOG(ORU_LOG_ERROR, "analyze norvane_agent_query_rebalance_info (req_value_length) error, req_value_length is %d",
            static_cast<int>(req->length));
    rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 1;
  }
  uint8_t body[10] = {0};
  const uint16_t pool = static_cast<uint16_t>((req->value[0] << 8) | req->value[1]);
  memcpy(body, &pool, sizeof(pool));
  std::string reply;
  if (mdc_query_exchange(NRV_CMD_AGENT_QUERY_RB_INFO, body, sizeof(body), &reply, rsp) != 0) return 1;
  if (reply.size() <= 101) {
    ORU_LOG(ORU_LOG_ERROR, "call handle_mdc_service recv data error");
    rsp->status = DA_ERR_NET_RECV;
    return 1;
  }
  int32_t retcode = 0;
  memcpy(&retcode, reply.data() + kRbRetcodeAt, sizeof(retcode));
  if (retcode != 0) {
    rsp->status = retcode;
    return 1;
  }
  uint32_t part_num = 0;
  if (reply.size() < kRbEntriesAt) {
    ORU_LOG(ORU_LOG_ERROR, "call handle_mdc_service recv data error");
    rsp->status = DA_ERR_NET_RECV;
    return 1;
  }
  memcpy(&part_num, reply.data() + kRbPartNumAt, sizeof(part_num));
  // Entries beyond the answer would be read from outside it.
  if (static_cast<uint64_t>(part_num) * sizeof(agt_part_rebalance_info_t) > reply.size() - kRbEntriesAt) {
    ORU_LOG(ORU_LOG_ERROR, "rebalance answer of %zu bytes is short for %u parts", reply.size(), part_num);
    rsp->status = DA_ERR_NET_RECV;
    return 1;
  }
  const uint32_t len = 6 + static_cast<uint32_t>(kRbEntryOut) * part_num;
  auto *buf = static_cast<uint8_t *>(calloc(1, len));
  if (buf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc failed.");
    rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  memcpy(buf, reply.data() + kRbPoolAt, 2);
  memcpy(buf + 2, &part_num, sizeof(part_num));
  for (uint32_t i = 0; i < part_num; ++i) {
    memcpy(buf + 6 + kRbEntryOut * i, reply.data() + kRbEntriesAt + sizeof(agt_part_rebalance_info_t) * i, kRbEntryOut);
  }
  rsp->value = buf;
  rsp->length = len;
  rsp->status = 0;
  ORU_LOG(ORU_LOG_INFO, "p_rsp->length=%d", static_cast<int>(len));
  return 0;
}

int norvane_agent_query_ib_dev_rate(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_query_ib_dev_rate start...");
  if (req == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_query_ib_dev_rate params error");
    return 1;
  }
  rsp->length = 0;
  rsp->value = nullptr;
  char dir[256] = {0};
  char cmd[512] = {0};
  int n = DumpOruScriptDirPath(dir, sizeof(dir)) == 0
              ? snprintf(cmd, sizeof(cmd), "%s%s %s %s", dir, "network_command.sh", "net_op", "ib_ratequery")
              : -1;
  if (n < 0 || static_cast<size_t>(n) >= sizeof(cmd)) {
    rsp->status = DA_ERR_INNER_ERROR;
    return 1;
  }
  shell_rsp out{};
  shell_operate(cmd, &out, kIbTimeout);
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
  ib_dev_rate_t devs[IB_DEV_RATE_MAX_NUM] = {};
  uint32_t num = 0;
  char *save = nullptr;
  for (char *item = strtok_r(out.value, "@", &save); item != nullptr; item = strtok_r(nullptr, "@", &save)) {
    if (num == IB_DEV_RATE_MAX_NUM) {
      ORU_LOG(ORU_LOG_ERROR, "more than %d InfiniBand devices, item %s left out", IB_DEV_RATE_MAX_NUM, item);
      continue;
    }
    ib_dev_rate_t &d = devs[num++];
    int rate = 0;
    if (sscanf(item, "%31[^,],%d,", d.ib_name, &rate) != 2) {
      memset(&d, 0, sizeof(d));
      continue;
    }
    d.ib_rate = static_cast<uint32_t>(rate);
  }
  const uint32_t len = 4 + static_cast<uint32_t>(sizeof(ib_dev_rate_t)) * num;
  auto *buf = static_cast<uint8_t *>(calloc(1, len));
  if (buf == nullptr) {
    rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  memcpy(buf, &num, sizeof(num));
  memcpy(buf + 4, devs, sizeof(ib_dev_rate_t) * num);
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_query_ib_dev_rate ib_num %d", static_cast<int>(num));
  rsp->value = buf;
  rsp->length = len;
  rsp->status = 0;
  return 0;
}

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
  if (req->length != sizeof(uint16_t)) {
    ORU_LOG(ORU_LOG_ERROR,
            "analyze norvane_agent_get_norvane_status hdr (req_value_length) error, error_info : req_value_length is %d",
            static_cast<int>(req->length));
    return 1;
  }
  const uint16_t pool_id = static_cast<uint16_t>((req->value[0] << 8) | req->value[1]);
  ORU_LOG(ORU_LOG_INFO, "pool_id=%d ", pool_id);
  // The MDC's request: head room, then the pool id (host order) and 8 zero bytes.
  auto *msg = static_cast<uint8_t *>(calloc(1, NRV_MSG_HEAD_LEN + 10));
  if (msg == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc req value failed");
    return 1;
  }
  memcpy(msg + NRV_MSG_HEAD_LEN, &pool_id, sizeof(pool_id));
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

void get_storage_pool_status_callback(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *rsp, void *) {
  ORU_LOG(ORU_LOG_DEBUG, "get_norvane_status_callback start");
  if (rsp == nullptr) return;
  if (rsp->value == nullptr || rsp->length < kPoolStatusLeast) {
    ORU_LOG(ORU_LOG_ERROR, "rsp length is invalid.");
    return;
  }
  int32_t retcode = 0;
  memcpy(&retcode, rsp->value, sizeof(retcode));
  if (retcode != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_norvane_status [%d]", retcode);
    rsp->status = retcode;
    return;
  }
  auto *buf = static_cast<uint8_t *>(malloc(POOL_STATUS_ANSWER_LEN));
  if (buf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc get_norvane_status_callback failed");
    rsp->status = DA_ERR_MALLOC_FAIL;
    return;
  }
  memcpy(buf, rsp->value + sizeof(retcode), POOL_STATUS_ANSWER_LEN);
  free(rsp->value);
  rsp->value = buf;
  rsp->length = POOL_STATUS_ANSWER_LEN;
  ORU_LOG(ORU_LOG_DEBUG, "get_norvane_status_callback end");
}
