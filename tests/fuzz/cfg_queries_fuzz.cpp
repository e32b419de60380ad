// The configuration client's pool-query, status, QoS, cache-switch and repair readers on any bytes: the
// TLV reply parsers (capacity, write protect, repair and verify results; never more entries than the
// answer holds, texts ended within their fields) and the request bodies through their handlers, whose
// sends are stand-ins that decode every message the handlers built.
#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "cfgclient/cfgclient_service.h"
#include "cfgclient/pool_query.h"
#include "cfgclient/status_qos.h"
#include "daz/daz_repair.h"
#include "olm.h"
#include "tlv/msg_obj.h"
#include "tvax.h"
#include "tvlog.h"
#include "tvuc.h"

CfgPoolReplyParser g_parseCapacityResult = nullptr;
CfgPoolReplyParser g_parseWriteProtectResult = nullptr;
CfgPoolReplyParser g_parseCapacityResultBlock = nullptr;
CfgRepairReplyParser g_parseDazMetaRepairData = nullptr;

// Expands the message into a discarded buffer, so that string arguments are really read and an
// unterminated one can be caught.
extern "C" void tvlog_write(uint32_t, int, const char *, int, const char *, const char *fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);
}
// Paired with tvax_free on the plain heap, where a sanitizer can watch each block's bounds and
// lifetime.
void *tvax_mallocsubstandard(size_t size) { return malloc(size); }
void tvax_free(void *p) { free(p); }
// Always succeeds, with the identifier taken from lsid alone.
int tvuc_eid_make(uint32_t, uint32_t, uint32_t, uint32_t lsid, uint64_t *eid, const char *, int) {
  *eid = lsid;
  return 0;
}
const char *getClusterLoopIp() { return "127.0.0.1"; }
// Refuses a path containing ".." with 1; a null path is accepted with 0.
int check_file_path(const char *path) { return path != nullptr && strstr(path, "..") != nullptr ? 1 : 0; }
// The id decides the outcome, so input bytes reach both branches: 9 is not found, while 10 is
// found with status 2 (10 & 7).
int olm_get_appstatus(uint32_t app_id, olm_app_mon_info *info) {
  if (app_id % 3 == 0) return OLM_ERR_NOT_FOUND;
  info->status = app_id & 7;
  return OLM_OK;
}

namespace {

// Every message a handler sends must decode as the TLV object it built (the QoS and cache records are
// fixed-size copies, read whole).
int take(const void *msg, uint32_t len) {
  // A handler that reaches a send must already have built a message; an empty one counts as a
  // failure.
  if (msg == nullptr || len == 0) __builtin_trap();
  void *obj = MSGOBJ_DecodeSub(msg, len, __func__, __LINE__);
  if (obj == nullptr) __builtin_trap();
  // The decoded object belongs to this function and is released here, so repeated inputs do not
  // leak.
  MSGOBJ_DestroySub(obj, __func__, __LINE__);
  return -1;  // not started: the handler frees its context
}

}  // namespace

int asyncDoCfgObjHandle(async_cfg_obj_cont_s *, uint64_t, uint64_t, char *server, const void *msg, uint32_t len) {
  // The server text must end within its field; strnlen keeps the test itself inside that limit.
  if (strnlen(server, CFG_CM_IPS_LEN) >= CFG_CM_IPS_LEN) __builtin_trap();
  return take(msg, len);
}
int asyncDoCfgObjHandleBlock(async_cfg_obj_cont_s *c, uint64_t o, uint64_t r, char *server, const void *msg,
                             uint32_t len) {
  return asyncDoCfgObjHandle(c, o, r, server, msg, len);
}
int asyncDoDazRepairCfgObjHandle(async_cfg_obj_cont_s *, char *url, const void *msg, uint32_t len, int32_t) {
  // Leaves at most 63 characters and the terminator.
  if (strnlen(url, 64) >= 64) __builtin_trap();
  return take(msg, len);
}
int daz_syncNotifyCfgObjHandle(async_cfg_obj_cont_s *, uint32_t, const char *, uint64_t, const void *msg, uint32_t len,
                               uint32_t) {
  // This record is not a TLV object, so it is summed instead of decoded. The volatile sum keeps
  // the reads from being optimised away, and a length beyond the buffer is noticed.
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum + static_cast<const uint8_t *>(msg)[i]);
  return -1;
}

// The first byte picks the reader, the second varies its arguments and the rest is the reply or
// request body. Anything under two bytes is skipped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t which = data[0];
  const uint8_t arg = data[1];
  // Exact-size copy, so that a read past the input is a read past the allocation.
  std::vector<uint8_t> body(data + 2, data + size);
  // An empty body becomes a null pointer with length 0.
  CfgClientConfigResult reply{0, static_cast<int>(body.size()), body.empty() ? nullptr : body.data()};
  uvo2uviPoolCapacity cap{};
  switch (which % 6) {
    case 0: {
      UVI2UVO_PoolID req{};
      // The pool count comes from arg, not from the body, so the request may name more pools than
      // the reply holds. Both parsers write to the same cap, one after the other.
      req.poolCount = arg;
      (void)parseCapacityResultBlock(&reply, &req, &cap);
      (void)parseWriteProtectResult(&reply, &req, &cap);
      break;
    }
    case 1: {
      UVI2UVO_PoolID_ServiceType req{};
      req.serviceType = arg % 6;
      req.poolCount = arg;
      (void)parseCapacityResult(&reply, &req, &cap);
      break;
    }
    case 2: {
      static const int32_t kTypes[] = {0xFA6, 0xFAB, 0xFAD, 0xFAE};
      norvane_agent_req_hdr req{};
      // The type selects the reply form: arg 6 takes index 2, 0xFAD.
      req.type = kTypes[arg % 4];
      async_cfg_obj_cont_s ctx{};
      ctx.req = &req;
      norvane_agent_rsp_hdr rsp{};
      if (parseDazMetaRepairData(&reply, &rsp, &ctx) == 0 && rsp.length != 0) {
        // A successful parse may leave no value or one of these three sizes. The 164-byte form is
        // 36 bytes followed by a 128-byte text, which must contain its terminator.
        if (rsp.length != 36 && rsp.length != 164 && rsp.length != 204) __builtin_trap();
        if (rsp.length == 164 && memchr(rsp.value + 36, '\0', 128) == nullptr) __builtin_trap();
      }
      free(rsp.value);
      break;
    }
    case 3:
    // Two of the six selector values lead here, giving the many handlers a larger share of the
    // inputs.
    case 4: {
      using H = int (*)(norvane_agent_req_hdr *, int, ev_user_data_t *);
      // The type is stored beside the handler because one handler serves both 0x769 and 0x770.
      // With 15 rows, arg 17 picks row 2, the block write-protect query.
      static const struct {
        H h;
        int32_t type;
      } kAsync[] = {
          {aysnc_norvane_agent_query_storage_pool_block, 0x701},
          {aysnc_norvane_agent_query_storage_pool, 0x711},
          {asyncQueryBlockPoolWriteProtect, 0x768},
          {asyncQueryHdfsPoolWriteProtect, 0x788},
          {aysnc_norvane_agent_query_volume_kms, 0xB304},
          {asyncHandleOverloadControlSwitchOrThreshold, 0x769},
          {asyncHandleOverloadControlSwitchOrThreshold, 0x770},
          {asyncHandleCachePerformanceSwitchProcess, 0x775},
          {norvaneDazRepairExportDazMeta, 0xFA3},
          {norvaneDazRepairImportDazMeta, 0xFA4},
          {norvaneDazRepairStartDazRepair, 0xFA5},
          {norvaneDazRepairQueryDazMetaRepairResult, 0xFA6},
          {norvaneDazRepairVerifyDazMeta, 0xFAA},
          {norvaneDazRepairQueryVerifyDazMetaResult, 0xFAB},
          {norvaneDazRepairQueryVerifyMetaErrInfo, 0xFAE},
      };
      const auto &row = kAsync[arg % (sizeof(kAsync) / sizeof(kAsync[0]))];
      norvane_agent_req_hdr req{};
      req.type = row.type;
      req.length = static_cast<uint32_t>(body.size());
      // Points into the vector, which keeps ownership; the handler only borrows the bytes.
      req.value = body.empty() ? nullptr : body.data();
      // Every send is refused: a non-zero result, nothing kept.
      if (row.h(&req, -1, nullptr) == 0) __builtin_trap();
      break;
    }
    default: {
      norvane_agent_req_hdr req{};
      req.type = 0x836;
      req.length = static_cast<uint32_t>(body.size());
      req.value = body.empty() ? nullptr : body.data();
      norvane_agent_rsp_hdr rsp{};
      // An odd arg runs the batch query, an even one the single query.
      if (arg & 1) {
        if (batchQueryOlmMonitorProcessStatus(&req, &rsp) == 0) {
          uint32_t n = 0;
          memcpy(&n, rsp.value, 4);
          // The request is a count and n 4-byte ids, the reply a count and n 8-byte records: for n
          // = 3, 16 bytes in and 28 out. The arithmetic is 64-bit so a huge n cannot wrap into a
          // match.
          if (rsp.length != 4 + 8ull * n || 4 * (static_cast<uint64_t>(n) + 1) != body.size()) __builtin_trap();
        }
      } else {
        (void)queryOlmMonitorProcessStatus(&req, &rsp);
      }
      // The response starts zeroed, so after a query that set no value this frees null, which does
      // nothing.
      free(rsp.value);
      break;
    }
  }
  return 0;
}
