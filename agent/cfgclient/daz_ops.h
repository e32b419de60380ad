// The data-service (DAZ) pool and scale operations: each reads a management request body from the
// request context, builds one message for the DAZ endpoint the body names and starts it with
// daz_syncNotifyCfgObjHandle, whose reply callback answers the request.
//
// Results: 0 when the call has been started (the answer comes later), -1 when the request is refused
// before anything is sent, or the start's own code. Every body is read in host byte order and begins
// with the endpoint prefix: u32 cmLen, then cmLen bytes of endpoint text ("<LS id>:<port>").
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/agent_async_answer.h"

#define DAZ_CM_IP_LEN 640u
#define DAZ_SERVICE_INFO_LEN 256u
#define DAZ_LS_MAX 256u
#define DAZ_POOL_ITEM_MAX 128u
#define DAZ_SCALE_PROGRESS_MAX 128u
#define DAZ_CREATE_POOL_TIMEOUT_MS 110000u
#define DAZ_OP_TIMEOUT_MS 60000u

#define RPC_OPCODE_DAZ_SCALE_OUT 0x06000001u
#define RPC_OPCODE_DAZ_SCALE_IN 0x06000002u
#define RPC_OPCODE_DAZ_QUERY_ABNORMAL 0x06000006u
#define RPC_OPCODE_DAZ_RESTORE_ABNORMAL 0x06000007u
#define RPC_OPCODE_DAZ_SET_SUBHEALTH 0x06000008u
#define RPC_OPCODE_DAZ_QUERY_SUBHEALTH 0x06000009u
#define RPC_OPCODE_DAZ_CREATE_POOL 0x1F200073u
#define RPC_OPCODE_DAZ_DELETE_POOL 0x1F200074u
#define RPC_OPCODE_DAZ_MODIFY_POOL 0x1F200075u
#define RPC_OPCODE_DSM_LEAK_SCAN 0x1AE80002u

// Commands of the DAZ message 0x06000003 (its first word).
enum tagCFG_DAZ_CMD_E : uint32_t {
  CFG_CMD_GET_DAZ_SCALE_STATUS = 1,
  CFG_CMD_CHECK_DAZ_CAN_SCALE = 2,
  CFG_CMD_PRE_DEL_CLUSTER = 4,
  CFG_CMD_TO_DAZ_CHECK_SCALE_WITH_LS = 5,
};
#define DAZ_OP_SCALE_OUT 1u
#define DAZ_OP_SCALE_IN 2u

// Sub types of the EBS-control request 0x709.
enum tagUVI_DAZ_CMD_E : uint32_t {
  UVI_CMD_QUERY_DAZ_SCALEIN_RESULT = 0,
  UVI_CMD_QUERY_DAZ_CAN_SCALEOUT = 1,
  UVI_CMD_QUERY_DAZ_CAN_SCALEIN = 2,
  UVI_CMD_QUERY_DAZ_SCALE_PROCESS = 3,
  UVI_CMD_PRE_DEL_CLUSTER = 4,
  UVI_CMD_DAZ_CAN_SCALE_OUT_WITH_LS = 5,
  UVI_CMD_DAZ_CAN_SCALE_IN_WITH_LS = 6,
};

#pragma pack(push, 1)
// One disk pool of a create-pool request, as the management service sends it.
struct UVI2UVO_CREATE_DISKPOOL_ITEM_S {
  uint16_t belong_sp_id;
  char storagePoolName[65];
  uint16_t belong_main_dp_id;
  uint16_t belong_scm_dp_id;
  uint8_t current_dp_role;
  uint32_t poolId;
  char poolName[65];
  int32_t storageMediaType;
  int32_t compressionAlgorithm;
  int32_t redundancyPolicy;
  int32_t replicaNum;
  int8_t ecTurboEnable;
  int32_t numDataUnits;
  int32_t numParityUnits;
  int32_t numFaultTolerance;
  uint32_t lsNum;
  uint32_t lsArray[DAZ_LS_MAX];
  uint32_t grainSize;
  uint8_t dsmSwitch;
};
#pragma pack(pop)
static_assert(sizeof(UVI2UVO_CREATE_DISKPOOL_ITEM_S) == 1203);
static_assert(offsetof(UVI2UVO_CREATE_DISKPOOL_ITEM_S, lsNum) == 170 &&
              offsetof(UVI2UVO_CREATE_DISKPOOL_ITEM_S, grainSize) == 1198);

// The same pool as the DAZ takes it: natural alignment.
struct DISKPOOL_LS_INFO_S {
  uint32_t lsNum;
  uint32_t lsArray[DAZ_LS_MAX];
};
struct DISKPOOL_PARAM_ITEM_S {
  uint16_t belong_sp_id;
  char storagePoolName[65];
  uint16_t belong_main_dp_id;
  uint16_t belong_scm_dp_id;
  uint8_t current_dp_role;
  uint32_t poolId;
  char poolName[65];
  int32_t storageMediaType;
  int32_t compressionAlgorithm;
  int32_t redundancyPolicy;
  int32_t replicaNum;
  int8_t ecTurboEnable;
  int32_t numDataUnits;
  int32_t numParityUnits;
  int32_t numFaultTolerance;
  DISKPOOL_LS_INFO_S dazLsidArray;
  uint32_t grainSize;
  int8_t dsmSwitch;
};
static_assert(sizeof(DISKPOOL_PARAM_ITEM_S) == 1216);
static_assert(offsetof(DISKPOOL_PARAM_ITEM_S, belong_main_dp_id) == 68 && offsetof(DISKPOOL_PARAM_ITEM_S, poolId) == 76 &&
              offsetof(DISKPOOL_PARAM_ITEM_S, storageMediaType) == 148 &&
              offsetof(DISKPOOL_PARAM_ITEM_S, numDataUnits) == 168 &&
              offsetof(DISKPOOL_PARAM_ITEM_S, dazLsidArray) == 180 && offsetof(DISKPOOL_PARAM_ITEM_S, grainSize) == 1208 &&
              offsetof(DISKPOOL_PARAM_ITEM_S, dsmSwitch) == 1212);
struct DISKPOOL_PARAM_S {
  uint32_t disk_pool_num;
  uint32_t op_type;
  DISKPOOL_PARAM_ITEM_S items[DAZ_POOL_ITEM_MAX];
};
static_assert(sizeof(DISKPOOL_PARAM_S) == 155656);

struct DELETE_DISKPOOL_PARAM_S {
  uint32_t poolId;
};
struct UVI2UVO_POOL_MODIFY_S {
  uint32_t poolId;
  uint32_t attrId;
  uint8_t attrValue[256];
};
struct DISKPOOL_PARAM_MODIFY_S {
  int32_t paraType;
  uint32_t poolId;
  uint8_t payload[256];
};
static_assert(sizeof(UVI2UVO_POOL_MODIFY_S) == 264 && sizeof(DISKPOOL_PARAM_MODIFY_S) == 264);
struct DSM_LEAK_SCAN_PARAM_S {
  uint32_t opType;
  uint32_t leakScanSwitch;
  uint32_t leakScanPeriod;
};
static_assert(sizeof(DSM_LEAK_SCAN_PARAM_S) == 12);
struct CMD_ABNOMAL_DAZ_INFO_S {
  uint32_t nodeNum;
  uint32_t nodeId[128];
};
static_assert(sizeof(CMD_ABNOMAL_DAZ_INFO_S) == 516);

// The parsed head of an EBS-control request.
struct CMD_EDSCTRL_MSG_HEAD_UVI_S {
  uint32_t subType;
  uint32_t poolId;
  uint32_t lsId;
  char serviceInfo[DAZ_SERVICE_INFO_LEN];
};

struct CMD_DAZ_SCALE_STATUS_INFO_S {
  uint32_t cmd;
  uint32_t pool_id;
};
struct CMD_DAZ_SCALE_CHECK_INFO_S {
  uint32_t cmd;
  uint32_t subop;
  uint32_t pool_id;
};
struct EDSPOOL_SCALE_PROGRESS_S {
  uint32_t poolId;
  uint32_t progress;
};
struct CMD_DAZ_SCALE_PROGRESS_INFO_S {
  uint32_t poolNum;
  EDSPOOL_SCALE_PROGRESS_S pools[DAZ_SCALE_PROGRESS_MAX];
};
struct CMD_DAZ_SCALE_PROGRESS_CMD_INFO_S {
  uint32_t cmd;
  CMD_DAZ_SCALE_PROGRESS_INFO_S progressInfo;
};
static_assert(sizeof(CMD_DAZ_SCALE_PROGRESS_CMD_INFO_S) == 1032);
struct SCALE_DAZ_NODE_INFO_S {
  uint32_t nodeNum;
  uint32_t nodeId[DAZ_LS_MAX];
};
struct CLS_SCALE_DISKPOOL_INFO_S {
  uint32_t diskPoolNum;
  uint32_t diskPoolId[DAZ_LS_MAX];
};
struct CLS_SCALE_OUT_INFO_S {
  SCALE_DAZ_NODE_INFO_S oldLsList;
  SCALE_DAZ_NODE_INFO_S changeLsList;
  CLS_SCALE_DISKPOOL_INFO_S diskPoolInfo;
};
static_assert(sizeof(CLS_SCALE_OUT_INFO_S) == 3084 && offsetof(CLS_SCALE_OUT_INFO_S, diskPoolInfo) == 2056);
struct CMD_DAZ_SCALE_CHECK_WITH_LS_INFO_S {
  uint32_t cmd;
  uint32_t sub_op;
  uint32_t storage_pool_id;
  CLS_SCALE_OUT_INFO_S scale_param;
};
static_assert(sizeof(CMD_DAZ_SCALE_CHECK_WITH_LS_INFO_S) == 3096);

// ---- Body readers (no sending; 0 or -1) ----

// The endpoint prefix: cmLen within the body and at most 640; the text into cmServerIp (640 bytes,
// terminated at its last byte). *cmLen is set whenever the body holds the word.
int daz_readEndpointPrefix(const uint8_t *body, uint32_t len, uint32_t *cmLen, char cmServerIp[DAZ_CM_IP_LEN]);
// A counted list at data with remain bytes: count (1 to 256) and ids; *used = 4 * (count + 1).
int getScaleDazLsInfo(const uint8_t *data, uint64_t remain, uint32_t *count, const uint8_t **ids, uint64_t *used);
// The disk-pool list of a check with LS lists: a count of 0 only when allowEmpty.
int getDiskPoolInfoWithLsInfo(const uint8_t *data, uint64_t remain, bool allowEmpty, uint32_t *count,
                              const uint8_t **ids, uint64_t *used);
// The three lists of a check with LS lists (from remainLen bytes at lists) into msgToDaz.
int parseScaleLsInfo(const uint8_t *lists, uint32_t totalMsgLen, uint32_t remainLen,
                     CMD_DAZ_SCALE_CHECK_WITH_LS_INFO_S *msgToDaz);
// Fills the scale-out/in message; 0x703 (scale-out) drops the old ids that are in the changed list.
void fill_scale_out_info(uint32_t msgType, uint32_t oldLsNum, const uint8_t *oldLs, uint32_t changeLsNum,
                         const uint8_t *changeLs, uint32_t diskPoolNum, const uint8_t *diskPoolIds,
                         CLS_SCALE_OUT_INFO_S *scaleOut);
// The DAZ's form of the received pool items.
void convertCreatePoolPara(uint32_t count, uint32_t opType, const UVI2UVO_CREATE_DISKPOOL_ITEM_S *items,
                           DISKPOOL_PARAM_S *out);
void convertModifyPoolPara(const UVI2UVO_POOL_MODIFY_S *in, DISKPOOL_PARAM_MODIFY_S *out);
// The head of an EBS-control request and its length (cmLen + 12).
int daz_getEbsCtrlCommonHeard(async_cfg_obj_cont_s *cont, CMD_EDSCTRL_MSG_HEAD_UVI_S *head, uint32_t *posLen);

// ---- Operations ----
int daz_handleCreatePoolInDaz(async_cfg_obj_cont_s *cont);
int daz_handleDeletePoolInDaz(async_cfg_obj_cont_s *cont);
int daz_handleModifyPoolInDaz(async_cfg_obj_cont_s *cont);
int daz_handleDsmLeakScanConf(async_cfg_obj_cont_s *cont);
int daz_handleAbnomalDazProcess(async_cfg_obj_cont_s *cont);
int daz_handleEbsCtrlMsg(async_cfg_obj_cont_s *cont);
int daz_handleQueryScaleStatus(async_cfg_obj_cont_s *cont, CMD_EDSCTRL_MSG_HEAD_UVI_S *head);
int daz_handleCheckCanScale(async_cfg_obj_cont_s *cont, CMD_EDSCTRL_MSG_HEAD_UVI_S *head);
int daz_handlePreDeleteCluster(async_cfg_obj_cont_s *cont, CMD_EDSCTRL_MSG_HEAD_UVI_S *head);
int daz_handleQueryScaleProgress(async_cfg_obj_cont_s *cont, CMD_EDSCTRL_MSG_HEAD_UVI_S *head, uint32_t headLen);
int daz_handleCheckCanScaleWithLsInfo(async_cfg_obj_cont_s *cont, CMD_EDSCTRL_MSG_HEAD_UVI_S *head, uint32_t headLen);
int daz_handleScaleOutInDaz(async_cfg_obj_cont_s *cont);
