// Metadata repair and verification of a data service ("daz" for service type 1, "edsf" otherwise):
// the synchronous process and switch commands (stop and start the service and its repair process,
// the repair switches of its configuration file) and the asynchronous messages to its control
// endpoint (export, import, start repair, verify and their result queries), with the reply parsers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cfgclient/cfgclient_service.h"
#include "core/agent_async_answer.h"
#include "utility/request_layouts.h"
#include "utility/nrv_req.h"

#define DAZ_CTRL_URL_LEN 64
#define DAZ_META_PATH_LEN 128
#define DAZ_REPAIR_CFG_SECTION "GLOBAL"
#define DAZ_REPAIR_IP_KEY "local_repair_ip"
#define DAZ_REPAIR_SWITCH_NUM 3
#define DAZ_REPAIR_START_HEAD 68u
#define DAZ_REPAIR_BLOCK_MAX (16u * 1024u * 1024u)

extern const char *const g_MetaRepairConfigTypeArray[DAZ_REPAIR_SWITCH_NUM];

enum tagMETA_REPAIR_CMD_E : uint32_t {
  META_REPAIR_CMD_START_REPAIR = 0,
  META_REPAIR_CMD_QUERY_REPAIR = 1,
  META_EXPORT_CMD = 2,
  META_IMPORT_CMD = 3,
};
enum tagMETA_CHECK_CMD_E : uint32_t {
  META_CHECK_CMD_START = 0,
  META_CHECK_CMD_STOP = 1,
  META_CHECK_CMD_CLEAR = 2,
  META_CHECK_CMD_QUERY = 3,
  META_CHECK_CMD_QUERY_ERROR = 4,
};

#pragma pack(push, 1)
struct DAZ_meta_repair_req_t {
  uint32_t service_type;
  uint8_t reserved[4];
};
struct DAZ_repair_start_process_req_t {
  char local_ip[64];
  uint32_t service_type;
};
struct META_EXPORT_REQ_S {
  char dazCtrlUrl[DAZ_CTRL_URL_LEN];
  uint32_t poolId;
  uint32_t metaTypeBitmap;
  char dirPath[DAZ_META_PATH_LEN];
};
using META_IMPORT_REQ_S = META_EXPORT_REQ_S;
struct DAZ_META_REPAIR_START_REQ_S {
  uint32_t poolId;
  uint32_t forceRepairFlag;
  uint32_t metaTypeBitmap;
  uint32_t dazLsid;
  uint32_t ipVer;
  uint32_t dazRepairLsid;
  char dazRepairIp[64];
  uint32_t repRepairMode;
};
struct META_REPAIR_QUERY_REQ_S {
  char dazCtrlUrl[DAZ_CTRL_URL_LEN];
  uint32_t poolId;
};
struct VERIFY_DAZ_META_REQ_S {
  char dazCtrlUrl[DAZ_CTRL_URL_LEN];
  uint32_t actionOpcode;
  uint32_t poolId;
  uint32_t speed;
  uint32_t errorNo;
  uint32_t metaTypeBitmap;
};
struct VERIFY_META_INFO_QUERY_REQ_S {
  char dazCtrlUrl[DAZ_CTRL_URL_LEN];
  uint32_t poolId;
  uint32_t errorNo;
  uint32_t metaTypeBitmap;
};
using VERIFY_META_ERR_INFO_QUERY_REQ_S = VERIFY_META_INFO_QUERY_REQ_S;
struct CHANGE_META_CONFIG_REQ_S {
  char configTypeName[32];
  char configSwitch[8];
  uint32_t service_type;
};
struct DAZ_META_REPAIR_QUERY_RSP_S {
  uint32_t status;
  uint32_t metaTypeBitmap;
  uint32_t force;
  uint32_t process;
  uint32_t errorNumber;
  uint64_t startTime;
  uint64_t endTime;
};
struct DAZ_META_VERIFY_QUERY_RSP_S {
  uint32_t metaTypeBitmap;
  uint32_t status;
  uint32_t speed;
  uint32_t process;
  uint32_t errorNumber;
  uint64_t startTime;
  uint64_t endTime;
  char errorInfo[128];
};
struct VERIFY_META_ERROR_INFO_QUERY_RSP_S {
  uint32_t metaTypeBitmap;
  uint32_t errorNo;
  uint32_t vnodeId;
  char errorObj[64];
  char errorInfo[128];
};
#pragma pack(pop)
static_assert(sizeof(DAZ_meta_repair_req_t) == 8 && sizeof(DAZ_repair_start_process_req_t) == 68);
static_assert(sizeof(META_EXPORT_REQ_S) == 200 && sizeof(DAZ_META_REPAIR_START_REQ_S) == 92);
static_assert(sizeof(META_REPAIR_QUERY_REQ_S) == 68 && sizeof(VERIFY_DAZ_META_REQ_S) == 84);
static_assert(sizeof(VERIFY_META_INFO_QUERY_REQ_S) == 76 && sizeof(CHANGE_META_CONFIG_REQ_S) == 44);
static_assert(sizeof(DAZ_META_REPAIR_QUERY_RSP_S) == 36 && sizeof(DAZ_META_VERIFY_QUERY_RSP_S) == 164);
static_assert(sizeof(VERIFY_META_ERROR_INFO_QUERY_RSP_S) == 204);
static_assert(BodyLayoutSize(kDazStopServiceBody, 0) == sizeof(DAZ_meta_repair_req_t) &&
              BodyFieldSize(kDazServiceFields[0], 0) == sizeof(DAZ_meta_repair_req_t::service_type) &&
              BodyFieldOffset(kDazStopServiceBody, 1, 0) == offsetof(DAZ_meta_repair_req_t, reserved) &&
              BodyFieldSize(kDazServiceFields[1], 0) == sizeof(DAZ_meta_repair_req_t::reserved));
static_assert(BodyLayoutSize(kDazStopRepairServiceBody, 0) == sizeof(DAZ_meta_repair_req_t) &&
              BodyLayoutSize(kDazStartServiceBody, 0) == sizeof(DAZ_meta_repair_req_t) &&
              BodyLayoutSize(kDazQueryRepairConfigBody, 0) == sizeof(DAZ_meta_repair_req_t));
static_assert(BodyLayoutSize(kDazStartRepairServiceBody, 0) == sizeof(DAZ_repair_start_process_req_t) &&
              BodyFieldSize(kDazStartRepairServiceFields[0], 0) == sizeof(DAZ_repair_start_process_req_t::local_ip) &&
              BodyFieldOffset(kDazStartRepairServiceBody, 1, 0) ==
                  offsetof(DAZ_repair_start_process_req_t, service_type) &&
              BodyFieldSize(kDazStartRepairServiceFields[1], 0) ==
                  sizeof(DAZ_repair_start_process_req_t::service_type));
static_assert(BodyLayoutSize(kDazChangeConfigBody, 0) == sizeof(CHANGE_META_CONFIG_REQ_S) &&
              BodyFieldSize(kDazChangeConfigFields[0], 0) == sizeof(CHANGE_META_CONFIG_REQ_S::configTypeName) &&
              BodyFieldOffset(kDazChangeConfigBody, 1, 0) == offsetof(CHANGE_META_CONFIG_REQ_S, configSwitch) &&
              BodyFieldSize(kDazChangeConfigFields[1], 0) == sizeof(CHANGE_META_CONFIG_REQ_S::configSwitch) &&
              BodyFieldOffset(kDazChangeConfigBody, 2, 0) == offsetof(CHANGE_META_CONFIG_REQ_S, service_type) &&
              BodyFieldSize(kDazChangeConfigFields[2], 0) == sizeof(CHANGE_META_CONFIG_REQ_S::service_type));
static_assert(BodyLayoutSize(kDazExportBody, 0) == sizeof(META_EXPORT_REQ_S) &&
              BodyFieldSize(kDazMetaPathFields[0], 0) == sizeof(META_EXPORT_REQ_S::dazCtrlUrl) &&
              BodyFieldOffset(kDazExportBody, 1, 0) == offsetof(META_EXPORT_REQ_S, poolId) &&
              BodyFieldSize(kDazMetaPathFields[1], 0) == sizeof(META_EXPORT_REQ_S::poolId) &&
              BodyFieldOffset(kDazExportBody, 2, 0) == offsetof(META_EXPORT_REQ_S, metaTypeBitmap) &&
              BodyFieldSize(kDazMetaPathFields[2], 0) == sizeof(META_EXPORT_REQ_S::metaTypeBitmap) &&
              BodyFieldOffset(kDazExportBody, 3, 0) == offsetof(META_EXPORT_REQ_S, dirPath) &&
              BodyFieldSize(kDazMetaPathFields[3], 0) == sizeof(META_EXPORT_REQ_S::dirPath));
static_assert(BodyLayoutSize(kDazImportBody, 0) == sizeof(META_IMPORT_REQ_S));
static_assert(BodyLayoutSize(kDazStartRepairBody, 0) == DAZ_REPAIR_START_HEAD &&
              kDazStartRepairFields[0].size == sizeof(uint32_t) &&
              kDazStartRepairFields[1].size == DAZ_CTRL_URL_LEN);
// The records' fields, offsets taken over the record alone.
static_assert([] {
  constexpr const BodyLayout &l = kDazStartRepairBody;
  constexpr BodyLayout r = {l.code, l.record, l.record_count, false};
  return BodyRecordSize(kDazStartRepairBody, 0) == sizeof(DAZ_META_REPAIR_START_REQ_S) &&
         BodyFieldSize(r.fields[0], 0) == sizeof(DAZ_META_REPAIR_START_REQ_S::poolId) &&
         BodyFieldOffset(r, 1, 0) == offsetof(DAZ_META_REPAIR_START_REQ_S, forceRepairFlag) &&
         BodyFieldSize(r.fields[1], 0) == sizeof(DAZ_META_REPAIR_START_REQ_S::forceRepairFlag) &&
         BodyFieldOffset(r, 2, 0) == offsetof(DAZ_META_REPAIR_START_REQ_S, metaTypeBitmap) &&
         BodyFieldSize(r.fields[2], 0) == sizeof(DAZ_META_REPAIR_START_REQ_S::metaTypeBitmap) &&
         BodyFieldOffset(r, 3, 0) == offsetof(DAZ_META_REPAIR_START_REQ_S, dazLsid) &&
         BodyFieldSize(r.fields[3], 0) == sizeof(DAZ_META_REPAIR_START_REQ_S::dazLsid) &&
         BodyFieldOffset(r, 4, 0) == offsetof(DAZ_META_REPAIR_START_REQ_S, ipVer) &&
         BodyFieldSize(r.fields[4], 0) == sizeof(DAZ_META_REPAIR_START_REQ_S::ipVer) &&
         BodyFieldOffset(r, 5, 0) == offsetof(DAZ_META_REPAIR_START_REQ_S, dazRepairLsid) &&
         BodyFieldSize(r.fields[5], 0) == sizeof(DAZ_META_REPAIR_START_REQ_S::dazRepairLsid) &&
         BodyFieldOffset(r, 6, 0) == offsetof(DAZ_META_REPAIR_START_REQ_S, dazRepairIp) &&
         BodyFieldSize(r.fields[6], 0) == sizeof(DAZ_META_REPAIR_START_REQ_S::dazRepairIp) &&
         BodyFieldOffset(r, 7, 0) == offsetof(DAZ_META_REPAIR_START_REQ_S, repRepairMode) &&
         BodyFieldSize(r.fields[7], 0) == sizeof(DAZ_META_REPAIR_START_REQ_S::repRepairMode);
}());
static_assert(BodyLayoutSize(kDazRepairQueryBody, 0) == sizeof(META_REPAIR_QUERY_REQ_S) &&
              BodyFieldSize(kDazRepairQueryFields[0], 0) == sizeof(META_REPAIR_QUERY_REQ_S::dazCtrlUrl) &&
              BodyFieldOffset(kDazRepairQueryBody, 1, 0) == offsetof(META_REPAIR_QUERY_REQ_S, poolId) &&
              BodyFieldSize(kDazRepairQueryFields[1], 0) == sizeof(META_REPAIR_QUERY_REQ_S::poolId));
static_assert(BodyLayoutSize(kDazVerifyBody, 0) == sizeof(VERIFY_DAZ_META_REQ_S) &&
              BodyFieldSize(kDazVerifyFields[0], 0) == sizeof(VERIFY_DAZ_META_REQ_S::dazCtrlUrl) &&
              BodyFieldOffset(kDazVerifyBody, 1, 0) == offsetof(VERIFY_DAZ_META_REQ_S, actionOpcode) &&
              BodyFieldSize(kDazVerifyFields[1], 0) == sizeof(VERIFY_DAZ_META_REQ_S::actionOpcode) &&
              BodyFieldOffset(kDazVerifyBody, 2, 0) == offsetof(VERIFY_DAZ_META_REQ_S, poolId) &&
              BodyFieldSize(kDazVerifyFields[2], 0) == sizeof(VERIFY_DAZ_META_REQ_S::poolId) &&
              BodyFieldOffset(kDazVerifyBody, 3, 0) == offsetof(VERIFY_DAZ_META_REQ_S, speed) &&
              BodyFieldSize(kDazVerifyFields[3], 0) == sizeof(VERIFY_DAZ_META_REQ_S::speed) &&
              BodyFieldOffset(kDazVerifyBody, 4, 0) == offsetof(VERIFY_DAZ_META_REQ_S, errorNo) &&
              BodyFieldSize(kDazVerifyFields[4], 0) == sizeof(VERIFY_DAZ_META_REQ_S::errorNo) &&
              BodyFieldOffset(kDazVerifyBody, 5, 0) == offsetof(VERIFY_DAZ_META_REQ_S, metaTypeBitmap) &&
              BodyFieldSize(kDazVerifyFields[5], 0) == sizeof(VERIFY_DAZ_META_REQ_S::metaTypeBitmap));
static_assert(BodyLayoutSize(kDazVerifyResultBody, 0) == sizeof(VERIFY_META_INFO_QUERY_REQ_S) &&
              BodyFieldSize(kDazVerifyQueryFields[0], 0) == sizeof(VERIFY_META_INFO_QUERY_REQ_S::dazCtrlUrl) &&
              BodyFieldOffset(kDazVerifyResultBody, 1, 0) == offsetof(VERIFY_META_INFO_QUERY_REQ_S, poolId) &&
              BodyFieldSize(kDazVerifyQueryFields[1], 0) == sizeof(VERIFY_META_INFO_QUERY_REQ_S::poolId) &&
              BodyFieldOffset(kDazVerifyResultBody, 2, 0) == offsetof(VERIFY_META_INFO_QUERY_REQ_S, errorNo) &&
              BodyFieldSize(kDazVerifyQueryFields[2], 0) == sizeof(VERIFY_META_INFO_QUERY_REQ_S::errorNo) &&
              BodyFieldOffset(kDazVerifyResultBody, 3, 0) == offsetof(VERIFY_META_INFO_QUERY_REQ_S, metaTypeBitmap) &&
              BodyFieldSize(kDazVerifyQueryFields[3], 0) == sizeof(VERIFY_META_INFO_QUERY_REQ_S::metaTypeBitmap));
static_assert(BodyLayoutSize(kDazVerifyErrInfoBody, 0) == sizeof(VERIFY_META_ERR_INFO_QUERY_REQ_S));

// Synchronous handlers (status in p_rsp; the return value is that status).
int norvaneDazRepairStopDazService(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvaneDazRepairStartDazRepairService(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvaneDazRepairQueryDazRepairServiceStatus(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvaneDazRepairStopDazRepairService(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvaneDazRepairStartDazService(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvaneDazRepairQueryDazService(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvaneDazRepairChangeRepairConfig(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvaneDazRepairQueryRepairConfig(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);

// Asynchronous handlers: 0 forwarded (the reply answers); else the status answered at once.
int norvaneDazRepairExportDazMeta(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data);
int norvaneDazRepairImportDazMeta(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data);
int norvaneDazRepairStartDazRepair(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data);
int norvaneDazRepairQueryDazMetaRepairResult(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data);
int norvaneDazRepairVerifyDazMeta(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data);
int norvaneDazRepairQueryVerifyDazMetaResult(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data);
int norvaneDazRepairQueryVerifyMetaErrInfo(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data);

// Builders: 0 with a malloc'ed message (freed by the caller) and its length, or 1.
int createMetaExportMsg(const META_EXPORT_REQ_S *req, void **msg, uint32_t *msgLen);
int createMetaImportMsg(const META_IMPORT_REQ_S *req, void **msg, uint32_t *msgLen);
int createDazStartRepairMsg(const DAZ_META_REPAIR_START_REQ_S *recs, uint32_t num, void **msg, uint32_t *msgLen);
int createMetaRepairQueryMsg(const META_REPAIR_QUERY_REQ_S *req, void **msg, uint32_t *msgLen);
int createDazVerifyMetaMsg(const VERIFY_DAZ_META_REQ_S *req, void **msg, uint32_t *msgLen);
int createVerifyMetaResultQueryMsg(const VERIFY_META_INFO_QUERY_REQ_S *req, void **msg, uint32_t *msgLen);
int createVerifyErrorInfoQueryMsg(const VERIFY_META_ERR_INFO_QUERY_REQ_S *req, void **msg, uint32_t *msgLen);

// Reply parsers: 0 with the answer body set, 1 malformed, 500013 no memory.
int parseQueryMetaRepairResultRspData(const CfgClientConfigResult *reply, norvane_agent_rsp_hdr *rsp);
int parseQueryMetaVerifyResultRspData(const CfgClientConfigResult *reply, norvane_agent_rsp_hdr *rsp);
int parseQueryMetaVerifyErrInfoRspData(const CfgClientConfigResult *reply, norvane_agent_rsp_hdr *rsp);
// By the saved request's type; a non-zero RPC result is returned as it is.
int parseDazMetaRepairData(CfgClientConfigResult *reply, norvane_agent_rsp_hdr *rsp, async_cfg_obj_cont_s *context);

// Points the repair reply seam of the configuration client at parseDazMetaRepairData.
void dazRepairInstallParser();
