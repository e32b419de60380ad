// The CM trace-point idiom: a named fault-injection point of the trace-point library (halix.h) at a
// place in the code, with the place's own state.
//
//   if (CM_TRACEPOINT("CM_SERVER_MALLOC_392_1", CM_TP_QUIET, &block)) { ...skip the guarded code... }
//
// Unarmed (or not registered) the point changes nothing and the macro is false. Armed:
//   callback (0): the hook runs with the point's parameter block and the place's further arguments (e.g.
//                 the address of a result the hook may set); true.
//   reboot (1):   tvax_Reboot(3, 381, "tracepoint reboot"), after "tracepoint `%s` reboot" (level 5) at
//                 places given CM_TP_NOTICES; true.
//   pause (2):    the thread is held until the point is released; false (the guarded code runs).
//   kill (3):     HALIX_KillSelf (SIGKILL), after "tracepoint `%s` abort" at places with notices; true.
// A point on its last hit is disarmed after acting. Places of the replacing form skip their guarded code
// when the macro is true; places of the plain form ignore it.
#pragma once

#include "cm_log.h"
#include "halix.h"
#include "tvax_sys.h"

#define CM_TP_QUIET false
#define CM_TP_NOTICES true

// One place's state, handed to the library's lookup.
typedef struct tagCM_TP_SITE_S {
  HALIX_TRACEP_NEW_S *pstTp;
  s32 tracepointNotRegistered;
} CM_TP_SITE_S;

template <typename... Args>
bool cm_tp_eval(CM_TP_SITE_S *site, const char *name, bool notices, const char *file, int line, const char *func,
                Args... args) {
  const s32 r = HALIX_TpStartStub(name, &site->pstTp, &site->tracepointNotRegistered);
  if (r < 0) return false;
  HALIX_TRACEP_NEW_S *tp = site->pstTp;
  bool replaced = true;
  switch (tp->type) {
    case HALIX_TP_TYPE_PAUSE:
      HALIX_VAV_doTracePointPause(tp);
      tp->timeCalled += 1;
      replaced = false;
      break;
    case HALIX_TP_TYPE_CALLBACK:
      if (tp->fnHook != nullptr) tp->fnHook(&tp->stParam, args...);
      tp->timeCalled += 1;
      break;
    case HALIX_TP_TYPE_ABORT:
      if (notices) tvlog(CM_MODULE_ID, CM_LOG_NOTICE, file, line, func, 0, "tracepoint `%s` abort", name);
      HALIX_KillSelf();
      break;
    case HALIX_TP_TYPE_RESET:
      if (notices) tvlog(CM_MODULE_ID, CM_LOG_NOTICE, file, line, func, 0, "tracepoint `%s` reboot", name);
      tvax_Reboot(3, 381, "tracepoint reboot");
      break;
    default:
      replaced = false;
      break;
  }
  if (r == 0) HALIX_VAV_deactiveTracePoint(0, name);
  return replaced;
}

#define CM_TP_SITE_() ([]() -> CM_TP_SITE_S * { static CM_TP_SITE_S site_; return &site_; }())
#define CM_TRACEPOINT(name, notices, ...) \
  (HALIX_TpAnyArmed() &&                 \
   cm_tp_eval(CM_TP_SITE_(), (name), (notices), __FILE_NAME__, __LINE__, __func__ __VA_OPT__(, ) __VA_ARGS__))
