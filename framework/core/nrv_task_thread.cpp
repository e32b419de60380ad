// Task threads: start, park, run or cancel, the running count, CPU binding and thread names.
#include <errno.h>
#include <sched.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "core/nrv_frm_hooks.h"
#include "core/nrv_task.h"
#include "core/nrv_task_internal.h"
#include "mem/nrv_mem_wrap.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_assert.h"
#include "tvax_thread.h"
#include "tvmm.h"

namespace nrv_frm {

// Runs the life of a task thread: nrv_task_create starts nrv_task_routine_wrap, which counts the
// thread, names it and parks it in nrv_task_suspend until nrv_task_run or nrv_task_cancel changes
// the state. The thread then runs its routine or skips it, leaves the running count and signals
// its end. Two waits build on this: nrv_task_wait_exit on one task's end flag and
// nrv_task_wait_all_exit on the shared count. nrv_task_init must have run before a thread starts,
// because it sets up that count.
nrv_u64 g_bind_cpus_single = NRV_TASK_CPU_MASK_ALL;
thread_local char g_thread_name[NRV_TASK_NAME_BUF_LEN] = {0};

namespace {

constexpr long kParkWaitNs = 10 * 1000 * 1000;  // one parked wait

// running_count is read and changed only under mutex; cond is broadcast when it falls to 0.
typedef struct running_tasks_count_s {
  pthread_mutex_t mutex;
  pthread_cond_t cond;  // monotonic clock
  int running_count;
} running_tasks_count_t;

// Task threads still running at a waiter's deadline count themselves out later: the count lives (and
// stays valid) for the whole process.
running_tasks_count_t s_nrv_run_task_count_single;

// Carries whole seconds out of the nanoseconds, because a timed wait rejects a tv_nsec of
// 1000000000 or more. With 995000000 ns on the clock and 10000000 added, the sum 1005000000
// becomes one more second and 5000000 ns.
struct timespec monotonic_after(long ns) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_nsec += ns;
  t.tv_sec += t.tv_nsec / 1000000000L;
  t.tv_nsec %= 1000000000L;
  return t;
}

// Each thread adds 1 before it parks and takes it back once on either way out. The broadcast wakes
// all waiters, since several threads may wait for the same zero.
void run_count_add(int delta) {
  NRV_MUTEX_LOCK(&s_nrv_run_task_count_single.mutex);
  s_nrv_run_task_count_single.running_count += delta;
  if (s_nrv_run_task_count_single.running_count <= 0) pthread_cond_broadcast(&s_nrv_run_task_count_single.cond);
  NRV_MUTEX_UNLOCK(&s_nrv_run_task_count_single.mutex);
}

// Pairs with the release store of the waker, so what was written before the state change is
// visible to the task thread.
nrv_task_run_state_t load_state(const nrv_task_t *task) {
  return __atomic_load_n(&task->task_state, __ATOMIC_ACQUIRE);
}

// The task's end signal, which nrv_task_wait_exit awaits.
void mark_ended(nrv_task_t *task) {
  // Setting the flag under the mutex keeps a waiter from missing it between its test and its wait.
  // A broadcast is used because several threads may be waiting on this condition.
  NRV_MUTEX_LOCK(&task->mutex);
  task->task_ended = 1;
  pthread_cond_broadcast(&task->cond);
  NRV_MUTEX_UNLOCK(&task->mutex);
}

}  // namespace

void nrv_task_run_count_init(void) {
  NRV_MUTEX_INIT(&s_nrv_run_task_count_single.mutex, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&s_nrv_run_task_count_single.cond, &attr);
  pthread_condattr_destroy(&attr);
  s_nrv_run_task_count_single.running_count = 0;
}

// Returns at the first call that fails, and attr may then be partly changed, so the caller must
// not start a thread with it.
nrv_int nrv_task_set_priority(nrv_task_t *task, pthread_attr_t *attr) {
  int inherit = 0;
  int rc = pthread_attr_getinheritsched(attr, &inherit);
  if (rc != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Fail to get inherist sched: %s", strerror(rc));
    return -1;
  }
  // With inherited scheduling the policy and priority set below would be ignored in favour of the
  // creating thread's.
  if (inherit == PTHREAD_INHERIT_SCHED) inherit = PTHREAD_EXPLICIT_SCHED;
  rc = pthread_attr_setinheritsched(attr, inherit);
  if (rc != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Fail to set inherist sched: %s", strerror(rc));
    return -1;
  }
  rc = pthread_attr_setschedpolicy(attr, SCHED_RR);
  if (rc != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Fail to set sched policy: %s", strerror(rc));
    return -1;
  }
  const int low = sched_get_priority_min(SCHED_RR);
  const int high = sched_get_priority_max(SCHED_RR);
  if (low == -1 || high == -1) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Fail to get priority range: %s", strerror(errno));
    return -1;
  }
  // On Linux, where the range is 1 to 99, this gives 49 for class 0, 25 for class 1 and 1 for the
  // rest.
  struct sched_param param = {};
  if (task->priority == 0) {
    param.sched_priority = (low + high) / 2 - 1;
  } else if (task->priority == 1) {
    param.sched_priority = (low + high) / 4;
  } else {
    param.sched_priority = low;
  }
  rc = pthread_attr_setschedparam(attr, &param);
  if (rc != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Fail to set priority [%d]: %s", task->priority, strerror(rc));
    return -1;
  }
  return 0;
}

namespace {

// Starts the thread with attr; in container mode a refused start is tried again with the library's
// defaults. 0 or -1 (logged).
nrv_int start_task_thread(nrv_task_t *task, pthread_attr_t *attr) {
  __atomic_store_n(&task->pid, 0, __ATOMIC_RELAXED);
  // The flags are set before the thread exists. Clearing task_ended afterwards could erase the end
  // signal of a thread that had already finished, and its waiter would block.
  NRV_MUTEX_LOCK(&task->mutex);
  task->task_started = 1;
  task->task_ended = 0;
  NRV_MUTEX_UNLOCK(&task->mutex);
  int rc = tvax_thrd_create_attr(nrv_task_routine_wrap, task, &task->tid, attr);
  if (rc == 0) {
    NRV_FRM_LOG(NRV_FRM_INFO, "create task[%s] get pthread_t(%lu)", task->name, static_cast<unsigned long>(task->tid));
    return 0;
  }
  // The second attempt passes no attributes, so the task runs without the priority it asked for.
  if (nrv_frm_is_docker_mode() == 1) {
    rc = tvax_thrd_create(nrv_task_routine_wrap, task, &task->tid);
    if (rc == 0) {
      // The defaults start a joinable thread; tasks are never joined.
      pthread_detach(task->tid);
      return 0;
    }
    NRV_FRM_LOG(NRV_FRM_ERROR, "Fail to pthread_create task(%s) in docker:%d, %s ", task->name, rc, strerror(rc));
  } else {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Fail to pthread_create: task(%s), error(%d), retval:%d, %s", task->name, errno, rc,
                strerror(rc));
  }
  // The start is taken back, so nrv_task_wait_exit returns -1 instead of waiting for a thread that
  // does not exist.
  NRV_MUTEX_LOCK(&task->mutex);
  task->task_started = 0;
  NRV_MUTEX_UNLOCK(&task->mutex);
  return -1;
}

// Releases the attributes on each return path. It is built only after pthread_attr_init succeeded,
// as there is nothing to destroy before that.
struct AttrGuard {
  pthread_attr_t *attr;
  ~AttrGuard() { pthread_attr_destroy(attr); }
};

}  // namespace

nrv_int nrv_task_create(nrv_task_t *task) {
  if (task == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal param.");
    return -1;
  }
  // Reset before the thread starts, so a run or cancel issued right after this call returns is not
  // overwritten.
  __atomic_store_n(&task->task_state, NRV_TASK_SUSPENDING, __ATOMIC_RELEASE);
  task->task_in_wait = 0;
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Fail to pthread_attr_init: %s", strerror(rc));
    return -1;
  }
  AttrGuard guard{&attr};
  rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (rc != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Fail to set detach state, %s", strerror(rc));
    return -1;
  }
  // Without a priority class the attributes keep their scheduling defaults, and the thread
  // inherits its creator's.
  if (task->priority != NRV_TASK_PRIORITY_NONE) {
    NRV_FRM_LOG(NRV_FRM_INFO, "create task[%s] priority(%d)", task->name, task->priority);
    if (nrv_task_set_priority(task, &attr) != 0) return -1;
  }
  return start_task_thread(task, &attr);
}

int nrv_task_routine_wrap(void *arg) {
  auto *task = static_cast<nrv_task_t *>(arg);
  if (task == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal param.");
    return -1;
  }
  // Atomic: the task list command reads it from its own thread while tasks start.
  __atomic_store_n(&task->pid, static_cast<pid_t>(syscall(SYS_gettid)), __ATOMIC_RELAXED);
  // Counted before parking, so nrv_task_wait_all_exit also waits for tasks that were never run or
  // cancelled.
  run_count_add(1);
  // The kernel takes 15 characters and a terminator. The zeroed buffer supplies the terminator, so
  // a longer task name is cut here.
  char name[NRV_THREAD_NAME_KERNEL_LEN + 1] = {0};
  (void)nrv_strncpy(name, task->name, NRV_THREAD_NAME_KERNEL_LEN);
  (void)nrv_set_thread_name(name);
  nrv_task_bind_cpu(task);
  // Blocks until the state changes. A cancelled task and a failed wait both leave here, with the
  // count and the end signal settled as on the normal path.
  if (nrv_task_suspend(task) != 0) {
    run_count_add(-1);
    NRV_FRM_LOG(NRV_FRM_ERROR, "nrv_task_suspend failed (task: %s).", task->name);
    mark_ended(task);
    return -1;
  }
  void *routine = reinterpret_cast<void *>(task->routine_func);
  NRV_FRM_LOG(NRV_FRM_INFO, "task(%02u:%s) with routing(%p) arg(%p) started.", 0u, task->name, routine, task->arg);
  const int ret = task->routine_func(task->arg);
  NRV_FRM_LOG(NRV_FRM_INFO, "task(%02u:%s) with routing(%p) arg(%p) exit(%d).", 0u, task->name, routine, task->arg,
              ret);
  // Done while the thread is still counted, so it is complete when nrv_task_wait_all_exit sees the
  // count reach 0.
  tvmm_threadcache_clean();
  run_count_add(-1);
  if (ret != 0) NRV_FRM_LOG(NRV_FRM_ERROR, "routine_func return error (task: %s).", task->name);
  // The last use of the task record: once it is signalled, a waiter may go on. The count has
  // dropped by then, so a task whose end was awaited is no longer counted as running.
  mark_ended(task);
  return ret == 0 ? 0 : -1;
}

nrv_int nrv_task_suspend(nrv_task_t *task) {
  if (task == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal param.");
    return -1;
  }
  int rc = pthread_mutex_lock(&task->mutex);
  if (rc != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "pthread_mutex_lock failed (task: %s).", task->name);
    return -1;
  }
  // The state is tested again after each wait, so a timeout or a spurious wake-up only starts
  // another round.
  while (load_state(task) == NRV_TASK_SUSPENDING) {
    const struct timespec deadline = monotonic_after(kParkWaitNs);
    rc = pthread_cond_timedwait(&task->cond, &task->mutex, &deadline);
    if (rc != 0 && rc != ETIMEDOUT) {
      pthread_mutex_unlock(&task->mutex);
      NRV_FRM_LOG(NRV_FRM_ERROR, "pthread_cond_wait failed (task: %s) ret=(%d:%s).", task->name, rc, strerror(rc));
      return -1;
    }
    // Reached after a first wait has finished, so a task that was active before it could park
    // leaves this at 0.
    __atomic_store_n(&task->task_in_wait, 1u, __ATOMIC_RELEASE);
  }
  // The loop ends on any state but suspended, and only the active one lets the routine run.
  const nrv_int result = load_state(task) == NRV_TASK_ACTIVE ? 0 : -1;
  if (pthread_mutex_unlock(&task->mutex) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "pthread_mutex_unlock failed (task: %s).", task->name);
    return -1;
  }
  return result;
}

// Stores the state before signalling, so a woken thread finds it, and puts the old one back if the
// signal fails. nrv_task_wait_exit waits on the same condition and may take the single signal; the
// parked thread then notices the state when its current wait times out.
nrv_int nrv_wakeup_task_with_state(nrv_task_t *task, nrv_task_run_state_t state) {
  if (task == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal param.");
    return -1;
  }
  const nrv_task_run_state_t old = load_state(task);
  __atomic_store_n(&task->task_state, state, __ATOMIC_RELEASE);
  const int rc = pthread_cond_signal(&task->cond);
  if (rc != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "pthread_cond_signal failed (task: %s, state:%u) err(%d:%s).", task->name,
                static_cast<unsigned>(state), rc, strerror(rc));
    __atomic_store_n(&task->task_state, old, __ATOMIC_RELEASE);
    return -1;
  }
  return 0;
}

nrv_int nrv_task_run(nrv_task_t *task) { return nrv_wakeup_task_with_state(task, NRV_TASK_ACTIVE); }
nrv_int nrv_task_cancel(nrv_task_t *task) { return nrv_wakeup_task_with_state(task, NRV_TASK_CANCELLED); }

void nrv_task_bind_cpu(nrv_task_t *task) {
  if (task != nullptr || g_bind_cpus_single == NRV_TASK_CPU_MASK_ALL) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  // Each set bit selects the CPU of the same number: 0x3 selects CPUs 0 and 1. The 64-bit mask
  // cannot name a CPU above 63.
  for (unsigned cpu = 0; cpu < 64; ++cpu) {
    if ((g_bind_cpus_single >> cpu) & 1u) CPU_SET(cpu, &set);
  }
  const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  // The mask prints whole (a 32-bit conversion would cut a 64-bit mask).
  if (sched_setaffinity(tid, sizeof(set), &set) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Could not set CPU affinity, pid[%d], mask[%#llx], continuing...", static_cast<int>(tid),
                static_cast<unsigned long long>(g_bind_cpus_single));
  } else {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Set pid %d's CPU affinity to %#llx", static_cast<int>(tid),
                static_cast<unsigned long long>(g_bind_cpus_single));
  }
}

// Has no time limit, so the task must be run or cancelled first: a task left parked keeps its
// caller here. A task already ended returns at once, because the flag stays set.
nrv_int nrv_task_wait_exit(nrv_task_t *task) {
  if (task == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal param.");
    return -1;
  }
  NRV_MUTEX_LOCK(&task->mutex);
  if (task->task_started == 0) {
    NRV_MUTEX_UNLOCK(&task->mutex);
    NRV_FRM_LOG(NRV_FRM_ERROR, "task(%s) was never started.", task->name);
    return -1;
  }
  while (task->task_ended == 0) pthread_cond_wait(&task->cond, &task->mutex);
  NRV_MUTEX_UNLOCK(&task->mutex);
  return 0;
}

nrv_int nrv_task_wait_all_exit(nrv_int max_wait_seconds) {
  if (max_wait_seconds < 1) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "wait time by seconds(%d) invalid.", max_wait_seconds);
    return -1;
  }
  struct timespec deadline;
  // One absolute deadline is used for all rounds, so wake-ups before the count reaches 0 do not
  // lengthen the total wait.
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += max_wait_seconds;
  NRV_MUTEX_LOCK(&s_nrv_run_task_count_single.mutex);
  int count = s_nrv_run_task_count_single.running_count;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The clock is compared here as well as in the timed wait, so the loop ends at the deadline
  // whatever the wait returned.
  while (count > 0 && (deadline.tv_sec > now.tv_sec || (deadline.tv_sec == now.tv_sec && deadline.tv_nsec >= now.tv_nsec))) {
    pthread_cond_timedwait(&s_nrv_run_task_count_single.cond, &s_nrv_run_task_count_single.mutex, &deadline);
    clock_gettime(CLOCK_MONOTONIC, &now);
    count = s_nrv_run_task_count_single.running_count;
  }
  NRV_MUTEX_UNLOCK(&s_nrv_run_task_count_single.mutex);
  return count;
}

// At most 31 characters are copied into a zero-initialised array, so its last byte stays 0 and
// ends the name.
nrv_int nrv_set_thread_name(const char *thread_name) {
  (void)nrv_strncpy(g_thread_name, thread_name, NRV_TASK_NAME_BUF_LEN - 1);
  (void)tvax_thrd_setname(g_thread_name);
  return 0;
}

// For a task thread this gives the name already cut to 15 characters: frm-park-and-run-long reads
// back as frm-park-and-ru.
nrv_int nrv_get_thread_name(char *thread_name) {
  (void)nrv_strncpy(thread_name, g_thread_name, NRV_TASK_NAME_BUF_LEN - 1);
  return 0;
}

}  // namespace nrv_frm
