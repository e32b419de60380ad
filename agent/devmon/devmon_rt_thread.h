// The device monitor's real-time threads: round-robin where the process may use it, the default
// policy where it may not.
#pragma once

#include <pthread.h>

// Starts fn(arg) with attr, whose policy is real-time round-robin (nrv_task_set_priority_uvo). Where
// the kernel refuses that policy to the process (EPERM: an agent without the right to real-time
// scheduling, as under a user's own account or in some containers), starts it with the default policy,
// keeping attr's detach state; the first such start of the process says in the run log, at WARN, that
// the device monitor runs without real-time priority. Returns 0, or pthread_create's error number.
int devmon_create_rt_thread(pthread_t *thread, const pthread_attr_t *attr, void *(*fn)(void *), void *arg);

// Test hook: the thread creation behind devmon_create_rt_thread (null: pthread_create).
using devmon_thread_create_fn = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
void devmon_set_thread_create(devmon_thread_create_fn create);
