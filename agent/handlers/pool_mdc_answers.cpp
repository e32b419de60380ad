// The MDC's rebalance and pool status answers and the network script's InfiniBand rate text.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "handlers/pool_mdc_queries.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

// Offsets from the start of the MDC's reply: retcode in bytes 98 to 101, pool id in 102 and 103,
// part count in 112 to 115, then 24-byte entries from 116.
constexpr size_t kRbRetcodeAt = 98;
constexpr size_t kRbPoolAt = 102;
constexpr size_t kRbPartNumAt = 112;
constexpr size_t kRbEntriesAt = 116;
constexpr size_t kRbEntryOut = 16;
constexpr uint32_t kPoolStatusLeast = 38;  // retcode and the 34 bytes

}  // namespace

int agent_rebalance_from_reply(const char *reply, size_t size, norvane_agent_rsp_hdr *rsp) {
  // 102 bytes are just enough to read the retcode. A reply that carries an error may end there, so
  // the room for the part count is tested only after the retcode is known to be 0.
  if (size <= 101) {
    ORU_LOG(ORU_LOG_ERROR, "call handle_mdc_service recv data error");
    rsp->status = DA_ERR_NET_RECV;
    return 1;
  }
  int32_t retcode = 0;
  memcpy(&retcode, reply + kRbRetcodeAt, sizeof(retcode));
  if (retcode != 0) {
    rsp->status = retcode;
    return 1;
  }
  uint32_t part_num = 0;
  if (size < kRbEntriesAt) {
    ORU_LOG(ORU_LOG_ERROR, "call handle_mdc_service recv data error");
    rsp->status = DA_ERR_NET_RECV;
    return 1;
  }
  memcpy(&part_num, reply + kRbPartNumAt, sizeof(part_num));
  // Entries beyond the answer would be read from outside it.
  if (static_cast<uint64_t>(part_num) * sizeof(agt_part_rebalance_info_t) > size - kRbEntriesAt) {
    ORU_LOG(ORU_LOG_ERROR, "rebalance answer of %zu bytes is short for %u parts", size, part_num);
    rsp->status = DA_ERR_NET_RECV;
    return 1;
  }
  // Pool id (2), part count (4) and 16 bytes per part: 3 parts give 54. The sum cannot wrap for
  // any real reply, because part_num entries of 24 bytes were just shown to fit in it.
  const uint32_t len = 6 + static_cast<uint32_t>(kRbEntryOut) * part_num;
  auto *buf = static_cast<uint8_t *>(calloc(1, len));
  if (buf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc failed.");
    rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  memcpy(buf, reply + kRbPoolAt, 2);
  memcpy(buf + 2, &part_num, sizeof(part_num));
  for (uint32_t i = 0; i < part_num; ++i) {
    // The strides differ: 24 bytes in the reply, 16 in the answer, which drops each entry's
    // reserved tail.
    memcpy(buf + 6 + kRbEntryOut * i, reply + kRbEntriesAt + sizeof(agt_part_rebalance_info_t) * i, kRbEntryOut);
  }
  rsp->value = buf;
  rsp->length = len;
  rsp->status = 0;
  ORU_LOG(ORU_LOG_INFO, "p_rsp->length=%d", static_cast<int>(len));
  return 0;
}

int agent_ib_dev_rate_answer(char *text, norvane_agent_rsp_hdr *rsp) {
  ib_dev_rate_t devs[IB_DEV_RATE_MAX_NUM] = {};
  uint32_t num = 0;
  char *save = nullptr;
  // strtok_r skips empty items, so the "@" at the end of "ib0,40,@ib1,56,@" adds no third device.
  // It also writes terminators into text, which must therefore be writable.
  for (char *item = strtok_r(text, "@", &save); item != nullptr; item = strtok_r(nullptr, "@", &save)) {
    if (num == IB_DEV_RATE_MAX_NUM) {
      ORU_LOG(ORU_LOG_ERROR, "more than %d InfiniBand devices, item %s left out", IB_DEV_RATE_MAX_NUM, item);
      continue;
    }
    ib_dev_rate_t &d = devs[num++];
    int rate = 0;
    // The width 31 leaves room for the terminator in ib_name. An item without a rate, such as
    // "ib0", matches only one field; its record is zeroed but keeps its place in the count.
    if (sscanf(item, "%31[^,],%d,", d.ib_name, &rate) != 2) {
      memset(&d, 0, sizeof(d));
      continue;
    }
    d.ib_rate = static_cast<uint32_t>(rate);
  }
  // Two devices give 4 + 2 * 100 = 204 bytes. A text without items still gives a valid answer of 4
  // bytes with count 0.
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

void get_storage_pool_status_callback(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *rsp, void *) {
  ORU_LOG(ORU_LOG_DEBUG, "get_norvane_status_callback start");
  if (rsp == nullptr) return;
  // 38 is the 4-byte retcode plus the POOL_STATUS_ANSWER_LEN bytes copied below, so this test
  // covers both reads.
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
  // The copy has to come before the free, since it reads from the buffer being replaced. On the
  // earlier returns rsp keeps its old value and length.
  memcpy(buf, rsp->value + sizeof(retcode), POOL_STATUS_ANSWER_LEN);
  free(rsp->value);
  rsp->value = buf;
  rsp->length = POOL_STATUS_ANSWER_LEN;
  ORU_LOG(ORU_LOG_DEBUG, "get_norvane_status_callback end");
}
