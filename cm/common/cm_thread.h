// The one function through which CM threads start (optionally real-time round-robin), and the CM
// software version that the messaging compares with a received header's.
#pragma once

#include "cm_types.h"
#include "tvax_thread.h"

typedef enum tagCM_THREAD_CREATE_TYPE_E {
  CM_THREAD_CREATE_WITH_MIN_SIZE = 0,      // default attributes (the stack size is not changed)
  CM_THREAD_CREATE_WITH_DEFAULT_SIZE = 1,  // default attributes
  CM_THREAD_CREATE_SCHED_RR = 2,           // SCHED_RR at (min + max) / 2 - 1, else default scheduling
  CM_THREAD_CREATE_BUTT = 3,
} CM_THREAD_CREATE_TYPE_E;

typedef s32 (*CM_THREAD_START_ROUTINE)(void *arg);

// Starts routine(arg), writing the thread id to *tid. A SCHED_RR thread that cannot be made (a process
// without real-time rights) logs "Cm create the RR pthread failed, ret=%d." and starts with default
// scheduling. 0, or -1 (null tid or routine, or no thread at all).
s32 cm_pthreadCreate(tvax_pthread_t *tid, CM_THREAD_START_ROUTINE routine, void *arg, u32 createType);
s32 cm_pthreadCreateSchedRR(tvax_pthread_t *tid, CM_THREAD_START_ROUTINE routine, void *arg);
// Explicit scheduling, SCHED_RR, priority (min + max) / 2 - 1. 0, or -1.
s32 cm_pthreadSetAttrSchedRR(tvax_thrd_attr_t *attr);

// 0, unless an armed hook of "CM_GET_SOFTWARE_VERSION_392_3" sets another value.
u64 cm_get_software_version(void);
