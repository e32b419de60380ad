// The CM library's fault-injection points: the hooks a point runs in callback mode, and the four
// registration sets (CM client, name-service client, common, CM agent) with their unregistration lists.
//
// Every hook takes the point's parameter block first; the further arguments are the evaluating place's
// (see each declaration). A place that passes fewer arguments than its hook reads goes through one of the
// typed adapters at the end, which read and write nothing beyond what the place gave.
#pragma once

#include <stddef.h>

#include <span>
#include <vector>

#include "common/cm_types.h"
#include "halix.h"
#include "msg/cm_msg_adapter.h"
#include "msg/cm_msg_head.h"

#define CM_TP_MID 392u

// Value hooks: one write through the place's output.
void cm_tpRetErrorHook(HALIX_TRACEP_PARAM_S *param, ...);                // s32* <- -1
void cm_tpRetMallocFailHook(HALIX_TRACEP_PARAM_S *param, ...);           // s32* <- -101
void cm_tpRetZeroHook(HALIX_TRACEP_PARAM_S *param, ...);                 // s32* <- 0
void cm_tpRetErrorHookAccordingParam(HALIX_TRACEP_PARAM_S *param, ...);  // s32* <- atoi(param)
void cm_tpRetNullHook(HALIX_TRACEP_PARAM_S *param, ...);                 // void** <- null
void cm_tpRetConditionNullHook(HALIX_TRACEP_PARAM_S *param, ...);        // s32 cond, void** <- null when cond
void cm_tpFillZeroHook(HALIX_TRACEP_PARAM_S *param, ...);                // u64* <- 0
void cm_tpSetSoftwareVersionHook(HALIX_TRACEP_PARAM_S *param, ...);      // u64* <- param as u64
void cm_tpModifyMsgSendTimeRand(HALIX_TRACEP_PARAM_S *param, ...);       // u64* <- 500..999 ms before now
// Does nothing: at a replacing place the guarded step is skipped.
void cm_tpCommonHook(HALIX_TRACEP_PARAM_S *param, ...);
// Sleeps: seconds given by the place (u32); 120 ms on every sixth call; milliseconds of the parameter
// (1500 when empty), with the big lock unchanged or handed off for the sleep; 60 s when the parameter
// begins with the place's DS name (char*).
void cm_tpSleepHook(HALIX_TRACEP_PARAM_S *param, ...);
void cm_tpSleepHook20Ms(HALIX_TRACEP_PARAM_S *param, ...);
// Of the hook set for other components' points: atoi(param) seconds as an unsigned 32-bit count of
// microseconds (5000 s wraps to about 705 s, as those places expect).
void cm_tpSleepHookAccordingParam(HALIX_TRACEP_PARAM_S *param, ...);
void cm_tpSleepXMillisecondHook(HALIX_TRACEP_PARAM_S *param, ...);
void cm_tpSleepXMillisecondNoLockHook(HALIX_TRACEP_PARAM_S *param, ...);
void cm_tpConditionPause(HALIX_TRACEP_PARAM_S *param, ...);
// Message hooks: send number 0 on role-switch-to-slave headers (cm_msg_head_s*); ret <- -1 when the
// source endpoint's service is listed in the parameter (s32*, tvuc_eid_t); the retry sent twice
// (retry function, cm_msg_retry_param_s*).
void cm_tpSetSndNoOutOrderHook(HALIX_TRACEP_PARAM_S *param, ...);
void cm_tpIgnoreMsg(HALIX_TRACEP_PARAM_S *param, ...);
typedef void (*cm_tp_send_retry_fn)(cm_msg_retry_param_s *retry);
void cm_tpAdapterRetryDoubleHook(HALIX_TRACEP_PARAM_S *param, ...);

// The registration sets; results of the library are not examined.
void regCmClientTracePoint(void);
void unRegCmClientTracePoint(void);
void regNsClientTracePoint(void);
void unRegNsClientTracePoint(void);
void regCmTracePointComm(void);
void unRegCmTracePointComm(void);
void regCmAgentTracePoint(void);
void unRegCmAgentTracePoint(void);

// One registration of a set, for inspection.
typedef struct tagCM_TP_ENTRY_S {
  const char *name;
  const char *desc;  // null: the name
  FN_TRACEP_COMMON_T hook;
} CM_TP_ENTRY_S;
typedef enum { CM_TP_SET_CLIENT, CM_TP_SET_NS, CM_TP_SET_COMMON, CM_TP_SET_AGENT, CM_TP_SET_COUNT } CM_TP_SET_E;
// The registrations of a set, in order, and the names its unregistration passes.
std::span<const CM_TP_ENTRY_S> cm_tp_set(CM_TP_SET_E set);
std::vector<const char *> cm_tp_unreg_names(CM_TP_SET_E set);
