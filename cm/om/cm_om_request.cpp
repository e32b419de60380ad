// The OM request path: argument rule, request build and encode, a context, the sends to every CMS
// address or to listed servers, and the collection of their answers; the synchronous wrapper.
#include <string.h>

#include "cm_om_internal.h"
#include "common/cm_log.h"
#include "msg/cm_pb_msg.h"

namespace {

cm_omCmcSendFn s_sendFn = nullptr;

uint64 ctx_key(const void *ctx) { return static_cast<uint64>(reinterpret_cast<uintptr_t>(ctx)); }

void cm_omCmcFillParam(const CM_OM_CMC_ASYN_COMMON_PARAM_S *block, const CM_CLIENT_FOR_OM_S *client, void *msg,
                       uint32 msgLen, uint64 key, msg_adapter_send_req_s *param) {
  memset(param, 0, sizeof(*param));
  param->pMsg_buf = static_cast<char *>(msg);
  param->buf_len = msgLen;
  param->ma_cmd_type = block->msgType;
  param->dst_mid = CM_OM_MID;
  param->time_out = client->timeout * 1000u;
  param->pCtx = reinterpret_cast<void *>(static_cast<uintptr_t>(key));
  param->pCb = block->sendReqCb;
}

int32 cm_omCmcSendReqWithServerInfo(msg_adapter_send_req_s *param, const cm_server_ip_info_s *server) {
  param->dst_ls_id = server->ls_id;
  snprintf(param->dstIp, sizeof(param->dstIp), "%s", server->ip);
  param->dst_sub_mid = 0;
  cm_omCmcSendFn send = s_sendFn != nullptr ? s_sendFn : msg_adapter_send_req;
  s32 ret = send(param, false, nullptr, nullptr, CmOmcGetOmCmcGlobal()->pMsgObj, false, false);
  CM_LOG(CM_LOG_INFO, "send request to cms lsid=%u ip=%s ret=%d", server->ls_id, server->ip, ret);
  return ret;
}

const cm_server_ip_info_s *cm_omCmcGetServerInfoByLsId(const CM_CLIENT_FOR_OM_S *client, uint32 lsId) {
  for (uint32 i = 0; i < client->serverIpNum && i < CM_MAX_SERVER_NUM; ++i) {
    if (client->serverIpArray[i].ls_id == lsId) return &client->serverIpArray[i];
  }
  return nullptr;
}

int32 cm_omCmcSendReq(const CM_OM_CMC_ASYN_COMMON_PARAM_S *block, const CM_CLIENT_FOR_OM_S *client,
                      CM_OM_CMC_CTX_S *ctx, uint64 key, void *msg, uint32 msgLen) {
  msg_adapter_send_req_s param;
  cm_omCmcFillParam(block, client, msg, msgLen, key, &param);
  uint32 sent = 0;
  for (uint32 i = 0; i < client->serverIpNum && i < CM_MAX_SERVER_NUM; ++i) {
    if (cm_omCmcSendReqWithServerInfo(&param, &client->serverIpArray[i]) == 0) ++sent;
  }
  ctx->waitAckNum = sent;
  return sent == 0 ? 1 : 0;
}

int32 cm_omCmcSendReqToTargetCm(const CM_OM_CMC_ASYN_COMMON_PARAM_S *block, const CM_CLIENT_FOR_OM_S *client,
                                CM_OM_CMC_CTX_S *ctx, uint64 key, void *msg, uint32 msgLen) {
  msg_adapter_send_req_s param;
  cm_omCmcFillParam(block, client, msg, msgLen, key, &param);
  uint32 sent = 0;
  for (uint32 i = 0; i < block->serverNum && i < CM_MAX_SERVER_NUM; ++i) {
    const cm_server_ip_info_s *server = cm_omCmcGetServerInfoByLsId(client, block->serverId[i]);
    if (server == nullptr) {
      CM_LOG(CM_LOG_ERR, "find server_info failed, lsid=%u", block->serverId[i]);
      continue;
    }
    if (cm_omCmcSendReqWithServerInfo(&param, server) != 0) {
      CM_LOG(CM_LOG_ERR, "cm_omCmcSendReqWithServerInfo lsid=%u failed", block->serverId[i]);
      continue;
    }
    ++sent;
  }
  ctx->waitAckNum = sent;
  return sent == 0 ? 1 : 0;
}

// How a handler run with the OM lock released came back.
enum class Back { kSame, kGone };

// Runs a caller-facing handler with the OM lock released. The handler gets copy, a copy of the context,
// so that a close meanwhile cannot pull the record from under it; afterwards the context is found again
// by its key. kGone: a close released it meanwhile (skipping it, as its handler was running), so the
// collection must not touch it and ends the request itself, through copy, where the caller has not yet
// heard the end.
template <typename Fn>
Back cm_omCmcRunUnlocked(CM_OM_CMC_CTX_S **ctx, uint64 key, CM_OM_CMC_CTX_S *copy, Fn &&fn) {
  *copy = **ctx;
  (*ctx)->inCb = 1;
  CM_OM_UNLOCK();
  fn(copy);
  CM_OM_LOCK();
  *ctx = cm_omCmcGetCtx(key);
  if (*ctx == nullptr) return Back::kGone;
  (*ctx)->inCb = 0;
  return Back::kSame;
}

void cm_omCmcLogAnswer(const CM_OM_CMC_CB_PARAM_S *p) {
  CM_LOG(CM_LOG_INFO, "ret=0x%x, ctx=%p, msg=%p, msgLen=%u, cbNok=%p, cbOk=%p, decodeRsp=%p, freeRsp=%p", p->ret,
         p->ctx, p->msg, p->msgLen, reinterpret_cast<void *>(p->cbNok), reinterpret_cast<void *>(p->cbOk),
         reinterpret_cast<void *>(p->decodeRsp), reinterpret_cast<void *>(p->freeRsp));
}

// Takes the OM lock and finds the context an answer belongs to; none (the request is over or its client
// closed): the answer is dropped and the lock released.
CM_OM_CMC_CTX_S *cm_omCmcTakeAnswered(const CM_OM_CMC_CB_PARAM_S *p, uint64 key, int level) {
  CM_OM_LOCK();
  cm_omCmcLogAnswer(p);
  CM_OM_CMC_CTX_S *ctx = cm_omCmcGetCtx(key);
  if (ctx == nullptr) {
    if (level == CM_LOG_WARN) {
      CM_LOG(CM_LOG_WARN, "cm_omCmcGetCtx fail, hashKey=%lu", static_cast<unsigned long>(key));
    } else {
      CM_LOG(CM_LOG_ERR, "cm_omCmcGetCtx fail, hashKey=%lu", static_cast<unsigned long>(key));
    }
    CM_OM_UNLOCK();
  }
  return ctx;
}

}  // namespace

void cm_omCmcSetSendFn(cm_omCmcSendFn fn) { s_sendFn = fn; }

int32 cm_omCmcHandleDsAsyn(CM_OM_CMC_ASYN_COMMON_PARAM_S *block, void *param, const char *function) {
  CM_LOG(CM_LOG_INFO, "begin %s, clientId:%u", function, block->clientId);
  int32 ret = block->checkParam != nullptr ? block->checkParam(param) : 0;
  if (ret != 0) {
    CM_LOG(CM_LOG_INFO, "end %s, ret=%d", function, ret);
    return ret;
  }
  CM_OM_LOCK();
  CM_CLIENT_FOR_OM_S *client = nullptr;
  void *req = nullptr;
  void *msg = nullptr;
  uint32 msgLen = 0;
  uint64 key = CM_OM_FREE_KEY;
  CM_OM_CMC_CTX_S *ctx = nullptr;
  if (CmOmcGetInit()->isInitGlobal != 1) {
    CM_LOG(CM_LOG_ERR, "s_omCmcGlobal is not initial");
    ret = 1;
  } else if ((client = cm_omCmcFindClientInst(block->clientId)) == nullptr) {
    ret = 1;
  } else if ((ret = block->allocReq(param, &req)) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_omCmcEncodeCreateDsReq fail, ret=%d", ret);
  } else if ((ret = block->encodeReq(req, &msg, &msgLen)) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_omCmcEncodeCreateDsReq fail, ret=%d", ret);
    block->freeReq(req);
  } else if (cm_omCmcAllocCtx(client, block, &key, &ctx) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_omCmcAllocCtx fail, ret=%d", 1);
    block->freeReq(req);
    freePbMsg(&msg);
    ret = 1;
  } else {
    ret = block->isSendToTargetCm == 1 ? cm_omCmcSendReqToTargetCm(block, client, ctx, key, msg, msgLen)
                                       : cm_omCmcSendReq(block, client, ctx, key, msg, msgLen);
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "cm_omCmcSendReq fail, ret=%d", ret);
      (void)cm_omCmcFreeCtx(client, key);
      ret = 1;
    }
    block->freeReq(req);
    freePbMsg(&msg);
  }
  CM_OM_UNLOCK();
  CM_LOG(CM_LOG_INFO, "end %s, ret=%d", function, ret);
  return ret;
}

void cm_omCmcSendReqCb(CM_OM_CMC_CB_PARAM_S *p) {
  uint64 key = ctx_key(p->ctx);
  CM_OM_CMC_CTX_S *ctx = cm_omCmcTakeAnswered(p, key, CM_LOG_WARN);
  if (ctx == nullptr) return;
  CM_OM_CMC_CTX_S copy{};
  int32 failed = 0;
  void *rsp = nullptr;
  if (p->ret != 0) {
    CM_LOG(CM_LOG_ERR, "timeout");
    failed = p->ret;
  } else if ((failed = p->decodeRsp(p->msg, p->msgLen, &rsp)) != 0) {
    CM_LOG(CM_LOG_ERR, "decode rsp fail");
  } else {
    int32 okRet = 0;
    Back back = Back::kSame;
    if (ctx->cb != nullptr) {
      back = cm_omCmcRunUnlocked(&ctx, key, &copy, [&](CM_OM_CMC_CTX_S *c) { okRet = p->cbOk(c, rsp); });
    }
    p->freeRsp(rsp);
    if (back == Back::kGone) {
      CM_OM_UNLOCK();
      if (okRet != 0) p->cbNok(&copy, CM_ERROR_CODE_FAIL);
      return;
    }
    if (okRet == 0) {
      (void)cm_omCmcFreeCtx(ctx->client, key);
      CM_OM_UNLOCK();
      return;
    }
    failed = 1;
  }
  if (--ctx->waitAckNum == 0) {
    int32 result = failed == CM_ERROR_CODE_NOT_EXIST ? CM_ERROR_CODE_NOT_EXIST : CM_ERROR_CODE_TIMEOUT;
    if (ctx->cb != nullptr &&
        cm_omCmcRunUnlocked(&ctx, key, &copy, [&](CM_OM_CMC_CTX_S *c) { p->cbNok(c, result); }) == Back::kGone) {
      CM_OM_UNLOCK();
      return;
    }
    (void)cm_omCmcFreeCtx(ctx->client, key);
  }
  CM_OM_UNLOCK();
}

void cm_omCmcSendReqToTargetCmCb(CM_OM_CMC_CB_PARAM_S *p) {
  uint64 key = ctx_key(p->ctx);
  CM_OM_CMC_CTX_S *ctx = cm_omCmcTakeAnswered(p, key, CM_LOG_ERR);
  if (ctx == nullptr) return;
  CM_OM_CMC_CTX_S copy{};
  Back back = Back::kSame;
  void *rsp = nullptr;
  int32 ret = 0;
  if (p->ret != 0) {
    CM_LOG(CM_LOG_ERR, "request failed ret=%d", p->ret);
    if (ctx->cb != nullptr) {
      back = cm_omCmcRunUnlocked(&ctx, key, &copy, [&](CM_OM_CMC_CTX_S *c) { p->cbNok(c, CM_ERROR_CODE_TIMEOUT); });
    }
  } else if ((ret = p->decodeRsp(p->msg, p->msgLen, &rsp)) != 0) {
    CM_LOG(CM_LOG_ERR, "decode rsp fail, ret=%d", ret);
    if (ctx->cb != nullptr) {
      back = cm_omCmcRunUnlocked(&ctx, key, &copy, [&](CM_OM_CMC_CTX_S *c) { p->cbNok(c, ret); });
    }
  } else {
    CM_LOG(CM_LOG_INFO, "request success msgLen=%u", p->msgLen);
    if (ctx->cb != nullptr) {
      back = cm_omCmcRunUnlocked(&ctx, key, &copy, [&](CM_OM_CMC_CTX_S *c) { ret = p->cbOk(c, rsp); });
      if (ret != 0) CM_LOG(CM_LOG_WARN, "cm_omCmcHandleCbOkWithoutHashKey failed, ret=%d", ret);
    }
    p->freeRsp(rsp);
  }
  if (back == Back::kGone) {
    // Closed while this answer was passed on: the final call is still owed.
    CM_OM_UNLOCK();
    if (p->cbFinish != nullptr) p->cbFinish(&copy);
    return;
  }
  if (--ctx->waitAckNum == 0) {
    if (ctx->cb != nullptr && p->cbFinish != nullptr &&
        cm_omCmcRunUnlocked(&ctx, key, &copy, [&](CM_OM_CMC_CTX_S *c) { p->cbFinish(c); }) == Back::kGone) {
      CM_OM_UNLOCK();
      return;
    }
    (void)cm_omCmcFreeCtx(ctx->client, key);
  }
  CM_OM_UNLOCK();
}

int32 cm_omCmcHandleDsSyn(CM_OM_CMC_SYN_COMMON_PARAM_S *block, void *param, const char *function) {
  CM_LOG(CM_LOG_INFO, "begin %s", function);
  CM_OM_CMC_SYN_S wait;
  memset(&wait, 0, sizeof(wait));
  wait.privateParam = param;
  (void)tvax_sem_init(&wait.sem, 0);
  int32 ret = block->handleAsyn(block, param, &wait);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_createDsAsyn fail, ret=0x%x", ret);
    tvax_sem_destroy(&wait.sem);
    return ret;
  }
  (void)tvax_sem_down(&wait.sem);
  tvax_sem_destroy(&wait.sem);
  CM_LOG(CM_LOG_INFO, "end %s, ret=0x%x", function, wait.result);
  return wait.result;
}
