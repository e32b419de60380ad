// The configuration client's service layer: one management request becomes one call to a local
// service, and the reply becomes the request's one answer.
#include <cjson/cJSON.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cfgclient/cfgclient_config.h"
#include "cfgclient/cfgclient_log.h"
#include "cfgclient/cfgclient_service.h"
#include "cfgclient/cfgobj_handle.h"
#include "tlv/msg_obj.h"
#include "tvax.h"
#include "tvuc.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_util.h"

CfgPoolReplyParser g_parseCapacityResult = nullptr;
CfgPoolReplyParser g_parseWriteProtectResult = nullptr;
CfgPoolReplyParser g_parseCapacityResultBlock = nullptr;
CfgRepairReplyParser g_parseDazMetaRepairData = nullptr;

namespace {

constexpr int kErrNoEndpoint = 500002;

// The 4-byte body holding dataLen; on failure status -1 and no body.
void length_only_body(norvane_agent_rsp_hdr *resp, uint32_t dataLen) {
  auto *body = static_cast<uint8_t *>(calloc(1, 4));
  if (body == nullptr) {
    resp->status = -1;
    resp->length = 0;
    return;
  }
  memcpy(body, &dataLen, 4);
  resp->value = body;
  resp->length = 4;
}

// Body: u32 dataLen then the reply bytes; false when it cannot be allocated.
bool raw_body(norvane_agent_rsp_hdr *resp, const void *data, uint32_t dataLen) {
  auto *body = static_cast<uint8_t *>(ORU_ZMALLOC_SIZE_LIMITED(static_cast<size_t>(dataLen) + 4));
  if (body == nullptr) return false;
  memcpy(body, &dataLen, 4);
  if (dataLen > 0) memcpy(body + 4, data, dataLen);
  resp->value = body;
  resp->length = dataLen + 4;
  return true;
}

uint32_t pool_count_of(const async_cfg_obj_cont_s *ctx, bool with_service_type) {
  if (ctx == nullptr || ctx->common == nullptr) return 0;
  return with_service_type ? static_cast<const UVI2UVO_PoolID_ServiceType *>(ctx->common)->poolCount
                           : static_cast<const UVI2UVO_PoolID *>(ctx->common)->poolCount;
}

// Capacity-shaped answer through a pool reply parser: the parsed count, then poolCount records.
void capacity_answer(norvane_agent_rsp_hdr *resp, int32_t result, async_cfg_obj_cont_s *ctx, void *data,
                     uint32_t dataLen, CfgPoolReplyParser parser, bool with_service_type, const char *what) {
  resp->status = result;
  resp->length = 0;
  if (parser == nullptr) {
    CFGC_LOG(CFGC_ERROR, "no %s reply parser", what);
    resp->status = DA_ERR_NOT_SUPPORT_FUNCTION;
    return;
  }
  auto *cap = static_cast<uvo2uviPoolCapacity *>(calloc(1, sizeof(uvo2uviPoolCapacity)));
  if (cap == nullptr) {
    resp->status = DA_ERR_MALLOC_FAIL;
    return;
  }
  CfgClientConfigResult reply = {result, static_cast<int>(dataLen), data};
  int ret = parser(&reply, ctx->common, cap);
  const uint32_t count = pool_count_of(ctx, with_service_type);
  if (ret == 0 && count > CFG_POOL_CAPACITY_MAX) ret = 1;  // never more records than the answer holds
  if (ret != 0) {
    CFGC_LOG(CFGC_ERROR, "parse %s error, ret=(%d)", what, ret);
    resp->status = ret;
    free(cap);
    return;
  }
  const uint32_t len = count * static_cast<uint32_t>(sizeof(poolCapacityDaz)) + 4;
  auto *body = static_cast<uint8_t *>(ORU_ZMALLOC_SIZE_LIMITED(len));
  if (body == nullptr) {
    CFGC_LOG(CFGC_ERROR, "Alloc memory(%u) fail.", len);
    resp->status = DA_ERR_MALLOC_FAIL;
    free(cap);
    return;
  }
  memcpy(body, &cap->poolCount, 4);
  memcpy(body + 4, cap->poolCapacitys, count * sizeof(poolCapacityDaz));
  resp->value = body;
  resp->length = len;
  free(cap);
}

// Parses the endpoint text and forms the server address. 0, or the start code of a failure.
int server_of(char *lsidAndPort, uint32_t *lsid, uint32_t *port, char *addr, size_t addrLen) {
  if (lsidAndPort == nullptr || lsidAndPort[0] == '\0') {
    CFGC_LOG(CFGC_ERROR, "CFG_LOG: Get server lsid and port failed.");
    return kErrNoEndpoint;
  }
  char shown[CFG_LSID_PART_LEN];
  snprintf(shown, sizeof(shown), "%s", lsidAndPort);
  if (getLsidAndPort(lsidAndPort, lsid, port) != 0) {
    CFGC_LOG(CFGC_ERROR, "CFG_LOG: Get server lsid and port failed (%s).", shown);
    return -1;
  }
  int n = snprintf(addr, addrLen, "%s:%u", getClusterLoopIp(), *port);
  if (n < 1 || static_cast<size_t>(n) >= addrLen) {
    CFGC_LOG(CFGC_ERROR, "snprintf_s failed %d", n);
    return -1;
  }
  return 0;
}

void *copy_msg(const void *msg, uint32_t len) {
  void *copy = malloc(len == 0 ? 1 : len);
  if (copy != nullptr && len > 0) memcpy(copy, msg, len);
  return copy;
}

int do_cfg_obj(async_cfg_obj_cont_s *context, uint64_t opCode, uint64_t rpcOpcode, char *lsidAndPort,
               const void *cfgObjInfo, uint32_t objInfoLen, CFG_OBJ_CALLBACK_FN callback, bool block) {
  uint32_t lsid = 0, port = 0;
  char addr[CFG_SERVER_ADDR_LEN];
  if (lsidAndPort == nullptr || lsidAndPort[0] == '\0') {
    CFGC_LOG(CFGC_ERROR, "CFG_LOG: Get server lsid and port failed.");
    return kErrNoEndpoint;
  }
  char shown[CFG_LSID_PART_LEN];
  snprintf(shown, sizeof(shown), "%s", lsidAndPort);
  if (getLsidAndPort(lsidAndPort, &lsid, &port) != 0) {
    CFGC_LOG(CFGC_ERROR, "CFG_LOG: Get server lsid and port failed (%s).", shown);
    return -1;
  }
  const uint32_t low = static_cast<uint32_t>(rpcOpcode);
  if (low == RPC_OPCODE_BLOCK_CFG || low == RPC_OPCODE_NAS_CFG) {
    if (getDazStatusMsg(lsid, port) != 0) {
      CFGC_LOG(CFGC_ERROR, "CFG_LOG: Get daz status failed (%s).", shown);
      return CFG_ERR_DAZ_STATUS;
    }
  }
  int n = snprintf(addr, sizeof(addr), "%s:%u", getClusterLoopIp(), port);
  if (n < 1 || static_cast<size_t>(n) >= sizeof(addr)) {
    CFGC_LOG(CFGC_ERROR, "snprintf_s failed %d", n);
    return -1;
  }
  if (cfgObjInfo == nullptr && objInfoLen > 0) return -1;
  void *copy = copy_msg(cfgObjInfo, objInfoLen);
  if (copy == nullptr) {
    CFGC_LOG(CFGC_ERROR, "SYS_CFG: Malloc memory(size %u) failed.", objInfoLen);
    return DA_ERR_MALLOC_FAIL;
  }
  uint64_t eid = UINT64_MAX;
  (void)tvuc_eid_make(0, getRpcOpcodePid(rpcOpcode), 0, lsid, &eid);
  CFGC_LOG(CFGC_EVENT, "CFG_LOG: %s opcode %#llx, rpc opcode %#llx, server %s", block ? "block call" : "call",
           static_cast<unsigned long long>(opCode), static_cast<unsigned long long>(rpcOpcode), addr);
  int ret = asyncNotifyCfgObjHandle(eid, addr, rpcOpcode, copy, objInfoLen, callback, context,
                                    CFG_OBJ_DEFAULT_TIMEOUT_MS);
  free(copy);
  return ret;
}

}  // namespace

int IsNeedRspDataCmd(uint32_t type) { return type == 0xFA6 || type == 0xFAB || type == 0xFAD || type == 0xFAE; }

int getDazStatusMsg(uint32_t srvLsId, uint32_t srvPort) {
  auto *body = static_cast<uint32_t *>(malloc(sizeof(uint32_t)));
  if (body == nullptr) {
    CFGC_LOG(CFGC_ERROR, "malloc memory faild.");
    return -1;
  }
  *body = CFG_CMD_GET_DAZ_STATUS;
  char addr[CFG_SERVER_ADDR_LEN];
  snprintf(addr, sizeof(addr), "%s:%u", getClusterLoopIp(), srvPort);
  int ret = syncNotifyCfgObjHandle(srvLsId, addr, RPC_OPCODE_DAZ_MSG, body, sizeof(uint32_t), CFG_DAZ_STATUS_TIMEOUT_MS);
  free(body);
  return ret;
}

int asyncDoCfgObjHandle(async_cfg_obj_cont_s *context, uint64_t opCode, uint64_t rpcOpcode, char *lsidAndPort,
                        const void *cfgObjInfo, uint32_t objInfoLen) {
  return do_cfg_obj(context, opCode, rpcOpcode, lsidAndPort, cfgObjInfo, objInfoLen, asyncCfgObjHandleCallback, false);
}

int asyncDoCfgObjHandleBlock(async_cfg_obj_cont_s *context, uint64_t opCode, uint64_t rpcOpcode, char *lsidAndPort,
                             const void *cfgObjInfo, uint32_t objInfoLen) {
  return do_cfg_obj(context, opCode, rpcOpcode, lsidAndPort, cfgObjInfo, objInfoLen, asyncCfgObjHandleCallbackBlock,
                    true);
}

void parseCapacityCallBack(norvane_agent_rsp_hdr *resp, int32_t result, async_cfg_obj_cont_s *context, void *data,
                           uint32_t dataLen) {
  capacity_answer(resp, result, context, data, dataLen, g_parseCapacityResult, true, "capacity");
  cfgClientQueueAnswer(context, resp);
}

void parseWriteProtectCallBack(norvane_agent_rsp_hdr *resp, int32_t result, async_cfg_obj_cont_s *context,
                               void *data, uint32_t dataLen) {
  capacity_answer(resp, result, context, data, dataLen, g_parseWriteProtectResult, false, "write protect");
  cfgClientQueueAnswer(context, resp);
}

void ParseDazCallBack(norvane_agent_rsp_hdr *resp, int32_t result, async_cfg_obj_cont_s *context, void *data,
                      uint32_t dataLen) {
  (void)context;
  resp->status = result;
  void *obj = MSGOBJ_DecodeSub(data, dataLen, __func__, __LINE__);
  if (obj == nullptr) {
    CFGC_LOG(CFGC_ERROR, "parse tlv msg fail");
    return;
  }
  uint32_t value = 0;
  if (MSGOBJ_GetLastErrorSub(obj, __func__, __LINE__) == 0) {
    MSGOBJ_GetItemUnsignedSub(obj, 0, 0, &value, sizeof(value), __func__, __LINE__);
  }
  const int err = MSGOBJ_GetLastErrorSub(obj, __func__, __LINE__);
  MSGOBJ_DestroySub(obj, __func__, __LINE__);
  if (err != 0) {
    CFGC_LOG(CFGC_ERROR, "parse tlv msg fail");
    return;
  }
  cJSON *json = cJSON_CreateObject();
  if (json == nullptr) {
    CFGC_LOG(CFGC_ERROR, "failed to cJSON_CreateObject");
    return;
  }
  char text[16];
  snprintf(text, sizeof(text), "%u", value);
  char *printed = cJSON_AddStringToObject(json, "status", text) == nullptr ? nullptr : cJSON_PrintUnformatted(json);
  cJSON_Delete(json);
  if (printed == nullptr) {
    CFGC_LOG(CFGC_ERROR, "malloc p_rsp->value failed");
    resp->status = DA_ERR_MALLOC_FAIL;
    resp->length = 0;
    return;
  }
  const size_t len = strlen(printed);
  auto *body = static_cast<uint8_t *>(malloc(len == 0 ? 1 : len));
  if (body == nullptr) {
    CFGC_LOG(CFGC_ERROR, "malloc p_rsp->value failed");
    resp->status = DA_ERR_MALLOC_FAIL;
    resp->length = 0;
  } else {
    memcpy(body, printed, len);  // without its NUL
    resp->value = body;
    resp->length = static_cast<uint32_t>(len);
  }
  cJSON_free(printed);
}

void ParseDefaultCallBack(norvane_agent_rsp_hdr *resp, int32_t result, async_cfg_obj_cont_s *context, void *data,
                          uint32_t dataLen) {
  (void)context;
  resp->status = result;
  if (!raw_body(resp, data, dataLen)) {
    CFGC_LOG(CFGC_ERROR, "CFG_LOG  malloc faild");
    resp->status = -1;
    resp->length = 0;
  }
}

void asyncCfgObjHandleCallback(void *context, int32_t result, void *data, uint32_t dataLen) {
  auto *ctx = static_cast<async_cfg_obj_cont_s *>(context);
  if (ctx == nullptr) {
    CFGC_LOG(CFGC_ERROR, "CFG_LOG: Input context parameter is null (error)");
    return;
  }
  norvane_agent_rsp_hdr *resp = cfgClientNewAnswer();
  if (resp == nullptr) {
    CFGC_LOG(CFGC_ERROR, "CFG_LOG  malloc failed");
    cfgClientQueueAnswer(ctx, nullptr);
    return;
  }
  resp->status = result;
  if (data == nullptr || dataLen == 0) {
    length_only_body(resp, 0);
    cfgClientQueueAnswer(ctx, resp);
    return;
  }
  switch (cfgClientReqType(ctx)) {
    case 0x711:
      parseCapacityCallBack(resp, result, ctx, data, dataLen);
      return;
    case 0x768:
    case 0x778:
    case 0x788:
      parseWriteProtectCallBack(resp, result, ctx, data, dataLen);
      return;
    case 0xB304:
      ParseDazCallBack(resp, result, ctx, data, dataLen);
      break;
    default:
      ParseDefaultCallBack(resp, result, ctx, data, dataLen);
      break;
  }
  cfgClientQueueAnswer(ctx, resp);
}

void asyncCfgObjHandleCallbackBlock(void *context, int32_t result, void *data, uint32_t dataLen) {
  norvane_agent_rsp_hdr *resp = cfgClientNewAnswer();
  auto *ctx = static_cast<async_cfg_obj_cont_s *>(context);
  if (ctx == nullptr) {
    CFGC_LOG(CFGC_ERROR, "CFG_LOG: Input context parameter is null (error)");
    free(resp);
    return;
  }
  if (resp == nullptr) {
    CFGC_LOG(CFGC_ERROR, "CFG_LOG  malloc faild");
    cfgClientQueueAnswer(ctx, nullptr);
    return;
  }
  resp->status = result;
  if (data != nullptr && dataLen > 0) {
    capacity_answer(resp, result, ctx, data, dataLen, g_parseCapacityResultBlock, false, "capacity");
  } else {
    length_only_body(resp, 0);
  }
  cfgClientQueueAnswer(ctx, resp);
}

int asyncDoDazRepairCfgObjHandle(async_cfg_obj_cont_s *context, char *lsidAndPort, const void *cfgObjInfo,
                                 uint32_t objInfoLen, int32_t opcode) {
  uint32_t lsid = 0, port = 0;
  char addr[CFG_SERVER_ADDR_LEN];
  int ret = server_of(lsidAndPort, &lsid, &port, addr, sizeof(addr));
  if (ret != 0) return ret;
  if (cfgObjInfo == nullptr && objInfoLen > 0) return -1;
  void *copy = tvax_mallocsubstandard(objInfoLen == 0 ? 1 : objInfoLen);
  if (copy == nullptr) {
    CFGC_LOG(CFGC_ERROR, "CFG_LOG: Malloc memory(size %u) failed.", objInfoLen);
    return DA_ERR_MALLOC_FAIL;
  }
  if (objInfoLen > 0) memcpy(copy, cfgObjInfo, objInfoLen);
  uint64_t eid = UINT64_MAX;
  (void)oru_make_eid_by_tvuc(lsid, &eid);
  uint32_t rpcOpcode;
  if (opcode == DAZ_META_USE_REPAIR_RPC) {
    rpcOpcode = RPC_OPCODE_DAZ_REPAIR;
  } else if (opcode == DAZ_META_USE_CHECK_RPC) {
    rpcOpcode = RPC_OPCODE_DAZ_CHECK;
  } else {
    CFGC_LOG(CFGC_ERROR, "CFG_LOG: not found opcode (%d)", opcode);
    tvax_free(copy);
    return -1;
  }
  ret = asyncNotifyCfgObjHandle(eid, addr, rpcOpcode, copy, objInfoLen, asyncDazRepairHandleCallback, context,
                                CFG_OBJ_DEFAULT_TIMEOUT_MS);
  tvax_free(copy);
  return ret;
}

void asyncDazRepairHandleCallback(void *context, int32_t result, void *data, uint32_t dataLen) {
  norvane_agent_rsp_hdr *resp = cfgClientNewAnswer();
  auto *ctx = static_cast<async_cfg_obj_cont_s *>(context);
  if (ctx == nullptr) {
    CFGC_LOG(CFGC_ERROR, "CFG_LOG: Input context parameter is null (error)");
    free(resp);
    return;
  }
  if (resp == nullptr) {
    CFGC_LOG(CFGC_ERROR, "CFG_LOG  malloc faild");
    cfgClientQueueAnswer(ctx, nullptr);
    return;
  }
  resp->status = result;
  const uint32_t type = cfgClientReqType(ctx);
  const bool needs_data = IsNeedRspDataCmd(type) != 0;
  if (data == nullptr || dataLen == 0) {
    if (result == 0 && needs_data) resp->status = -1;
    length_only_body(resp, 0);
  } else if (needs_data) {
    CfgClientConfigResult reply = {result, static_cast<int>(dataLen), data};
    int ret = g_parseDazMetaRepairData == nullptr ? DA_ERR_NOT_SUPPORT_FUNCTION
                                                  : g_parseDazMetaRepairData(resp, &reply, ctx);
    if (ret != 0) {
      CFGC_LOG(CFGC_ERROR, "parse resp data fail, ret(%d).", ret);
      free(resp->value);
      resp->value = nullptr;
      resp->length = 0;
      resp->status = ret;
    }
  } else if (!raw_body(resp, data, dataLen)) {
    CFGC_LOG(CFGC_ERROR, "CFG_LOG malloc mem(%u) bytes failed, return error.", dataLen);
    resp->status = -1;
  }
  cfgClientQueueAnswer(ctx, resp);
}

int createCfgObjInfo(uint64_t cmd, uint64_t reverse, void **msgInfo, uint32_t *msgLen) {
  if (msgInfo == nullptr || msgLen == nullptr) return -1;
  void *obj = MSGOBJ_CreateSub(1, 1, __func__, __LINE__);
  if (obj == nullptr) {
    CFGC_LOG(CFGC_ERROR, "CFG_MSG: Create msg for rebuild dd fail, opCode(%llu)", static_cast<unsigned long long>(cmd));
    return -1;
  }
  MSGOBJ_SetRecordOpcodeSub(obj, 0, cmd, __func__, __LINE__);
  MSGOBJ_SetItemUnsignedSub(obj, 0, 0, reverse, 8, MSGOBJ_ITEM_TYPE_UNSIGNED, __func__, __LINE__);
  void *encoded = nullptr;
  uint32_t len = 0;
  if (MSGOBJ_EncodeToNewBufferSub(obj, &encoded, &len, __func__, __LINE__) != 0) return -1;
  const auto *buf = static_cast<const uint8_t *>(encoded);
  for (uint32_t i = 0; i < len; ++i) CFGC_LOG(CFGC_DEBUG, "buffer (%u,%u).", i, buf[i]);
  *msgInfo = encoded;
  *msgLen = len;
  return 0;
}

int async_daz_doAction(async_cfg_obj_cont_s *cfg_cont, char *lsid_and_port, const void *cfgObjInfo,
                       uint32_t objInfoLen) {
  if (lsid_and_port == nullptr || lsid_and_port[0] == '\0' || objInfoLen == 0 || cfgObjInfo == nullptr) {
    CFGC_LOG(CFGC_ERROR, "async_daz_doAction input lsid port string or object info lenght is invalid.");
    return -1;
  }
  uint32_t lsid = 0, port = 0;
  char addr[CFG_SERVER_ADDR_LEN];
  char shown[CFG_LSID_PART_LEN];
  snprintf(shown, sizeof(shown), "%s", lsid_and_port);
  if (GetLsidAndSeverAddrInfo(lsid_and_port, &lsid, addr, sizeof(addr), "async_daz_doAction") != 0) {
    CFGC_LOG(CFGC_ERROR, "async_daz_doAction DAL_SRV: Get ebs ctrl lsid  info fail(%s).", shown);
    return -1;
  }
  (void)port;
  void *copy = copy_msg(cfgObjInfo, objInfoLen);
  if (copy == nullptr) {
    CFGC_LOG(CFGC_ERROR, "async_daz_doAction: Malloc memory(size %u) failed.", objInfoLen);
    return DA_ERR_MALLOC_FAIL;
  }
  int ret = daz_syncNotifyCfgObjHandle(cfg_cont, lsid, addr, RPC_OPCODE_DAZ_ACTION, copy, objInfoLen,
                                       CFG_OBJ_DEFAULT_TIMEOUT_MS);
  free(copy);
  return ret;
}

int doAction(char *lsid_and_port, const void *cfgObjInfo, uint32_t objInfoLen) {
  if (lsid_and_port == nullptr || lsid_and_port[0] == '\0' || objInfoLen == 0 || cfgObjInfo == nullptr) {
    CFGC_LOG(CFGC_ERROR, "doAction input lsid port string or object info lenght is invalid.");
    return -1;
  }
  uint32_t lsid = 0;
  char addr[CFG_SERVER_ADDR_LEN];
  char shown[CFG_LSID_PART_LEN];
  snprintf(shown, sizeof(shown), "%s", lsid_and_port);
  if (GetLsidAndSeverAddrInfo(lsid_and_port, &lsid, addr, sizeof(addr), "doAction") != 0) {
    CFGC_LOG(CFGC_ERROR, "doAction DAL_SRV: Get ebs ctrl lsid  info fail(%s).", shown);
    return -1;
  }
  void *copy = copy_msg(cfgObjInfo, objInfoLen);
  if (copy == nullptr) {
    CFGC_LOG(CFGC_ERROR, "Action: Malloc memory(size %u) failed.", objInfoLen);
    return -1;
  }
  int ret = syncNotifyCfgObjHandle(lsid, addr, RPC_OPCODE_DAZ_ACTION, copy, objInfoLen, CFG_OBJ_DEFAULT_TIMEOUT_MS);
  free(copy);
  return ret;
}
