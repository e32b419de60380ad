// The service layer's addressing of local services: the endpoint text a request names its target
// with ("<LS id>:<port>", each number in C base notation), the server address on the loop-back
// address, the endpoint id and the RPC opcode formula.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/agent_async_answer.h"
#include "utility/request_layouts.h"
#include "utility/nrv_req.h"

#define DAZ_MODULE_ID 996u
#define CFG_LSID_PART_LEN 256
#define CFG_SERVER_ADDR_LEN 256
#define RPC_OPCODE_BLOCK_CFG 0x09F00000u
#define RPC_OPCODE_NAS_CFG 0x09880000u

// Splits dazInfo in place at colons (leading and repeated ones skipped): the first piece is the LS id,
// the second the port, each read with strtoul base 0 (a text that is no number reads 0). 0, or -1 for
// a null argument or a missing piece.
int getLsidAndPort(char *dazInfo, uint32_t *srvLsId, uint32_t *port);
// LS id of the endpoint text and "<loop-back>:<port>" in serverAddrInfo. 0 or -1.
int GetLsidAndSeverAddrInfo(char *cmServerIp, uint32_t *srvLsId, char *serverAddrInfo, uint32_t maxServerAddrInfo,
                            const char *moduleName);
// type | (pid << 19) | (seg << 16) | sub_code, the three parts each in 32 bits. Always 0.
int oru_build_rpc_opcode(int64_t type, int64_t pid, int64_t seg, int64_t sub_code, int64_t *op_code);
// 0x09F00000 for service type 1 (block), else 0x09880000.
uint32_t getDazRpcOpcode(uint32_t serviceType);
uint32_t getDazDefaultRpcOpcode();
// The module of an opcode's endpoint: 311 for 0x9B80003, 996 for 0xAC80000 and any other.
uint32_t getRpcOpcodePid(uint64_t rpcOpcode);
// The endpoint id of a data-service endpoint (module 996). Always 0.
int oru_make_eid_by_tvuc(uint32_t server_lsid, uint64_t *eid);

// ---- Asynchronous configuration-object calls and their answers ----

#define CFG_CMD_GET_DAZ_STATUS 0
#define DAZ_META_USE_REPAIR_RPC 1
#define DAZ_META_USE_CHECK_RPC 2
#define CFG_DAZ_STATUS_TIMEOUT_MS 1000u
#define CFG_ERR_DAZ_STATUS 0x2404201
#define RPC_OPCODE_DAZ_ACTION 0x06000000u
#define RPC_OPCODE_DAZ_MSG 0x06000003u
#define RPC_OPCODE_DAZ_REPAIR 0x06000004u
#define RPC_OPCODE_DAZ_CHECK 0x06000005u
#define CFG_CM_IPS_LEN 640
#define CFG_POOL_CAPACITY_MAX 128u

#pragma pack(push, 1)
// The request bodies the pool-query handlers keep in the context's `common`.
struct UVI2UVO_PoolID {
  char cmIps[CFG_CM_IPS_LEN];
  uint32_t poolCount;
  uint32_t poolIds[8];
};
struct UVI2UVO_PoolID_ServiceType {
  uint32_t serviceType;
  char cmIps[CFG_CM_IPS_LEN];
  uint32_t poolCount;
  uint32_t poolId;
};
// One pool's capacity record of a capacity answer.
struct poolCapacityDaz {
  uint32_t poolId;
  uint64_t logicSpace;
  uint64_t logicUsedSpace;
  uint64_t logicUsedSpaceAfterDedup;
  uint64_t physicUsedSpace;
  uint64_t metaDataSpace;
  int32_t writeProtectStatus;
};
struct uvo2uviPoolCapacity {
  uint32_t poolCount;
  poolCapacityDaz poolCapacitys[CFG_POOL_CAPACITY_MAX];
};
#pragma pack(pop)
static_assert(sizeof(poolCapacityDaz) == 48);
static_assert(sizeof(UVI2UVO_PoolID) == 676 && sizeof(UVI2UVO_PoolID_ServiceType) == 652);
// The request tables' fields are these records' members; 0x768, 0x778 and 0x788 share 0x701's fields.
static_assert(BodyLayoutSize(kPoolCapacityBlockBody, 0) == sizeof(UVI2UVO_PoolID) &&
              BodyFieldSize(kServicePoolIdsFields[0], 0) == sizeof(UVI2UVO_PoolID::cmIps) &&
              BodyFieldOffset(kPoolCapacityBlockBody, 1, 0) == offsetof(UVI2UVO_PoolID, poolCount) &&
              BodyFieldSize(kServicePoolIdsFields[1], 0) == sizeof(UVI2UVO_PoolID::poolCount) &&
              BodyFieldOffset(kPoolCapacityBlockBody, 2, 0) == offsetof(UVI2UVO_PoolID, poolIds) &&
              BodyFieldSize(kServicePoolIdsFields[2], 0) == sizeof(UVI2UVO_PoolID::poolIds) &&
              kBlockWriteProtectBody.fields == kServicePoolIdsFields && kFileWriteProtectBody.fields == kServicePoolIdsFields &&
              kHdfsWriteProtectBody.fields == kServicePoolIdsFields);
static_assert(BodyLayoutSize(kPoolCapacityBody, 0) == sizeof(UVI2UVO_PoolID_ServiceType) &&
              BodyFieldSize(kPoolCapacityFields[0], 0) == sizeof(UVI2UVO_PoolID_ServiceType::serviceType) &&
              BodyFieldOffset(kPoolCapacityBody, 1, 0) == offsetof(UVI2UVO_PoolID_ServiceType, cmIps) &&
              BodyFieldSize(kPoolCapacityFields[1], 0) == sizeof(UVI2UVO_PoolID_ServiceType::cmIps) &&
              BodyFieldOffset(kPoolCapacityBody, 2, 0) == offsetof(UVI2UVO_PoolID_ServiceType, poolCount) &&
              BodyFieldSize(kPoolCapacityFields[2], 0) == sizeof(UVI2UVO_PoolID_ServiceType::poolCount) &&
              BodyFieldOffset(kPoolCapacityBody, 3, 0) == offsetof(UVI2UVO_PoolID_ServiceType, poolId) &&
              BodyFieldSize(kPoolCapacityFields[3], 0) == sizeof(UVI2UVO_PoolID_ServiceType::poolId));

// A reply as the reply parsers get it.
struct CfgClientConfigResult {
  int exitcode;
  int resultLen;
  void *result;
};

// Reply parsers of the pool-query and repair handlers, set by those handlers' module when it starts;
// while one is null its replies are answered DA_ERR_NOT_SUPPORT_FUNCTION without a body.
using CfgPoolReplyParser = int (*)(CfgClientConfigResult *reply, void *common, uvo2uviPoolCapacity *out);
extern CfgPoolReplyParser g_parseCapacityResult;       // 0x711, common: UVI2UVO_PoolID_ServiceType
extern CfgPoolReplyParser g_parseWriteProtectResult;   // 0x768, 0x778, 0x788, common: UVI2UVO_PoolID
extern CfgPoolReplyParser g_parseCapacityResultBlock;  // 0x701, common: UVI2UVO_PoolID
using CfgRepairReplyParser = int (*)(norvane_agent_rsp_hdr *resp, CfgClientConfigResult *reply,
                                     async_cfg_obj_cont_s *context);
extern CfgRepairReplyParser g_parseDazMetaRepairData;

// 1 for the repair commands whose answer needs reply data (0xFA6, 0xFAB, 0xFAD, 0xFAE).
int IsNeedRspDataCmd(uint32_t type);

// 0 when the service at lsId/port answers the status probe within 1,000 ms; else its result, or -1.
int getDazStatusMsg(uint32_t srvLsId, uint32_t srvPort);
// Starts one call for a request (0: the reply callback will answer it); otherwise an error code and no
// answer is queued: 500002 empty endpoint text, -1 unparsable, 0x2404201 failed probe (block and file
// service opcodes), 500013 no memory, or the start's status. The message is copied; opCode only logged.
int asyncDoCfgObjHandle(async_cfg_obj_cont_s *context, uint64_t opCode, uint64_t rpcOpcode, char *lsidAndPort,
                        const void *cfgObjInfo, uint32_t objInfoLen);
int asyncDoCfgObjHandleBlock(async_cfg_obj_cont_s *context, uint64_t opCode, uint64_t rpcOpcode, char *lsidAndPort,
                             const void *cfgObjInfo, uint32_t objInfoLen);
// Repair forwarding: opcode DAZ_META_USE_REPAIR_RPC or DAZ_META_USE_CHECK_RPC (else -1, nothing sent).
int asyncDoDazRepairCfgObjHandle(async_cfg_obj_cont_s *context, char *lsidAndPort, const void *cfgObjInfo,
                                 uint32_t objInfoLen, int32_t opcode);
// A one-record message object {cmd; item 0 = reverse, 8 bytes}: 0 and a malloc'ed message, or -1.
int createCfgObjInfo(uint64_t cmd, uint64_t reverse, void **msgInfo, uint32_t *msgLen);
int async_daz_doAction(async_cfg_obj_cont_s *cfg_cont, char *lsid_and_port, const void *cfgObjInfo,
                       uint32_t objInfoLen);
// The synchronous action: the reply's result, or -1 for a local failure.
int doAction(char *lsid_and_port, const void *cfgObjInfo, uint32_t objInfoLen);

// Reply callbacks (context: the request context).
void asyncCfgObjHandleCallback(void *context, int32_t result, void *data, uint32_t dataLen);
void asyncCfgObjHandleCallbackBlock(void *context, int32_t result, void *data, uint32_t dataLen);
void asyncDazRepairHandleCallback(void *context, int32_t result, void *data, uint32_t dataLen);
// Answer builders of asyncCfgObjHandleCallback; the first two queue the answer themselves.
void parseCapacityCallBack(norvane_agent_rsp_hdr *resp, int32_t result, async_cfg_obj_cont_s *context, void *data,
                           uint32_t dataLen);
void parseWriteProtectCallBack(norvane_agent_rsp_hdr *resp, int32_t result, async_cfg_obj_cont_s *context,
                               void *data, uint32_t dataLen);
void ParseDazCallBack(norvane_agent_rsp_hdr *resp, int32_t result, async_cfg_obj_cont_s *context, void *data,
                      uint32_t dataLen);
void ParseDefaultCallBack(norvane_agent_rsp_hdr *resp, int32_t result, async_cfg_obj_cont_s *context, void *data,
                          uint32_t dataLen);
