// Mutexes, monotonic condition variables and spin locks.
#include "tvax_sync.h"

#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {

// Wraps the pthread mutex and condition variable and builds a spin lock on an atomic exchange.
// Init and destroy calls of the first two return an error code, while a failed mutex lock, unlock
// or condition wait, or a misused spin lock, ends in fatal, which prints the place and aborts. A
// spin lock must pass through tvax_spinlock_init first, since lock, trylock and unlock check its
// magic.
[[noreturn]] void fatal(const char *what, int err, const char *func, int line) {
  fprintf(stderr, "tvax: %s failed (%d: %s) at %s:%d\n", what, err, strerror(err), func, line);
  abort();
}

}  // namespace

int32_t tvax_mtx_init(tvax_mtx_t *m, const void *attr) {
  // A non-null attr is refused instead of ignored, so every mutex made here has the default
  // attributes.
  if (m == nullptr || attr != nullptr) return EINVAL;
  return pthread_mutex_init(m, nullptr);
}

int32_t tvax_mtx_destroy(tvax_mtx_t *m) { return m == nullptr ? EINVAL : pthread_mutex_destroy(m); }

void tvax_mtx_lock(tvax_mtx_t *m) {
  int rc = pthread_mutex_lock(m);
  if (rc != 0) fatal("mutex lock", rc, __func__, __LINE__);
}

void tvax_mtx_unlock(tvax_mtx_t *m) {
  int rc = pthread_mutex_unlock(m);
  if (rc != 0) fatal("mutex unlock", rc, __func__, __LINE__);
}

int32_t tvax_cnd_init(tvax_cnd_t *c) {
  if (c == nullptr) return EINVAL;
  pthread_condattr_t attr;
  int rc = pthread_condattr_init(&attr);
  if (rc != 0) return rc;
  // Timed waits on this condition then take deadlines on the monotonic clock, which setting the
  // wall clock does not move.
  rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  if (rc == 0) rc = pthread_cond_init(c, &attr);
  pthread_condattr_destroy(&attr);
  return rc;
}

int32_t tvax_cnd_destroy(tvax_cnd_t *c) { return c == nullptr ? EINVAL : pthread_cond_destroy(c); }

// The caller holds m and tests its condition in a loop, because pthread_cond_wait may wake without
// a signal.
void tvax_cnd_wait(tvax_cnd_t *c, tvax_mtx_t *m) {
  int rc = pthread_cond_wait(c, m);
  if (rc != 0) fatal("condition wait", rc, __func__, __LINE__);
}

void tvax_cnd_signal(tvax_cnd_t *c) { pthread_cond_signal(c); }
void tvax_cnd_broadcast(tvax_cnd_t *c) { pthread_cond_broadcast(c); }

void tvax_spinlock_init(tvax_spinlock_t *lock) {
  lock->locked = 0;
  lock->magic = TVAX_SPINLOCK_MAGIC;
  lock->owner_cpu = 0xFFFFFFFFu;
  lock->owner = ~0ull;
}

void tvax_spinlock_destroy(tvax_spinlock_t *) {}

void do_tvax_spinlock_lock(tvax_spinlock_t *lock, const char *func, int line) {
  if (lock == nullptr || lock->magic != TVAX_SPINLOCK_MAGIC) fatal("spin lock (bad magic)", EINVAL, func, line);
  for (unsigned spins = 0;; ++spins) {
    // The plain load comes first so that waiters only read while the lock is taken; the exchange,
    // which writes, is tried once it looks free. Its acquire order pairs with the release store in
    // unlock.
    if (__atomic_load_n(&lock->locked, __ATOMIC_RELAXED) == 0 &&
        __atomic_exchange_n(&lock->locked, 1u, __ATOMIC_ACQUIRE) == 0) {
      break;
    }
    // A holder that was preempted cannot release the lock while we spin on its core.
    if (spins >= 128) {
      sched_yield();
    } else {
      __builtin_ia32_pause();
    }
  }
  // Written only after the lock is won, so the lock itself guards the owner fields.
  lock->owner = static_cast<uint64_t>(pthread_self());
  int cpu = sched_getcpu();
  lock->owner_cpu = cpu < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(cpu);
}

int do_tvax_spinlock_trylock(tvax_spinlock_t *lock, const char *func, int line) {
  if (lock == nullptr || lock->magic != TVAX_SPINLOCK_MAGIC) fatal("spin lock (bad magic)", EINVAL, func, line);
  // One attempt without waiting: -1 means the lock was taken and its owner fields were left alone.
  if (__atomic_load_n(&lock->locked, __ATOMIC_RELAXED) != 0 ||
      __atomic_exchange_n(&lock->locked, 1u, __ATOMIC_ACQUIRE) != 0) {
    return -1;
  }
  lock->owner = static_cast<uint64_t>(pthread_self());
  int cpu = sched_getcpu();
  lock->owner_cpu = cpu < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(cpu);
  return 0;
}

void do_tvax_spinlock_unlock(tvax_spinlock_t *lock, const char *func, int line) {
  if (lock == nullptr || lock->magic != TVAX_SPINLOCK_MAGIC) fatal("spin unlock (bad magic)", EINVAL, func, line);
  if (__atomic_load_n(&lock->locked, __ATOMIC_RELAXED) == 0) fatal("spin unlock (not locked)", EPERM, func, line);
  // The owner fields are cleared before the release store. Afterwards another thread may hold the
  // lock, and clearing them then would wipe its entries.
  lock->owner_cpu = 0xFFFFFFFFu;
  lock->owner = ~0ull;
  __atomic_store_n(&lock->locked, 0u, __ATOMIC_RELEASE);
}
