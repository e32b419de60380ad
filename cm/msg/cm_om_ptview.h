// The partition-view query of the OM client and its answer: the metadata domains of the cluster with
// their workers. Results as noted; the pt view and its domain array are LV blocks released together by
// freeQueryPtviewReq.
#pragma once

#include "cm_om_view_msg.h"
#include "cms_cmc_msg.pb-c.h"

#define CM_OM_WORKER_IP_LEN 576

typedef enum tag_QUERY_PTVIEW_TYPE_E {
  HB_FSM_STATE_INVALID = 0,
  HB_FALSE_TIMEOUT = 1,
  QUERY_PTVIEW_TYPE_INVALID = 2,
  QUERY_PTVIEW_TYPE_BUTT = 3,
} QUERY_PTVIEW_TYPE_E;

typedef struct tagCM_OM_CMC_GET_PTVIEW_REQ_S {
  char clusterName[CM_DS_NAME_LEN];
} CM_OM_CMC_GET_PTVIEW_REQ_S;

typedef struct tagCM_OM_CMC_MD_INFO_S {
  int32 state;
  uint64 version;
  char mdName[CM_DS_NAME_LEN];
  struct {
    uint32 lsId;
    uint32 port;
    char ip[CM_OM_WORKER_IP_LEN];
  } workerAddress;
  uint64 workerId;
} CM_OM_CMC_MD_INFO_S;

typedef struct tagCM_OM_CMC_PTVIEW_S {
  uint64 version;
  uint32 mdNum;
  CM_OM_CMC_MD_INFO_S *mdArr;
} CM_OM_CMC_PTVIEW_S;

typedef struct tagCM_OM_CMC_GET_PTVIEW_RSP_S {
  CM_OM_CMC_PTVIEW_S *ptview;
} CM_OM_CMC_GET_PTVIEW_RSP_S;

extern "C" {
// param: the cluster name text. 0 or 1.
int32 cm_omCmcAllocGetPtviewReq(void *param, void **req);
void cm_omCmcFreeGetPtviewReq(void *req);
// Domain "root_mdomain", LS 1, query type 2. 0, -1 or encodeQueryPtviewReq's -101.
int32 cm_omCmcEncodeGetPtviewReq(void *req, void **msg, uint32 *msgLen);
// Fills only the fields the query carries. 0 or -1.
int32 cm_decode_query_ptview_req(const char *buf, uint32 buf_len, cmc_query_ptview_req_s *r);
int32 allocPtviewBuff(CM_OM_CMC_PTVIEW_S **ptview, uint32 mdNum);
void freeQueryPtviewReq(void *ptview);
int32 fillQueryPtviewMdinfoReq(CM_OM_CMC_PTVIEW_S **ptview, CMPTVIEWINFO *info);
// Refused (-1): a failure result, or an answer without its pt view.
int32 decodeQueryPtviewReq(const void *pMsg, uint32 pMsgLen, CM_OM_CMC_PTVIEW_S **out);
}
