// The reader of a DAZ's EBS-control reply: a scale-progress reply (first word 3) becomes the answer
// u32 pool count and that many {pool id, progress} pairs; other replies answer the status alone.
// Kept apart from the transport so that the fuzz build links it alone.
#include <stdlib.h>
#include <string.h>

#include "cfgclient/cfgclient_log.h"
#include "cfgclient/cfgobj_handle.h"
#include "utility/oru_util.h"

void daz_processEbsCtrlScaleProgressMsg(norvane_agent_rsp_hdr *resp, const void *data, uint32_t dataLen) {
  if (resp == nullptr) return;
  free(resp->value);
  *resp = norvane_agent_rsp_hdr{0, 0, nullptr};
  if (data == nullptr || dataLen < CFG_SCALE_PROGRESS_REPLY_MIN) {
    CFGC_LOG(CFGC_ERROR, "invalid response, data len: %u", dataLen);
    resp->status = -1;
    return;
  }
  const auto *bytes = static_cast<const uint8_t *>(data);
  uint32_t n = 0;
  memcpy(&n, bytes + 4, sizeof(n));
  if (n == 0 || n > CFG_SCALE_PROGRESS_POOL_MAX) {
    CFGC_LOG(CFGC_ERROR, "CFG_LOG  pool num error :%u", n);
    resp->status = -1;
    return;
  }
  const uint32_t len = 4 + 8 * n;
  auto *body = static_cast<uint8_t *>(ORU_ZMALLOC_SIZE_LIMITED(len));
  if (body == nullptr) {
    CFGC_LOG(CFGC_ERROR, "CFG_LOG  malloc faild");
    resp->status = -1;
    return;
  }
  memcpy(body, &n, 4);
  memcpy(body + 4, bytes + 8, 8 * n);  // 8 + 8 * 128 <= 1032: inside the checked reply
  resp->value = body;
  resp->length = len;
}

void daz_processEbsCtrlMsg(norvane_agent_rsp_hdr *resp, const void *data, uint32_t dataLen) {
  if (resp == nullptr) return;
  if (data == nullptr || dataLen <= 3) {
    CFGC_LOG(CFGC_EVENT, "CFG_LOG: Notify cfg obj handle call back datalen(%u) is 0 or data is NULL.", dataLen);
    return;
  }
  int32_t sub = 0;
  memcpy(&sub, data, sizeof(sub));
  CFGC_LOG(CFGC_EVENT, "ebsctrl msg is %d msg len:%u.", sub, dataLen);
  if (sub == CFG_CMD_GET_SCALE_PROGRESS) daz_processEbsCtrlScaleProgressMsg(resp, data, dataLen);
}
