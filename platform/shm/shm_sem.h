// A counting semaphore that lives in a shared segment and works across processes: shared futexes, so a
// waiter in any process that maps the segment (at any address) is woken.
#pragma once

#include <stdint.h>
#include <time.h>

struct shm_sem {
  int32_t value;     // the count; recovery may set -1 to hold every waiter
  int32_t nwaiters;  // threads inside a wait
};
static_assert(sizeof(shm_sem) == 8);

inline constexpr int32_t SHM_SEM_VALUE_MAX = 0x0FFFFFFE;

// 0, or -1 for a negative initval.
int shm_sem_init(shm_sem *sem, int initval);
// Takes one unit, waiting as long as needed. 0, or -1 on a futex error. A thread cancelled inside the
// wait leaves nwaiters as it found it.
int shm_sem_wait(shm_sem *sem);
// As shm_sem_wait, giving up at abstime on CLOCK_MONOTONIC: -1 on time-out, invalid time or error.
int shm_sem_timedwait(shm_sem *sem, const struct timespec *abstime);
// -1 when the value would pass SHM_SEM_VALUE_MAX; the number woken (or a negative error) when there
// were waiters; else 0, without a system call.
int shm_sem_post(shm_sem *sem);
// *sval = the value; -1 for a NULL sval.
int shm_sem_getvalue(shm_sem *sem, int *sval);
