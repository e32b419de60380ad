// The OM operations: each asynchronous form fills the request block with its message type and plug-ins;
// each synchronous form wraps it through the synchronous path.
#include <string.h>

#include "client/cm_ls_view_answer.h"
#include "cm_om_internal.h"
#include "common/cm_log.h"
#include "msg/cm_msg_head.h"

namespace {

constexpr const char *kPtviewCluster = "cms_om";

// An operation's message type and plug-ins: its row of the operation table.
struct OmOp {
  uint32 msgType;
  CM_OM_CMC_CHECK_PARAM checkParam;
  CM_OM_CMC_ALLOC_REQ allocReq;
  CM_OM_CMC_FREE_REQ freeReq;
  CM_OM_CMC_ENCODE_REQ encodeReq;
  msg_adapter_req_cb sendReqCb;
  CM_OM_CMC_CB_NOK cbNok;
};

constexpr OmOp kCreateDs{MA_OM_CMC_CREATE_DS, cm_omCmcCheckCreateDsParam, cm_omCmcAllocCreateDsReq,
                         cm_omCmcFreeAllocCreateDsReq, cm_omCmcEncodeCreateDsReq, cm_omCmcSendHandleDsReqCb,
                         cm_omCmcHandleDsCbNok};
constexpr OmOp kDeleteDs{MA_OM_CMC_DELETE_DS, cm_omCmcCheckDeleteDsParam, cm_omCmcAllocDeleteDsReq,
                         cm_omCmcFreeAllocDeleteDsReq, cm_omCmcEncodeDeleteDsReq, cm_omCmcSendHandleDsReqCb,
                         cm_omCmcHandleDsCbNok};
constexpr OmOp kExpandDs{MA_OM_CMC_EXPAND_DS, cm_omCmcCheckExpandDsParam, cm_omCmcAllocExpandDsReq,
                         cm_omCmcFreeAllocExpandDsReq, cm_omCmcEncodeExpandDsReq, cm_omCmcSendHandleDsReqCb,
                         cm_omCmcHandleDsCbNok};
constexpr OmOp kShrinkDs{MA_OM_CMC_SHRINK_DS, cm_omCmcCheckShrinkDsParam, cm_omCmcAllocShrinkDsReq,
                         cm_omCmcFreeAllocShrinkDsReq, cm_omCmcEncodeShrinkDsReq, cm_omCmcSendHandleDsReqCb,
                         cm_omCmcHandleDsCbNok};
constexpr OmOp kGetDs{MA_OM_CMC_GET_DS, cm_omCmcCheckGetDsParam, cm_omCmcAllocGetDsReq, cm_omCmcFreeAllocGetDsReq,
                      cm_omCmcEncodeGetDsReq, cm_omCmcSendGetDsReqCb, cm_omCmcGetDsCbNok};
constexpr OmOp kGetLsView{MA_OM_CMC_GET_LS_VIEW, cm_omCmcCheckGetLsViewParam, cm_omCmcAllocGetLsViewReq,
                          cm_omCmcFreeAllocGetLsViewReq, cm_omCmcEncodeGetLsViewReq, cm_omCmcSendGetLsViewReqCb,
                          cm_omCmcGetLsViewCbNok};
constexpr OmOp kGetMdLsView{MA_OM_CMC_GET_MDLS_VIEW, cm_omCmcCheckGetLsViewParam, cm_omCmcAllocGetMDLsViewReq,
                            cm_omCmcFreeAllocGetLsViewReq, cm_omCmcEncodeGetMdLsViewReq,
                            cm_omCmcSendGetMDLsViewReqCb, cm_omCmcGetLsViewCbNok};
constexpr OmOp kSubHealth{MA_OM_CMC_SUBHEALTH, cm_omCmcCheckSubHealthParam, cm_omCmcAllocSubHealthReq,
                          cm_omCmcFreeAllocSubHealthReq, cm_omCmcEncodeSubHealthReq, cm_omCmcSendSubHealthReqCb,
                          cm_omCmcHandleDsCbNok};
constexpr OmOp kGetPtview{MA_CMD_TYPE_QUERY_PTVIEW_REQ, cm_omCmcCheckGetPtviewParam, cm_omCmcAllocGetPtviewReq,
                          cm_omCmcFreeGetPtviewReq, cm_omCmcEncodeGetPtviewReq, cm_omCmcSendGetPtviewReqCb,
                          cm_omCmcGetPtviewCbNok};
// No argument rule; sent to listed servers, with a final call.
constexpr OmOp kGetCmRoleState{MA_OM_CMC_GET_CM_ROLE_STATE, nullptr, cm_omCmcAllocGetCmRoleStateReq,
                               cm_omCmcFreeAllocGetCmRoleStateReq, cm_omCmcEncodeGetCmRoleStateReq,
                               cm_omCmcSendGetCmRoleStateReqCb, cm_omCmcGetCmRoleStateCbNok};

CM_OM_CMC_ASYN_COMMON_PARAM_S om_block(const OmOp &op, uint32 clientId, void *cb, void *ctx) {
  CM_OM_CMC_ASYN_COMMON_PARAM_S b;
  memset(&b, 0, sizeof(b));
  b.clientId = clientId;
  b.cb = cb;
  b.ctx = ctx;
  b.msgType = op.msgType;
  b.checkParam = op.checkParam;
  b.allocReq = op.allocReq;
  b.freeReq = op.freeReq;
  b.encodeReq = op.encodeReq;
  b.sendReqCb = op.sendReqCb;
  b.cbNok = op.cbNok;
  return b;
}

// An operation sent to every CMS address.
int32 om_asyn(const OmOp &op, uint32 clientId, void *cb, void *ctx, void *param, const char *function) {
  CM_OM_CMC_ASYN_COMMON_PARAM_S b = om_block(op, clientId, cb, ctx);
  return cm_omCmcHandleDsAsyn(&b, param, function);
}

int32 om_syn(uint32 clientId, CM_OM_CMC_HANDLE_ASYN handleAsyn, void *cb, void *param, const char *function) {
  CM_OM_CMC_SYN_COMMON_PARAM_S block{clientId, handleAsyn, cb};
  return cm_omCmcHandleDsSyn(&block, param, function);
}

void *as_cb(auto fn) { return reinterpret_cast<void *>(fn); }

int32 cm_omCmcCreateDsAsyn(CM_OM_CMC_SYN_COMMON_PARAM_S *b, void *param, void *ctx) {
  return CM_createDsAsyn(b->clientId, static_cast<CM_CREATE_DS_PARAM_S *>(param)->ds,
                         reinterpret_cast<CM_OM_CMC_RESULT_CB>(b->cb), ctx);
}
int32 cm_omCmcDeleteDsAsyn(CM_OM_CMC_SYN_COMMON_PARAM_S *b, void *param, void *ctx) {
  auto *p = static_cast<CM_DELETE_DS_PARAM_S *>(param);
  return CM_deleteDsAsyn(b->clientId, p->dsName, p->deleteType, reinterpret_cast<CM_OM_CMC_RESULT_CB>(b->cb), ctx);
}
int32 cm_omCmcExpandDsAsyn(CM_OM_CMC_SYN_COMMON_PARAM_S *b, void *param, void *ctx) {
  auto *p = static_cast<CM_EXPAND_DS_PARAM_S *>(param);
  return CM_expandDsAsyn(b->clientId, p->dsName, p->deployInfoNum, p->deployInfoArray,
                         reinterpret_cast<CM_OM_CMC_RESULT_CB>(b->cb), ctx);
}
int32 cm_omCmcShrinkDsAsyn(CM_OM_CMC_SYN_COMMON_PARAM_S *b, void *param, void *ctx) {
  auto *p = static_cast<CM_SHRINK_DS_PARAM_S *>(param);
  return CM_shrinkDsAsyn(b->clientId, p->dsName, p->lsIdNum, p->lsIdArray, p->shrinkType,
                         reinterpret_cast<CM_OM_CMC_RESULT_CB>(b->cb), ctx);
}
int32 cm_omCmcSubHealthAsyn(CM_OM_CMC_SYN_COMMON_PARAM_S *b, void *param, void *ctx) {
  auto *p = static_cast<CM_SUB_HEALTH_SYN_PARAM_S *>(param);
  return CM_subHealthAsyn(b->clientId, p->storageIp, p->subHealth, reinterpret_cast<CM_OM_CMC_RESULT_CB>(b->cb), ctx);
}
int32 cm_omCmcGetDsAsyn(CM_OM_CMC_SYN_COMMON_PARAM_S *b, void *param, void *ctx) {
  return CM_getDsAsyn(b->clientId, static_cast<CM_GET_DS_SYN_PARAM_S *>(param)->dsName,
                      reinterpret_cast<CM_OM_CMC_GET_DS_CB>(b->cb), ctx);
}
int32 cm_omCmcGetLsViewAsyn(CM_OM_CMC_SYN_COMMON_PARAM_S *b, void *param, void *ctx) {
  return CM_getLSViewForOMAsyn(b->clientId, static_cast<CM_GET_LS_VIEW_SYN_PARAM_S *>(param)->dsName,
                               reinterpret_cast<CM_VIEW_RESULT_CALLBACK>(b->cb), ctx);
}
int32 cm_omCmcGetMDLsViewAsyn(CM_OM_CMC_SYN_COMMON_PARAM_S *b, void *param, void *ctx) {
  return CM_getMDLSViewForOMAsyn(b->clientId, static_cast<CM_GET_LS_VIEW_SYN_PARAM_S *>(param)->dsName,
                                 reinterpret_cast<CM_VIEW_RESULT_CALLBACK>(b->cb), ctx);
}
int32 cm_omCmcGetPtviewAsyn(CM_OM_CMC_SYN_COMMON_PARAM_S *b, void *, void *ctx) {
  return CM_getPtviewForOMAsyn(b->clientId, reinterpret_cast<CM_OM_CMC_GET_PTVIEW_CB>(b->cb), ctx);
}
int32 cm_omCmcGetCmRoleStateAsyn(CM_OM_CMC_SYN_COMMON_PARAM_S *b, void *param, void *ctx) {
  auto *p = static_cast<CM_GET_CM_ROLE_STATE_SYN_PARAM_S *>(param);
  return CM_getCmRoleStateAsyn(b->clientId, p->serverId, p->serverNum,
                               reinterpret_cast<CM_OM_CMC_GET_CM_ROLE_STATE_CB>(b->cb), ctx);
}

}  // namespace

int32 CM_createDsAsyn(uint32 clientId, CM_DS_S *ds, CM_OM_CMC_RESULT_CB cb, void *context) {
  CM_CREATE_DS_PARAM_S p{ds};
  return om_asyn(kCreateDs, clientId, as_cb(cb), context, &p, __func__);
}

int32 CM_deleteDsAsyn(uint32 clientId, const char *dsName, int32 deleteType, CM_OM_CMC_RESULT_CB cb, void *context) {
  CM_DELETE_DS_PARAM_S p{dsName, deleteType};
  return om_asyn(kDeleteDs, clientId, as_cb(cb), context, &p, __func__);
}

int32 CM_expandDsAsyn(uint32 clientId, const char *dsName, uint32 deployInfoNum, CM_LS_DEPLOY_INFO_S *deployInfoArray,
                      CM_OM_CMC_RESULT_CB cb, void *context) {
  CM_EXPAND_DS_PARAM_S p{dsName, deployInfoNum, deployInfoArray};
  return om_asyn(kExpandDs, clientId, as_cb(cb), context, &p, __func__);
}

int32 CM_shrinkDsAsyn(uint32 clientId, const char *dsName, uint32 lsIdNum, uint32 *lsIdArray, int32 isForce,
                      CM_OM_CMC_RESULT_CB cb, void *context) {
  CM_SHRINK_DS_PARAM_S p{dsName, lsIdNum, lsIdArray, isForce};
  return om_asyn(kShrinkDs, clientId, as_cb(cb), context, &p, __func__);
}

int32 CM_getDsAsyn(uint32 clientId, const char *dsName, CM_OM_CMC_GET_DS_CB cb, void *context) {
  CM_GET_DS_ASYN_PARAM_S p{dsName};
  return om_asyn(kGetDs, clientId, as_cb(cb), context, &p, __func__);
}

int32 CM_getLSViewForOMAsyn(uint32 clientId, const char *dsName, CM_VIEW_RESULT_CALLBACK cb, void *context) {
  CM_GET_LS_VIEW_ASYN_PARAM_S p{dsName};
  return om_asyn(kGetLsView, clientId, as_cb(cb), context, &p, __func__);
}

int32 CM_getMDLSViewForOMAsyn(uint32 clientId, const char *dsName, CM_VIEW_RESULT_CALLBACK cb, void *context) {
  CM_GET_LS_VIEW_ASYN_PARAM_S p{dsName};
  return om_asyn(kGetMdLsView, clientId, as_cb(cb), context, &p, __func__);
}

int32 CM_subHealthAsyn(uint32 clientId, const char *ip, int32 state, CM_OM_CMC_RESULT_CB cb, void *context) {
  CM_SUB_HEALTH_ASYN_PARAM_S p{ip, state};
  return om_asyn(kSubHealth, clientId, as_cb(cb), context, &p, __func__);
}

int32 CM_getPtviewForOMAsyn(uint32 clientId, CM_OM_CMC_GET_PTVIEW_CB cb, void *context) {
  return om_asyn(kGetPtview, clientId, as_cb(cb), context, const_cast<char *>(kPtviewCluster), __func__);
}

int32 CM_getCmRoleStateAsyn(uint32 clientId, uint32 *serverId, uint32 serverNum, CM_OM_CMC_GET_CM_ROLE_STATE_CB cb,
                            void *context) {
  CM_GET_CM_ROLE_STATE_ASYN_PARAM_S p;
  memset(&p, 0, sizeof(p));
  auto b = om_block(kGetCmRoleState, clientId, as_cb(cb), context);
  b.cbFinish = cm_omCmcGetCmRoleStateCbFinish;
  b.isSendToTargetCm = 1;
  for (uint32 i = 0; serverId != nullptr && i < serverNum && i < CM_MAX_SERVER_NUM; ++i) {
    b.serverId[i] = p.serverId[i] = serverId[i];
    b.serverNum = p.serverNum = i + 1;
  }
  return cm_omCmcHandleDsAsyn(&b, &p, __func__);
}

int32 CM_createDs(uint32 clientId, CM_DS_S *ds) {
  CM_CREATE_DS_PARAM_S p{ds};
  return om_syn(clientId, cm_omCmcCreateDsAsyn, as_cb(cm_omCmcHandleDsCb), &p, __func__);
}

int32 CM_deleteDs(uint32 clientId, const char *dsName, int32 deleteType) {
  CM_DELETE_DS_PARAM_S p{dsName, deleteType};
  return om_syn(clientId, cm_omCmcDeleteDsAsyn, as_cb(cm_omCmcHandleDsCb), &p, __func__);
}

int32 CM_expandDs(uint32 clientId, const char *dsName, uint32 deployInfoNum, CM_LS_DEPLOY_INFO_S *deployInfoArray) {
  CM_EXPAND_DS_PARAM_S p{dsName, deployInfoNum, deployInfoArray};
  return om_syn(clientId, cm_omCmcExpandDsAsyn, as_cb(cm_omCmcHandleDsCb), &p, __func__);
}

int32 CM_shrinkDs(uint32 clientId, const char *dsName, uint32 lsIdNum, uint32 *lsIdArray, int32 shrinkType) {
  CM_SHRINK_DS_PARAM_S p{dsName, lsIdNum, lsIdArray, shrinkType};
  return om_syn(clientId, cm_omCmcShrinkDsAsyn, as_cb(cm_omCmcHandleDsCb), &p, __func__);
}

int32 CM_subHealthForOM(uint32 clientId, const char *ip, int32 state) {
  CM_SUB_HEALTH_SYN_PARAM_S p{ip, state};
  return om_syn(clientId, cm_omCmcSubHealthAsyn, as_cb(cm_omCmcHandleDsCb), &p, __func__);
}

int32 CM_getDs(uint32 clientId, const char *dsName, CM_DS_S **ds) {
  CM_GET_DS_SYN_PARAM_S p{dsName, ds};
  return om_syn(clientId, cm_omCmcGetDsAsyn, as_cb(cm_omCmcGetDsCb), &p, __func__);
}

int32 CM_getLSViewForOM(uint32 clientId, const char *dsName, CM_LS_VIEW_S **lsView) {
  CM_GET_LS_VIEW_SYN_PARAM_S p{dsName, lsView};
  return om_syn(clientId, cm_omCmcGetLsViewAsyn, as_cb(cm_omCmcGetLsViewCb), &p, __func__);
}

int32 CM_getMDLsviewForOM(uint32 clientId, const char *domainName, CM_LS_VIEW_S **lsView) {
  CM_GET_LS_VIEW_SYN_PARAM_S p{domainName, lsView};
  return om_syn(clientId, cm_omCmcGetMDLsViewAsyn, as_cb(cm_omCmcGetLsViewCb), &p, __func__);
}

int32 CM_getPtviewForOM(uint32 clientId, uint32, CM_OM_CMC_PTVIEW_S **ptview) {
  CM_OM_CMC_GET_PTVIEW_PARAM_S p{ptview};
  return om_syn(clientId, cm_omCmcGetPtviewAsyn, as_cb(cm_omCmcGetPtviewCb), &p, __func__);
}

int32 CM_getCmRoleState(uint32 clientId, uint32 *serverId, uint32 serverNum, int32 *serverState) {
  auto *states = static_cast<int32 *>(cm_mem_malloc_lv(sizeof(int32) * static_cast<uint64>(serverNum)));
  if (states == nullptr) {
    CM_LOG(CM_LOG_ERR, "cm_mem_malloc_lv failed size=%u", serverNum);
    return CM_ERROR_CODE_FAIL;
  }
  memset(states, 0, sizeof(int32) * static_cast<uint64>(serverNum));
  CM_GET_CM_ROLE_STATE_SYN_PARAM_S p{states, serverId, serverNum};
  int32 ret = om_syn(clientId, cm_omCmcGetCmRoleStateAsyn, as_cb(cm_omCmcGetCmRoleStateCb), &p, __func__);
  if (serverState != nullptr) memcpy(serverState, states, sizeof(int32) * static_cast<uint64>(serverNum));
  cm_mem_free_lv(states);
  return ret;
}

int32 CM_freeDs(CM_DS_S *ds) {
  if (ds != nullptr) cm_mem_free_lv(ds);
  return 0;
}

int32 CM_freeLSViewForOM(CM_LS_VIEW_S *lsView) {
  if (lsView != nullptr) cmc_free_buffer_for_ls_view(lsView);
  return 0;
}

void CM_freePtviewForOM(CM_OM_CMC_PTVIEW_S *ptview) { freeQueryPtviewReq(ptview); }
