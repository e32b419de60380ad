// Mutexes, condition variables and spin locks of the platform abstraction library.
//
// A failed lock or unlock of a mutex, and a spin lock whose magic is wrong, end the process with a
// message on standard error: they are broken invariants, never results to handle.
#pragma once

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef pthread_mutex_t tvax_mtx_t;
typedef pthread_cond_t tvax_cnd_t;

// attr must be null (a default, non-recursive mutex). 0, or the error number.
int32_t tvax_mtx_init(tvax_mtx_t *m, const void *attr);
int32_t tvax_mtx_destroy(tvax_mtx_t *m);
void tvax_mtx_lock(tvax_mtx_t *m);
void tvax_mtx_unlock(tvax_mtx_t *m);

// A condition variable on the monotonic clock. 0, or the error number.
int32_t tvax_cnd_init(tvax_cnd_t *c);
int32_t tvax_cnd_destroy(tvax_cnd_t *c);
// Waits once (a wake-up may be spurious); m is held on entry and on return.
void tvax_cnd_wait(tvax_cnd_t *c, tvax_mtx_t *m);
void tvax_cnd_signal(tvax_cnd_t *c);
void tvax_cnd_broadcast(tvax_cnd_t *c);

#define TVAX_SPINLOCK_MAGIC 0xdead4eadu

// A spin lock; owner_cpu and owner name the holder (all ones while free), for diagnostics.
typedef struct tvax_spinlock {
  volatile uint32_t locked;
  uint32_t magic;
  uint32_t owner_cpu;
  uint64_t owner;
} tvax_spinlock_t;

void tvax_spinlock_init(tvax_spinlock_t *lock);
void tvax_spinlock_destroy(tvax_spinlock_t *lock);  // nothing to release
// func and line name the caller in the message of a broken lock.
void do_tvax_spinlock_lock(tvax_spinlock_t *lock, const char *func, int line);
void do_tvax_spinlock_unlock(tvax_spinlock_t *lock, const char *func, int line);
// One attempt: 0 with the lock taken, -1 when another holds it.
int do_tvax_spinlock_trylock(tvax_spinlock_t *lock, const char *func, int line);

#define tvax_spinlock_lock(lock) do_tvax_spinlock_lock((lock), __func__, __LINE__)
#define tvax_spinlock_unlock(lock) do_tvax_spinlock_unlock((lock), __func__, __LINE__)

#ifdef __cplusplus
}
#endif
