// Threads of the platform abstraction library: creation with attributes, names, priorities.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef pthread_t tvax_pthread_t;
// The POSIX attribute object: callers set scheduling through the pthread_attr_* calls.
typedef pthread_attr_t tvax_thrd_attr_t;
// A thread body; its result is what tvax_thrd_join reports.
typedef int32_t (*tvax_thrd_routine_t)(void *arg);

// 0, or the error number.
int32_t tvax_thrd_attr_init(tvax_thrd_attr_t *attr);
int32_t tvax_thrd_attr_destroy(tvax_thrd_attr_t *attr);
// Starts routine(arg) on a new thread, with attr (honoured whole: detach state, scheduling, stack) or
// (null) default attributes, a joinable thread, and writes its id to *tid. 0, or the error number of the
// creation (e.g. EPERM for a real-time policy the process may not use); *tid is untouched then.
int32_t tvax_thrd_create_attr(tvax_thrd_routine_t routine, void *arg, tvax_pthread_t *tid, tvax_thrd_attr_t *attr);
// The same with default attributes.
int32_t tvax_thrd_create(tvax_thrd_routine_t routine, void *arg, tvax_pthread_t *tid);
// Waits for the thread to end; *ret (when not null) receives its routine's result. 0, or the error number.
int32_t tvax_thrd_join(tvax_pthread_t tid, int32_t *ret);
// Names the calling thread (the kernel keeps 15 characters). 0, or the error number.
int32_t tvax_thrd_setname(const char *name);
// Raises the calling thread's priority: prio 0 is the highest, each step one lower. A real-time thread
// moves within its policy's range; any other thread's nice value becomes -20 + prio (needs the right to
// raise it). 0, or -1.
int32_t tvax_thrd_setprio(int32_t prio);
tvax_pthread_t tvax_thrd_gettid(void);
pid_t tvax_thrd_getpid(void);

#ifdef __cplusplus
}
#endif
