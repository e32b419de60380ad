// Threads with attributes, names and priorities.
#include "tvax_thread.h"

#include <errno.h>
#include <sched.h>
#include <stdint.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>

namespace {

// pthread_create passes a single pointer, so routine and argument travel together in this heap
// record.
struct Start {
  tvax_thrd_routine_t routine;
  void *arg;
};

// Frees the record before the routine runs, because the routine may never return here. The int32_t
// result is widened into the pointer that tvax_thrd_join narrows again, so -1 arrives as -1.
void *trampoline(void *p) {
  Start s = *static_cast<Start *>(p);
  delete static_cast<Start *>(p);
  return reinterpret_cast<void *>(static_cast<intptr_t>(s.routine(s.arg)));
}

}  // namespace

int32_t tvax_thrd_attr_init(tvax_thrd_attr_t *attr) { return attr == nullptr ? EINVAL : pthread_attr_init(attr); }

int32_t tvax_thrd_attr_destroy(tvax_thrd_attr_t *attr) {
  return attr == nullptr ? EINVAL : pthread_attr_destroy(attr);
}

int32_t tvax_thrd_create_attr(tvax_thrd_routine_t routine, void *arg, tvax_pthread_t *tid, tvax_thrd_attr_t *attr) {
  if (routine == nullptr || tid == nullptr) return EINVAL;
  // The nothrow form turns lack of memory into an error number instead of an exception leaving a C
  // interface.
  Start *s = new (std::nothrow) Start{routine, arg};
  if (s == nullptr) return ENOMEM;
  pthread_t t;
  int rc = pthread_create(&t, attr, trampoline, s);
  if (rc != 0) {
    // No thread started, so trampoline will not free the record. After a successful start it
    // belongs to the new thread and must not be touched here.
    delete s;
    return rc;
  }
  *tid = t;
  return 0;
}

int32_t tvax_thrd_join(tvax_pthread_t tid, int32_t *ret) {
  void *result = nullptr;
  int rc = pthread_join(tid, &result);
  if (rc == 0 && ret != nullptr) *ret = static_cast<int32_t>(reinterpret_cast<intptr_t>(result));
  return rc;
}

int32_t tvax_thrd_setname(const char *name) {
  if (name == nullptr) return EINVAL;
  // prctl reports failure through errno, unlike the pthread calls, which return the number.
  return prctl(PR_SET_NAME, name, 0, 0, 0) == 0 ? 0 : errno;
}

int32_t tvax_thrd_setprio(int32_t prio) {
  if (prio < 0) return -1;
  int policy;
  struct sched_param param;
  if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) return -1;
  if (policy == SCHED_RR || policy == SCHED_FIFO) {
    int top = sched_get_priority_max(policy);
    int low = sched_get_priority_min(policy);
    // Real-time priorities grow upwards, so prio is subtracted from the top. With a range of 1 to
    // 99, prio 0 gives 99, 10 gives 89 and 200 stops at 1.
    param.sched_priority = top - prio < low ? low : top - prio;
    return pthread_setschedparam(pthread_self(), policy, &param) == 0 ? 0 : -1;
  }
  int nice_value = -20 + (prio > 39 ? 39 : prio);
  // Linux keeps a nice value per thread, hence the kernel's thread id; getpid() would address the
  // main thread.
  return setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice_value) == 0 ? 0 : -1;
}

tvax_pthread_t tvax_thrd_gettid(void) { return pthread_self(); }

pid_t tvax_thrd_getpid(void) { return getpid(); }
