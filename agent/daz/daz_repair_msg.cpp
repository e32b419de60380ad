// Metadata repair commands of the data services, the asynchronous ones: each request body becomes a TLV
// message to the data service's control endpoint; the reply answers the request.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "daz/daz_repair.h"
#include "tlv/msg_obj.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_cmd_check.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

#define M_ARGS __func__, __LINE__

namespace {

// ---- message objects ----

void *create_obj(uint32_t records, uint32_t ids, const char *fail) {
  void *obj = MSGOBJ_CreateSub(records, ids, M_ARGS);
  if (obj == nullptr) ORU_LOG(ORU_LOG_ERROR, "%s", fail);
  return obj;
}

void set_u32(void *obj, uint32_t rec, uint32_t id, uint32_t v) {
  MSGOBJ_SetItemUnsignedSub(obj, rec, id, v, 4, MSGOBJ_ITEM_TYPE_UNSIGNED, M_ARGS);
}

int path_msg(const META_EXPORT_REQ_S *req, uint32_t opcode, bool check_path, void **msg, uint32_t *msgLen) {
  if (req == nullptr || msg == nullptr || msgLen == nullptr) return 1;
  char path[DAZ_META_PATH_LEN];
  memcpy(path, req->dirPath, sizeof(path));
  path[DAZ_META_PATH_LEN - 1] = '\0';
  if (check_path && check_file_path(path) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "export path(%s) is invalid.", path);
    return 1;
  }
  void *obj = create_obj(1, 3, "CFG_MSG: Create msg for verify meta fail.");
  if (obj == nullptr) return 1;
  MSGOBJ_SetRecordOpcodeSub(obj, 0, opcode, M_ARGS);
  set_u32(obj, 0, 1, req->poolId);
  set_u32(obj, 0, 2, req->metaTypeBitmap);
  // An empty path travels as an unset item: the codec keeps no empty text.
  if (path[0] != '\0') MSGOBJ_SetItemStringSub(obj, 0, 3, path, MSGOBJ_ITEM_TYPE_STRING, M_ARGS);
  ORU_LOG(ORU_LOG_INFO, "CFG_MSG:pool(%u), metaTypeBitmap(%u), path(%s).", req->poolId, req->metaTypeBitmap, path);
  return MSGOBJ_EncodeToNewBufferSub(obj, msg, msgLen, M_ARGS);
}

// ---- handlers ----

async_cfg_obj_cont_s *new_context(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  auto *ctx = static_cast<async_cfg_obj_cont_s *>(calloc(1, sizeof(async_cfg_obj_cont_s)));
  if (ctx == nullptr) return nullptr;
  ctx->fd = fd;
  ctx->req = p_req;
  ctx->p_user_data = p_user_data;
  return ctx;
}

void free_context(async_cfg_obj_cont_s *ctx) {
  free(ctx->common);
  free(ctx);
}

// Builds and forwards; frees the message always and the context on failure. The handler's result.
int forward(async_cfg_obj_cont_s *ctx, char *url, int built, void *msg, uint32_t len, int32_t rpc,
            const norvane_agent_req_hdr *p_req) {
  if (built != 0) {
    ORU_LOG(ORU_LOG_ERROR, "create msg fail, type(0x%x), len(%u), ret(%d).", static_cast<unsigned>(p_req->type),
            p_req->length, built);
    free_context(ctx);
    return 1;
  }
  int ret = asyncDoDazRepairCfgObjHandle(ctx, url, msg, len, rpc);
  free(msg);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "asyncDoDazRepairCfgObjHandle ret(%d) not ok", ret);
    free_context(ctx);
  }
  return ret;
}

// The exact-length request checks (the command's layout, whose size is the record's) and the zeroed
// record copy with its control endpoint ended.
template <const BodyLayout &kLayout, typename Req>
bool take_exact(norvane_agent_req_hdr *p_req, Req *rec, bool verify_family) {
  constexpr uint32_t need = BodyLayoutSize(kLayout, 0);
  static_assert(need == sizeof(Req));
  if (p_req == nullptr || p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", p_req == nullptr ? "p_req" : "p_req->value");
    return false;
  }
  if (p_req->length != need) {
    if (verify_family) {
      ORU_LOG(ORU_LOG_ERROR, "msg len is wrong, length(%d), local need(%u).", static_cast<int>(p_req->length),
              static_cast<unsigned>(need));
    } else {
      ORU_LOG(ORU_LOG_ERROR, "msg len is wrong, length=%d, local need:%u", static_cast<int>(p_req->length),
              static_cast<unsigned>(need));
    }
    return false;
  }
  memset(rec, 0, sizeof(Req));
  memcpy(rec, p_req->value, sizeof(Req));
  rec->dazCtrlUrl[DAZ_CTRL_URL_LEN - 1] = '\0';
  return true;
}

template <typename Req, const BodyLayout &kLayout>
int async_one(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data, bool verify_family,
              int (*build)(const Req *, void **, uint32_t *), int32_t rpc) {
  Req rec;
  if (!take_exact<kLayout>(p_req, &rec, verify_family)) return DA_ERR_PARA;
  async_cfg_obj_cont_s *ctx = new_context(p_req, fd, p_user_data);
  if (ctx == nullptr) return DA_ERR_MALLOC_FAIL;
  void *msg = nullptr;
  uint32_t len = 0;
  int built = build(&rec, &msg, &len);
  return forward(ctx, rec.dazCtrlUrl, built, msg, len, rpc, p_req);
}

}  // namespace

// ---- builders ----

int createMetaExportMsg(const META_EXPORT_REQ_S *req, void **msg, uint32_t *msgLen) {
  return path_msg(req, META_EXPORT_CMD, true, msg, msgLen);
}

int createMetaImportMsg(const META_IMPORT_REQ_S *req, void **msg, uint32_t *msgLen) {
  return path_msg(req, META_IMPORT_CMD, false, msg, msgLen);
}

int createDazStartRepairMsg(const DAZ_META_REPAIR_START_REQ_S *recs, uint32_t num, void **msg, uint32_t *msgLen) {
  if (recs == nullptr || msg == nullptr || msgLen == nullptr) return 1;
  void *obj = create_obj(num, 8, "CFG_MSG: Create msg for start daz repair fail.");
  if (obj == nullptr) return 1;
  for (uint32_t i = 0; i < num; ++i) {
    const DAZ_META_REPAIR_START_REQ_S &r = recs[i];
    char ip[sizeof(r.dazRepairIp)];
    memcpy(ip, r.dazRepairIp, sizeof(ip));
    ip[sizeof(ip) - 1] = '\0';
    MSGOBJ_SetRecordOpcodeSub(obj, i, META_REPAIR_CMD_START_REPAIR, M_ARGS);
    set_u32(obj, i, 1, r.poolId);
    set_u32(obj, i, 2, r.forceRepairFlag);
    set_u32(obj, i, 3, r.metaTypeBitmap);
    set_u32(obj, i, 4, r.dazLsid);
    set_u32(obj, i, 5, r.dazRepairLsid);
    set_u32(obj, i, 6, r.ipVer);
    if (ip[0] != '\0') MSGOBJ_SetItemStringSub(obj, i, 7, ip, MSGOBJ_ITEM_TYPE_STRING, M_ARGS);
    if (r.repRepairMode != 0) set_u32(obj, i, 8, r.repRepairMode);
    ORU_LOG(ORU_LOG_INFO,
            "CFG_MSG:record(%d) :pool(%u), force(%u), typeBitmap(%u), dazLs(%u), repairLs(%u),ipVer(%u), "
            "repairIp(%s), repRepairMode(%u)",
            static_cast<int>(i), r.poolId, r.forceRepairFlag, r.metaTypeBitmap, r.dazLsid, r.dazRepairLsid, r.ipVer,
            ip, r.repRepairMode);
  }
  return MSGOBJ_EncodeToNewBufferSub(obj, msg, msgLen, M_ARGS);
}

int createMetaRepairQueryMsg(const META_REPAIR_QUERY_REQ_S *req, void **msg, uint32_t *msgLen) {
  if (req == nullptr || msg == nullptr || msgLen == nullptr) return 1;
  void *obj = create_obj(1, 1, "CFG_MSG: Create msg for verify meta fail.");
  if (obj == nullptr) return 1;
  MSGOBJ_SetRecordOpcodeSub(obj, 0, META_REPAIR_CMD_QUERY_REPAIR, M_ARGS);
  set_u32(obj, 0, 1, req->poolId);
  ORU_LOG(ORU_LOG_INFO, "CFG_MSG:pool(%u)", req->poolId);
  return MSGOBJ_EncodeToNewBufferSub(obj, msg, msgLen, M_ARGS);
}

int createDazVerifyMetaMsg(const VERIFY_DAZ_META_REQ_S *req, void **msg, uint32_t *msgLen) {
  if (req == nullptr || msg == nullptr || msgLen == nullptr) return 1;
  void *obj = create_obj(1, 4, "CFG_MSG: Create msg for verify meta fail.");
  if (obj == nullptr) return 1;
  MSGOBJ_SetRecordOpcodeSub(obj, 0, req->actionOpcode, M_ARGS);
  set_u32(obj, 0, 1, req->poolId);
  set_u32(obj, 0, 2, req->speed);
  set_u32(obj, 0, 3, req->errorNo);
  set_u32(obj, 0, 4, req->metaTypeBitmap);
  ORU_LOG(ORU_LOG_INFO, "CFG_MSG:pool(%u), speed(%u), errNo(%u), typeBitmap(%u)", req->poolId, req->speed,
          req->errorNo, req->metaTypeBitmap);
  return MSGOBJ_EncodeToNewBufferSub(obj, msg, msgLen, M_ARGS);
}

int createVerifyMetaResultQueryMsg(const VERIFY_META_INFO_QUERY_REQ_S *req, void **msg, uint32_t *msgLen) {
  if (req == nullptr || msg == nullptr || msgLen == nullptr) return 1;
  void *obj = create_obj(1, 4, "CFG_MSG: Create msg for verify meta fail.");
  if (obj == nullptr) return 1;
  MSGOBJ_SetRecordOpcodeSub(obj, 0, META_CHECK_CMD_QUERY, M_ARGS);
  set_u32(obj, 0, 1, req->poolId);
  set_u32(obj, 0, 4, req->metaTypeBitmap);
  ORU_LOG(ORU_LOG_INFO, "CFG_MSG:pool(%u), errNo(%u), typeBitmap(%u).", req->poolId, req->errorNo,
          req->metaTypeBitmap);
  return MSGOBJ_EncodeToNewBufferSub(obj, msg, msgLen, M_ARGS);
}

int createVerifyErrorInfoQueryMsg(const VERIFY_META_ERR_INFO_QUERY_REQ_S *req, void **msg, uint32_t *msgLen) {
  if (req == nullptr || msg == nullptr || msgLen == nullptr) return 1;
  void *obj = create_obj(1, 4, "CFG_MSG: Create msg for verify meta fail.");
  if (obj == nullptr) return 1;
  MSGOBJ_SetRecordOpcodeSub(obj, 0, META_CHECK_CMD_QUERY_ERROR, M_ARGS);
  set_u32(obj, 0, 1, req->poolId);
  set_u32(obj, 0, 3, req->errorNo);
  set_u32(obj, 0, 4, req->metaTypeBitmap);
  ORU_LOG(ORU_LOG_INFO, "CFG_MSG:pool(%u), errNo(%u), typeBitmap(%u).", req->poolId, req->errorNo,
          req->metaTypeBitmap);
  return MSGOBJ_EncodeToNewBufferSub(obj, msg, msgLen, M_ARGS);
}

// ---- handlers ----

int norvaneDazRepairExportDazMeta(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  return async_one<META_EXPORT_REQ_S, kDazExportBody>(p_req, fd, p_user_data, false, createMetaExportMsg,
                                                      DAZ_META_USE_REPAIR_RPC);
}

int norvaneDazRepairImportDazMeta(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  return async_one<META_IMPORT_REQ_S, kDazImportBody>(p_req, fd, p_user_data, false, createMetaImportMsg,
                                                      DAZ_META_USE_REPAIR_RPC);
}

int norvaneDazRepairQueryDazMetaRepairResult(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  return async_one<META_REPAIR_QUERY_REQ_S, kDazRepairQueryBody>(p_req, fd, p_user_data, false,
                                                                 createMetaRepairQueryMsg, DAZ_META_USE_REPAIR_RPC);
}

int norvaneDazRepairVerifyDazMeta(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  return async_one<VERIFY_DAZ_META_REQ_S, kDazVerifyBody>(p_req, fd, p_user_data, true, createDazVerifyMetaMsg,
                                                          DAZ_META_USE_CHECK_RPC);
}

int norvaneDazRepairQueryVerifyDazMetaResult(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  return async_one<VERIFY_META_INFO_QUERY_REQ_S, kDazVerifyResultBody>(
      p_req, fd, p_user_data, true, createVerifyMetaResultQueryMsg, DAZ_META_USE_CHECK_RPC);
}

int norvaneDazRepairQueryVerifyMetaErrInfo(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  return async_one<VERIFY_META_ERR_INFO_QUERY_REQ_S, kDazVerifyErrInfoBody>(
      p_req, fd, p_user_data, true, createVerifyErrorInfoQueryMsg, DAZ_META_USE_CHECK_RPC);
}

int norvaneDazRepairStartDazRepair(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  if (p_req == nullptr || p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", p_req == nullptr ? "p_req" : "p_req->value");
    return DA_ERR_PARA;
  }
  uint32_t num = 0;
  if (p_req->length >= 4) memcpy(&num, p_req->value, 4);
  // 68 + 92 N in 64 bits: a count that wraps 32 bits must not match a short body.
  constexpr uint32_t kHead = BodyLayoutSize(kDazStartRepairBody, 0);
  const uint64_t need = kHead + static_cast<uint64_t>(num) * BodyRecordSize(kDazStartRepairBody, 0);
  if (p_req->length < 4 || static_cast<uint64_t>(p_req->length) != need) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong, length=%d, reqNum:%u, local need:%u", static_cast<int>(p_req->length),
            num, static_cast<unsigned>(need));
    return DA_ERR_PARA;
  }
  char url[DAZ_CTRL_URL_LEN] = {0};
  memcpy(url, p_req->value + 4, DAZ_CTRL_URL_LEN - 1);
  const size_t block_len = static_cast<size_t>(need - kHead);
  void *block = block_len == 0 ? nullptr : ORU_ZMALLOC_SIZE_LIMITED(block_len);
  if (block == nullptr) return DA_ERR_MALLOC_FAIL;  // N = 0 included: nothing to repair
  memcpy(block, p_req->value + kHead, block_len);
  async_cfg_obj_cont_s *ctx = new_context(p_req, fd, p_user_data);
  if (ctx == nullptr) {
    free(block);
    return DA_ERR_MALLOC_FAIL;
  }
  ctx->common = block;
  void *msg = nullptr;
  uint32_t len = 0;
  int built = createDazStartRepairMsg(static_cast<const DAZ_META_REPAIR_START_REQ_S *>(block), num, &msg, &len);
  if (built != 0) {
    ORU_LOG(ORU_LOG_ERROR, "notify daz start repair(msg type %llu, len:%u ret:%d) failed.",
            static_cast<unsigned long long>(p_req->type), p_req->length, built);
    free_context(ctx);
    return 1;
  }
  int ret = asyncDoDazRepairCfgObjHandle(ctx, url, msg, len, DAZ_META_USE_REPAIR_RPC);
  free(msg);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "asyncDoDazRepairCfgObjHandle ret(%d) not ok", ret);
    free_context(ctx);
  }
  return ret;
}

