// The OM client's view, role-state and sub-health messages: the LS-view request, the metadata LS-view
// request (a CMC_GET_LS_VIEW) and its answer carrying the packed view as bytes, the CM role-state request
// and answer, and the sub-health report (answered with the DS change answer). Forms, ownership and
// results as in cm_om_ds_msg.h.
#pragma once

#include "cm_om_ds_msg.h"
#include "cm_ls_view_codec.h"
#include "cmc_report_codec.h"

#define CM_OM_STORAGE_IP_LEN 256

typedef enum tagCM_DS_HEALTH_STATE_E {
  DS_STATE_HEALTH = 0,
  DS_STATE_SUBHEALTH = 1,
  DS_STATE_BUTT = 2,
} CM_DS_HEALTH_STATE_E;

typedef struct tagCM_OM_CMC_GET_LS_VIEW_REQ_S {
  char dsName[CM_DS_NAME_LEN];
} CM_OM_CMC_GET_LS_VIEW_REQ_S;

typedef cmc_get_ls_view_t cmc_get_ls_view_s;

// lsView.lsArray: a block of its own holding lsNum entries, null when ret is not 0.
typedef struct tagCM_OM_CMC_GET_LS_VIEW_RSP_S {
  int32 ret;
  CM_LS_VIEW_S lsView;
} CM_OM_CMC_GET_LS_VIEW_RSP_S;

// lsView: the packed CMLSVIEW (for decodeCmLsView), a block of its own, or null when ret is not 0.
typedef struct tagCM_OM_CMC_GET_MDLS_VIEW_RSP_S {
  int32 ret;
  void *lsView;
  uint64 length;
} CM_OM_CMC_GET_MDLS_VIEW_RSP_S;

typedef struct tagCM_OM_CMC_GET_CM_ROLE_STATE_REQ_S {
  uint32 serverId;
} CM_OM_CMC_GET_CM_ROLE_STATE_REQ_S;

typedef struct tagCM_OM_CMC_GET_CM_ROLE_STATE_RSP_S {
  uint32 serverId;
  int32 serverState;
} CM_OM_CMC_GET_CM_ROLE_STATE_RSP_S;

typedef struct tagCM_OM_CMC_SUB_HEALTH_REQ_S {
  char storageIp[CM_OM_STORAGE_IP_LEN];
  int32 subHealth;  // CM_DS_HEALTH_STATE_E
} CM_OM_CMC_SUB_HEALTH_REQ_S;

typedef struct tagCM_GET_LS_VIEW_ASYN_PARAM_S {
  const char *dsName;
} CM_GET_LS_VIEW_ASYN_PARAM_S;

typedef struct tagCM_SUB_HEALTH_ASYN_PARAM_S {
  const char *storageIp;
  int32 subHealth;
} CM_SUB_HEALTH_ASYN_PARAM_S;

typedef struct tagCM_GET_CM_ROLE_STATE_ASYN_PARAM_S {
  uint32 serverId[9];
  uint32 serverNum;
} CM_GET_CM_ROLE_STATE_ASYN_PARAM_S;

extern "C" {
int32 cm_omCmcAllocGetLsViewReq(void *param, void **req);
void cm_omCmcFreeAllocGetLsViewReq(void *req);
int32 cm_omCmcEncodeGetLsViewReq(void *req, void **msg, uint32 *msgLen);
int32 cm_omCmcDecodeGetLsViewReq(const void *msg, uint32 msgLen, CM_OM_CMC_GET_LS_VIEW_REQ_S **out);
void cm_omCmcFreeDecodeGetLsViewReq(void *rec);

int32 fillPbCMLSVIEW(CMLSVIEW *msg, CM_LS_VIEW_S *view, PbLsArrayBuf *buf);
void destroyPbCMLSVIEW(CMLSVIEW *msg, PbLsArrayBuf *buf);
// The caller has checked the message (see cm_omCmcDecodeGetLsViewRsp); view->lsArray holds lsNum entries.
void fillOMCMLSVIEW(CM_LS_VIEW_S *view, CMLSVIEW *msg);
// A null view answers CM_ERROR_CODE_NOT_EXIST (1605636) without a view.
int32 cm_omCmcEncodeGetLsViewRsp(CM_LS_VIEW_S *lsView, void **msg, uint32 *msgLen);
// Refused (1): ret 0 without a view, an lsNum above the entries present, entries the records cannot hold.
int32 cm_omCmcDecodeGetLsViewRsp(const void *msg, uint32 msgLen, void **out);
void cm_omCmcFreeGetLsViewRsp(void *rec);

// ls_id 0xFFFFFFFF, session_id 4294967295, the DS name as view (31 characters), domain and cluster name.
int32 cm_omCmcAllocGetMDLsViewReq(void *param, void **req);
// encodeGetLsView's result: 0, -1 or -101.
int32 cm_omCmcEncodeGetMdLsViewReq(void *req, void **msg, uint32 *msgLen);
int32 cm_omCmcEncodeGetMDLsViewRsp(int32 ret, const void *encode_view, uint32 length, void **msg, uint32 *msgLen);
int32 cm_omCmcDecodeGetMDLsViewRsp(const void *msg, uint32 msgLen, void **out);
void cm_omCmcFreeGetMDLsViewRsp(void *rec);

int32 cm_omCmcAllocGetCmRoleStateReq(void *param, void **req);
void cm_omCmcFreeAllocGetCmRoleStateReq(void *req);
// Packs to zero bytes: the server id is never sent.
int32 cm_omCmcEncodeGetCmRoleStateReq(void *req, void **msg, uint32 *msgLen);
int32 cm_omCmcDecodeGetCmRoleStateReq(const void *msg, uint32 msgLen, CM_OM_CMC_GET_CM_ROLE_STATE_REQ_S **out);
void cm_omCmcFreeDecodeGetCmRoleStateReq(void *rec);
int32 cm_omCmcEncodeGetCmRoleStateRsp(uint32 serverId, int32 serverState, void **msg, uint32 *msgLen);
int32 cm_omCmcDecodeGetCmRoleStateRsp(const void *msg, uint32 msgLen, void **out);
void cm_omCmcFreeGetCmRoleStateRsp(void *rec);

int32 cm_omCmcAllocSubHealthReq(void *param, void **req);
void cm_omCmcFreeAllocSubHealthReq(void *req);
int32 cm_omCmcEncodeSubHealthReq(void *req, void **msg, uint32 *msgLen);
int32 cm_omCmcDecodeSubHealthReq(const void *msg, uint32 msgLen, CM_OM_CMC_SUB_HEALTH_REQ_S **out);
void cm_omCmcFreeDecodeSubHealthReq(void *rec);
}
