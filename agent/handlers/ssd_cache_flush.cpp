// SSD cache flush, its progress and the batch cache change at the MDC.
#include "handlers/ssd_cache_flush.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "handlers/deploy_req_decode.h"
#include "handlers/handler_util.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

// Passed to the script runner for both the flush and the progress query.
constexpr int kFlushTimeout = 600;
constexpr int32_t kCmdBatchReplaceSsdCache = 0x1900003F;
// cache_num takes two bytes at offset 8, so the first record starts at offset 10.
constexpr uint32_t kCacheHeadLen = 10;  // reserved[8] and cache_num
constexpr uint32_t kMdcRetcodeLen = 4;

using handler_util::MsgFree;
using MsgPtr = std::unique_ptr<send_to_mdc_msg, MsgFree>;

// "<dir>norvane_agent_handle.sh <word> <pool>": the script's run, or false when not formatted.
bool RunPoolCommand(const char *word, uint16_t pool, shell_rsp *out) {
  char dir[256] = {0};
  char cmd[512] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return false;
  // The format puts no separator after the directory, so dir must end in a slash. The word is one
  // of the literals the handlers pass and the pool is printed as a number, so no request text
  // enters the command line. snprintf returns the length it wanted to write: 512 or more means the
  // text was cut, and a cut command is not run.
  int n = snprintf(cmd, sizeof(cmd), "%s%s %s %hu", dir, "norvane_agent_handle.sh", word, pool);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(cmd)) return false;
  // True says only that the command was handed to the runner. Whether the script succeeded is in
  // out->status, which the callers test too.
  shell_operate(cmd, out, kFlushTimeout);
  return true;
}

// Copies the four bytes out, so the alignment of value does not matter. It reads them without
// looking at req->length, so the caller must have checked the length first. It serves both
// handlers because the progress type is a typedef of the flush type.
flush_ssd_cache_req_t ReadFlushBody(const norvane_agent_req_hdr *req) {
  flush_ssd_cache_req_t body{};
  memcpy(&body, req->value, sizeof(body));
  return body;
}

}  // namespace

// A null req or rsp returns the code itself, as there may be no answer to write it to. After that
// a failure returns 1 and leaves its code in rsp->status.
int norvane_agent_flush_ssd_cache(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent start handle norvane_agent_flush_ssd_cache request");
  if (req == nullptr || rsp == nullptr) return DA_ERR_PARA;
  if (req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_flush_ssd_cache input pointer empty");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  if (req->length < BodyLayoutSize(kFlushCacheBody, req->version)) {
    ORU_LOG(ORU_LOG_ERROR, "p_req->length=%d is less than pool_id info length.", static_cast<int>(req->length));
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  const flush_ssd_cache_req_t body = ReadFlushBody(req);
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_flush_ssd_cache pool id:[%d].", body.poolId);
  rsp->length = 0;
  shell_rsp out{};
  // A dev of 0 picks the SSD word and 1, 2 or more the battery-backed one. out starts zeroed, so
  // its status alone would read as success when the command could not be formatted; the bool has
  // to be tested first.
  if (!RunPoolCommand(body.dev != 0 ? "flush_bbu_cache" : "flush_ssd_cache", body.poolId, &out) || out.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_flush_ssd_cache failed");
    rsp->status = DA_ERR_FLUSH_SSD_CACHE;
    return 1;
  }
  rsp->status = 0;
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_flush_ssd_cache success");
  return 0;
}

int CheckInputParaForQueryFlushSsdCache(const norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_query_flush_ssd_cache_progress input p_req value empty");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  // Guards the unconditional four-byte read in ReadFlushBody; a body of two or three bytes ends
  // here.
  if (req->length < BodyLayoutSize(kFlushCacheProgressBody, req->version)) {
    ORU_LOG(ORU_LOG_ERROR, "req length(%u) is less than pool_id info length.", req->length);
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  return 0;
}

int norvane_agent_query_flush_ssd_cache_progress(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent start handle norvane_agent_query_flush_ssd_cache_progress request");
  if (req == nullptr || rsp == nullptr) return DA_ERR_PARA;
  if (CheckInputParaForQueryFlushSsdCache(req, rsp) != 0) return 1;
  const query_flush_ssd_cache_progress_req_t body = ReadFlushBody(req);
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_query_flush_ssd_cache_progress pool id:[%u].", body.poolId);
  shell_rsp out{};
  const char *word = body.dev != 0 ? "query_flush_bbu_cache_progress" : "query_flush_ssd_cache_progress";
  if (!RunPoolCommand(word, body.poolId, &out) || out.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_query_flush_ssd_cache_progress failed");
    rsp->status = DA_ERR_QUERY_FLUSH_SSD_CACHE;
    rsp->length = 0;
    return 1;
  }
  // The answer has a fixed size whatever the text. With "45%" three characters are copied and the
  // other 1,021 bytes stay zero from calloc, which also supplies the terminator.
  auto *value = static_cast<uint8_t *>(calloc(1, PROGRESS_ANSWER_LEN));
  if (value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc p_rsp->value failed");
    rsp->status = DA_ERR_MALLOC_FAIL;
    rsp->length = 0;
    return 1;
  }
  // The runner's value holds at most SHELL_RSP_VALUE_LEN - 1 characters: it always fits.
  static_assert(SHELL_RSP_VALUE_LEN <= PROGRESS_ANSWER_LEN, "progress text fits the answer");
  memcpy(value, out.value, strnlen(out.value, sizeof(out.value) - 1));
  rsp->status = 0;
  rsp->length = PROGRESS_ANSWER_LEN;
  // The answer takes the buffer over; it must not be freed here.
  rsp->value = value;
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_query_flush_ssd_cache_progress success");
  return 0;
}

// Tests only that a body is present. Its length and contents are judged by
// analyze_change_cache_to_mdc, whose null result becomes DA_ERR_ANALYZE_REQ_HDR.
int CheckParaWhileChangeSsdCache2Mdc(const norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Input pointer p_req->value is NULL.");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  return 0;
}

send_to_mdc_msg *BuildMsg2MdcForChangeSsdCache(norvane_agent_rsp_hdr *rsp, const agt_cache_req_t *cache) {
  // One 90-byte record gives 10 + 90 = 100 bytes. The count has 16 bits, so the largest result is
  // 10 + 65,535 * 90 = 5,898,160, which still fits an int.
  const uint32_t len = kCacheHeadLen + static_cast<uint32_t>(sizeof(agt_cache_info_t)) * cache->cache_num;
  MsgPtr msg(send_to_mdc_msg_constructor(static_cast<int>(len)));
  if (msg == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc msg error.");
    rsp->status = DA_ERR_MALLOC_FAIL;
    return nullptr;
  }
  msg->cmd = kCmdBatchReplaceSsdCache;
  msg->len = static_cast<int32_t>(len);
  msg->reserved_len = 0;
  msg->seg.seg_num = 1;
  msg->seg.seg_desc[0].type = 1;
  msg->seg.seg_desc[0].length = len;
  // The parts are copied one by one because agt_cache_req_t holds a pointer to its records, not
  // the records themselves. cache_num goes out in host order.
  memcpy(msg->value, cache->reserved, sizeof(cache->reserved));
  memcpy(msg->value + sizeof(cache->reserved), &cache->cache_num, sizeof(cache->cache_num));
  if (cache->cache_num != 0) {
    // A count without records is refused before the copy; returning here lets MsgPtr free the
    // half-built message.
    if (cache->cache_info == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "memcpy_s error.");
      rsp->status = DA_ERR_INNER_ERROR;
      return nullptr;
    }
    memcpy(msg->value + kCacheHeadLen, cache->cache_info, sizeof(agt_cache_info_t) * cache->cache_num);
  }
  // The caller owns the message from here and must free it.
  return msg.release();
}

int norvane_agent_change_ssd_cache_to_mdc(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr) return DA_ERR_PARA;
  if (CheckParaWhileChangeSsdCache2Mdc(req, rsp) != 0) return 1;
  rsp->length = 0;
  agt_cache_req_t *cache = analyze_change_cache_to_mdc(req);
  if (cache == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_change_ssd_cache_to_mdc_req error.");
    rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 1;
  }
  MsgPtr msg(BuildMsg2MdcForChangeSsdCache(rsp, cache));
  // The message holds its own copy of the records, so the decoded request can go before the
  // exchange, and it is freed even when building failed.
  free(cache->cache_info);
  free(cache);
  // The builder has already written the status.
  if (msg == nullptr) return 1;
  if (norvane_agent_send_message_to_mdc(msg.get(), rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane agent change ssd cache send message to mdc failed.");
    return 1;
  }
  // The result code is the first four bytes of the reply, so the length is tested before they are
  // read.
  if (msg->p_recv == nullptr || msg->recv_len < kMdcRetcodeLen) {
    ORU_LOG(ORU_LOG_ERROR, "receive msg len(%u) is smaller than %u.", msg->recv_len, kMdcRetcodeLen);
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  int32_t result = 0;
  memcpy(&result, msg->p_recv, sizeof(result));
  if (result != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane agent change ssd cache to mdc return is %d.", result);
    // The MDC's own code is handed on unchanged, 50160003 for example.
    rsp->status = result;
    return 1;
  }
  rsp->status = 0;
  return 0;
}
