// The CM transport: the library manager of the process, its CM endpoints, sends and the receive path.
#include <string.h>

#include <atomic>

#include "cm_adapter.h"
#include "cm_peer_rule.h"
#include "common/cm_log.h"
#include "common/cm_msg_monitor.h"

CM_MSG_NET_S g_msgMgr = {};

namespace {

constexpr u32 kRecvQueueSize = 2048;
// The process is a second-level one (the caller's flag at start): reactors and locked message memory.
bool g_cmTvucSecondLevel = false;
std::atomic<bool (*)(uint32_t)> g_cmPeerRule{nullptr};
constexpr u32 kRstQueueSize = 2048;

// The heartbeat commands (53, 54, 62, 63, 76, 77, 132) travel at their own priority.
bool IsHeartbeatCmd(u32 cmd_type) {
  switch (cmd_type) {
    case 53:
    case 54:
    case 62:
    case 63:
    case 76:
    case 77:
    case 132:
      return true;
    default:
      return false;
  }
}

const cm_msg_obj_ops_s m_cm_msg_obj_ops = {
    cm_norvaneTvucSendPost, cm_norvaneTvucSendPostByDstctx, cm_norvaneTvucSendRspByDstctx,
    cm_norvaneTvucSendRsp,  cm_norvaneTvucUnreg,            cm_norvaneTvucGetLsid,
};

void cm_netAdapterAddEidObj(cm_msg_obj_s *obj) {
  tvax_spinlock_lock(&g_msgMgr.lock);
  tvax_list_add_tail(&obj->obj.node, &g_msgMgr.mgrHead);
  tvax_spinlock_unlock(&g_msgMgr.lock);
}

void cm_netAdapterRmEidObj(cm_msg_obj_s *obj) {
  tvax_spinlock_lock(&g_msgMgr.lock);
  tvax_list_del(&obj->obj.node);
  tvax_spinlock_unlock(&g_msgMgr.lock);
}

// The callbacks of the endpoint of eid, copied under the lock: an unregistration that runs meanwhile
// cannot take them from under the caller.
bool cm_norvaneGetRecvCallback(u64 eid, CM_MSG_RECV_CALLBACK_S *out) {
  bool found = false;
  tvax_spinlock_lock(&g_msgMgr.lock);
  list_head *pos = nullptr;
  tvax_list_for_each(pos, &g_msgMgr.mgrHead) {
    CM_NET_MGR_S *mgr = tvax_list_entry(pos, CM_NET_MGR_S, node);
    if (mgr->eid == eid) {
      *out = mgr->recvCallback;
      found = true;
      break;
    }
  }
  tvax_spinlock_unlock(&g_msgMgr.lock);
  return found;
}

s32 CmTvucSetReactor(TvucEidObj *pEid_obj) {
  tvuc_sched_info info{};
  info.thread_num = 3;
  info.threads[0].prio = 0;
  info.threads[1].prio = 1;
  info.threads[2].prio = 1;
  info.bind_cpu = 0;
  info.dead_loop_check = 0;
  return tvuc_set_sched_info(pEid_obj, "cm_ctrl", &info);
}

s32 cm_EidRegMem(TvucEidObj *pEid_obj, u32 subMid) {
  tvuc_ctrl_msg_reg reg{};
  if (cm_getCtrlMsgMemFromSubMid(subMid, &reg.sendMsg, &reg.sendNum, &reg.recvMsg, &reg.recvNum) != 0) {
    return -1;
  }
  reg.memMode = g_cmTvucSecondLevel ? 1 : 0;
  const s32 ret = tvuc_msgmem_reg_integrate(pEid_obj, &reg, 0);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "Reg mem failed");
  }
  return ret;
}

s32 CmTvucRegEid(CM_NET_REG_PARAM_S *reg_param, u32 reg_type, CM_NET_MGR_S *endpoint) {
  const tagTvucRecvFuncs funcs{cm_norvaneHandleReqMsg, cm_norvaneCmucHandleRspMsg};
  s32 ret = tvuc_eid_reg(g_msgMgr.pCommMgr, endpoint->eid, &funcs, &endpoint->pEid_obj);
  if (ret != 0 || endpoint->pEid_obj == nullptr) {
    CM_LOG(CM_LOG_ERR, "Init pEidObj failed ret%d, pEidObj=%p", ret, static_cast<void *>(endpoint->pEid_obj));
    return -1;
  }
  CM_LOG(CM_LOG_INFO, "g_cm_msg_communicate_mgr.pCurEid(0x%lx), pEidObj(%p)", endpoint->eid,
         static_cast<void *>(endpoint->pEid_obj));
  if (g_cmTvucSecondLevel) {
    ret = CmTvucSetReactor(endpoint->pEid_obj);
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "Eid(0x%lx), pEidObj(%p), set reactor failed(%d).", endpoint->eid,
             static_cast<void *>(endpoint->pEid_obj), ret);
      (void)tvuc_eid_unreg(endpoint->pEid_obj);
      return ret;
    }
  }
  ret = cm_norvaneTvucSetSrcAddr(endpoint->pEid_obj, reg_param, reg_type);
  if (ret == 0) {
    ret = cm_EidRegMem(endpoint->pEid_obj, reg_param->submid);
  }
  if (ret != 0) {
    (void)tvuc_eid_unreg(endpoint->pEid_obj);
  }
  return ret;
}

// A message of the endpoint to dstEid, the block written by the fill function or copied raw.
TvucMsg *cm_prepareTvucMsg(CM_MSG_SEND_PARAM_S *sendPara, CM_NET_MGR_S *endpoint, u64 dstEid) {
  tagTvucMsgAllocParam ap{endpoint->pEid_obj, nullptr, sendPara->buf_len, TVUC_CTRL, TVUC_TYPE_POST};
  TvucMsg *msg = tvuc_msg_alloc(&ap);
  if (msg == nullptr) {
    CM_LOG(CM_LOG_ERR, "Alloc msg mem failed");
    return nullptr;
  }
  void *data = tvuc_data_addr_get(msg);
  if (data == nullptr) {
    CM_LOG(CM_LOG_ERR, "TVUC_DATA_ADDR_GET failed.");
    tvuc_msg_free(msg);
    return nullptr;
  }
  if (sendPara->pfill_block_func != nullptr) {
    sendPara->pfill_block_func(tvuc_get_serviceid_from_eid(endpoint->eid), data, sendPara);
  } else if (sendPara->buf_len != 0) {
    if (sendPara->pMsg_buf == nullptr) {
      CM_LOG(CM_LOG_ERR, "Cpy tvuc msg (%u) len (%u) failed (%d), dst eid (%llu).", sendPara->cmd_type,
             sendPara->buf_len, -1, static_cast<unsigned long long>(dstEid));
      tvuc_msg_free(msg);
      return nullptr;
    }
    memcpy(data, sendPara->pMsg_buf, sendPara->buf_len);
  }
  (void)tvuc_msg_set_prio(msg, cm_norvaneTvucMsgPrio(sendPara->cmd_type));
  (void)tvuc_msgparam_set(msg, endpoint->eid, dstEid, 0);
  return msg;
}

// The post common to a post by type and a post to a context.
s32 cm_norvaneTvucPost(CM_MSG_SEND_PARAM_S *param, cm_msg_obj_s *obj, u64 dstEid, bool setAddr) {
  if (setAddr) {
    cm_norvaneNetSetDstAdrr(g_msgMgr.pCommMgr, dstEid, param->dstIp);
  }
  TvucMsg *msg = cm_prepareTvucMsg(param, &obj->obj, dstEid);
  if (msg == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM prepare tvuc msg failed");
    return -1;
  }
  if (CmMsgMonitorInstanceAddRecord(param->cmd_type) != 0) {
    CM_LOG(CM_LOG_ERR, "CM: add send msg record to monitor_instance failed.");
  }
  const s32 ret = tvuc_msg_send(msg, param->pCb, param->pCtx);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "Send msg error, dst_ls_id=%u ip=%s type=%u, ret=%d", param->ls_id, param->dstIp,
           param->cmd_type, ret);
    tvuc_msg_free(msg);
  }
  return ret;
}

}  // namespace

u32 cm_norvaneTvucMsgPrio(u32 cmd_type) { return IsHeartbeatCmd(cmd_type) ? TVUC_PRIO_8 : TVUC_PRIO_6; }

s32 cm_norvaneTvucInit(u32 lsId, bool isSecondLevelProc) {
  if (g_msgMgr.startFlag != 0) {
    CM_LOG(CM_LOG_INFO, "cm_norvaneCmucInit is inited.");
    return 0;
  }
  const tagTvucCommMgrParam param{kRecvQueueSize, kRstQueueSize, CM_MODULE_ID, lsId, TVUC_MOD_NORM};
  TvucMgr *mgr = tvuc_all_init(&param);
  if (mgr == nullptr) {
    CM_LOG(CM_LOG_ERR, "Init g_msgMgr.pCommMgr failed");
    return -1;
  }
  if (isSecondLevelProc) {
    const tvuc_necessary_cfg cfg{1024, 64, 1, 0, 0, 1024, 1024, 0, 0};
    const tvuc_instance_param inst{kRecvQueueSize, kRstQueueSize, CM_MODULE_ID, lsId, TVUC_MOD_NORM,
                                   TVUC_NORMAL_TYPE, 1};
    TvucMgr *instance = tvuc_reg_instance(&cfg, nullptr, &inst);
    // The instance replaces the manager made above, which is stopped so that its threads do not stay.
    (void)tvuc_all_fini(mgr);
    if (instance == nullptr) {
      CM_LOG(CM_LOG_ERR, "Init g_msgMgr.pCommMgr failed");
      return -1;
    }
    mgr = instance;
  }
  tvuc_peer_rule_set(mgr, g_cmPeerRule.load());
  g_msgMgr.pCommMgr = mgr;
  g_cmTvucSecondLevel = isSecondLevelProc;
  tvax_list_init(&g_msgMgr.mgrHead);
  tvax_spinlock_init(&g_msgMgr.lock);
  CM_LOG(CM_LOG_INFO, "init tvuc ok");
  g_msgMgr.startFlag = 1;
  return 0;
}

void cm_norvaneTvucPeerRuleSet(bool (*admit)(uint32_t uid)) {
  g_cmPeerRule.store(admit);
  if (g_msgMgr.startFlag != 0) tvuc_peer_rule_set(g_msgMgr.pCommMgr, admit);
}

void cm_norvaneTvucPeerRuleRecheck(void) {
  if (g_msgMgr.startFlag != 0) tvuc_peer_rule_recheck(g_msgMgr.pCommMgr);
}

s32 cm_norvaneTvucReg(CM_NET_REG_PARAM_S *reg_param, u32 reg_type, void **ppmsg_obj) {
  if (g_msgMgr.startFlag == 0) {
    CM_LOG(CM_LOG_ERR, "g_msgMgr.startFlag is FALSE");
    return -1;
  }
  auto *obj = static_cast<cm_msg_obj_s *>(cm_adapter_mem_malloc(CM_ADAPTER_MPOOL_msg_obj_s, sizeof(cm_msg_obj_s)));
  if (obj == nullptr) {
    CM_LOG(CM_LOG_ERR, "Malloc mem failed");
    return -1;
  }
  obj->obj_ops = &m_cm_msg_obj_ops;
  obj->obj.recvCallback = reg_param->recvCallback;
  s32 ret = tvuc_eid_make(reg_type, reg_param->mid & 0xFFFF, reg_param->submid & 0xFFFF, reg_param->lsid,
                          &obj->obj.eid);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "Make pCurEid failed");
    cm_adapter_mem_free(CM_ADAPTER_MPOOL_msg_obj_s, obj);
    return ret;
  }
  CM_LOG(CM_LOG_INFO, "pCurEid(0x%lx), reg_type=%u, ls_id=%u, pid=%u, sub_pid=%u", obj->obj.eid, reg_type,
         reg_param->lsid, reg_param->mid, reg_param->submid);
  ret = CmTvucRegEid(reg_param, reg_type, &obj->obj);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "Cm reg eid failed(%d).", ret);
    cm_adapter_mem_free(CM_ADAPTER_MPOOL_msg_obj_s, obj);
    return -1;
  }
  *ppmsg_obj = obj;
  cm_netAdapterAddEidObj(obj);
  return 0;
}

s32 cm_norvaneTvucSendPost(CM_MSG_SEND_PARAM_S *param, u32 msg_type, cm_msg_obj_s *obj) {
  const u32 type = cm_msgGetMsgType(msg_type);
  if (g_msgMgr.startFlag == 0) {
    return CM_ERR_UNABLE_WORKING;
  }
  if (param == nullptr || obj == nullptr) {
    CM_LOG(CM_LOG_ERR, "Parm error pMsgSendParam %p,  pmsg_obj %p", static_cast<void *>(param),
           static_cast<void *>(obj));
    return CM_ERR_INVALID_ARG;
  }
  u64 dst = 0;
  (void)tvuc_eid_make(type, param->mid & 0xFFFF, param->sub_mid, param->ls_id, &dst);
  return cm_norvaneTvucPost(param, obj, dst, type != TVUC_LOCALE_TYPE);
}

s32 cm_norvaneTvucSendPostByDstctx(CM_MSG_SEND_PARAM_S *param, void *dstCtx, cm_msg_obj_s *obj) {
  if (g_msgMgr.startFlag == 0) {
    return CM_ERR_UNABLE_WORKING;
  }
  if (param == nullptr || obj == nullptr || dstCtx == nullptr) {
    CM_LOG(CM_LOG_ERR, "Parm error pMsgSendParam %p, pmsg_obj %p", static_cast<void *>(param),
           static_cast<void *>(obj));
    return CM_ERR_INVALID_ARG;
  }
  return cm_norvaneTvucPost(param, obj, static_cast<CM_ADAPTER_MSG_CONTEX_S *>(dstCtx)->eid, true);
}

s32 cm_norvaneTvucSendRspByDstctx(CM_MSG_SEND_PARAM_S *param, void *dstCtx, cm_msg_obj_s *obj) {
  if (g_msgMgr.startFlag == 0) {
    return CM_ERR_UNABLE_WORKING;
  }
  if (param == nullptr || obj == nullptr || dstCtx == nullptr) {
    CM_LOG(CM_LOG_ERR, "Parm error pMsgSendParam %p,  pmsg_obj %p", static_cast<void *>(param),
           static_cast<void *>(obj));
    return CM_ERR_INVALID_ARG;
  }
  const auto *ctx = static_cast<CM_ADAPTER_MSG_CONTEX_S *>(dstCtx);
  TvucMsg *msg = cm_prepareTvucMsg(param, &obj->obj, ctx->eid);
  if (msg == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM prepare tvuc msg failed");
    return -1;
  }
  const s32 ret = tvuc_response_send(msg, ctx->reqId, param->pCb, param->pCtx);
  if (ret != 0) {
    tvuc_msg_free(msg);
    CM_LOG(CM_LOG_ERR, "CM send response failed");
  }
  return ret;
}

// The operations table's plain response slot: CM endpoints answer by destination context
// (cm_norvaneTvucSendRspByDstctx), so this slot sends nothing and succeeds, as callers of the table expect.
s32 cm_norvaneTvucSendRsp(CM_MSG_SEND_PARAM_S *, u32, cm_msg_obj_s *) { return 0; }

s32 cm_norvaneTvucUnreg(cm_msg_obj_s *obj) {
  if (g_msgMgr.startFlag == 0) {
    return 0;
  }
  if (obj == nullptr) {
    CM_LOG(CM_LOG_ERR, "Parm error  pmsg_obj %p.", static_cast<void *>(obj));
    return CM_ERR_INVALID_ARG;
  }
  cm_netAdapterRmEidObj(obj);
  // No request function of the endpoint runs once this returns, so the object can go back to its pool.
  (void)tvuc_eid_unreg(obj->obj.pEid_obj);
  cm_adapter_mem_free(CM_ADAPTER_MPOOL_msg_obj_s, obj);
  return 0;
}

s32 cm_norvaneTvucGetLsid(cm_msg_obj_s *obj, u32 *lsid) {
  *lsid = tvuc_get_serviceid_from_eid(obj->obj.eid);
  return 0;
}

s32 cm_norvaneTvucFinit(void) {
  if (g_msgMgr.startFlag == 0) {
    return 0;
  }
  const s32 ret = tvuc_all_fini(g_msgMgr.pCommMgr);
  if (ret != 0) {
    CM_LOG(CM_LOG_INFO, "TVUC_ALL_FINI failed,ret=%d", ret);
    return ret;
  }
  g_msgMgr.pCommMgr = nullptr;
  g_msgMgr.startFlag = 0;
  CM_LOG(CM_LOG_INFO, "tvuc fini ok");
  return ret;
}

s32 cm_norvaneHandleReqMsg(TvucMsg *msg, u32 *pMsgMemFreeMode) {
  if (g_msgMgr.startFlag == 0) {
    CM_LOG(CM_LOG_ERR, "g_msgMgr.startFlag is FALSE");
    return -1;
  }
  *pMsgMemFreeMode = TVUC_SELF_FREE;
  TvucMsg *copy = tvuc_copy_msg(msg, TVUC_COPY_TAKE);
  if (copy == nullptr) {
    CM_LOG(CM_LOG_ERR, "Parameter is null:msg=%p", static_cast<void *>(msg));
    return CM_ERR_INVALID_ARG;
  }
  const u64 src = tvuc_src_eid_get(copy);
  const u64 dst = tvuc_dst_eid_get(copy);
  void *data = tvuc_data_addr_get(copy);
  if (data == nullptr) {
    CM_LOG(CM_LOG_ERR, "Receive message data null:cm_nid=0x%lx", src);
    tvuc_msg_free(copy);
    return CM_ERR_INVALID_ARG;
  }
  CM_ADAPTER_MSG_CONTEX_S ctx{src, tvuc_requestid_get(copy), 0};
  CM_MSG_RECV_CALLBACK_S cb{};
  if (!cm_norvaneGetRecvCallback(dst, &cb) || cb.req_msg_recv_cb == nullptr) {
    CM_LOG(CM_LOG_ERR, "Can not find msg callback function:src_eid=0x%lx, dst_eid=0x%lx", src, dst);
    tvuc_msg_free(copy);
    return CM_ERR_INVALID_ARG;
  }
  return cb.req_msg_recv_cb(copy, data, &ctx);
}

// CM endpoints exchange posted messages, never transport responses: a response reaching an endpoint has
// nothing to be handed to and is left to the library to free.
s32 cm_norvaneCmucHandleRspMsg(s32, TvucMsg *, void *, u32 *) { return 0; }

s32 cm_norvaneTvucAllocMsg(void *rcvMsg, u32 bufLen, void **newMsg, void **newDataBuf, cm_msg_obj_s *msgObj) {
  if (g_msgMgr.startFlag == 0) {
    return CM_ERR_UNABLE_WORKING;
  }
  if (msgObj == nullptr) {
    CM_LOG(CM_LOG_ERR, "Parm error pmsg_obj %p", static_cast<void *>(msgObj));
    return CM_ERR_INVALID_ARG;
  }
  tagTvucMsgAllocParam ap{msgObj->obj.pEid_obj, nullptr, bufLen, TVUC_CTRL, TVUC_TYPE_POST};
  TvucMsg *msg = tvuc_msg_alloc(&ap);
  if (msg == nullptr) {
    CM_LOG(CM_LOG_ERR, "allocate memory for pUvo_msg failed");
    return CM_ERR_MALLOC_FAIL;
  }
  auto *rcv = static_cast<TvucMsg *>(rcvMsg);
  const s32 ret = tvuc_msgparam_set(msg, tvuc_src_eid_get(rcv), tvuc_dst_eid_get(rcv), 0);
  if (ret != 0) {
    // A message that cannot carry the endpoints is of no use to the caller, who keeps nothing on failure.
    CM_LOG(CM_LOG_ERR, "tvuc msgparam set, retval = %d", ret);
    tvuc_msg_free(msg);
    return ret;
  }
  void *data = tvuc_data_addr_get(msg);
  if (data == nullptr) {
    CM_LOG(CM_LOG_ERR, "TVUC_DATA_ADDR_GET failed.");
    tvuc_msg_free(msg);
    return -1;
  }
  *newMsg = msg;
  *newDataBuf = data;
  return 0;
}
