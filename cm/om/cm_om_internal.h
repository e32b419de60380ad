// What the OM client's start-up, request path, answer handlers and operations share: the process
// records, the instance and context records, the request and answer blocks, and the locks.
#pragma once

#include "cm_client_for_om.h"
#include "common/cm_hash.h"
#include "common/cm_timer.h"
#include "msg/cm_msg_adapter.h"
#include "tvax.h"

#define CM_OM_CLIENT_KEY2 16386u  // 0x4002: a client's second hash key
#define CM_OM_CTX_KEY1 16385u     // 0x4001: a context's first hash key
#define CM_OM_FREE_KEY UINT64_MAX
#define CM_OM_MID 392u

typedef struct tagCM_OM_CMC_INIT_S {
  int32 isInitGlobal;
  int32 isSslInit;
  tvax_spinlock_t lock;  // the OM lock
} CM_OM_CMC_INIT_S;

typedef struct tagCM_OM_CMC_GLOBAL_S {
  uint32 lsId;
  tvax_mtx_t lock;  // clientHt, ctxHt, the counters and the clients' context slots
  int32 isSupportFinit;
  cm_hash_s clientHt;
  cm_hash_s ctxHt;
  uint32 clientIdGenerator;
  uint64 hashKeyGenerator;
  uint32 clientNum;
  void *pMsgObj;
} CM_OM_CMC_GLOBAL_S;

typedef struct tagCM_CLIENT_FOR_OM_S {
  tvax_hash_data_s hash;  // uiKey1 the id, ullKey2 CM_OM_CLIENT_KEY2
  uint32 id;
  cm_server_ip_info_s serverIpArray[CM_MAX_SERVER_NUM];
  uint32 serverIpNum;
  uint64 ctxHashKeyArray[CM_OM_MAX_CTX_NUM];  // CM_OM_FREE_KEY: a free slot
  uint32 timeout;                             // ms
} CM_CLIENT_FOR_OM_S;
static_assert(sizeof(CM_CLIENT_FOR_OM_S) == 2504, "a client instance fills its pool's block");

struct tagCM_OM_CMC_CTX_S;
typedef int32 (*CM_OM_CMC_CB_OK)(struct tagCM_OM_CMC_CTX_S *ctx, void *rsp);
typedef void (*CM_OM_CMC_CB_NOK)(struct tagCM_OM_CMC_CTX_S *ctx, int32 ret);
typedef void (*CM_OM_CMC_CB_FINISH)(struct tagCM_OM_CMC_CTX_S *ctx);

// One request in flight. cbNok and cbFinish are the operation's, kept so that a close can end the
// request; inCb is set while one of its handlers runs with the OM lock released.
typedef struct tagCM_OM_CMC_CTX_S {
  tvax_hash_data_s hash;  // uiKey1 CM_OM_CTX_KEY1, ullKey2 the key
  CM_CLIENT_FOR_OM_S *client;
  uint32 waitAckNum;
  int32 inCb;
  void *cb;
  void *ctx;
  CM_OM_CMC_CB_NOK cbNok;
  CM_OM_CMC_CB_FINISH cbFinish;
} CM_OM_CMC_CTX_S;
static_assert(sizeof(CM_OM_CMC_CTX_S) <= 80, "a context fits its pool's block");

typedef int32 (*CM_OM_CMC_CHECK_PARAM)(void *param);
typedef int32 (*CM_OM_CMC_ALLOC_REQ)(void *param, void **req);
typedef void (*CM_OM_CMC_FREE_REQ)(void *req);
typedef int32 (*CM_OM_CMC_ENCODE_REQ)(void *req, void **msg, uint32 *msgLen);
typedef int32 (*CM_OM_CMC_DECODE_RSP)(const void *msg, uint32 msgLen, void **rsp);
typedef void (*CM_OM_CMC_FREE_RSP)(void *rsp);

typedef struct tagCM_OM_CMC_ASYN_COMMON_PARAM_S {
  uint32 clientId;
  void *cb;
  void *ctx;
  uint32 msgType;
  int32 isSendToTargetCm;
  uint32 serverId[CM_MAX_SERVER_NUM];
  uint32 serverNum;
  CM_OM_CMC_CHECK_PARAM checkParam;
  CM_OM_CMC_ALLOC_REQ allocReq;
  CM_OM_CMC_FREE_REQ freeReq;
  CM_OM_CMC_ENCODE_REQ encodeReq;
  msg_adapter_req_cb sendReqCb;
  CM_OM_CMC_CB_NOK cbNok;  // what a close calls, see CM_OM_CMC_CTX_S
  CM_OM_CMC_CB_FINISH cbFinish;
} CM_OM_CMC_ASYN_COMMON_PARAM_S;

typedef struct tagCM_OM_CMC_CB_PARAM_S {
  int32 ret;
  void *ctx;  // the context's key
  const void *msg;
  uint32 msgLen;
  CM_OM_CMC_CB_NOK cbNok;
  CM_OM_CMC_CB_OK cbOk;
  CM_OM_CMC_CB_FINISH cbFinish;
  CM_OM_CMC_DECODE_RSP decodeRsp;
  CM_OM_CMC_FREE_RSP freeRsp;
} CM_OM_CMC_CB_PARAM_S;

typedef struct tagCM_OM_CMC_SYN_S {
  int32 result;
  void *privateParam;
  tvax_sem_t sem;
} CM_OM_CMC_SYN_S;

struct tagCM_OM_CMC_SYN_COMMON_PARAM_S;
typedef int32 (*CM_OM_CMC_HANDLE_ASYN)(struct tagCM_OM_CMC_SYN_COMMON_PARAM_S *block, void *param, void *ctx);
typedef struct tagCM_OM_CMC_SYN_COMMON_PARAM_S {
  uint32 clientId;
  CM_OM_CMC_HANDLE_ASYN handleAsyn;
  void *cb;
} CM_OM_CMC_SYN_COMMON_PARAM_S;

// Synchronous parameter records.
typedef struct tagCM_GET_DS_SYN_PARAM_S {
  const char *dsName;
  CM_DS_S **ds;
} CM_GET_DS_SYN_PARAM_S;
typedef struct tagCM_GET_LS_VIEW_SYN_PARAM_S {
  const char *dsName;
  CM_LS_VIEW_S **lsView;
} CM_GET_LS_VIEW_SYN_PARAM_S;
typedef struct tagCM_OM_CMC_GET_PTVIEW_PARAM_S {
  CM_OM_CMC_PTVIEW_S **ptview;
} CM_OM_CMC_GET_PTVIEW_PARAM_S;
typedef struct tagCM_GET_CM_ROLE_STATE_SYN_PARAM_S {
  int32 *serverState;
  uint32 *serverId;
  uint32 serverNum;
} CM_GET_CM_ROLE_STATE_SYN_PARAM_S;
typedef struct tagCM_SUB_HEALTH_SYN_PARAM_S {
  const char *storageIp;
  int32 subHealth;
} CM_SUB_HEALTH_SYN_PARAM_S;

CM_OM_CMC_INIT_S *CmOmcGetInit(void);
CM_OM_CMC_GLOBAL_S *CmOmcGetOmCmcGlobal(void);

void cm_omCmcLock(const char *func, int line);
void cm_omCmcUnlock(const char *func, int line);
#define CM_OM_LOCK() cm_omCmcLock(__func__, __LINE__)
#define CM_OM_UNLOCK() cm_omCmcUnlock(__func__, __LINE__)

// Under the OM lock.
CM_CLIENT_FOR_OM_S *cm_omCmcFindClientInst(uint32 clientId);
int32 cm_omCmcAllocCtx(CM_CLIENT_FOR_OM_S *client, const CM_OM_CMC_ASYN_COMMON_PARAM_S *block, uint64 *hashKey,
                       CM_OM_CMC_CTX_S **ctx);
int32 cm_omCmcFreeCtx(CM_CLIENT_FOR_OM_S *client, uint64 hashKey);
int32 cm_omCmcFreeCtxWithoutLock(CM_CLIENT_FOR_OM_S *client, uint64 hashKey);
CM_OM_CMC_CTX_S *cm_omCmcGetCtx(uint64 hashKey);
void cm_omCmcGetEidObj(void **obj);

// The request path (cm_om_request.cpp).
int32 cm_omCmcHandleDsAsyn(CM_OM_CMC_ASYN_COMMON_PARAM_S *block, void *param, const char *function);
int32 cm_omCmcHandleDsSyn(CM_OM_CMC_SYN_COMMON_PARAM_S *block, void *param, const char *function);
void cm_omCmcSendReqCb(CM_OM_CMC_CB_PARAM_S *param);
void cm_omCmcSendReqToTargetCmCb(CM_OM_CMC_CB_PARAM_S *param);

// The send the request path calls: msg_adapter_send_req unless a test puts a stand-in in its place
// (null: the adapter again).
typedef s32 (*cm_omCmcSendFn)(msg_adapter_send_req_s *pReq_param, bool is_sync, uint64_t *req_id,
                              msg_adapter_handle_rsp_fn sync_handle, const void *pMsgObj, bool need_retry,
                              bool need_forward);
void cm_omCmcSetSendFn(cm_omCmcSendFn fn);

// The last CMS address list given to CM_updateOAMAddress.
typedef struct tagCM_CLIENT_CMS_ADDRESS_INFO_S {
  cm_server_ip_info_s server_ip[CM_MAX_SERVER_NUM];
  uint32 cm_num;
} CM_CLIENT_CMS_ADDRESS_INFO_S;
const CM_CLIENT_CMS_ADDRESS_INFO_S *CmOmcGetCmsAddressInfo(void);
int32 cm_omCmcUpdateCmsAddressCb(const char *hosts, void *context);

// The background expansion's table: one slot per DS name, touched only under the big lock.
#define CM_OM_EXPAND_SLOTS 64u
typedef struct tagCM_EXPAND_DS_TIMER {
  int32 expandFlag;  // 1 from a start until the slot is deleted, also after success
  int32 cbFlag;      // 1 while the slot's one expand request is out
  CM_TIMER_S cmExpandDsTimer;
  uint32 lsId;
  char dsName[CM_DS_NAME_LEN];        // empty: a free slot
  CM_LS_DEPLOY_INFO_S *deploy_info;   // owned; non-null exactly while the timer exists
  uint64 generation;                  // of the start owning the slot; a delete moves it on
  uint64 cbGeneration;                // of the request out
} CM_EXPAND_DS_TIMER;
typedef struct tagCM_GLOBAL_OM_EXPAND_S {
  uint32 omcClientId;
  int32 openGlobalOmcClientFlag;
  CM_EXPAND_DS_TIMER cmExpandDsTimer[CM_OM_EXPAND_SLOTS];
} CM_GLOBAL_OM_EXPAND_S;
const CM_GLOBAL_OM_EXPAND_S *CmOmcGetExpandMgr(void);
// For tests between their cases (the agent never calls it): ends the process's background expansion.
// Every slot is freed (answers still to come dropped), the expansion's client closed, ending its
// requests out, so that the next start opens one anew; each DS-creation thread ends at its next step,
// after the pause it may be in. Neither the big lock nor the OM lock held.
void cm_omCmcResetExpand(void);
// The DS-creation threads not ended yet.
uint32 cm_omCmcCreateDsThreads(void);

// The finalisers of the runtime and of its communication: switched off, they report failure.
int32 cm_omCmcFinitCommon();
int32 cm_omCmcFinitCommunicate();

// Answer handlers, argument rules and synchronous callbacks (cm_om_answer.cpp).
void cm_omCmcSendHandleDsReqCb(s32 ret, void *ctx, const void *msg, u32 msgLen);
void cm_omCmcSendSubHealthReqCb(s32 ret, void *ctx, const void *msg, u32 msgLen);
void cm_omCmcSendGetDsReqCb(s32 ret, void *ctx, const void *msg, u32 msgLen);
void cm_omCmcSendGetLsViewReqCb(s32 ret, void *ctx, const void *msg, u32 msgLen);
void cm_omCmcSendGetMDLsViewReqCb(s32 ret, void *ctx, const void *msg, u32 msgLen);
void cm_omCmcSendGetPtviewReqCb(s32 ret, void *ctx, const void *msg, u32 msgLen);
void cm_omCmcSendGetCmRoleStateReqCb(s32 ret, void *ctx, const void *msg, u32 msgLen);
void cm_omCmcHandleDsCbNok(CM_OM_CMC_CTX_S *ctx, int32 ret);
void cm_omCmcGetDsCbNok(CM_OM_CMC_CTX_S *ctx, int32 ret);
void cm_omCmcGetLsViewCbNok(CM_OM_CMC_CTX_S *ctx, int32 ret);
void cm_omCmcGetPtviewCbNok(CM_OM_CMC_CTX_S *ctx, int32 ret);
void cm_omCmcGetCmRoleStateCbNok(CM_OM_CMC_CTX_S *ctx, int32 ret);
void cm_omCmcGetCmRoleStateCbFinish(CM_OM_CMC_CTX_S *ctx);

int32 cm_omCmcCheckCreateDsParam(void *param);
int32 cm_omCmcCheckDeleteDsParam(void *param);
int32 cm_omCmcCheckExpandDsParam(void *param);
int32 cm_omCmcCheckShrinkDsParam(void *param);
int32 cm_omCmcCheckGetDsParam(void *param);
int32 cm_omCmcCheckGetLsViewParam(void *param);
int32 cm_omCmcCheckSubHealthParam(void *param);
int32 cm_omCmcCheckGetPtviewParam(void *param);

void cm_omCmcHandleDsCb(void *context, int32 result);
void cm_omCmcGetDsCb(void *context, int32 result, CM_DS_S *ds);
void cm_omCmcGetLsViewCb(void *context, int32 result, CM_LS_VIEW_S *lsView);
void cm_omCmcGetPtviewCb(void *context, int32 result, CM_OM_CMC_PTVIEW_S *ptview);
void cm_omCmcGetCmRoleStateCb(void *context, CM_OM_CMC_GET_CM_ROLE_STATE_RSP_S *rsp, int32 isFinish);

int32 cm_omCmcDecodeGetPtviewRsp(const void *msg, uint32 msgLen, void **rsp);
void cm_omCmcFreeGetPtviewRsp(void *rsp);

// The role-state request's asynchronous form (reached through CM_getCmRoleState).
int32 CM_getCmRoleStateAsyn(uint32 clientId, uint32 *serverId, uint32 serverNum, CM_OM_CMC_GET_CM_ROLE_STATE_CB cb,
                            void *context);
