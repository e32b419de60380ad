// The CM agent's per-process state machine.
#include "cm_agent_fsm.h"

#include "common/cm_log.h"

namespace {

cm_agent_instance_ht_data_s *rec_of(FSM_INSTANCE_S *instance) {
  return static_cast<cm_agent_instance_ht_data_s *>(fsmGetObjHandle(instance));
}

// INIT or FAULT with 158: the new incarnation's version; on to GET_SESSION.
void start_work(FSM_INSTANCE_S *instance, void *arg) {
  cm_agent_instance_ht_data_s *rec = rec_of(instance);
  const u32 version = static_cast<u32>(reinterpret_cast<uintptr_t>(arg));
  CM_LOG(CM_LOG_INFO, "CMA: start work lsId (%u) version(%u).", rec->conInfo.lsid, version);
  rec->conInfo.version = version;
  rec->needDelete = 1;
  (void)fsmSwitchState(instance, CM_AGENT_STATE_GET_SESSION);
}

// The session request of the state, with the 500 ms timer.
void ask_again(FSM_INSTANCE_S *instance, cm_agent_instance_ht_data_s *rec, CM_AGENT_STATE_E state) {
  (void)fsmStartTimer(instance, CMA_SESSION_POLL_US);
  CM_agentGetCmSessionReq(rec->conInfo.lsid, rec->conInfo.version, state);
}

const FSM_STATE_TRANSFORM_RULE_S m_state_rulesetCM_AGENT_STATE_INIT[] = {
    {FSM_EVENT_CMA_GET_SESSION, cm_procGetSessionInAgentInit},
};
const FSM_STATE_TRANSFORM_RULE_S m_state_rulesetCM_AGENT_STATE_GET_SESSION[] = {
    {FSM_EVENT_CMA_GET_SESSION_OK, cm_procGetSessionOKInAgentGetSession},
    {FSM_EVENT_TIMEOUT, cm_procTimeoutInAgentGetSession},
};
const FSM_STATE_TRANSFORM_RULE_S m_state_rulesetCM_AGENT_STATE_NORMAL[] = {
    {FSM_EVENT_CMA_GET_SESSION_OK, cm_procGetSessionOKInAgentNormal},
    {FSM_EVENT_CMA_CMC_FAULT, cm_procCmcFaultInAgentNormal},
    {FSM_EVENT_TIMEOUT, cm_procTimeoutInAgentNormal},
};
const FSM_STATE_TRANSFORM_RULE_S m_state_rulesetCM_AGENT_STATE_FAULT[] = {
    {FSM_EVENT_CMA_GET_SESSION, cm_procGetSessionInAgentFault},
    {FSM_EVENT_CMA_DEL_INSTANCE, cm_procDelInstanceAgentFault},
};
const FSM_STATE_S g_cmAgentFsm[] = {
    {CM_AGENT_STATE_INIT, nullptr, 1, m_state_rulesetCM_AGENT_STATE_INIT},
    {CM_AGENT_STATE_GET_SESSION, cm_agentGetSessionEntry, 2, m_state_rulesetCM_AGENT_STATE_GET_SESSION},
    {CM_AGENT_STATE_NORMAL, cm_agentNormalEntry, 3, m_state_rulesetCM_AGENT_STATE_NORMAL},
    {CM_AGENT_STATE_FAULT, cm_agentFaultEntry, 2, m_state_rulesetCM_AGENT_STATE_FAULT},
};

}  // namespace

void cm_initAgentFsm(void) { (void)fsmRegType(FSM_TYPE_AGENT_HB, g_cmAgentFsm); }

void CM_agentResetInstance(cm_agent_instance_ht_data_s *inst) {
  for (CM_AGENT_CMC_MAP_INFO_S &slot : inst->conInfo.cmcInfo) {
    slot.cmSession = 0;
    slot.cm_num = 0;
    slot.needReportFault = 0;
    slot.reportTimes = 0;
  }
}

int32_t CM_agentGetSessionNeedRetry(cm_agent_instance_ht_data_s *inst) {
  for (const CM_AGENT_CMC_MAP_INFO_S &slot : inst->conInfo.cmcInfo) {
    if (slot.cmSession == 0) return 1;
  }
  return 0;
}

void cm_procGetSessionInAgentInit(FSM_INSTANCE_S *instance, void *arg) { start_work(instance, arg); }
void cm_procGetSessionInAgentFault(FSM_INSTANCE_S *instance, void *arg) { start_work(instance, arg); }

void cm_procGetSessionOKInAgentGetSession(FSM_INSTANCE_S *instance, void *) {
  cm_agent_instance_ht_data_s *rec = rec_of(instance);
  for (int i = 0; i < static_cast<int>(CMA_CMC_NUM); ++i) {
    const CM_AGENT_CMC_MAP_INFO_S &slot = rec->conInfo.cmcInfo[i];
    CM_LOG(CM_LOG_INFO, "CMA: lsId (%u) version (%u) i(%d): cmsession (%lu) cmsid(%u) create session ok in connecting.",
           rec->conInfo.lsid, rec->conInfo.version, i, slot.cmSession, slot.cms_lsid);
  }
  (void)fsmSwitchState(instance, CM_AGENT_STATE_NORMAL);
}

void cm_procTimeoutInAgentGetSession(FSM_INSTANCE_S *instance, void *) {
  cm_agent_instance_ht_data_s *rec = rec_of(instance);
  const CM_AGENT_CMC_MAP_INFO_S *s = rec->conInfo.cmcInfo;
  CM_LOG(CM_LOG_INFO,
         "CMA: lsId (%u) proSession (%u) cmsession 0:(%lu) cmsid 0:(%u) cmsession 1:(%lu) cmsid 1:(%u) send get "
         "session success.",
         rec->conInfo.lsid, rec->conInfo.version, s[0].cmSession, s[0].cms_lsid, s[1].cmSession, s[1].cms_lsid);
  ask_again(instance, rec, CM_AGENT_STATE_GET_SESSION);
}

void cm_procGetSessionOKInAgentNormal(FSM_INSTANCE_S *instance, void *) {
  cm_agent_instance_ht_data_s *rec = rec_of(instance);
  const int level = CM_agentGetSessionNeedRetry(rec) == 1 ? CM_LOG_DEBUG : CM_LOG_INFO;
  for (int i = 0; i < static_cast<int>(CMA_CMC_NUM); ++i) {
    CM_LOG(level, "CMA: lsId (%u) version (%u) i(%d): cmsession (%lu) get session ok in normal.", rec->conInfo.lsid,
           rec->conInfo.version, i, rec->conInfo.cmcInfo[i].cmSession);
  }
}

void cm_procCmcFaultInAgentNormal(FSM_INSTANCE_S *instance, void *) {
  cm_agent_instance_ht_data_s *rec = rec_of(instance);
  for (int i = 0; i < static_cast<int>(CMA_CMC_NUM); ++i) {
    const CM_AGENT_CMC_MAP_INFO_S &slot = rec->conInfo.cmcInfo[i];
    CM_LOG(CM_LOG_INFO, "CMA: lsId (%u) version (%u) i(%d): cmsession (%lu) cmsid(%u) disconnect.", rec->conInfo.lsid,
           rec->conInfo.version, i, slot.cmSession, slot.cms_lsid);
  }
  (void)fsmSwitchState(instance, CM_AGENT_STATE_FAULT);
}

void cm_procTimeoutInAgentNormal(FSM_INSTANCE_S *instance, void *) {
  cm_agent_instance_ht_data_s *rec = rec_of(instance);
  const bool retry = CM_agentGetSessionNeedRetry(rec) == 1;
  CM_LOG(retry ? CM_LOG_DEBUG : CM_LOG_INFO,
         "CMA: lsId (%u) version (%u) 0: cmsession (%lu) 1: cmsession (%lu) time out.", rec->conInfo.lsid,
         rec->conInfo.version, rec->conInfo.cmcInfo[0].cmSession, rec->conInfo.cmcInfo[1].cmSession);
  if (retry) ask_again(instance, rec, CM_AGENT_STATE_NORMAL);
}

void cm_procDelInstanceAgentFault(FSM_INSTANCE_S *instance, void *) {
  cm_agent_instance_ht_data_s *rec = rec_of(instance);
  CM_LOG(CM_LOG_INFO, "CMA: delete instance ,lsid (%u) version(%u) cmsession 0(%lu) cmsession 1(%lu).",
         rec->conInfo.lsid, rec->conInfo.version, rec->conInfo.cmcInfo[0].cmSession,
         rec->conInfo.cmcInfo[1].cmSession);
  // Frees this instance too: nothing of it is touched after.
  cm_agent_instance_ht_remove(rec->conInfo.lsid);
}

void cm_agentGetSessionEntry(FSM_INSTANCE_S *instance) {
  cm_agent_instance_ht_data_s *rec = rec_of(instance);
  (void)fsmStartTimer(instance, CMA_SESSION_POLL_US);
  for (int i = 0; i < static_cast<int>(CMA_CMC_NUM); ++i) {
    const CM_AGENT_CMC_MAP_INFO_S &slot = rec->conInfo.cmcInfo[i];
    CM_LOG(CM_LOG_INFO, "CMA: lsId (%u) version (%u) i(%d): cmsession (%lu) cmsid(%u) get session.", rec->conInfo.lsid,
           rec->conInfo.version, i, slot.cmSession, slot.cms_lsid);
  }
  CM_agentResetInstance(rec);
  CM_agentGetCmSessionReq(rec->conInfo.lsid, rec->conInfo.version, CM_AGENT_STATE_GET_SESSION);
}

void cm_agentNormalEntry(FSM_INSTANCE_S *instance) {
  cm_agent_instance_ht_data_s *rec = rec_of(instance);
  if (CM_agentGetSessionNeedRetry(rec) != 1) return;
  (void)fsmStartTimer(instance, CMA_SESSION_POLL_US);
  for (int i = 0; i < static_cast<int>(CMA_CMC_NUM); ++i) {
    CM_LOG(CM_LOG_INFO, "CMA: lsId (%u) version (%u) i(%d): cmsession (%lu) send get session success.",
           rec->conInfo.lsid, rec->conInfo.version, i, rec->conInfo.cmcInfo[i].cmSession);
  }
  CM_agentGetCmSessionReq(rec->conInfo.lsid, rec->conInfo.version, CM_AGENT_STATE_NORMAL);
}

void cm_agentFaultEntry(FSM_INSTANCE_S *instance) {
  cm_agent_instance_ht_data_s *rec = rec_of(instance);
  fsmDeleteTimerIntf(instance);
  for (int i = 0; i < static_cast<int>(CMA_CMC_NUM); ++i) {
    const CM_AGENT_CMC_MAP_INFO_S &slot = rec->conInfo.cmcInfo[i];
    CM_LOG(CM_LOG_INFO, "CMA: lsId (%u) version (%u) i(%d): cmsession (%lu) cmsid(%u) send fault req success.",
           rec->conInfo.lsid, rec->conInfo.version, i, slot.cmSession, slot.cms_lsid);
  }
  if (rec->is_restarting == 0) {
    cm_agent_instance_ht_data_s *clone = cma_get_clone_rf_inst(rec, CM_AGENT_PROCESS_STATE_FAULT);
    if (clone != nullptr) CM_reportProcessFaultInfo(clone, CM_AGENT_PROCESS_STATE_FAULT);
  }
  if (rec->needDelete == 1) {
    (void)fsmSendEvent(instance, FSM_EVENT_CMA_DEL_INSTANCE,
                       reinterpret_cast<void *>(static_cast<uintptr_t>(rec->conInfo.lsid)));
  }
}
