#include "shm_sem.h"

#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <stddef.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "shm_log.h"

namespace {

bool try_take(shm_sem *sem) {
  int32_t v = __atomic_load_n(&sem->value, __ATOMIC_ACQUIRE);
  while (v >= 1) {
    if (__atomic_compare_exchange_n(&sem->value, &v, v - 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return true;
  }
  return false;
}

// Counts this thread among the waiters while it exists; its destructor also runs when the thread is
// cancelled inside the futex call (the cancellation unwinds through it).
class WaiterCount {
 public:
  explicit WaiterCount(shm_sem *sem) : sem_(sem) { __atomic_add_fetch(&sem_->nwaiters, 1, __ATOMIC_ACQ_REL); }
  ~WaiterCount() { __atomic_sub_fetch(&sem_->nwaiters, 1, __ATOMIC_ACQ_REL); }
  WaiterCount(const WaiterCount &) = delete;
  WaiterCount &operator=(const WaiterCount &) = delete;

 private:
  shm_sem *sem_;
};

// A futex wait while the value is still `seen`, made a cancellation point (the raw system call is not
// one by itself). Waiting on the value seen rather than on 0 keeps a value of -1 (set by the buddy
// restore to hold waiters) a sleep and not a spin.
long futex_wait_cancellable(shm_sem *sem, int32_t seen, const timespec *rel) {
  int old_type = 0;
  pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &old_type);
  // Called through a pointer that may throw: the C library declares syscall() noexcept, and a
  // cancellation unwinding out of a noexcept call would end the process instead of the thread.
  long (*volatile raw_syscall)(long, ...) = syscall;
  long r = raw_syscall(SYS_futex, &sem->value, FUTEX_WAIT, seen, rel, nullptr, 0);
  int err = errno;
  pthread_setcanceltype(old_type, nullptr);
  errno = err;
  return r;
}

int wait_until(shm_sem *sem, const timespec *abstime) {
  WaiterCount counted(sem);
  for (;;) {
    timespec rel{};
    if (abstime != nullptr) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      rel.tv_sec = abstime->tv_sec - now.tv_sec;
      rel.tv_nsec = abstime->tv_nsec - now.tv_nsec;
      if (rel.tv_nsec < 0) {
        rel.tv_nsec += 1000000000;
        rel.tv_sec -= 1;
      }
      if (rel.tv_sec < 0) return -1;
    }
    int32_t seen = __atomic_load_n(&sem->value, __ATOMIC_ACQUIRE);
    if (seen >= 1) {
      if (try_take(sem)) return 0;
      continue;
    }
    long r = futex_wait_cancellable(sem, seen, abstime != nullptr ? &rel : nullptr);
    if (r != 0 && errno != EAGAIN && errno != EINTR) {
      if (abstime == nullptr) SHM_LOG_E("lll_futex_wait error.");
      return -1;
    }
    if (try_take(sem)) return 0;
  }
}

}  // namespace

int shm_sem_init(shm_sem *sem, int initval) {
  if (initval < 0) {
    SHM_LOG_E("initval error. initval = %d.", initval);
    return -1;
  }
  __atomic_store_n(&sem->nwaiters, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&sem->value, initval, __ATOMIC_RELEASE);
  return 0;
}

int shm_sem_wait(shm_sem *sem) {
  if (try_take(sem)) return 0;
  return wait_until(sem, nullptr);
}

int shm_sem_timedwait(shm_sem *sem, const struct timespec *abstime) {
  if (try_take(sem)) return 0;
  if (abstime == nullptr || abstime->tv_nsec < 0 || abstime->tv_nsec >= 1000000000) return -1;
  return wait_until(sem, abstime);
}

int shm_sem_post(shm_sem *sem) {
  int32_t n;
  if (reinterpret_cast<uintptr_t>(sem) % sizeof(uint64_t) == 0) {
    // Value and waiter count read and changed as one word, so the count belongs to the value posted on.
    auto *word = reinterpret_cast<uint64_t *>(sem);
    uint64_t old = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    int32_t v;
    uint64_t nw;
    do {
      memcpy(&v, reinterpret_cast<const char *>(&old) + offsetof(shm_sem, value), sizeof v);
      memcpy(&n, reinterpret_cast<const char *>(&old) + offsetof(shm_sem, nwaiters), sizeof n);
      if (v + 1 > SHM_SEM_VALUE_MAX) return -1;
      nw = old;
      int32_t up = v + 1;
      memcpy(reinterpret_cast<char *>(&nw) + offsetof(shm_sem, value), &up, sizeof up);
    } while (!__atomic_compare_exchange_n(word, &old, nw, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
    // The only waiter, with a unit already waiting for it, was woken by the post that made the value
    // positive: that post saw it counted and a value of 0 or below. A second wake would be a system
    // call per post while the woken waiter is on its way, as a receive thread is during a stream.
    if (n == 1 && v >= 1) return 0;
  } else {
    int32_t v = __atomic_load_n(&sem->value, __ATOMIC_ACQUIRE);
    do {
      if (v + 1 > SHM_SEM_VALUE_MAX) return -1;
    } while (!__atomic_compare_exchange_n(&sem->value, &v, v + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
    n = __atomic_load_n(&sem->nwaiters, __ATOMIC_ACQUIRE);
  }
  if (n > 0) {
    long r = syscall(SYS_futex, &sem->value, FUTEX_WAKE, 1, nullptr, nullptr, 0);
    if (r < 0) {
      SHM_LOG_E("lll_futex_wake error.");
      return -errno;
    }
    return static_cast<int>(r);
  }
  return 0;
}

int shm_sem_getvalue(shm_sem *sem, int *sval) {
  if (sval == nullptr) {
    SHM_LOG_E("shm_sem_getvalue error.");
    return -1;
  }
  *sval = __atomic_load_n(&sem->value, __ATOMIC_ACQUIRE);
  return 0;
}
