// The DAZ pool operations: create, delete and modify a disk pool, the DSM leak scan, the abnormal
// process and sub-health switch requests, and the head of the EBS-control request.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "cfgclient/cfgclient_config.h"
#include "cfgclient/cfgclient_service.h"
#include "cfgclient/cfgobj_handle.h"
#include "cfgclient/daz_ops.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

// Releases ORU_ZMALLOC buffers with free() on each return path. It runs no destructor, so Owned
// must hold plain data only. It also serves Owned<void>, where the default deleter would not
// compile.
struct FreeDeleter {
  void operator()(void *p) const { free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, FreeDeleter>;

// The words of a body can follow a text of arbitrary length and so sit at unaligned offsets;
// memcpy reads them without an aligned load. The value is taken in host byte order, and the caller
// must have checked that 4 bytes are there.
uint32_t read_u32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}

// Neither accessor checks cont or cont->req, so the handlers test both pointers before the first
// call.
uint32_t req_len(const async_cfg_obj_cont_s *cont) { return cont->req->length; }
const uint8_t *req_body(const async_cfg_obj_cont_s *cont) { return cont->req->value; }

// cmLen of a body that holds at least its word (0 otherwise).
uint32_t cm_len_of(const async_cfg_obj_cont_s *cont) {
  // Zero stands for a missing body, a body under 4 bytes and a real length of 0 alike, so callers
  // test the request length separately.
  return req_len(cont) >= 4 && req_body(cont) != nullptr ? read_u32(req_body(cont)) : 0;
}

void PrintUvi2uvoCreatPoolInfo(uint32_t count, uint32_t opType, const UVI2UVO_CREATE_DISKPOOL_ITEM_S *items) {
  ORU_LOG(ORU_LOG_INFO, "[DAZ_CREATE_POOL]received pool count:%u, opType:%u", count, opType);
  for (uint32_t i = 0; i < count; ++i) {
    const UVI2UVO_CREATE_DISKPOOL_ITEM_S &it = items[i];
    // The .65 precision ends the read of each name after 65 characters even when the text has no
    // terminator.
    ORU_LOG(ORU_LOG_INFO,
            "[DAZ_CREATE_POOL]item %u: belong_sp_id:%u, storagePoolName:%.65s, belong_main_dp_id:%u, "
            "belong_scm_dp_id:%u, current_dp_role:%u, poolId:%u, poolName:%.65s, storageMediaType:%d, "
            "compressionAlgorithm:%d, redundancyPolicy:%d, replicaNum:%d, ecTurboEnable:%d, numDataUnits:%d, "
            "numParityUnits:%d, numFaultTolerance:%d, lsNum:%u, grainSize:%u, dsmSwitch:%u",
            i, it.belong_sp_id, it.storagePoolName, it.belong_main_dp_id, it.belong_scm_dp_id, it.current_dp_role,
            it.poolId, it.poolName, it.storageMediaType, it.compressionAlgorithm, it.redundancyPolicy, it.replicaNum,
            it.ecTurboEnable, it.numDataUnits, it.numParityUnits, it.numFaultTolerance, it.lsNum, it.grainSize,
            it.dsmSwitch);
    // Keeps the walk within DAZ_LS_MAX entries whatever count the item carries, so the log does
    // not depend on an earlier check of lsNum.
    const uint32_t n = it.lsNum <= DAZ_LS_MAX ? it.lsNum : DAZ_LS_MAX;
    for (uint32_t j = 0; j < n; ++j) ORU_LOG(ORU_LOG_DEBUG, "[DAZ_CREATE_POOL]item %u lsArray[%u]:%u", i, j, it.lsArray[j]);
  }
}

// Logs the message after conversion with the same fields as the request log, so a value changed by
// convertCreatePoolPara shows up when the two are compared.
void PrintCreatePoolInDazResult(const DISKPOOL_PARAM_S *p) {
  ORU_LOG(ORU_LOG_INFO, "[DAZ_CREATE_POOL]converted disk_pool_num:%u, op_type:%u", p->disk_pool_num, p->op_type);
  for (uint32_t i = 0; i < p->disk_pool_num && i < DAZ_POOL_ITEM_MAX; ++i) {
    const DISKPOOL_PARAM_ITEM_S &it = p->items[i];
    ORU_LOG(ORU_LOG_INFO,
            "[DAZ_CREATE_POOL]converted item %u: belong_sp_id:%u, storagePoolName:%.65s, belong_main_dp_id:%u, "
            "belong_scm_dp_id:%u, current_dp_role:%u, poolId:%u, poolName:%.65s, storageMediaType:%d, "
            "compressionAlgorithm:%d, redundancyPolicy:%d, replicaNum:%d, ecTurboEnable:%d, numDataUnits:%d, "
            "numParityUnits:%d, numFaultTolerance:%d, lsNum:%u, grainSize:%u, dsmSwitch:%d",
            i, it.belong_sp_id, it.storagePoolName, it.belong_main_dp_id, it.belong_scm_dp_id, it.current_dp_role,
            it.poolId, it.poolName, it.storageMediaType, it.compressionAlgorithm, it.redundancyPolicy, it.replicaNum,
            it.ecTurboEnable, it.numDataUnits, it.numParityUnits, it.numFaultTolerance, it.dazLsidArray.lsNum,
            it.grainSize, it.dsmSwitch);
    for (uint32_t j = 0; j < it.dazLsidArray.lsNum && j < DAZ_LS_MAX; ++j) {
      ORU_LOG(ORU_LOG_DEBUG, "[DAZ_CREATE_POOL]converted item %u lsArray[%u]:%u", i, j, it.dazLsidArray.lsArray[j]);
    }
  }
}

// Checks of the create-pool body; the pool count on success.
int CheckParameterIfInvalid(const async_cfg_obj_cont_s *cont, uint32_t *count) {
  if (cont == nullptr || cont->req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[DAZ_CREATE_POOL]input param is NULL");
    return -1;
  }
  const uint32_t len = req_len(cont);
  if (len <= 3 || req_body(cont) == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[DAZ_CREATE_POOL]invalid request len %u", len);
    return -1;
  }
  const uint32_t cmLen = read_u32(req_body(cont));
  // The fixed part is 12 bytes: the cmLen word and, after the text, the pool count and opType.
  // With cmLen 20 the body needs at least 32 bytes. The sum is made in 64 bits, because 0xFFFFFFFF
  // + 12 would wrap to 11 in 32 bits and pass. An empty endpoint text is refused here.
  if (cmLen == 0 || len < uint64_t{cmLen} + 12) {
    ORU_LOG(ORU_LOG_ERROR, "[DAZ_CREATE_POOL]invalid request len %u, cm len:%u", len, cmLen);
    return -1;
  }
  const uint32_t n = read_u32(req_body(cont) + 4 + cmLen);
  // The items must fit whole behind the fixed part, and the 64-bit product keeps a huge count from
  // wrapping to a small size. This is a lower bound only: bytes after the last item are ignored.
  if (n == 0 || len < uint64_t{n} * sizeof(UVI2UVO_CREATE_DISKPOOL_ITEM_S) + cmLen + 12) {
    ORU_LOG(ORU_LOG_ERROR, "[DAZ_CREATE_POOL]invalid request len %u, pool count: %u", len, n);
    return -1;
  }
  // The DAZ's message holds 128 pools: more would be sent as a partly filled message.
  if (n > DAZ_POOL_ITEM_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "[DAZ_CREATE_POOL]pool count %u above %u", n, DAZ_POOL_ITEM_MAX);
    return -1;
  }
  *count = n;
  return 0;
}

// Parses the endpoint text and forms the server address; logs the refusal.
int resolve_endpoint(char *cmServerIp, uint32_t *lsId, char *addr, const char *module) {
  // addr must have room for DAZ_SERVICE_INFO_LEN bytes, since that constant is passed as its size
  // whatever buffer the caller gives.
  return GetLsidAndSeverAddrInfo(cmServerIp, lsId, addr, DAZ_SERVICE_INFO_LEN, module);
}

// Delete, modify and DSM leak scan: one pattern. payload: the bytes after the endpoint text (need of them).
int simple_pool_request(async_cfg_obj_cont_s *cont, uint32_t need, uint64_t rpcOpcode, const char *module,
                        void (*fill)(const uint8_t *payload, void *msg), uint32_t msgLen) {
  if (cont == nullptr || cont->req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input param is NULL");
    return -1;
  }
  const uint32_t len = req_len(cont);
  if (len <= 3 || req_body(cont) == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length %u", len);
    return -1;
  }
  const uint32_t cmLen = cm_len_of(cont);
  // cmLen + 4 is the offset of the payload. With cmLen 20 and need 4, the payload starts at 24 and
  // the body must have 28 bytes; longer bodies pass. In 32 bits a cmLen of 0xFFFFFFFC would make
  // this sum wrap to 4 and let a tiny body through.
  if (len < uint64_t{cmLen} + 4 + need) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length [%u/%u]", cmLen, len);
    return -1;
  }
  char cmServerIp[DAZ_CM_IP_LEN] = {0};
  uint32_t got = 0;
  // Adds the limit on the text itself: a cmLen above DAZ_CM_IP_LEN ends here even when the body is
  // long enough to hold it.
  if (daz_readEndpointPrefix(req_body(cont), len, &got, cmServerIp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "memory copy from value to cmServerIp failed.");
    return -1;
  }
  uint32_t lsId = 0;
  char addr[DAZ_SERVICE_INFO_LEN] = {0};
  if (resolve_endpoint(cmServerIp, &lsId, addr, module) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "DAL_SRV: Get ebs ctrl lsid  info fail(%s).", cmServerIp);
    return -1;
  }
  Owned<void> msg(ORU_ZMALLOC(msgLen));
  if (!msg) {
    ORU_LOG(ORU_LOG_ERROR, "malloc memory faild.");
    return -1;
  }
  // fill gets no length. need must cover what it reads and msgLen what it writes, so these
  // arguments have to be changed together.
  fill(req_body(cont) + 4 + cmLen, msg.get());
  // msg is freed when this function returns, so its bytes are valid only for the duration of the
  // call.
  return daz_syncNotifyCfgObjHandle(cont, lsId, addr, rpcOpcode, msg.get(), msgLen, DAZ_OP_TIMEOUT_MS);
}

}  // namespace

// Copies the length-prefixed endpoint text into a terminated buffer. The body starts with a 4-byte
// length and then that many bytes, so a length of 9 needs a body of 13. The caller's buffer must
// really have DAZ_CM_IP_LEN bytes, as the language does not enforce the array size in a parameter.
// A length of 0 passes and gives an empty text.
int daz_readEndpointPrefix(const uint8_t *body, uint32_t len, uint32_t *cmLen, char cmServerIp[DAZ_CM_IP_LEN]) {
  if (body == nullptr || len < 4 || cmLen == nullptr || cmServerIp == nullptr) return -1;
  *cmLen = read_u32(body);
  // *cmLen is already stored when this refuses, so a caller must not use it after a -1.
  if (*cmLen > DAZ_CM_IP_LEN || uint64_t{*cmLen} + 4 > len) return -1;
  memset(cmServerIp, 0, DAZ_CM_IP_LEN);
  memcpy(cmServerIp, body + 4, *cmLen);
  // A text of exactly DAZ_CM_IP_LEN bytes leaves no room for a terminator, so its last byte is
  // replaced. Shorter texts are already ended by the memset.
  cmServerIp[DAZ_CM_IP_LEN - 1] = '\0';
  return 0;
}

// Rewrites the request items field by field into the DAZ's message, where the LS count and ids
// move into the nested dazLsidArray. The caller must have limited count and each lsNum beforehand:
// both are stored as given, while the copies stop at DAZ_POOL_ITEM_MAX and DAZ_LS_MAX.
void convertCreatePoolPara(uint32_t count, uint32_t opType, const UVI2UVO_CREATE_DISKPOOL_ITEM_S *items,
                           DISKPOOL_PARAM_S *out) {
  // The message is sent at its full size, so the slots past count have to be zero rather than
  // leftover memory.
  memset(out, 0, sizeof(*out));
  out->disk_pool_num = count;
  out->op_type = opType;
  for (uint32_t i = 0; i < count && i < DAZ_POOL_ITEM_MAX; ++i) {
    const UVI2UVO_CREATE_DISKPOOL_ITEM_S &in = items[i];
    DISKPOOL_PARAM_ITEM_S &o = out->items[i];
    o.belong_sp_id = in.belong_sp_id;
    memcpy(o.storagePoolName, in.storagePoolName, sizeof(o.storagePoolName));
    o.belong_main_dp_id = in.belong_main_dp_id;
    o.belong_scm_dp_id = in.belong_scm_dp_id;
    o.current_dp_role = in.current_dp_role;
    o.poolId = in.poolId;
    memcpy(o.poolName, in.poolName, sizeof(o.poolName));
    o.storageMediaType = in.storageMediaType;
    o.compressionAlgorithm = in.compressionAlgorithm;
    o.redundancyPolicy = in.redundancyPolicy;
    o.replicaNum = in.replicaNum;
    o.ecTurboEnable = in.ecTurboEnable;
    o.numDataUnits = in.numDataUnits;
    o.numParityUnits = in.numParityUnits;
    o.numFaultTolerance = in.numFaultTolerance;
    o.dazLsidArray.lsNum = in.lsNum;
    const uint32_t n = in.lsNum <= DAZ_LS_MAX ? in.lsNum : DAZ_LS_MAX;
    memcpy(o.dazLsidArray.lsArray, in.lsArray, n * sizeof(uint32_t));
    o.grainSize = in.grainSize;
    // Narrows to a signed byte: 0 and 1 pass unchanged, but a number above 127 would not keep its
    // value.
    o.dsmSwitch = static_cast<int8_t>(in.dsmSwitch);
  }
}

void convertModifyPoolPara(const UVI2UVO_POOL_MODIFY_S *in, DISKPOOL_PARAM_MODIFY_S *out) {
  out->paraType = static_cast<int32_t>(in->attrId);
  out->poolId = in->poolId;
  memcpy(out->payload, in->attrValue, sizeof(out->payload));
}

// Works through lengths, allocation, endpoint, item checks, address and conversion before the
// single send, so a refusal at any step sends nothing. With cmLen 20 the count is at offset 24,
// opType at 28 and the first item at 32.
int daz_handleCreatePoolInDaz(async_cfg_obj_cont_s *cont) {
  uint32_t count = 0;
  if (CheckParameterIfInvalid(cont, &count) != 0) return -1;
  const uint8_t *body = req_body(cont);
  const uint32_t cmLen = read_u32(body);
  // The items start at an offset that depends on the text length, so they are copied to aligned
  // memory before their fields are read. count is at most DAZ_POOL_ITEM_MAX by now, which bounds
  // the size.
  Owned<UVI2UVO_CREATE_DISKPOOL_ITEM_S> items(static_cast<UVI2UVO_CREATE_DISKPOOL_ITEM_S *>(
      ORU_ZMALLOC_SIZE_LIMITED(size_t{count} * sizeof(UVI2UVO_CREATE_DISKPOOL_ITEM_S))));
  Owned<DISKPOOL_PARAM_S> param(static_cast<DISKPOOL_PARAM_S *>(ORU_ZMALLOC_SIZE_LIMITED(sizeof(DISKPOOL_PARAM_S))));
  if (!items || !param) {
    ORU_LOG(ORU_LOG_ERROR, "[DAZ_CREATE_POOL]malloc memory faild");
    return -1;
  }
  char cmServerIp[DAZ_CM_IP_LEN] = {0};
  uint32_t got = 0;
  if (daz_readEndpointPrefix(body, req_len(cont), &got, cmServerIp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[DAZ_CREATE_POOL]memcpy_s error(ret: %d).", -1);
    return -1;
  }
  const uint32_t opType = read_u32(body + 4 + cmLen + 4);
  memcpy(items.get(), body + 4 + cmLen + 8, size_t{count} * sizeof(UVI2UVO_CREATE_DISKPOOL_ITEM_S));
  // One item with too many LS ids refuses the whole request. This has to come before
  // convertCreatePoolPara, which would copy the first DAZ_LS_MAX ids but store the full count.
  for (uint32_t i = 0; i < count; ++i) {
    if (items.get()[i].lsNum > DAZ_LS_MAX) {
      ORU_LOG(ORU_LOG_ERROR, "[DAZ_CREATE_POOL]uvi lsNum(%u) error.", items.get()[i].lsNum);
      return -1;
    }
  }
  PrintUvi2uvoCreatPoolInfo(count, opType, items.get());
  uint32_t lsId = 0;
  char addr[DAZ_SERVICE_INFO_LEN] = {0};
  if (resolve_endpoint(cmServerIp, &lsId, addr, "DAZ_CREATE_POOL") != 0) return -1;
  convertCreatePoolPara(count, opType, items.get(), param.get());
  PrintCreatePoolInDazResult(param.get());
  // Sends the whole structure whatever the pool count, and waits under its own timeout instead of
  // DAZ_OP_TIMEOUT_MS.
  return daz_syncNotifyCfgObjHandle(cont, lsId, addr, RPC_OPCODE_DAZ_CREATE_POOL, param.get(), sizeof(DISKPOOL_PARAM_S),
                                    DAZ_CREATE_POOL_TIMEOUT_MS);
}

int daz_handleDeletePoolInDaz(async_cfg_obj_cont_s *cont) {
  // The lambda captures nothing, which is what lets it convert to the plain function pointer
  // simple_pool_request takes.
  return simple_pool_request(
      cont, 4, RPC_OPCODE_DAZ_DELETE_POOL, "DAZ_DELETE_POOL",
      [](const uint8_t *payload, void *msg) { memcpy(msg, payload, sizeof(DELETE_DISKPOOL_PARAM_S)); },
      sizeof(DELETE_DISKPOOL_PARAM_S));
}

int daz_handleModifyPoolInDaz(async_cfg_obj_cont_s *cont) {
  return simple_pool_request(
      cont, sizeof(UVI2UVO_POOL_MODIFY_S), RPC_OPCODE_DAZ_MODIFY_POOL, "DAZ_MODIFY_POOL",
      [](const uint8_t *payload, void *msg) {
        // The payload may be unaligned, so it is copied to a local structure before
        // convertModifyPoolPara reads its fields.
        UVI2UVO_POOL_MODIFY_S in;
        memcpy(&in, payload, sizeof(in));
        convertModifyPoolPara(&in, static_cast<DISKPOOL_PARAM_MODIFY_S *>(msg));
      },
      sizeof(DISKPOOL_PARAM_MODIFY_S));
}

int daz_handleDsmLeakScanConf(async_cfg_obj_cont_s *cont) {
  // The payload already has the layout of the message, so one size serves as required length, copy
  // length and message length.
  return simple_pool_request(
      cont, sizeof(DSM_LEAK_SCAN_PARAM_S), RPC_OPCODE_DSM_LEAK_SCAN, "DSM_LEAK_SCAN",
      [](const uint8_t *payload, void *msg) { memcpy(msg, payload, sizeof(DSM_LEAK_SCAN_PARAM_S)); },
      sizeof(DSM_LEAK_SCAN_PARAM_S));
}

namespace {

struct AbnormalRow {
  uint32_t type;
  uint32_t payload;  // bytes after the endpoint text; the body is exactly cmLen + 4 + payload
  // Bytes sent to the DAZ. ProcMsgInfo also copies this many when payload is not 0, so in such a
  // row it must not exceed payload.
  uint32_t msgLen;
  uint32_t opcode;
};
// The types must stay unique: the lookup does not stop at a match, so a later duplicate would win.
constexpr AbnormalRow kAbnormalRows[] = {
    {0x771, 0, 4, RPC_OPCODE_DAZ_QUERY_ABNORMAL},
    {0x772, sizeof(CMD_ABNOMAL_DAZ_INFO_S), sizeof(CMD_ABNOMAL_DAZ_INFO_S), RPC_OPCODE_DAZ_RESTORE_ABNORMAL},
    {0x773, 0, 4, RPC_OPCODE_DAZ_QUERY_SUBHEALTH},
    {0x774, 4, 4, RPC_OPCODE_DAZ_SET_SUBHEALTH},
};

// Checks the exact length of the request type and builds its message (the query ones send a zero word).
void *ProcMsgInfo(const async_cfg_obj_cont_s *cont, const AbnormalRow &row, uint32_t cmLen) {
  const uint32_t len = req_len(cont);
  // Equality here, where the pool requests accept longer bodies: with cmLen 20, type 0x774 needs
  // exactly 28 bytes and 0x771 exactly 24.
  if (len != uint64_t{cmLen} + 4 + row.payload) {
    ORU_LOG(ORU_LOG_ERROR, "msglenlenth invalid p_req->length=%d", static_cast<int>(len));
    return nullptr;
  }
  // The caller owns this buffer. It sees a null pointer both for a wrong length and for a failed
  // allocation.
  void *msg = ORU_ZMALLOC(row.msgLen);
  if (msg != nullptr && row.payload != 0) memcpy(msg, req_body(cont) + 4 + cmLen, row.msgLen);
  return msg;
}

// Takes only the LS id and the port from the endpoint text; the host is getClusterLoopIp(). The
// pool operations get their address from GetLsidAndSeverAddrInfo instead.
int HandleDazSyncMessage(async_cfg_obj_cont_s *cont, char *cmServerIp, int ipLength, void *msgInfo,
                         const AbnormalRow &row) {
  uint32_t lsId = 0;
  uint32_t port = 0;
  if (getLsidAndPort(cmServerIp, &lsId, &port) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "DAL_SRV: Get ebs ctrl lsid  info fail(%s), length(%d).", cmServerIp, ipLength);
    return -1;
  }
  char addr[DAZ_SERVICE_INFO_LEN] = {0};
  int n = snprintf(addr, sizeof(addr), "%s:%u", getClusterLoopIp(), port);
  // snprintf returns the length the full text would have, so sizeof(addr) or more means a cut
  // address, which is refused rather than used.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(addr)) {
    ORU_LOG(ORU_LOG_ERROR, "DAL_SRV: snprintf_s failed");
    return -1;
  }
  return daz_syncNotifyCfgObjHandle(cont, lsId, addr, row.opcode, msgInfo, row.msgLen, DAZ_OP_TIMEOUT_MS);
}

}  // namespace

int daz_handleAbnomalDazProcess(async_cfg_obj_cont_s *cont) {
  if (cont == nullptr || cont->req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Input cont or cont->req is NULL");
    return -1;
  }
  const uint32_t len = req_len(cont);
  // cm_len_of gives 0 for a missing or short body, so it can be called ahead of the checks below.
  const uint32_t cmLen = cm_len_of(cont);
  if (len <= 3 || req_body(cont) == nullptr || len < uint64_t{cmLen} + 4) {
    ORU_LOG(ORU_LOG_ERROR, "Msglenlenth invalid p_req->length=%d", static_cast<int>(len));
    return -1;
  }
  char cmServerIp[DAZ_CM_IP_LEN] = {0};
  uint32_t got = 0;
  if (daz_readEndpointPrefix(req_body(cont), len, &got, cmServerIp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Msglenlenth invalid p_req->length=%d", static_cast<int>(len));
    return -1;
  }
  const uint32_t type = cfgClientReqType(cont);
  const AbnormalRow *row = nullptr;
  for (const AbnormalRow &r : kAbnormalRows) {
    if (r.type == type) row = &r;
  }
  if (row == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "type(%d) error", static_cast<int>(type));
    return -1;
  }
  // The row has to be known before the message is built, because it sets both the exact body
  // length and the buffer size.
  Owned<void> msg(ProcMsgInfo(cont, *row, cmLen));
  if (!msg) {
    ORU_LOG(ORU_LOG_ERROR, "Proc msg info error. msg type: %d", static_cast<int>(type));
    return -1;
  }
  return HandleDazSyncMessage(cont, cmServerIp, static_cast<int>(cmLen), msg.get(), *row);
}

int daz_getEbsCtrlCommonHeard(async_cfg_obj_cont_s *cont, CMD_EDSCTRL_MSG_HEAD_UVI_S *head, uint32_t *posLen) {
  if (cont == nullptr || head == nullptr || posLen == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input cont  or serverAddrInfo or srvLsId is NULL");
    return -1;
  }
  if (cont->req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input cont-> req is NULL");
    return -1;
  }
  const uint32_t len = req_len(cont);
  // Stricter than the test on cmLen + 12 below: with an empty endpoint text, a 12-byte body would
  // satisfy that one but is refused here.
  if (len <= 15 || req_body(cont) == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "msglenlenth invalid p_req->length=%d", static_cast<int>(len));
    return -1;
  }
  const uint32_t cmLen = cm_len_of(cont);
  if (len < uint64_t{cmLen} + 12) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length [%u/%u]", cmLen, len);
    return -1;
  }
  char cmServerIp[DAZ_CM_IP_LEN] = {0};
  uint32_t got = 0;
  if (daz_readEndpointPrefix(req_body(cont), len, &got, cmServerIp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length [%u/%u]", cmLen, len);
    return -1;
  }
  memset(head, 0, sizeof(*head));
  // The two words follow the text. With cmLen 20 the pool id is at offset 24, the sub-type at 28,
  // and posLen becomes 32, where any lists begin.
  head->poolId = read_u32(req_body(cont) + 4 + cmLen);
  head->subType = read_u32(req_body(cont) + 8 + cmLen);
  // On failure head is already partly filled and posLen is not set, so the caller must use
  // neither.
  if (resolve_endpoint(cmServerIp, &head->lsId, head->serviceInfo, "DAZ_EBS_CTRL") != 0) {
    ORU_LOG(ORU_LOG_ERROR, "DAL_SRV: Get ebs ctrl lsid  info fail(%s).", cmServerIp);
    return -1;
  }
  *posLen = cmLen + 12;
  return 0;
}

int daz_handleEbsCtrlMsg(async_cfg_obj_cont_s *cont) {
  if (cont == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input cont is NULL");
    return -1;
  }
  CMD_EDSCTRL_MSG_HEAD_UVI_S head;
  uint32_t headLen = 0;
  if (daz_getEbsCtrlCommonHeard(cont, &head, &headLen) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "getEbsCtrlCommonHeard error");
    return -1;
  }
  // Handlers that read lists behind the head also get headLen, the offset of the first list; the
  // others need only what head holds. head lives in this stack frame, so no handler may keep the
  // pointer.
  switch (head.subType) {
    case UVI_CMD_QUERY_DAZ_SCALEIN_RESULT:
      return daz_handleQueryScaleStatus(cont, &head);
    // Both directions share one handler, which passes the sub-type on in its message so that they
    // stay distinct.
    case UVI_CMD_QUERY_DAZ_CAN_SCALEOUT:
    case UVI_CMD_QUERY_DAZ_CAN_SCALEIN:
      return daz_handleCheckCanScale(cont, &head);
    case UVI_CMD_QUERY_DAZ_SCALE_PROCESS:
      return daz_handleQueryScaleProgress(cont, &head, headLen);
    case UVI_CMD_PRE_DEL_CLUSTER:
      return daz_handlePreDeleteCluster(cont, &head);
    case UVI_CMD_DAZ_CAN_SCALE_OUT_WITH_LS:
    case UVI_CMD_DAZ_CAN_SCALE_IN_WITH_LS:
      return daz_handleCheckCanScaleWithLsInfo(cont, &head, headLen);
    default:
      ORU_LOG(ORU_LOG_ERROR, "unknow subType:%d error", static_cast<int>(head.subType));
      return -1;
  }
}
