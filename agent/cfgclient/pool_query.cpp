// The pool-query handlers and their TLV message builders.
#include "cfgclient/pool_query.h"

#include <cjson/cJSON.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cfgclient/cfgclient_log.h"
#include "core/agent_async_answer.h"
#include "tlv/msg_obj.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_util.h"

#define M_ARGS __func__, __LINE__

namespace {

async_cfg_obj_cont_s *new_pool_query_context(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  auto *ctx = static_cast<async_cfg_obj_cont_s *>(calloc(1, sizeof(async_cfg_obj_cont_s)));
  if (ctx == nullptr) return nullptr;
  ctx->fd = fd;
  ctx->req = p_req;
  ctx->p_user_data = p_user_data;
  return ctx;
}

void free_context(async_cfg_obj_cont_s *ctx) {
  if (ctx == nullptr) return;
  free(ctx->common);
  free(ctx);
}

// One pool record: opcode, item 0 = 216 (4 bytes), item 1 = the pool id as "%d" text of at most 7 characters.
void set_pool_record(void *obj, uint32_t rec, uint64_t opcode, uint32_t poolId) {
  MSGOBJ_SetRecordOpcodeSub(obj, rec, opcode, M_ARGS);
  MSGOBJ_SetItemUnsignedSub(obj, rec, CMO_POOL_OBJECT_TYPE, CFG_CMO_POOL_OBJECT_TYPE, 4, MSGOBJ_ITEM_TYPE_UNSIGNED,
                            M_ARGS);
  char id[8] = {0};
  snprintf(id, sizeof(id), "%d", static_cast<int>(poolId));
  MSGOBJ_SetItemStringSub(obj, rec, CMO_STORAGE_POOL_ID, id, MSGOBJ_ITEM_TYPE_STRING, M_ARGS);
}

int pool_list_msg(const UVI2UVO_PoolID *req, uint64_t opcode, void **msg, uint32_t *msgLen) {
  if (req == nullptr || msg == nullptr || msgLen == nullptr) return 1;
  // poolIds has room for 8: a larger count would read past it.
  if (req->poolCount > CFG_POOL_QUERY_IDS_MAX) {
    CFGC_LOG(CFGC_ERROR, "too many pool: %u/%u", req->poolCount, CFG_POOL_QUERY_IDS_MAX);
    return 1;
  }
  void *obj = MSGOBJ_CreateSub(req->poolCount, 2, M_ARGS);
  if (obj == nullptr) {
    CFGC_LOG(CFGC_ERROR, "CFG_MSG: Create msg for rebuild dd fail, opCode(%llu)", static_cast<unsigned long long>(opcode));
    return 1;
  }
  for (uint32_t i = 0; i < req->poolCount; ++i) set_pool_record(obj, i, opcode, req->poolIds[i]);
  return MSGOBJ_EncodeToNewBufferSub(obj, msg, msgLen, M_ARGS);
}

// Steps shared by the pool-list handlers: checks, the context with a zeroed record copy of the body
// (laid out as `body` says). Returns the context (record in common), or null with *status set.
template <typename Record>
async_cfg_obj_cont_s *take_request(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data,
                                   const BodyLayout &body, uint32_t limit, int *status) {
  if (p_req == nullptr || p_req->value == nullptr) {
    CFGC_LOG(CFGC_ERROR, "null pointer. %s", p_req == nullptr ? "p_req" : "p_req->value");
    *status = DA_ERR_PARA;
    return nullptr;
  }
  if (p_req->length > limit) {
    CFGC_LOG(CFGC_ERROR, "input lenth invalid p_req->length=%d", static_cast<int>(p_req->length));
    *status = DA_ERR_PARA;
    return nullptr;
  }
  async_cfg_obj_cont_s *ctx = new_pool_query_context(p_req, fd, p_user_data);
  if (ctx == nullptr) {
    *status = DA_ERR_MALLOC_FAIL;
    return nullptr;
  }
  auto *rec = static_cast<Record *>(calloc(1, sizeof(Record)));
  if (rec == nullptr) {
    free(ctx);
    *status = DA_ERR_MALLOC_FAIL;
    return nullptr;
  }
  // A body longer than the record is not copied: the record stays zero.
  if (p_req->length <= BodyLayoutSize(body, p_req->version)) memcpy(rec, p_req->value, p_req->length);
  rec->cmIps[CFG_CM_IPS_LEN - 1] = '\0';
  ctx->common = rec;
  return ctx;
}

// Sends the built message; on failure frees the context. The handler's status.
int send_built(async_cfg_obj_cont_s *ctx, int built, void *msg, uint32_t len, uint64_t rpcOpcode, char *server,
               bool block) {
  if (built != 0) {
    CFGC_LOG(CFGC_ERROR, "create cfg obj info error.");
    free_context(ctx);
    return DA_ERR_INNER_ERROR;
  }
  int ret = block ? asyncDoCfgObjHandleBlock(ctx, 0, rpcOpcode, server, msg, len)
                  : asyncDoCfgObjHandle(ctx, 0, rpcOpcode, server, msg, len);
  free(msg);
  if (ret != 0) {
    CFGC_LOG(CFGC_ERROR, "asyncDoCfgObjHandle ret(%d) not ok", ret);
    free_context(ctx);
  }
  return ret;
}

}  // namespace

int createStoragePoolTlvMsgBlock(const UVI2UVO_PoolID *req, void **msg, uint32_t *msgLen) {
  return pool_list_msg(req, CFG_OPCODE_POOL_CAPACITY_BLOCK, msg, msgLen);
}

int createStoragePoolQueryWpTlvMsg(const UVI2UVO_PoolID *req, uint32_t serviceType, void **msg, uint32_t *msgLen) {
  return pool_list_msg(req, getWpStatusOpCodeFromServiceType(serviceType), msg, msgLen);
}

int createStoragePoolTlvMsg(const UVI2UVO_PoolID_ServiceType *req, void **msg, uint32_t *msgLen) {
  if (req == nullptr || msg == nullptr || msgLen == nullptr) return 1;
  const uint32_t st = req->serviceType;
  if (st != 1 && st != 2 && st != 4 && st != 5) {
    CFGC_LOG(CFGC_ERROR, "invalied serviceType:%u", st);
    return 1;
  }
  const uint64_t opcode = getOpCodeFromServiceType(st);
  void *obj = MSGOBJ_CreateSub(req->poolCount, 2, M_ARGS);
  if (obj == nullptr) {
    CFGC_LOG(CFGC_ERROR, "CFG_MSG: Create msg for rebuild dd fail, opCode(%llu)", static_cast<unsigned long long>(opcode));
    return 1;
  }
  set_pool_record(obj, 0, opcode, req->poolId);
  return MSGOBJ_EncodeToNewBufferSub(obj, msg, msgLen, M_ARGS);
}

int createVolumeKmsTlvMsg(uint32_t serviceType, void **msg, uint32_t *msgLen) {
  if (msg == nullptr || msgLen == nullptr) return 1;
  void *obj = MSGOBJ_CreateSub(1, 2, M_ARGS);
  if (obj == nullptr) {
    CFGC_LOG(CFGC_ERROR, "MSG: Create msg for volume kms fail");
    return 1;
  }
  const bool block = serviceType == 1;
  MSGOBJ_SetRecordOpcodeSub(obj, 0, block ? CFG_OPCODE_VOLUME_KMS_BLOCK : CFG_OPCODE_VOLUME_KMS_OTHER, M_ARGS);
  MSGOBJ_SetItemUnsignedSub(obj, 0, 0, block ? 11 : 0, 4, MSGOBJ_ITEM_TYPE_UNSIGNED, M_ARGS);
  return MSGOBJ_EncodeToNewBufferSub(obj, msg, msgLen, M_ARGS);
}

int aysnc_norvane_agent_query_storage_pool_block(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  int status = 0;
  async_cfg_obj_cont_s *ctx = take_request<UVI2UVO_PoolID>(p_req, fd, p_user_data, kPoolCapacityBlockBody,
                                                           CFG_POOL_QUERY_BODY_MAX, &status);
  if (ctx == nullptr) return status;
  auto *rec = static_cast<UVI2UVO_PoolID *>(ctx->common);
  if (rec->poolCount > CFG_POOL_QUERY_IDS_MAX) {
    CFGC_LOG(CFGC_ERROR, "too many pool: %u/%u", rec->poolCount, CFG_POOL_QUERY_IDS_MAX);
    free_context(ctx);
    return DA_ERR_PARA;
  }
  void *msg = nullptr;
  uint32_t len = 0;
  int built = createStoragePoolTlvMsgBlock(rec, &msg, &len);
  return send_built(ctx, built, msg, len, getDazDefaultRpcOpcode(), rec->cmIps, true);
}

int aysnc_norvane_agent_query_storage_pool(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  int status = 0;
  async_cfg_obj_cont_s *ctx =
      take_request<UVI2UVO_PoolID_ServiceType>(p_req, fd, p_user_data, kPoolCapacityBody, CFG_POOL_QUERY_ST_BODY_MAX,
                                               &status);
  if (ctx == nullptr) return status;
  auto *rec = static_cast<UVI2UVO_PoolID_ServiceType *>(ctx->common);
  void *msg = nullptr;
  uint32_t len = 0;
  int built = createStoragePoolTlvMsg(rec, &msg, &len);
  return send_built(ctx, built, msg, len, getDazRpcOpcode(rec->serviceType), rec->cmIps, false);
}

int asyncQueryPoolWriteProtectWithServiceType(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data,
                                              uint32_t serviceType) {
  int status = 0;
  // 0x768, 0x778 and 0x788 share one field table.
  async_cfg_obj_cont_s *ctx = take_request<UVI2UVO_PoolID>(p_req, fd, p_user_data, kBlockWriteProtectBody,
                                                           CFG_POOL_QUERY_BODY_MAX, &status);
  if (ctx == nullptr) return status;
  auto *rec = static_cast<UVI2UVO_PoolID *>(ctx->common);
  if (rec->poolCount > CFG_POOL_QUERY_IDS_MAX) {
    CFGC_LOG(CFGC_ERROR, "too many pool: %u/%u", rec->poolCount, CFG_POOL_QUERY_IDS_MAX);
    free_context(ctx);
    return DA_ERR_PARA;
  }
  void *msg = nullptr;
  uint32_t len = 0;
  int built = createStoragePoolQueryWpTlvMsg(rec, serviceType, &msg, &len);
  return send_built(ctx, built, msg, len, getDazRpcOpcode(serviceType), rec->cmIps, false);
}

int asyncQueryBlockPoolWriteProtect(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  return asyncQueryPoolWriteProtectWithServiceType(p_req, fd, p_user_data, 1);
}

int asyncQueryFilePoolWriteProtect(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  return asyncQueryPoolWriteProtectWithServiceType(p_req, fd, p_user_data, 2);
}

int asyncQueryHdfsPoolWriteProtect(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  return asyncQueryPoolWriteProtectWithServiceType(p_req, fd, p_user_data, 4);
}

int aysnc_norvane_agent_query_volume_kms(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  if (p_req == nullptr || p_req->value == nullptr) {
    CFGC_LOG(CFGC_ERROR, "null pointer. %s", p_req == nullptr ? "p_req" : "p_req->value");
    return DA_ERR_PARA;
  }
  if (p_req->length < CFG_KMS_BODY_MIN) {
    CFGC_LOG(CFGC_ERROR, "input lenth invalid p_req->length=%d", static_cast<int>(p_req->length));
    return DA_ERR_PARA;
  }
  async_cfg_obj_cont_s *ctx = new_pool_query_context(p_req, fd, p_user_data);
  if (ctx == nullptr) return DA_ERR_MALLOC_FAIL;
  // Parsed within the body's length: the text need not end in a NUL.
  cJSON *json = cJSON_ParseWithLength(reinterpret_cast<const char *>(p_req->value), p_req->length);
  if (json == nullptr) {
    CFGC_LOG(CFGC_ERROR, "malloc pJson failed");
    free_context(ctx);
    return DA_ERR_MALLOC_FAIL;
  }
  const cJSON *lsid = cJSON_GetObjectItemCaseSensitive(json, "lsid");
  const cJSON *type = cJSON_GetObjectItemCaseSensitive(json, "serviceType");
  if (!cJSON_IsString(lsid) || lsid->valuestring == nullptr || !cJSON_IsNumber(type)) {
    CFGC_LOG(CFGC_ERROR, "invalid json object, lsid or serviceType missing");
    cJSON_Delete(json);
    free_context(ctx);
    return DA_ERR_PARA;
  }
  char server[CFG_CM_IPS_LEN] = {0};
  snprintf(server, sizeof(server), "%s", lsid->valuestring);
  const uint32_t serviceType = type->valuedouble == 1.0 ? 1u : 5u;
  cJSON_Delete(json);
  void *msg = nullptr;
  uint32_t len = 0;
  int built = createVolumeKmsTlvMsg(serviceType, &msg, &len);
  return send_built(ctx, built, msg, len, getDazRpcOpcode(serviceType), server, false);
}
