// The OM answer handlers: each operation's answer entry, acceptance rule, failure report and final
// call; the synchronous answer callbacks; the pt-view answer and clone; the argument rules.
#include <string.h>

#include "client/cm_ls_view_answer.h"
#include "cm_om_internal.h"
#include "common/cm_log.h"
#include "msg/cm_ls_view_codec.h"

namespace {

// Common tail of the answer entries below: one transport answer and the operation's handlers go
// into a single record for the collector. The record lives on this stack frame, so it must not be
// used after the collector returns.
void cm_omCmcCollect(s32 ret, void *ctx, const void *msg, u32 msgLen, CM_OM_CMC_CB_OK cbOk, CM_OM_CMC_CB_NOK cbNok,
                     CM_OM_CMC_CB_FINISH cbFinish, CM_OM_CMC_DECODE_RSP decodeRsp, CM_OM_CMC_FREE_RSP freeRsp) {
  CM_OM_CMC_CB_PARAM_S p;
  memset(&p, 0, sizeof(p));
  p.ret = ret;
  p.ctx = ctx;
  p.msg = msg;
  p.msgLen = msgLen;
  p.cbOk = cbOk;
  p.cbNok = cbNok;
  p.cbFinish = cbFinish;
  p.decodeRsp = decodeRsp;
  p.freeRsp = freeRsp;
  // cbFinish both supplies the final call and picks the collector. Of the entries below, the
  // role-state one alone passes it, since it reports each server and then the end.
  if (cbFinish != nullptr) {
    cm_omCmcSendReqToTargetCmCb(&p);
  } else {
    cm_omCmcSendReqCb(&p);
  }
}

// Shows the rule for the acceptance handlers: 0 means the answer was taken and the caller's
// callback has run, 1 means it was refused and the callback has not run, which leaves room for
// another server's answer.
int32 cm_omCmcHandleDsCbOk(CM_OM_CMC_CTX_S *ctx, void *rsp) {
  if (static_cast<CM_OM_CMC_HANDLE_DS_RSP_S *>(rsp)->ret != 0) return 1;
  reinterpret_cast<CM_OM_CMC_RESULT_CB>(ctx->cb)(ctx->ctx, 0);
  return 0;
}

// An answer that carries what was asked for (ret 0) or says it does not exist: both accepted.
template <typename Cb, typename T>
int32 cm_omCmcAcceptFoundOrMissing(CM_OM_CMC_CTX_S *ctx, int32 ret, T *found) {
  // The callback is stored under one generic type. Cb has to be the type it was registered with,
  // because calling a function through a different type is undefined.
  auto cb = reinterpret_cast<Cb>(ctx->cb);
  if (ret == 0) {
    cb(ctx->ctx, 0, found);
  } else if (ret == CM_ERROR_CODE_NOT_EXIST) {
    // Missing is a definite answer, so it is accepted and reported with no object instead of being
    // refused like other non-zero codes.
    cb(ctx->ctx, CM_ERROR_CODE_NOT_EXIST, nullptr);
  } else {
    return 1;
  }
  return 0;
}

// The callback receives a pointer into the decoded answer, so a receiver that wants to keep the DS
// has to copy it, as cm_omCmcGetDsCb does.
int32 cm_omCmcGetDsCbOk(CM_OM_CMC_CTX_S *ctx, void *rsp) {
  auto *r = static_cast<CM_OM_CMC_GET_DS_RSP_S *>(rsp);
  return cm_omCmcAcceptFoundOrMissing<CM_OM_CMC_GET_DS_CB>(ctx, r->ret, &r->ds);
}

int32 cm_omCmcGetLsViewCbOk(CM_OM_CMC_CTX_S *ctx, void *rsp) {
  auto *r = static_cast<CM_OM_CMC_GET_LS_VIEW_RSP_S *>(rsp);
  return cm_omCmcAcceptFoundOrMissing<CM_VIEW_RESULT_CALLBACK>(ctx, r->ret, &r->lsView);
}

// What decides is whether a view came: only answers with ret 0 carry one.
int32 cm_omCmcGetMDLsViewCbOk(CM_OM_CMC_CTX_S *ctx, void *rsp) {
  auto *r = static_cast<CM_OM_CMC_GET_MDLS_VIEW_RSP_S *>(rsp);
  auto cb = reinterpret_cast<CM_VIEW_RESULT_CALLBACK>(ctx->cb);
  if (r->ret == CM_ERROR_CODE_NOT_EXIST) {
    cb(ctx->ctx, CM_ERROR_CODE_NOT_EXIST, nullptr);
    return 0;
  }
  CM_LS_VIEW_S *view = nullptr;
  // The view arrives packed and needs a buffer to be decoded into. From here on every way out has
  // to give that buffer back.
  if (cmc_get_buffer_for_ls_view(&view) != 0) {
    CM_LOG(CM_LOG_ERR, "cmc_get_buffer_for_ls_view failed");
    return 1;
  }
  // The length is compared before it is narrowed: 4294967301 would otherwise become 5 and a cut
  // view would be decoded. An answer with another failure code and no view also ends here and is
  // refused.
  if (r->lsView == nullptr || r->length > UINT32_MAX ||
      decodeCmLsView(static_cast<const char *>(r->lsView), static_cast<uint32_t>(r->length), view) != 0) {
    CM_LOG(CM_LOG_ERR, "decode ls view failed");
    cmc_free_buffer_for_ls_view(view);
    return 1;
  }
  // The view is only lent for the duration of the callback, since the buffer is freed on the next
  // line.
  cb(ctx->ctx, r->ret, view);
  cmc_free_buffer_for_ls_view(view);
  return 0;
}

// Carries no result code to test, so an answer that decoded is accepted. The view still belongs to
// the response record and must be cloned to outlive it.
int32 cm_omCmcGetPtviewCbOk(CM_OM_CMC_CTX_S *ctx, void *rsp) {
  CM_OM_CMC_PTVIEW_S *pt = static_cast<CM_OM_CMC_GET_PTVIEW_RSP_S *>(rsp)->ptview;
  CM_LOG_NOLIMIT(CM_LOG_INFO, "PTVIEW: %lu, %u", static_cast<unsigned long>(pt->version), pt->mdNum);
  reinterpret_cast<CM_OM_CMC_GET_PTVIEW_CB>(ctx->cb)(ctx->ctx, 0, pt);
  return 0;
}

// Reports one server with isFinish 0. The end of the operation is a separate call, made by
// cm_omCmcGetCmRoleStateCbFinish.
int32 cm_omCmcGetCmRoleStateCbOk(CM_OM_CMC_CTX_S *ctx, void *rsp) {
  reinterpret_cast<CM_OM_CMC_GET_CM_ROLE_STATE_CB>(ctx->cb)(
      ctx->ctx, static_cast<CM_OM_CMC_GET_CM_ROLE_STATE_RSP_S *>(rsp), 0);
  return 0;
}

void cm_omCmcSynPost(void *context, int32 result) {
  auto *wait = static_cast<CM_OM_CMC_SYN_S *>(context);
  // Stored before the semaphore is raised, because the waiting thread may read the result as soon
  // as it wakes.
  wait->result = result;
  (void)tvax_sem_up(&wait->sem);
}

// A view fits an LS-view buffer: at most its 640 LS, at most 8 pairs in each list.
bool cm_omCmcViewFitsBuffer(const CM_LS_VIEW_S *v) {
  // An empty view needs no array, so a null lsArray is refused only when lsNum is not 0.
  if (v->lsNum > CMC_LS_VIEW_BUF_LS_NUM || (v->lsNum != 0 && v->lsArray == nullptr)) return false;
  for (uint32 i = 0; i < v->lsNum; ++i) {
    const CM_LS_S &ls = v->lsArray[i];
    // Both lists of every LS are checked, as one oversized kvNum is enough to make the copy run
    // past its fixed array.
    if (ls.staticInfo.deployInfo.kvNum > CM_LS_KV_NUM || ls.dynamicInfo.privateStatus.kvNum > CM_LS_KV_NUM) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The failure handlers report through the same callback as success, so the caller has one place to
// look; here the code alone tells the two apart.
void cm_omCmcHandleDsCbNok(CM_OM_CMC_CTX_S *ctx, int32 ret) {
  reinterpret_cast<CM_OM_CMC_RESULT_CB>(ctx->cb)(ctx->ctx, ret);
}

void cm_omCmcGetDsCbNok(CM_OM_CMC_CTX_S *ctx, int32 ret) {
  reinterpret_cast<CM_OM_CMC_GET_DS_CB>(ctx->cb)(ctx->ctx, ret, nullptr);
}

// Serves the metadata view as well, because both view operations register the same callback type.
void cm_omCmcGetLsViewCbNok(CM_OM_CMC_CTX_S *ctx, int32 ret) {
  reinterpret_cast<CM_VIEW_RESULT_CALLBACK>(ctx->cb)(ctx->ctx, ret, nullptr);
}

void cm_omCmcGetPtviewCbNok(CM_OM_CMC_CTX_S *ctx, int32 ret) {
  reinterpret_cast<CM_OM_CMC_GET_PTVIEW_CB>(ctx->cb)(ctx->ctx, ret, nullptr);
}

// The callback has no argument for a failure code, so ret survives only in the log. With isFinish
// 0 and no response, one failed server does not end the operation.
void cm_omCmcGetCmRoleStateCbNok(CM_OM_CMC_CTX_S *ctx, int32 ret) {
  CM_LOG(CM_LOG_INFO, "cm_omCmcGetCmRoleStateCbNok ret=%d", ret);
  reinterpret_cast<CM_OM_CMC_GET_CM_ROLE_STATE_CB>(ctx->cb)(ctx->ctx, nullptr, 0);
}

// The null response with isFinish 1 marks the end; it is what makes cm_omCmcGetCmRoleStateCb wake
// its caller.
void cm_omCmcGetCmRoleStateCbFinish(CM_OM_CMC_CTX_S *ctx) {
  reinterpret_cast<CM_OM_CMC_GET_CM_ROLE_STATE_CB>(ctx->cb)(ctx->ctx, nullptr, 1);
}

void cm_omCmcSendHandleDsReqCb(s32 ret, void *ctx, const void *msg, u32 msgLen) {
  cm_omCmcCollect(ret, ctx, msg, msgLen, cm_omCmcHandleDsCbOk, cm_omCmcHandleDsCbNok, nullptr,
                  cm_omCmcDecodeHandleDsRsp, cm_omCmcFreeDecodeHandleDsRsp);
}

// A sub-health change is answered with a bare result code like the DS changes, so it shares their
// decoder and acceptance rule.
void cm_omCmcSendSubHealthReqCb(s32 ret, void *ctx, const void *msg, u32 msgLen) {
  cm_omCmcCollect(ret, ctx, msg, msgLen, cm_omCmcHandleDsCbOk, cm_omCmcHandleDsCbNok, nullptr,
                  cm_omCmcDecodeHandleDsRsp, cm_omCmcFreeDecodeHandleDsRsp);
}

void cm_omCmcSendGetDsReqCb(s32 ret, void *ctx, const void *msg, u32 msgLen) {
  cm_omCmcCollect(ret, ctx, msg, msgLen, cm_omCmcGetDsCbOk, cm_omCmcGetDsCbNok, nullptr, cm_omCmcDecodeGetDsRsp,
                  cm_omCmcFreeGetDsRsp);
}

void cm_omCmcSendGetLsViewReqCb(s32 ret, void *ctx, const void *msg, u32 msgLen) {
  cm_omCmcCollect(ret, ctx, msg, msgLen, cm_omCmcGetLsViewCbOk, cm_omCmcGetLsViewCbNok, nullptr,
                  cm_omCmcDecodeGetLsViewRsp, cm_omCmcFreeGetLsViewRsp);
}

// Differs from the plain LS view in its decoder and acceptance rule, since its view comes packed
// inside the answer.
void cm_omCmcSendGetMDLsViewReqCb(s32 ret, void *ctx, const void *msg, u32 msgLen) {
  cm_omCmcCollect(ret, ctx, msg, msgLen, cm_omCmcGetMDLsViewCbOk, cm_omCmcGetLsViewCbNok, nullptr,
                  cm_omCmcDecodeGetMDLsViewRsp, cm_omCmcFreeGetMDLsViewRsp);
}

void cm_omCmcSendGetPtviewReqCb(s32 ret, void *ctx, const void *msg, u32 msgLen) {
  cm_omCmcCollect(ret, ctx, msg, msgLen, cm_omCmcGetPtviewCbOk, cm_omCmcGetPtviewCbNok, nullptr,
                  cm_omCmcDecodeGetPtviewRsp, cm_omCmcFreeGetPtviewRsp);
}

void cm_omCmcSendGetCmRoleStateReqCb(s32 ret, void *ctx, const void *msg, u32 msgLen) {
  cm_omCmcCollect(ret, ctx, msg, msgLen, cm_omCmcGetCmRoleStateCbOk, cm_omCmcGetCmRoleStateCbNok,
                  cm_omCmcGetCmRoleStateCbFinish, cm_omCmcDecodeGetCmRoleStateRsp, cm_omCmcFreeGetCmRoleStateRsp);
}

// On 0 the caller owns *rsp and releases it with cm_omCmcFreeGetPtviewRsp. On failure *rsp is left
// untouched, and the decoder's own code is passed on.
int32 cm_omCmcDecodeGetPtviewRsp(const void *msg, uint32 msgLen, void **rsp) {
  auto *r = static_cast<CM_OM_CMC_GET_PTVIEW_RSP_S *>(cm_mem_malloc_lv(sizeof(CM_OM_CMC_GET_PTVIEW_RSP_S)));
  if (r == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "Malloc cmc ptview failed.");
    return 1;
  }
  int32 ret = decodeQueryPtviewReq(msg, msgLen, &r->ptview);
  if (ret != 0) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "Decode query ptview req failed.");
    cm_mem_free_lv(r);
    return ret;
  }
  CM_LOG_NOLIMIT(CM_LOG_INFO, "PTVIEW: %lu, %u", static_cast<unsigned long>(r->ptview->version), r->ptview->mdNum);
  *rsp = r;
  return 0;
}

void cm_omCmcFreeGetPtviewRsp(void *rsp) {
  if (rsp == nullptr) return;
  // The view goes first, because the pointer to it is inside the record freed next.
  freeQueryPtviewReq(static_cast<CM_OM_CMC_GET_PTVIEW_RSP_S *>(rsp)->ptview);
  cm_mem_free_lv(rsp);
}

int32 CM_allocPtviewBuff(CM_OM_CMC_PTVIEW_S **ptview, uint32 mdNum) { return allocPtviewBuff(ptview, mdNum); }

// Makes a copy with its own domain array, which the caller releases with CM_freePtviewForOM. src
// must not be null, as its mdNum is read to size the allocation.
int32 CM_clonePtview(CM_OM_CMC_PTVIEW_S **dst, const CM_OM_CMC_PTVIEW_S *src) {
  int32 ret = CM_allocPtviewBuff(dst, src->mdNum);
  if (ret != 0) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "alloc ptview failed.");
    return ret;
  }
  (*dst)->version = src->version;
  (*dst)->mdNum = src->mdNum;
  // A view of no domains is a valid result and may have no array, so it returns before the null
  // check below would turn it into a failure.
  if (src->mdNum == 0) {
    CM_LOG_NOLIMIT(CM_LOG_INFO, "MDNUM is 0, no need copy");
    return 0;
  }
  if ((*dst)->mdArr == nullptr || src->mdArr == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "copy md array failed.");
    // Undoes the allocation and clears the pointer, so a caller that sees the error is not left
    // holding a freed view.
    CM_freePtviewForOM(*dst);
    *dst = nullptr;
    return -1;
  }
  memcpy((*dst)->mdArr, src->mdArr, sizeof(CM_OM_CMC_MD_INFO_S) * src->mdNum);
  return 0;
}

void cm_omCmcHandleDsCb(void *context, int32 result) { cm_omCmcSynPost(context, result); }

// Runs on the answer's side while the caller is blocked. The output is cleared first, so each
// failure path leaves it null.
void cm_omCmcGetDsCb(void *context, int32 result, CM_DS_S *ds) {
  auto *wait = static_cast<CM_OM_CMC_SYN_S *>(context);
  CM_DS_S **out = static_cast<CM_GET_DS_SYN_PARAM_S *>(wait->privateParam)->ds;
  *out = nullptr;
  // Success without a DS is turned into a failure, so the caller never gets 0 together with a null
  // pointer.
  if (result == 0 && ds == nullptr) result = CM_ERROR_CODE_FAIL;
  if (result == 0) {
    // The DS and its deploy entries form one block, so the size grows with deployInfoNum and a
    // single copy takes everything.
    size_t len = cm_omDsSize(ds->deployInfoNum);
    auto *copy = static_cast<CM_DS_S *>(cm_mem_malloc_lv(len));
    if (copy == nullptr) {
      CM_LOG(CM_LOG_ERR, "cm_mem_malloc_lv fail, dsLen=%u", static_cast<unsigned>(len));
      result = CM_ERROR_CODE_FAIL;
    } else {
      memcpy(copy, ds, len);
      *out = copy;
    }
  }
  cm_omCmcSynPost(context, result);
}

void cm_omCmcGetLsViewCb(void *context, int32 result, CM_LS_VIEW_S *lsView) {
  auto *wait = static_cast<CM_OM_CMC_SYN_S *>(context);
  CM_LS_VIEW_S **out = static_cast<CM_GET_LS_VIEW_SYN_PARAM_S *>(wait->privateParam)->lsView;
  *out = nullptr;
  // Checked before a buffer is taken, because copyLsView writes into fixed space: a view of 641 LS
  // would overrun the 640 that a buffer holds.
  if (result == 0 && (lsView == nullptr || !cm_omCmcViewFitsBuffer(lsView))) {
    CM_LOG(CM_LOG_ERR, "ls view does not fit a view buffer");
    result = CM_ERROR_CODE_FAIL;
  }
  if (result == 0) {
    CM_LS_VIEW_S *buf = nullptr;
    if (cmc_get_buffer_for_ls_view(&buf) != 0) {
      CM_LOG(CM_LOG_ERR, "cmc_get_buffer_for_ls_view failed");
      result = CM_ERROR_CODE_FAIL;
    } else {
      copyLsView(buf, lsView);
      *out = buf;
    }
  }
  // Reached on failure as well, otherwise this answer would leave the caller blocked.
  cm_omCmcSynPost(context, result);
}

void cm_omCmcGetPtviewCb(void *context, int32 result, CM_OM_CMC_PTVIEW_S *ptview) {
  auto *wait = static_cast<CM_OM_CMC_SYN_S *>(context);
  CM_OM_CMC_PTVIEW_S **out = static_cast<CM_OM_CMC_GET_PTVIEW_PARAM_S *>(wait->privateParam)->ptview;
  CM_LOG_NOLIMIT(CM_LOG_INFO, "result: %d", result);
  *out = nullptr;
  if (result == 0) {
    // Cloned into a local first, so the caller's pointer stays null unless the whole clone
    // succeeded. A failed clone's code becomes the result.
    CM_OM_CMC_PTVIEW_S *clone = nullptr;
    result = ptview == nullptr ? CM_ERROR_CODE_FAIL : CM_clonePtview(&clone, ptview);
    if (result == 0) *out = clone;
  }
  cm_omCmcSynPost(context, result);
}

// Called once for each server's outcome and once more at the end. Only the call with isFinish 1
// wakes the caller, so the states must be stored before it.
void cm_omCmcGetCmRoleStateCb(void *context, CM_OM_CMC_GET_CM_ROLE_STATE_RSP_S *rsp, int32 isFinish) {
  auto *wait = static_cast<CM_OM_CMC_SYN_S *>(context);
  auto *param = static_cast<CM_GET_CM_ROLE_STATE_SYN_PARAM_S *>(wait->privateParam);
  // The result is 0 even if some servers failed; their entries in serverState are simply not
  // written here.
  if (isFinish == 1) {
    CM_LOG(CM_LOG_INFO, "cm_get_state_req finished");
    cm_omCmcSynPost(context, 0);
    return;
  }
  // A server that failed: there is no state to store, and the operation goes on.
  if (rsp == nullptr) return;
  CM_LOG(CM_LOG_INFO, "sreverId=%u serverState=%d serverNum=%u", rsp->serverId, rsp->serverState, param->serverNum);
  // No early exit after a match, because an id may be listed more than once: for ids 5 and 5 a
  // single answer from server 5 fills both entries.
  for (uint32 i = 0; i < param->serverNum; ++i) {
    if (param->serverId[i] != rsp->serverId) continue;
    CM_LOG(CM_LOG_INFO, "sreverId=%u serverState=%d", rsp->serverId, rsp->serverState);
    param->serverState[i] = rsp->serverState;
  }
}

namespace {

// A name the request record can hold whole: a longer one would be cut and name another DS.
bool om_name_ok(const char *name, size_t size, const char *what) {
  // The scan stops at size, so an unterminated field is not read past its end. With size 128, a
  // name of 127 characters passes and one of 128 is refused, as its terminator would not fit.
  if (name == nullptr || name[0] == '\0' || strnlen(name, size) >= size) {
    CM_LOG(CM_LOG_ERR, "%s is null, empty or longer than %zu", what, size - 1);
    return false;
  }
  return true;
}

// Deploy entries whose key/value lists fit the request: the encoder walks kvNum entries.
bool om_deploy_ok(const CM_LS_DEPLOY_INFO_S *entries, uint32 num) {
  // Zero entries pass here, with or without an array; an operation that needs at least one has to
  // check that itself.
  if (num != 0 && entries == nullptr) {
    CM_LOG(CM_LOG_ERR, "deployInfoNum=%u with no deploy array", num);
    return false;
  }
  for (uint32 i = 0; i < num; ++i) {
    if (entries[i].kvNum > CM_LS_KV_NUM) {
      CM_LOG(CM_LOG_ERR, "deploy[%u] kvNum=%u over %u", i, entries[i].kvNum, CM_LS_KV_NUM);
      return false;
    }
  }
  return true;
}

// Turns a passed or failed check into the code the caller of the operation gets.
int32 om_rule(bool ok) { return ok ? 0 : CM_ERROR_CODE_PARAM_ERROR; }

}  // namespace

int32 cm_omCmcCheckCreateDsParam(void *param) {
  const CM_DS_S *ds = static_cast<CM_CREATE_DS_PARAM_S *>(param)->ds;
  if (ds == nullptr) {
    CM_LOG(CM_LOG_ERR, "ds is null");
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  if (ds->cfgNum > CM_DS_CFG_NUM) {
    CM_LOG(CM_LOG_ERR, "cfgNum=%u over %u", ds->cfgNum, CM_DS_CFG_NUM);
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  // Here dsName is an array inside the DS, so sizeof gives its capacity. The name is tested first,
  // and a bad one leaves the deploy entries unread.
  return om_rule(om_name_ok(ds->dsName, sizeof(ds->dsName), "dsName") &&
                 om_deploy_ok(ds->deployInfoArray, ds->deployInfoNum));
}

int32 cm_omCmcCheckGetDsParam(void *param) {
  // The parameter holds a pointer, whose sizeof says nothing about the name, so the limit is given
  // by constant.
  return om_rule(om_name_ok(static_cast<CM_GET_DS_ASYN_PARAM_S *>(param)->dsName, CM_DS_NAME_LEN, "dsName"));
}

int32 cm_omCmcCheckGetLsViewParam(void *param) {
  return om_rule(om_name_ok(static_cast<CM_GET_LS_VIEW_ASYN_PARAM_S *>(param)->dsName, CM_DS_NAME_LEN, "dsName"));
}

int32 cm_omCmcCheckSubHealthParam(void *param) {
  const auto *p = static_cast<CM_SUB_HEALTH_ASYN_PARAM_S *>(param);
  // DS_STATE_BUTT is the first value past the end, so it is refused along with negative values.
  if (p->subHealth < DS_STATE_HEALTH || p->subHealth >= DS_STATE_BUTT) {
    CM_LOG(CM_LOG_ERR, "subHealth=%d is no health state", p->subHealth);
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  return om_rule(om_name_ok(p->storageIp, CM_DS_NAME_LEN, "storageIp"));
}

// The pt view's parameter is the cluster name the request carries.
int32 cm_omCmcCheckGetPtviewParam(void *param) {
  return om_rule(om_name_ok(static_cast<const char *>(param), CM_DS_NAME_LEN, "clusterName"));
}

int32 cm_omCmcCheckDeleteDsParam(void *param) {
  const auto *p = static_cast<CM_DELETE_DS_PARAM_S *>(param);
  // The type is signed and needs both bounds: -1 is refused as well as CM_DELETE_DS_TYPE_BUTT. A
  // bad type fails without a log line, while a bad name logs one.
  return om_rule(p->deleteType >= 0 && p->deleteType < CM_DELETE_DS_TYPE_BUTT &&
                 om_name_ok(p->dsName, CM_DS_NAME_LEN, "dsName"));
}

int32 cm_omCmcCheckExpandDsParam(void *param) {
  const auto *p = static_cast<CM_EXPAND_DS_PARAM_S *>(param);
  // Expanding by nothing is refused here, because om_deploy_ok accepts a count of 0.
  return om_rule(p->deployInfoNum != 0 && om_name_ok(p->dsName, CM_DS_NAME_LEN, "dsName") &&
                 om_deploy_ok(p->deployInfoArray, p->deployInfoNum));
}

int32 cm_omCmcCheckShrinkDsParam(void *param) {
  const auto *p = static_cast<CM_SHRINK_DS_PARAM_S *>(param);
  // Needs at least one LS id and the array that holds it; the type follows the same half-open
  // range as in the delete rule.
  return om_rule(p->lsIdNum != 0 && p->lsIdArray != nullptr && p->shrinkType >= 0 &&
                 p->shrinkType < CM_SHRINK_DS_TYPE_BUTT && om_name_ok(p->dsName, CM_DS_NAME_LEN, "dsName"));
}
