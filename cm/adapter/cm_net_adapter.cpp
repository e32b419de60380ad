// The net adapter: start and stop of the transport, registration by CM type, the dispatch of sends
// through a message object's operations, and a library message's data, length and identities.
#include "cm_adapter.h"
#include "common/cm_log.h"
#include "tvax_sys.h"

s32 cm_netAdapterInit(u32 lsId, u32 user_type, bool isSecondLevelProc) {
  CM_LOG(CM_LOG_INFO, "cm_norvane_net_init, lsid (%u), type (%u).", lsId, user_type);
  (void)tvax_pid_set_name(CM_MODULE_ID, "CM");
  const s32 ret = cm_norvaneTvucInit(lsId, isSecondLevelProc);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_norvane_net_init failed, lsid (%u), type (%u), ret(%d)", lsId, user_type, ret);
  }
  return ret;
}

s32 cm_netAdapterReg(CM_NET_REG_PARAM_S *regParam, u32 regType, void **ppMsgObj) {
  switch (regType) {
    case CM_MSG_REG_TYPE_LOCAL:
      return cm_norvaneTvucReg(regParam, TVUC_LOCALE_TYPE, ppMsgObj);
    case CM_MSG_REG_TYPE_NORMAL:
      return cm_norvaneTvucReg(regParam, TVUC_NORMAL_TYPE, ppMsgObj);
    default:
      return -1;
  }
}

s32 cm_netAdapterFinit(void) {
  (void)cm_norvaneTvucFinit();
  return 0;
}

s32 cm_sendPostMsg(CM_MSG_SEND_PARAM_S *pMsgSendParam, u32 msgType, const void *pMsgObj) {
  if (pMsgSendParam == nullptr || pMsgObj == nullptr) {
    CM_LOG(CM_LOG_ERR, "Param is null , pMsgSendParam=%p, pMsgObj = %p", static_cast<void *>(pMsgSendParam),
           pMsgObj);
    return RETURN_PARAM_ERROR;
  }
  auto *obj = static_cast<cm_msg_obj_s *>(const_cast<void *>(pMsgObj));
  return obj->obj_ops->cm_msg_send_post(pMsgSendParam, msgType, obj);
}

s32 cm_sendPostMsgByContext(CM_MSG_SEND_PARAM_S *pMsgSendParam, void *dstContext, const void *pMsgObj) {
  if (pMsgSendParam == nullptr || dstContext == nullptr || pMsgObj == nullptr) {
    CM_LOG(CM_LOG_ERR, "Param is null ");
    return RETURN_PARAM_ERROR;
  }
  auto *obj = static_cast<cm_msg_obj_s *>(const_cast<void *>(pMsgObj));
  return obj->obj_ops->cm_msg_send_post_by_context(pMsgSendParam, dstContext, obj);
}

s32 cm_sendRspMsgByContext(CM_MSG_SEND_PARAM_S *pMsgSendParam, void *dstContext, const void *pMsgObj) {
  if (pMsgSendParam == nullptr || dstContext == nullptr || pMsgObj == nullptr) {
    CM_LOG(CM_LOG_ERR, "Param is null ");
    return RETURN_PARAM_ERROR;
  }
  auto *obj = static_cast<cm_msg_obj_s *>(const_cast<void *>(pMsgObj));
  return obj->obj_ops->cm_msg_send_rsp_by_context(pMsgSendParam, dstContext, obj);
}

s32 cm_netAdapterUnreg(void *pMsgObj) {
  if (pMsgObj == nullptr) {
    CM_LOG(CM_LOG_ERR, "Param is null ");
    return RETURN_PARAM_ERROR;
  }
  auto *obj = static_cast<cm_msg_obj_s *>(pMsgObj);
  return obj->obj_ops->cm_msg_unreg(obj);
}

s32 cm_getLsidByMsgObj(void *pMsgObj, u32 *lsid) {
  if (pMsgObj == nullptr || lsid == nullptr) {
    CM_LOG(CM_LOG_ERR, "Param is null ");
    return RETURN_PARAM_ERROR;
  }
  auto *obj = static_cast<cm_msg_obj_s *>(pMsgObj);
  return obj->obj_ops->cm_msg_get_lsid(obj, lsid);
}

s32 cm_allocNewMsg(void *pMsg, u32 bufLen, void **pNewMsg, void **pDataBuf, void *pMsgObj) {
  if (pMsgObj == nullptr) {
    CM_LOG(CM_LOG_ERR, "Param is null ");
    return RETURN_PARAM_ERROR;
  }
  return cm_norvaneTvucAllocMsg(pMsg, bufLen, pNewMsg, pDataBuf, static_cast<cm_msg_obj_s *>(pMsgObj));
}

s32 cm_netAdapterFreeMem(void *pMsg, u32) {
  tvuc_msg_free(static_cast<TvucMsg *>(pMsg), "cm_netAdapterFreeMem");
  return 0;
}

void *cm_netAdapterGetDataAddr(void *pMsg, u32) { return tvuc_data_addr_get(static_cast<TvucMsg *>(pMsg)); }

u32 cm_netAdapterGetMsgLen(void *pMsg, u32) { return tvuc_msglen_get(static_cast<TvucMsg *>(pMsg)); }

s32 cm_netAdapterGetIdInfoByMsg(void *pMsg, u32, CM_COMM_ID_INFO_S *idInfo) {
  if (pMsg == nullptr || idInfo == nullptr) {
    CM_LOG(CM_LOG_ERR, "Praram null, pMsg = %p, idInfo = %p", pMsg, static_cast<void *>(idInfo));
    return -1;
  }
  const auto *msg = static_cast<TvucMsg *>(pMsg);
  idInfo->dstEid = tvuc_dst_eid_get(msg);
  idInfo->dstMid = static_cast<u16>(tvuc_get_pid_from_eid(idInfo->dstEid));
  idInfo->dstSubMid = static_cast<u8>(tvuc_get_subpid_from_eid(idInfo->dstEid));
  idInfo->dstLsid = tvuc_get_serviceid_from_eid(idInfo->dstEid);
  idInfo->srcEid = tvuc_src_eid_get(msg);
  idInfo->srcMid = static_cast<u16>(tvuc_get_pid_from_eid(idInfo->srcEid));
  idInfo->srcSubMid = static_cast<u8>(tvuc_get_subpid_from_eid(idInfo->srcEid));
  idInfo->srcLsid = tvuc_get_serviceid_from_eid(idInfo->srcEid);
  return 0;
}

u16 cmTypeToMid(cm_msg_mid_type_e type) {
  switch (type) {
    case CM_MSG_MID_TYPE_CMS:
      return PID_INFRASTRUCTURE_CM;
    case CM_MSG_MID_TYPE_CMC:
      return PID_INFRASTRUCTURE_CMC;
    default:
      return 0xFFFF;
  }
}

cm_msg_mid_type_e cmMidToType(u16 mid) {
  if (mid == PID_INFRASTRUCTURE_CM) return CM_MSG_MID_TYPE_CMS;
  if (mid == PID_INFRASTRUCTURE_CMC) return CM_MSG_MID_TYPE_CMC;
  return CM_MSG_MID_TYPE_BUTT;
}
