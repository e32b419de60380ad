// CM thread creation with the round-robin fallback, and the software version.
#include "cm_thread.h"

#include <errno.h>
#include <sched.h>
#include <string.h>

#include "cm_log.h"
#include "cm_tracepoint.h"

s32 cm_pthreadSetAttrSchedRR(tvax_thrd_attr_t *attr) {
  int ret = pthread_attr_setinheritsched(attr, PTHREAD_EXPLICIT_SCHED);
  if (ret != 0) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "Cm set the pthread inherist sched failed: %s ret=%d.", strerror(ret), ret);
    return -1;
  }
  ret = pthread_attr_setschedpolicy(attr, SCHED_RR);
  if (ret != 0) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "Cm set the pthread policy failed: %s ret=%d.", strerror(ret), ret);
    return -1;
  }
  int max = sched_get_priority_max(SCHED_RR);
  int min = sched_get_priority_min(SCHED_RR);
  if (max == -1 || min == -1) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "Cm get the pthread priority failed: %s ret=%d.", strerror(ret), ret);
    return -1;
  }
  struct sched_param param;
  memset(&param, 0, sizeof(param));
  param.sched_priority = static_cast<int>(((static_cast<u32>(min) + static_cast<u32>(max)) >> 1) - 1);
  ret = pthread_attr_setschedparam(attr, &param);
  if (ret != 0) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "Cm set the pthread priority failed: %s ret=%d.", strerror(ret), ret);
    return -1;
  }
  return 0;
}

s32 cm_pthreadCreateSchedRR(tvax_pthread_t *tid, CM_THREAD_START_ROUTINE routine, void *arg) {
  tvax_thrd_attr_t attr;
  s32 ret = tvax_thrd_attr_init(&attr);
  if (ret != 0) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "Cm tvax_thrd_attr_init failed: ret=%d.", ret);
    return -1;
  }
  ret = cm_pthreadSetAttrSchedRR(&attr);
  if (ret != 0) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "Cm create the RR pthread attr failed, ret=%d.", ret);
    tvax_thrd_attr_destroy(&attr);
    return ret;
  }
  ret = tvax_thrd_create_attr(routine, arg, tid, &attr);
  tvax_thrd_attr_destroy(&attr);
  if (ret != 0) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "Cm create the pthread failed, ret=%d.", ret);
    return -1;
  }
  return 0;
}

s32 cm_pthreadCreate(tvax_pthread_t *tid, CM_THREAD_START_ROUTINE routine, void *arg, u32 createType) {
  if (tid == nullptr || routine == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "Invalid param tid=%p, fn=%p.", static_cast<void *>(tid),
                   reinterpret_cast<void *>(routine));
    return -1;
  }
  if (createType == CM_THREAD_CREATE_SCHED_RR) {
    s32 ret = cm_pthreadCreateSchedRR(tid, routine, arg);
    if (ret == 0) return 0;
    CM_LOG_NOLIMIT(CM_LOG_ERR, "Cm create the RR pthread failed, ret=%d.", ret);
  }
  s32 ret = tvax_thrd_create_attr(routine, arg, tid, nullptr);
  if (ret != 0) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "Cm create the pthread failed, ret=%d.", ret);
    return -1;
  }
  return 0;
}

u64 cm_get_software_version(void) {
  u64 version = 0;
  // Replacing form: an armed hook sets the version through the pointer.
  (void)CM_TRACEPOINT("CM_GET_SOFTWARE_VERSION_392_3", CM_TP_QUIET, &version);
  return version;
}
