// Parsers of the data service's repair and verify replies: record 0 of a TLV object into a fixed answer.
#include <stdlib.h>
#include <string.h>

#include "daz/daz_repair.h"
#include "tlv/msg_obj.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

#define M_ARGS __func__, __LINE__

namespace {

void *decode(const CfgClientConfigResult *r) {
  if (r == nullptr || r->result == nullptr || r->resultLen <= 0) return nullptr;
  return MSGOBJ_DecodeSub(r->result, static_cast<nrv_u32>(r->resultLen), M_ARGS);
}

void u32_item(void *obj, uint32_t id, uint32_t *out) { MSGOBJ_GetItemUnsignedSub(obj, 0, id, out, 4, M_ARGS); }
void u64_item(void *obj, uint32_t id, uint64_t *out) { MSGOBJ_GetItemUnsignedSub(obj, 0, id, out, 8, M_ARGS); }

template <typename Rsp>
int set_body(norvane_agent_rsp_hdr *rsp, const Rsp &rec) {
  free(rsp->value);
  rsp->value = nullptr;
  rsp->length = sizeof(Rsp);
  void *body = malloc(sizeof(Rsp));
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "parse rsp data fail, because of alloc mem(%u) byte failure.",
            static_cast<unsigned>(sizeof(Rsp)));
    rsp->length = 0;
    return DA_ERR_MALLOC_FAIL;
  }
  memcpy(body, &rec, sizeof(Rsp));
  rsp->value = static_cast<uint8_t *>(body);
  return 0;
}

}  // namespace

int parseQueryMetaRepairResultRspData(const CfgClientConfigResult *reply, norvane_agent_rsp_hdr *rsp) {
  void *obj = decode(reply);
  if (obj == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "parse tlv msg fail");
    return 1;
  }
  DAZ_META_REPAIR_QUERY_RSP_S r{};
  u32_item(obj, 1, &r.status);
  u32_item(obj, 2, &r.metaTypeBitmap);
  u32_item(obj, 3, &r.force);
  u32_item(obj, 4, &r.process);
  u32_item(obj, 5, &r.errorNumber);
  uint64_t t = 0;
  u64_item(obj, 6, &t);
  r.startTime = t;
  u64_item(obj, 7, &t);
  r.endTime = t;
  int err = MSGOBJ_GetLastErrorSub(obj, M_ARGS);
  MSGOBJ_DestroySub(obj, M_ARGS);
  if (err != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get tlv metaDataSpace fail, ret(%d).", err);
    return 1;
  }
  int ret = set_body(rsp, r);
  if (ret == 0) {
    ORU_LOG(ORU_LOG_INFO, "repair result: status(%u), typeBitmap(%u), force(%u), process(%u), errNum(%u)", r.status,
            r.metaTypeBitmap, r.force, r.process, r.errorNumber);
  }
  return ret;
}

int parseQueryMetaVerifyResultRspData(const CfgClientConfigResult *reply, norvane_agent_rsp_hdr *rsp) {
  void *obj = decode(reply);
  if (obj == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "parse tlv msg fail");
    return 1;
  }
  DAZ_META_VERIFY_QUERY_RSP_S r{};
  u32_item(obj, 1, &r.metaTypeBitmap);
  u32_item(obj, 2, &r.status);
  u32_item(obj, 3, &r.speed);
  u32_item(obj, 4, &r.process);
  u32_item(obj, 5, &r.errorNumber);
  uint64_t t = 0;
  u64_item(obj, 6, &t);
  r.startTime = t;
  u64_item(obj, 7, &t);
  r.endTime = t;
  char *info = nullptr;
  MSGOBJ_GetItemStringSub(obj, 0, 8, &info, M_ARGS);
  int err = MSGOBJ_GetLastErrorSub(obj, M_ARGS);
  if (err != 0 || info == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get tlv metaDataSpace fail(%d).", err);
    MSGOBJ_DestroySub(obj, M_ARGS);
    return 1;
  }
  strncpy(r.errorInfo, info, sizeof(r.errorInfo) - 1);  // at most 127 characters and a NUL
  MSGOBJ_DestroySub(obj, M_ARGS);
  int ret = set_body(rsp, r);
  if (ret == 0) {
    ORU_LOG(ORU_LOG_INFO, "verify result: typeBitmap(%u), status(%u), speed(%u), process(%u), errNum(%u)",
            r.metaTypeBitmap, r.status, r.speed, r.process, r.errorNumber);
  }
  return ret;
}

int parseQueryMetaVerifyErrInfoRspData(const CfgClientConfigResult *reply, norvane_agent_rsp_hdr *rsp) {
  void *obj = decode(reply);
  if (obj == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "parse tlv msg fail");
    return 1;
  }
  VERIFY_META_ERROR_INFO_QUERY_RSP_S r{};
  u32_item(obj, 1, &r.metaTypeBitmap);
  u32_item(obj, 2, &r.errorNo);
  u32_item(obj, 3, &r.vnodeId);
  char *errObj = nullptr;
  char *errInfo = nullptr;
  MSGOBJ_GetItemStringSub(obj, 0, 4, &errObj, M_ARGS);
  MSGOBJ_GetItemStringSub(obj, 0, 5, &errInfo, M_ARGS);
  int err = MSGOBJ_GetLastErrorSub(obj, M_ARGS);
  if (err != 0 || errObj == nullptr || errInfo == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get tlv metaDataSpace fail, ret(%d).", err);
    MSGOBJ_DestroySub(obj, M_ARGS);
    return 1;
  }
  // The fields are filled to their width; a text that fills one carries no NUL.
  memcpy(r.errorObj, errObj, strnlen(errObj, sizeof(r.errorObj)));
  memcpy(r.errorInfo, errInfo, strnlen(errInfo, sizeof(r.errorInfo)));
  MSGOBJ_DestroySub(obj, M_ARGS);
  int ret = set_body(rsp, r);
  if (ret == 0) {
    ORU_LOG(ORU_LOG_INFO, "verify error info: typeBitmap(%u), errNo(%u), vnode(%u)", r.metaTypeBitmap, r.errorNo,
            r.vnodeId);
  }
  return ret;
}

int parseDazMetaRepairData(CfgClientConfigResult *reply, norvane_agent_rsp_hdr *rsp, async_cfg_obj_cont_s *context) {
  if (reply == nullptr || rsp == nullptr || context == nullptr || context->req == nullptr) return 1;
  if (reply->exitcode != 0) {
    ORU_LOG(ORU_LOG_ERROR, "parse resp data failed, input confResult is not ok(%d).", reply->exitcode);
    return reply->exitcode;
  }
  const uint32_t type = static_cast<uint32_t>(context->req->type);
  switch (type) {
    case 0xFA6:
      return parseQueryMetaRepairResultRspData(reply, rsp);
    case 0xFAB:
      return parseQueryMetaVerifyResultRspData(reply, rsp);
    case 0xFAD:
      return 0;
    case 0xFAE:
      return parseQueryMetaVerifyErrInfoRspData(reply, rsp);
    default:
      ORU_LOG(ORU_LOG_ERROR, "parse tlv fail, but there is not handler can be find, type(0x%x).", type);
      return 1;
  }
}

void dazRepairInstallParser() {
  g_parseDazMetaRepairData = [](norvane_agent_rsp_hdr *resp, CfgClientConfigResult *reply,
                                async_cfg_obj_cont_s *context) { return parseDazMetaRepairData(reply, resp, context); };
}
