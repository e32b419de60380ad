// The trace-point library: named fault-injection points.
//
// Code registers a point by name with a hook; an armed point makes the evaluating code (the CM
// trace-point idiom, cm/common's cm_tracepoint.h) call the hook (type 0), reboot the node (1), pause
// until released (2) or kill the process (3). Points are armed and disarmed by an in-process call
// (tests; CM diagnostics adds an operator's shell word for it). An unarmed point costs its evaluating
// place one atomic read while no point at all is armed. Records live until the process ends, so a
// pointer a place got from HALIX_TpStartStub stays valid.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tagHALIX_TP_TYPE_E {
  HALIX_TP_TYPE_CALLBACK = 0,
  HALIX_TP_TYPE_RESET = 1,
  HALIX_TP_TYPE_PAUSE = 2,
  HALIX_TP_TYPE_ABORT = 3,
  HALIX_TP_TYPE_BUTT = 4,
} HALIX_TP_TYPE_E;

typedef struct tagHALIX_TRACEP_PARAM_S {
  char achParamData[32];  // the operator's parameter, as text
} HALIX_TRACEP_PARAM_S;

// A hook: the point's parameter block, then whatever the evaluating place passes.
typedef void (*FN_TRACEP_COMMON_T)(HALIX_TRACEP_PARAM_S *param, ...);

typedef struct tagHALIX_TRACEP_NEW_S {
  char szName[128];
  char szDesc[256];
  uint32_t uiPid;  // module id given at registration
  int32_t iActive;  // 1 while armed
  int32_t type;  // HALIX_TP_TYPE_E
  uint32_t timeAlive;  // hits left before the point disarms; 0: until disarmed
  uint32_t timeCalled;  // hits acted on, counted by the evaluating place
  FN_TRACEP_COMMON_T fnHook;
  HALIX_TRACEP_PARAM_S stParam;
} HALIX_TRACEP_NEW_S;

// Nothing to set up; kept for the callers that call it before registering.
void HALIX_TracePointInit(void);
// Registers (or re-registers, replacing description and hook) the point name. 0; -1 for a null or
// overlong name (127 characters at most).
int32_t HALIX_ZOV_regTracePoint(uint32_t mid, const char *name, const char *desc, FN_TRACEP_COMMON_T hook);
// Unregisters and disarms the point; an unknown name is ignored. 0.
int32_t HALIX_ZOV_unregTracePoint(uint32_t mid, const char *name);

// The evaluating place's lookup. Below 0: not armed (or not registered); *record is not to be read.
// 0 or more: armed, *record is its record; exactly 0: this was its last hit, the place disarms it after
// acting. notRegistered (per place) is set to 1 when the name is not registered, else 0.
int32_t HALIX_TpStartStub(const char *name, HALIX_TRACEP_NEW_S **record, int32_t *notRegistered);
// Holds the calling thread until the pause point is released (HALIX_ReleaseTracePoint) or disarmed.
void HALIX_ZOV_doTracePointPause(HALIX_TRACEP_NEW_S *record);
// Disarms the point (paused threads go on). 0, or -1 for an unknown name.
int32_t HALIX_ZOV_deactiveTracePoint(uint32_t mid, const char *name);

// The same operations under the names the CM common code uses.
void HALIX_VAV_doTracePointPause(HALIX_TRACEP_NEW_S *record);
int32_t HALIX_VAV_deactiveTracePoint(uint32_t mid, const char *name);

// Arms a registered point with an action, its parameter text (cut to 31 characters; null: empty) and
// the number of hits it lives (0: until disarmed). 0; -1 for an unknown name or type.
int32_t HALIX_ActivateTracePoint(const char *name, int32_t type, const char *param, uint32_t timeAlive);
// Lets the threads paused at the point go on; the point stays armed. The number released.
uint32_t HALIX_ReleaseTracePoint(const char *name);
// Threads held at the point now.
uint32_t HALIX_TracePointPaused(const char *name);

// Calls fn with a copy of each registered point's record and the threads paused at it, in name order.
typedef void (*HALIX_TP_VISIT_FN)(const HALIX_TRACEP_NEW_S *record, uint32_t paused, void *ctx);
void HALIX_ForEachTracePoint(HALIX_TP_VISIT_FN fn, void *ctx);

// The operator's local shell word "tracepoint" on the diagnosis library's shell: lists the points,
// arms one with its action, parameter and hit count, disarms or releases one. Registered as a debug
// command (never a CLI one) once an agent of the process is announced; 0, or the library's refusal.
int32_t HALIX_RegShellCommand(void);
void HALIX_UnRegShellCommand(void);

// Kills the own process with SIGKILL (the abort action), through a function tests may replace: a
// recorder set with HALIX_SetKillHook is called instead (null restores the kill).
void HALIX_KillSelf(void);
typedef void (*HALIX_KILL_HOOK)(void);
void HALIX_SetKillHook(HALIX_KILL_HOOK hook);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <atomic>
// Points armed now. An evaluating place that reads 0 here skips the lookup: the fast path of an
// unarmed place, without a call.
extern std::atomic<int32_t> halix_armed_points;
inline bool HALIX_TpAnyArmed() { return halix_armed_points.load(std::memory_order_acquire) != 0; }
#endif
