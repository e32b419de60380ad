// The CM agent's per-process state machine (type FSM_TYPE_AGENT_HB): INIT, then GET_SESSION asking the
// process for its sessions every 500 ms until it answers, NORMAL asking on while a slot lacks a session,
// FAULT reporting the fault once (unless a restart was reported) and deleting the process instance.
// Its actions and entries run on the engine's scheduler thread under the big lock.
#pragma once

#include "cm_agent.h"

void cm_initAgentFsm(void);
void cm_procGetSessionInAgentInit(FSM_INSTANCE_S *instance, void *arg);
void cm_procGetSessionOKInAgentGetSession(FSM_INSTANCE_S *instance, void *arg);
void cm_procTimeoutInAgentGetSession(FSM_INSTANCE_S *instance, void *arg);
void cm_procGetSessionOKInAgentNormal(FSM_INSTANCE_S *instance, void *arg);
void cm_procCmcFaultInAgentNormal(FSM_INSTANCE_S *instance, void *arg);
void cm_procTimeoutInAgentNormal(FSM_INSTANCE_S *instance, void *arg);
void cm_procGetSessionInAgentFault(FSM_INSTANCE_S *instance, void *arg);
void cm_procDelInstanceAgentFault(FSM_INSTANCE_S *instance, void *arg);
void cm_agentGetSessionEntry(FSM_INSTANCE_S *instance);
void cm_agentNormalEntry(FSM_INSTANCE_S *instance);
void cm_agentFaultEntry(FSM_INSTANCE_S *instance);
void CM_agentResetInstance(cm_agent_instance_ht_data_s *inst);
int32_t CM_agentGetSessionNeedRetry(cm_agent_instance_ht_data_s *inst);
