// The OM client's data-service requests (create, delete, expand, shrink, get) and their answers: records
// built from the client's parameters, packed into LV buffers the caller frees with __cm_mem_free_lv, and
// unpacked into LV records released by the matching release. Results 0 or 1; on failure nothing is handed
// out. Decoders refuse (1) what the records cannot hold (see cm_om_ds.h). No state, no lock.
#pragma once

#include "cm_om_ds.h"

typedef enum tagCM_DELETE_DS_TYPE_E {
  CM_DELETE_DS_TYPE_NORMAL = 0,
  CM_DELETE_DS_TYPE_FORCE = 1,
  CM_DELETE_DS_TYPE_BUTT = 2,
} CM_DELETE_DS_TYPE_E;

typedef enum tagCM_SHRINK_DS_TYPE_E {
  CM_SHRINK_DS_TYPE_NORMAL = 0,
  CM_SHRINK_DS_TYPE_FORCE = 1,
  CM_SHRINK_DS_TYPE_BUTT = 2,
} CM_SHRINK_DS_TYPE_E;

typedef struct tagCM_OM_CMC_CREATE_DS_REQ_S {
  CM_DS_S ds;  // with its deploy entries behind it
} CM_OM_CMC_CREATE_DS_REQ_S;

typedef struct tagCM_OM_CMC_DELETE_DS_REQ_S {
  char dsName[CM_DS_NAME_LEN];
  int32 deleteType;
} CM_OM_CMC_DELETE_DS_REQ_S;

typedef struct tagCM_OM_CMC_EXPAND_DS_REQ_S {
  char dsName[CM_DS_NAME_LEN];
  uint32 deployInfoNum;
  CM_LS_DEPLOY_INFO_S deployInfoArray[];
} CM_OM_CMC_EXPAND_DS_REQ_S;

typedef struct tagCM_OM_CMC_SHRINK_DS_REQ_S {
  char dsName[CM_DS_NAME_LEN];
  int32 shrinkType;
  uint32 lsIdNum;
  uint32 lsIdArray[];
} CM_OM_CMC_SHRINK_DS_REQ_S;

typedef struct tagCM_OM_CMC_GET_DS_REQ_S {
  char dsName[CM_DS_NAME_LEN];
} CM_OM_CMC_GET_DS_REQ_S;

typedef struct tagCM_OM_CMC_HANDLE_DS_RSP_S {
  int32 ret;
} CM_OM_CMC_HANDLE_DS_RSP_S;

// ds holds the answer's DS with room for its deploy entries (none when the answer carries no DS).
typedef struct tagCM_OM_CMC_GET_DS_RSP_S {
  int32 ret;
  CM_DS_S ds;
} CM_OM_CMC_GET_DS_RSP_S;

typedef struct tagCM_CREATE_DS_PARAM_S {
  CM_DS_S *ds;
} CM_CREATE_DS_PARAM_S;

typedef struct tagCM_DELETE_DS_PARAM_S {
  const char *dsName;
  int32 deleteType;
} CM_DELETE_DS_PARAM_S;

typedef struct tagCM_EXPAND_DS_PARAM_S {
  const char *dsName;
  uint32 deployInfoNum;
  CM_LS_DEPLOY_INFO_S *deployInfoArray;
} CM_EXPAND_DS_PARAM_S;

typedef struct tagCM_SHRINK_DS_PARAM_S {
  const char *dsName;
  uint32 lsIdNum;
  uint32 *lsIdArray;
  int32 shrinkType;
} CM_SHRINK_DS_PARAM_S;

typedef struct tagCM_GET_DS_ASYN_PARAM_S {
  const char *dsName;
} CM_GET_DS_ASYN_PARAM_S;

extern "C" {
int32 cm_omCmcAllocCreateDsReq(void *param, void **req);
void cm_omCmcFreeAllocCreateDsReq(void *req);
int32 cm_omCmcEncodeCreateDsReq(void *req, void **msg, uint32 *msgLen);
int32 cm_omCmcDecodeCreateDsReq(const void *msg, uint32 msgLen, CM_OM_CMC_CREATE_DS_REQ_S **out);
void cm_omCmcFreeDecodeCreateDsReq(void *rec);

int32 cm_omCmcAllocDeleteDsReq(void *param, void **req);
void cm_omCmcFreeAllocDeleteDsReq(void *req);
int32 cm_omCmcEncodeDeleteDsReq(void *req, void **msg, uint32 *msgLen);
int32 cm_omCmcDecodeDeleteDsReq(const void *msg, uint32 msgLen, CM_OM_CMC_DELETE_DS_REQ_S **out);
void cm_omCmcFreeDecodeDeleteDsReq(void *rec);

int32 cm_omCmcAllocExpandDsReq(void *param, void **req);
void cm_omCmcFreeAllocExpandDsReq(void *req);
int32 cm_omCmcEncodeExpandDsReq(void *req, void **msg, uint32 *msgLen);
int32 cm_omCmcDecodeExpandDsReq(const void *msg, uint32 msgLen, CM_OM_CMC_EXPAND_DS_REQ_S **out);
void cm_omCmcFreeDecodeExpandDsReq(void *rec);

int32 cm_omCmcAllocShrinkDsReq(void *param, void **req);
void cm_omCmcFreeAllocShrinkDsReq(void *req);
int32 cm_omCmcEncodeShrinkDsReq(void *req, void **msg, uint32 *msgLen);
int32 cm_omCmcDecodeShrinkDsReq(const void *msg, uint32 msgLen, CM_OM_CMC_SHRINK_DS_REQ_S **out);
void cm_omCmcFreeDecodeShrinkDsReq(void *rec);

int32 cm_omCmcAllocGetDsReq(void *param, void **req);
void cm_omCmcFreeAllocGetDsReq(void *req);
int32 cm_omCmcEncodeGetDsReq(void *req, void **msg, uint32 *msgLen);
int32 cm_omCmcDecodeGetDsReq(const void *msg, uint32 msgLen, CM_OM_CMC_GET_DS_REQ_S **out);
void cm_omCmcFreeDecodeGetDsReq(void *rec);

int32 cm_omCmcEncodeHandleDsRsp(CM_OM_CMC_HANDLE_DS_RSP_S *rsp, void **msg, uint32 *msgLen);
int32 cm_omCmcDecodeHandleDsRsp(const void *msg, uint32 msgLen, void **out);
void cm_omCmcFreeDecodeHandleDsRsp(void *rec);

// A null ds answers CM_ERROR_CODE_NOT_EXIST (1605636) without a DS.
int32 cm_omCmcEncodeGetDsRsp(CM_DS_S *ds, void **msg, uint32 *msgLen);
int32 cm_omCmcDecodeGetDsRsp(const void *msg, uint32 msgLen, void **out);
void cm_omCmcFreeGetDsRsp(void *rec);
void cm_omCmcFreeDecodeDs(CM_DS_S *ds);

int32 fillPbCreateDsReq(CM_OM_CMC_CREATE_DS_REQ_S *req, CMCREATEDSREQ *out);
int32 createCMEXPANDDSREQ(CMEXPANDDSREQ **out, CM_OM_CMC_EXPAND_DS_REQ_S *req);
void destroyCMEXPANDDSREQ(CMEXPANDDSREQ *msg);
int32 checkOMCreateDsReqInput(CMCREATEDSREQ *msg, CM_OM_CMC_CREATE_DS_REQ_S **out);
int32 fillOMCreateDsReq(CMCREATEDSREQ *msg, CM_OM_CMC_CREATE_DS_REQ_S **out);
int32 fillOMExpandDsReq(CMEXPANDDSREQ *msg, CM_OM_CMC_EXPAND_DS_REQ_S *req);
}
