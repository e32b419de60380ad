// Fault reports to the CM servers, their acknowledgement, the copy into the report-fault table and the
// session request to a process.
#include <string.h>

#include "cm_agent.h"
#include "common/cm_log.h"
#include "common/cm_tracepoint.h"
#include "msg/cm_pb_msg.h"

// Sends fault reports to the CM servers, takes in their acknowledgements, clones instances for
// resending and asks processes for their sessions. needReportFault ties these together: it selects
// the slots a report covers, the clone raises it, and an acknowledgement clears it in the
// report-fault record. That record goes once no slot is armed, while the live instance only loses
// its restarting mark. Acknowledgements are matched by LS id and version, so one for another
// incarnation changes nothing. Texts are copied with a bound and always terminated.
void cma_copy_text(char *dst, size_t dst_len, const char *src, size_t src_len) {
  // src need not be terminated, as no more than src_len bytes are read. One byte of dst is kept
  // for the terminator, so dst_len must be at least 1: "abcdef" into 4 bytes gives n = 3 and
  // "abc".
  const size_t n = strnlen(src, src_len < dst_len ? src_len : dst_len - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// Sets only the destination and the command; the caller supplies the buffer and its length. dst_ip
// must be terminated or point to CM_SERVER_IP_LEN readable bytes.
void cma_fill_send_fault_param(cm_msg_send_param_s *param, u32 dst_ls_id, const char *dst_ip, u8 server_type) {
  param->dst_ls_id = dst_ls_id;
  param->dst_mid = CMA_MODULE_ID;
  param->dst_sub_mid = server_type;
  param->cmd_type = CM_MSG_TYPE_REPORT_FAULT;
  cma_copy_text(param->dstIp, sizeof param->dstIp, dst_ip, CM_SERVER_IP_LEN);
}

// Encodes once per armed slot and sends once per server of that slot, so armed slots with 2 and 1
// servers give 3 sends. It neither disarms slots nor counts attempts; that is left to the
// acknowledgement and the resend sweep.
void CM_reportProcessFaultInfo(cm_agent_instance_ht_data_s *inst, s32 fault_reason) {
  CM_AGENT_SEND_FAULT_S fault = {inst->conInfo.lsid, inst->conInfo.version, 0, 0};
  cm_msg_send_param_s param;
  memset(&param, 0, sizeof param);
  for (const CM_AGENT_CMC_MAP_INFO_S &slot : inst->conInfo.cmcInfo) {
    fault.cmSession = slot.cmSession;
    if (slot.needReportFault == 0) continue;
    fault.fault_reason = static_cast<u32>(fault_reason);
    void *buf = nullptr;
    u32 len = 0;
    if (encodeSendFaultBuff(&fault, &buf, &len) != 0) {
      CM_LOG(CM_LOG_ERR, "pb encode send fault req failed, lsid (%u) version (%u) cmsession (%lu).", fault.lsid,
             fault.version, fault.cmSession);
      // A failed encoding costs only this slot its report; the others are still sent.
      continue;
    }
    param.pMsg_buf = static_cast<char *>(buf);
    param.buf_len = len;
    for (u32 j = 0; j < slot.cm_num && j < CMA_CM_SERVER_MAX; ++j) {
      const cm_server_ip_info_s &srv = slot.server_ip[j];
      // pad routes the report: non-zero goes to the worker sub-module, 0 to the server's.
      cma_fill_send_fault_param(&param, srv.ls_id, srv.ip,
                                srv.pad != 0 ? CM_MSG_SUB_MID_CMS_WORKER : CM_MSG_SUB_MID_SERVER);
      (void)cm_msg_send(&param, 1, g_cm_agent_global_info.pMsgObj);
      CM_LOG(CM_LOG_INFO,
             "CMA: lsid (%u) local_service_type:%u version (%u) cmsession (%lu) server lsid(%u) ip (%s)send fault req "
             "success.",
             fault.lsid, srv.pad, fault.version, fault.cmSession, srv.ls_id, srv.ip);
    }
    // One buffer serves all servers of the slot, so it is freed only after the inner loop, and the
    // pointer is then cleared so that param does not carry it into the next slot.
    freePbMsg(&buf);
    param.pMsg_buf = nullptr;
  }
}

// Copies identity, sessions and servers only. The flags, counters and fault type stay the target's
// own, and so does conInst: a shared machine would be freed twice when both records are removed.
void CM_copyProcessFaultInfo(cm_agent_instance_ht_data_s *dst, const cm_agent_instance_ht_data_s *src) {
  dst->conInfo.lsid = src->conInfo.lsid;
  dst->conInfo.version = src->conInfo.version;
  for (u32 i = 0; i < CMA_CMC_NUM; ++i) {
    const CM_AGENT_CMC_MAP_INFO_S &from = src->conInfo.cmcInfo[i];
    CM_AGENT_CMC_MAP_INFO_S &to = dst->conInfo.cmcInfo[i];
    to.cmSession = from.cmSession;
    to.cm_num = from.cm_num;
    to.cms_lsid = from.cms_lsid;
    cma_copy_text(to.cms_ip, sizeof to.cms_ip, from.cms_ip, sizeof from.cms_ip);
    CM_LOG(CM_LOG_INFO, "CMA: copy info, lsid (%u) version (%u) cm session (%lu) cmslsid(%u) ip (%s).",
           dst->conInfo.lsid, dst->conInfo.version, to.cmSession, to.cms_lsid, to.cms_ip);
    // Target entries beyond the source's count are not cleared.
    for (u32 j = 0; j < from.cm_num && j < CMA_CM_SERVER_MAX; ++j) {
      to.server_ip[j].ls_id = from.server_ip[j].ls_id;
      to.server_ip[j].pad = from.server_ip[j].pad;
      cma_copy_text(to.server_ip[j].ip, sizeof to.server_ip[j].ip, from.server_ip[j].ip, sizeof from.server_ip[j].ip);
      CM_LOG(CM_LOG_INFO, "CMA: copy info, lsid (%u) ver (%u) cm session (%lu) cmslsid(%u) ip (%s) j (%d) num (%u)",
             dst->conInfo.lsid, dst->conInfo.version, to.cmSession, to.server_ip[j].ls_id, to.server_ip[j].ip,
             static_cast<int>(j), to.cm_num);
    }
  }
}

// Gives back the report-fault table's own record for this LS id, creating it if needed. An
// existing one is overwritten, so a new fault replaces the pending report of an earlier one. Null
// means that no record could be made.
cm_agent_instance_ht_data_s *cma_get_clone_rf_inst(cm_agent_instance_ht_data_s *src, u32 fault_type) {
  cm_agent_instance_ht_data_s *rf = cm_agent_rf_instance_ht_find(src->conInfo.lsid);
  if (rf == nullptr) {
    if (cm_agent_rf_alloc_new_instance(src->conInfo.lsid, src->conInfo.version) == 0)
      rf = cm_agent_rf_instance_ht_find(src->conInfo.lsid);
    if (rf == nullptr) {
      CM_LOG(CM_LOG_ERR, "cm agent instance init failed. lsid(%u), version(%u).", src->conInfo.lsid,
             src->conInfo.version);
      return nullptr;
    }
  }
  CM_copyProcessFaultInfo(rf, src);
  for (u32 i = 0; i < CMA_CMC_NUM; ++i) {
    CM_AGENT_CMC_MAP_INFO_S &slot = rf->conInfo.cmcInfo[i];
    // The flag is only raised here. A slot without a session keeps what it had, which is 0 in a
    // new record.
    if (src->conInfo.cmcInfo[i].cmSession != 0) slot.needReportFault = 1;
    // Starting again from 0 gives the new report its full number of resends.
    slot.reportTimes = 0;
    // The sweep passes this value on as the reason of each resent report.
    slot.fault_type = static_cast<s32>(fault_type);
  }
  return rf;
}

// Sends one request and ignores the result, so repeating a lost one is up to the caller. The
// process must answer with the same LS id and version, or session_answer drops the answer.
void CM_agentGetCmSessionReq(u32 lsid, u32 version, CM_AGENT_STATE_E state) {
  CM_AGENT_PROCESS_GET_SESSION_INFO_S req = {lsid, version, 0, static_cast<u32>(state), CMA_REQ_VERSION};
  CM_LOG(CM_LOG_DEBUG, "CMA: lsid (%u) version (%u) PID (%u)send getsession req success.", lsid, version,
         CMA_MODULE_ID);
  (void)olm_server_send_to_agent(lsid, CMA_MODULE_ID, &req, sizeof req);
}

void cm_agent_set_handle_fault(cm_agent_instance_ht_data_s *inst, u64 session) {
  for (int i = 0; i < static_cast<int>(CMA_CMC_NUM); ++i) {
    CM_AGENT_CMC_MAP_INFO_S &slot = inst->conInfo.cmcInfo[i];
    // The loop does not stop at the first match, so slots sharing a session are all disarmed. A
    // session of 0 matches the slots that have none.
    if (slot.cmSession != session) continue;
    CM_LOG(CM_LOG_INFO, "CMA: set fault cmsession (%lu) i (%d)", session, i);
    slot.needReportFault = 0;
    slot.reportTimes = 0;
    // With the session cleared, a repeated acknowledgement of it no longer finds this slot.
    slot.cmSession = 0;
  }
}

void deal_report_fault_inst(const CM_AGENT_SEND_FAULT_S *ack) {
  cm_agent_instance_ht_data_s *rf = cm_agent_rf_instance_ht_find(ack->lsid);
  if (rf == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMA: not find instance,lsid (%u) version(%u) cmsession(%lu).", ack->lsid, ack->version,
           ack->cmSession);
    return;
  }
  const CM_AGENT_CMC_MAP_INFO_S *s = rf->conInfo.cmcInfo;
  // A record at version 1 is left alone by an acknowledgement of version 2.
  if (rf->conInfo.version != ack->version) {
    CM_LOG(CM_LOG_INFO, "CMA:recv fault ack,lsid (%u) ver(%u) recv cmsession(%lu) save 0:session(%lu) 1:session(%lu).",
           ack->lsid, ack->version, ack->cmSession, s[0].cmSession, s[1].cmSession);
    return;
  }
  // Logged before the slots are cleared, as clearing sets the matching session to 0.
  CM_LOG(CM_LOG_INFO,
         "CMA: recv fault ack ,lsid (%u) version(%u) recv cmsession(%lu) save 0:session(%lu) 1:session(%lu).",
         ack->lsid, ack->version, ack->cmSession, s[0].cmSession, s[1].cmSession);
  cm_agent_set_handle_fault(rf, ack->cmSession);
  // With sessions 0xA0 and 0xB0 armed, acknowledging 0xB0 keeps the record and 0xA0 then removes
  // it. rf is freed by the removal and must not be used afterwards.
  if (cm_agent_jude_instance_can_delete(rf) == 1) {
    CM_LOG(CM_LOG_INFO, "CMA: delete instance ,lsid (%u) version(%u) recv cmsession(%lu).", ack->lsid, ack->version,
           ack->cmSession);
    cm_agent_rf_instance_ht_remove(ack->lsid);
  }
}

// Works whether or not a report-fault record exists. The session is not compared, so any
// acknowledgement of the right version ends the restarting mark; the live slots stay armed for
// later faults.
void deal_cm_agent_inst(const CM_AGENT_SEND_FAULT_S *ack) {
  cm_agent_instance_ht_data_s *inst = cm_agent_instance_ht_find(ack->lsid);
  if (inst == nullptr) {
    CM_LOG(CM_LOG_INFO, "CMA: not find instance,lsid (%u) version(%u) cmsession(%lu).", ack->lsid, ack->version,
           ack->cmSession);
    return;
  }
  if (inst->conInfo.version != ack->version) return;
  inst->is_restarting = 0;
  CM_LOG(CM_LOG_INFO,
         "CMA: recv fault ack ,lsid (%u) version(%u) recv cmsession(%lu) save 0:session(%lu) 1:session(%lu).",
         ack->lsid, ack->version, ack->cmSession, inst->conInfo.cmcInfo[0].cmSession,
         inst->conInfo.cmcInfo[1].cmSession);
}

// Owns the decoded record from the decode call onwards, so each later exit has to free it, the
// failed decode included.
void cm_agent_handle_fault_ack_fn(char *buf, u32 len, CM_MSG_HANDLE_CTX_S *ctx) {
  // Tested first because the source id for the later log lines comes from ctx.
  if (ctx == nullptr) {
    CM_LOG(CM_LOG_ERR, "input msgCtx is NULL");
    return;
  }
  const unsigned long src = static_cast<unsigned long>(ctx->commCtx.srcEid);
  if (buf == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMA: pbuf is null, src_eid 0x%lx", src);
    return;
  }
  CM_AGENT_SEND_FAULT_S *ack = nullptr;
  const s32 ret = decodeSendFaultBuff(buf, len, &ack);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMA: decode fault ack failed, ret(%d), src_eid 0x%lx", ret, src);
    freeSendFaultBuff(ack);
    return;
  }
  if (g_cma_agent_init_flag != 1) {
    CM_LOG(CM_LOG_ERR, "CMA: cm_agent not init.");
    freeSendFaultBuff(ack);
    return;
  }
  CM_LOG(CM_LOG_INFO, "CMA: recv fault ack ,lsid (%u) version(%u) cmsession(%lu) reason(%d).", ack->lsid,
         ack->version, ack->cmSession, static_cast<int>(ack->fault_reason));
  (void)CM_TRACEPOINT("CM_AGENT_HANG_HANDLE_FAULT_392_0", CM_TP_QUIET, 2000);
  // Both tables get the same acknowledgement, so ack is freed only after the second call.
  deal_report_fault_inst(ack);
  deal_cm_agent_inst(ack);
  freeSendFaultBuff(ack);
}
