// The worker thread pool: a bounded task queue, a monitor thread woken through two eventfds (one per
// added task, one from the 30-second timer), and 1 to 10 workers, each on its own watchdog slot.
#include "utility/oru_thread_pool.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include "utility/agent_thread_slots.h"
#include "utility/oru_upcalls.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_log_fold.h"
#include "utility/oru_timer.h"
#include "utility/oru_util.h"

// The timer callback reaches the pool through this global, while the other functions take the pool
// as a parameter. Timer ticks therefore reach only the pool stored here.
CThread_pool *g_agent_thread_pool_pool = nullptr;
// Loop condition of the monitor and of the workers. Each tests it only at the top of a round, not
// while blocked in a wait.
int g_norvane_agent_thread_pool = 1;
nrv_u32 g_agent_thread_pool_timer_id = 0;

namespace {

// The watchdog is reached through upcalls that are looked up at each call. With no upcall
// installed, these three wrappers do nothing and the pool works without a watchdog.
void thread_register(nrv_u8 slot, nrv_u32 time_out, void (*func)(void)) {
  if (auto f = OruGetUpcalls().thread_register) f(slot, time_out, func);
}
void thread_beat(nrv_u8 slot) {
  if (auto f = OruGetUpcalls().thread_beat) f(slot);
}
void thread_unregister(nrv_u8 slot) {
  if (auto f = OruGetUpcalls().thread_unregister) f(slot);
}

// Passed at registration for the monitor's slot and each worker's slot alike.
constexpr nrv_u32 kPoolThreadTimeOut = 360;
// Two descriptors are registered, so a single wait has room to report both.
constexpr int kEpollEvents = 3;
constexpr time_t kMonitorSlowRoundSec = 60;

// The monitor reads a worker's status without the worker's mutex (only an IDLE one is locked).
e_thread_status load_status(const pool_thread_t *t) { return __atomic_load_n(&t->status, __ATOMIC_ACQUIRE); }
void store_status(pool_thread_t *t, e_thread_status s) { __atomic_store_n(&t->status, s, __ATOMIC_RELEASE); }

// The monotonic clock keeps elapsed times right when the wall clock is changed. Only whole seconds
// are returned, so a difference can be off by a fraction of a second.
time_t monotonic_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec;
}

// An eventfd adds the written value to its counter, so several writes before a read merge into one
// wake-up. Returns 0 for a full 8-byte write, otherwise what write returned, -1 on an error.
int write_event(int fd) {
  nrv_u64 one = 1;
  ssize_t n = write(fd, &one, sizeof(one));
  return n == (ssize_t)sizeof(one) ? 0 : (int)n;
}

// One read returns the whole counter and resets it to zero, so the descriptor is drained at once,
// as edge triggering needs. On these non-blocking descriptors a zero counter gives false instead
// of a wait.
bool read_event(int fd) {
  nrv_u64 value = 0;
  return read(fd, &value, sizeof(value)) == (ssize_t)sizeof(value);
}

// Edge-triggered: a descriptor is reported again only after a new write, even if work is still
// waiting in the queue. The monitor has to write to its own channel for that reason.
int add_to_epoll(int epfd, int fd) {
  struct epoll_event ev;
  memset(&ev, 0, sizeof(ev));
  ev.events = EPOLLIN | EPOLLET;
  ev.data.fd = fd;
  return epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);
}

}  // namespace

// Builds the pool record and starts its workers, but not the wake-up channels or the monitor, so
// tasks are not handed out yet. The pool is published through the caller's pointer only once all
// workers run. An invalid size or a failed pool allocation leaves that pointer untouched.
int agent_thread_pool_pool_init(CThread_pool **pool, int max_thread_num) {
  if (pool == nullptr) return 1;
  // Workers own the watchdog slots 19 to 28; more would take other threads' slots.
  if (max_thread_num < AGENT_THREAD_POOL_MIN_NUM || max_thread_num > AGENT_THREAD_POOL_MAX_NUM) {
    ORU_LOG(ORU_LOG_ERROR, "invalid thread pool size %d (range %d~%d)", max_thread_num, AGENT_THREAD_POOL_MIN_NUM,
            AGENT_THREAD_POOL_MAX_NUM);
    return 1;
  }
  auto *p = (CThread_pool *)ORU_ZMALLOC(sizeof(CThread_pool));
  if (p == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "agent_thread_pool_pool_init malloc CThread_pool   error");
    return 1;
  }
  list_init_head(&p->thread_list);
  list_init_head(&p->task_list);
  pthread_mutex_init(&p->task_list_lock, nullptr);
  pthread_mutex_init(&p->thread_list_lock, nullptr);
  p->max_thread_num = max_thread_num;
  // Counts waiting tasks only, not those being run: 5 workers allow 10 queued tasks.
  p->max_task_num = 2 * max_thread_num;
  // The zeroed record would otherwise hold 0 here, which is a valid descriptor number.
  p->task_event_fd = -1;
  p->thread_pool_monitor_epoll_fd = -1;
  p->fd_thread_pool_add_task = -1;
  p->fd_thread_pool_timer = -1;

  bool failed = false;
  for (int i = 0; i < max_thread_num; ++i) {
    auto *t = (pool_thread_t *)ORU_ZMALLOC(sizeof(pool_thread_t));
    if (t == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "agent_thread_pool_pool_init malloc pool_thread_t   error");
      failed = true;
      break;
    }
    list_init_head(&t->pool_thread_node);
    pthread_mutex_init(&t->thread_lock, nullptr);
    pthread_cond_init(&t->thread_ready, nullptr);
    pthread_mutex_lock(&t->thread_lock);
    t->status = THREAD_POOL_IDLE;
    t->thread_pool = p;
    // Consecutive slots by creation order: index 0 gets slot 19 and index 9 gets slot 28.
    t->thread_hb_id = (nrv_u8)(AGENT_THREAD_POOL_1_T + i);
    pthread_mutex_unlock(&t->thread_lock);
    // The record must be complete before this call, because the new thread reads its slot and pool
    // pointer straight away.
    int rc = pthread_create(&t->threadid, nullptr, agent_thread_pool_thread_routine, t);
    if (rc != 0) {
      // pthread functions return the error code rather than setting errno, so rc is what gets
      // logged.
      ORU_LOG_ERRNO(rc);
      pthread_cond_destroy(&t->thread_ready);
      pthread_mutex_destroy(&t->thread_lock);
      // No thread was started on this record and it is not in the list yet, so nothing else refers
      // to it.
      UVO_MEM_FREE(t);
      ORU_LOG(ORU_LOG_ERROR, "failed to pthread_create  thread");
      failed = true;
      break;
    }
    // Nothing joins the workers, so each releases its own thread resources if it ends.
    pthread_detach(t->threadid);
    pthread_mutex_lock(&p->thread_list_lock);
    list_add_tail(&t->pool_thread_node, &p->thread_list);
    pthread_mutex_unlock(&p->thread_list_lock);
  }
  if (failed) {
    // Workers already started stay parked on their own records, which are kept for them.
    pthread_mutex_destroy(&p->task_list_lock);
    pthread_mutex_destroy(&p->thread_list_lock);
    UVO_MEM_FREE(p);
    *pool = nullptr;
    return 1;
  }
  {
    // The workers' slots in one line, not a line each.
    OruLogFold slots = ORU_LOG_FOLD(ORU_LOG_INFO, "--thread_hb_id-", "");
    pthread_mutex_lock(&p->thread_list_lock);
    list_head_t *pos;
    list_for_each(pos, &p->thread_list) {
      pool_thread_t *t = list_entry(pos, pool_thread_t, pool_thread_node);
      slots.Add(" -%d---", (int)t->thread_hb_id);
    }
    pthread_mutex_unlock(&p->thread_list_lock);
  }
  *pool = p;
  return 0;
}

// Needs the record made by agent_thread_pool_pool_init and must finish before the monitor starts,
// since the monitor waits on this epoll descriptor and tells the two channels apart by their
// numbers.
int agent_thread_pool_epoll_fd_init(CThread_pool **pool) {
  CThread_pool *p = *pool;
  ORU_LOG(ORU_LOG_INFO, "agent_epoll_fd_init begin");
  p->thread_pool_monitor_epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  if (p->thread_pool_monitor_epoll_fd < 0) {
    ORU_LOG_ERRNO(errno);
    ORU_LOG(ORU_LOG_ERROR, "create thread pool epoll fd error");
    return 1;
  }
  p->fd_thread_pool_timer = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // The descriptors at debug: a failure has its own error line.
  ORU_LOG(ORU_LOG_DEBUG, "agent_epoll_fd_init  fd_agent_pool_timer:%d", p->fd_thread_pool_timer);
  if (p->fd_thread_pool_timer < 0 || add_to_epoll(p->thread_pool_monitor_epoll_fd, p->fd_thread_pool_timer) != 0) {
    ORU_LOG_ERRNO(errno);
    ORU_LOG(ORU_LOG_ERROR, "Add fd_agent_pool_timer to epoll error");
    return 1;
  }
  p->fd_thread_pool_add_task = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ORU_LOG(ORU_LOG_DEBUG, "agent_epoll_fd_init fd_agent_pool_add_task:%d", p->fd_thread_pool_add_task);
  if (p->fd_thread_pool_add_task < 0 ||
      add_to_epoll(p->thread_pool_monitor_epoll_fd, p->fd_thread_pool_add_task) != 0) {
    ORU_LOG_ERRNO(errno);
    ORU_LOG(ORU_LOG_ERROR, "Add fd_agent_pool_add_task to epoll error");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "agent_epoll_fd_init end");
  return 0;
}

// Starts the monitor before the timer, so the thread that consumes the ticks has been created by
// the time they begin.
int agent_monitor_thread_pool_init(CThread_pool **pool) {
  pthread_t tid;
  int rc = pthread_create(&tid, nullptr, agent_thread_pool_monitor, *pool);
  if (rc != 0) {
    ORU_LOG_ERRNO(rc);
    ORU_LOG(ORU_LOG_ERROR, "failed to create a agent_monitor_thread_pool_init thread");
    return 1;
  }
  pthread_detach(tid);
  if (agent_nrv_timer_create(agent_thread_pool_timer, AGENT_THREAD_POOL_TIMER_MS, NRV_TIMER_MODE_PERIODIC,
                             &g_agent_thread_pool_timer_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to create a agent_thread_pool_timer in timer,");
    return 1;
  }
  return 0;
}

// The order is fixed: the channels are stored in the pool record, and the monitor reads them from
// there. The first step that fails ends the sequence.
int norvane_agent_thread_pool_init(CThread_pool **pool, int max_thread_num) {
  if (agent_thread_pool_pool_init(pool, max_thread_num) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "agent_thread_pool_init   failed");
    return 1;
  }
  if (agent_thread_pool_epoll_fd_init(pool) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "agent_thread_pool_epoll_fd_init   failed");
    return 1;
  }
  if (agent_monitor_thread_pool_init(pool) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "agent_monitor_thread_pool_init   failed");
    return 1;
  }
  return 0;
}

int agent_thread_pool_write_add_task_fd(CThread_pool **pool) {
  int n = write_event((*pool)->fd_thread_pool_add_task);
  if (n != 0) {
    ORU_LOG(ORU_LOG_ERROR, "agent_thread_pool_write_add_task_fd write rorrr:%d\n", n);
    return 1;
  }
  return 0;
}

// The task goes into the queue before the wake-up is written, so the monitor finds it when it
// wakes. With 5 workers the limit is 10: an add that finds 10 tasks waiting returns 1 at once
// instead of blocking.
int agent_thread_pool_add_task(CThread_pool **pool, pool_task_func p_func, void *p_arg) {
  if (pool == nullptr || *pool == nullptr) return 1;
  CThread_pool *p = *pool;
  auto *task = (pool_task_t *)ORU_ZMALLOC(sizeof(pool_task_t));
  if (task == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc pool_task_t   error");
    return 1;
  }
  list_init_head(&task->pool_task_node);
  task->process = p_func;
  task->arg = p_arg;
  pthread_mutex_lock(&p->task_list_lock);
  if (p->cur_task_num < p->max_task_num) {
    list_add_tail(&task->pool_task_node, &p->task_list);
    p->cur_task_num++;
    // Copied under the lock, because the monitor may change the count before the log line is
    // written.
    int cur = p->cur_task_num;
    pthread_mutex_unlock(&p->task_list_lock);
    ORU_LOG(ORU_LOG_DEBUG, "g_agent_thread_pool_pool->cur_task_num  cur_task_num is %d\n", cur);
    if (agent_thread_pool_write_add_task_fd(pool) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "agent_thread_pool_add_task  write_add_task_fd write rorrr.");
      // The task stays queued here, so the caller must neither free the argument nor add the task
      // again. Any later wake-up also gets the queue moving.
      return 2;
    }
    return 0;
  }
  ORU_LOG(ORU_LOG_INFO, "agent_thread_pool cur_task_num is %d , max_task_num is %d.", p->cur_task_num,
          p->max_task_num);
  pthread_mutex_unlock(&p->task_list_lock);
  // Only the wrapper is freed; the caller still owns p_arg.
  UVO_MEM_FREE(task);
  return 1;
}

// Hands the oldest task to the first idle worker in the list and returns how many tasks remain.
// With no idle worker the task keeps its place at the head and is still counted, so the monitor
// knows to try again. Only the monitor thread may call this while the pool runs, as the unlocked
// use of the head task depends on it.
int agent_thread_pool_send_task(CThread_pool *pool) {
  pthread_mutex_lock(&pool->task_list_lock);
  list_head_t *first = list_get_first_node(&pool->task_list);
  // The queue can be empty here: a task may be handed over on an earlier wake-up before its own
  // add has written the event.
  if (first == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "g_agent_thread_pool_pool->task_list_lock task is null");
    int cur = pool->cur_task_num;
    pthread_mutex_unlock(&pool->task_list_lock);
    return cur;
  }
  // The queue lock is dropped before the thread list lock is taken, so the two are never held
  // together and adding tasks does not wait for the worker search.
  pthread_mutex_unlock(&pool->task_list_lock);
  // Only the monitor removes tasks, so the first one stays valid without the lock.
  pool_task_t *task = list_entry(first, pool_task_t, pool_task_node);

  bool handed = false;
  pthread_mutex_lock(&pool->thread_list_lock);
  list_head_t *pos;
  list_for_each(pos, &pool->thread_list) {
    pool_thread_t *t = list_entry(pos, pool_thread_t, pool_thread_node);
    // A worker holds its mutex for as long as its task runs. Locking a busy one would stall the
    // monitor for that whole time, so busy workers are skipped on the status alone.
    if (load_status(t) != THREAD_POOL_IDLE) continue;
    pthread_mutex_lock(&t->thread_lock);
    ORU_LOG(ORU_LOG_DEBUG, "threadid is %d, thread->status == IDLE", (int)t->thread_hb_id);
    // Status, function and argument are set under the worker's mutex, so the worker sees all three
    // together. If it has not reached its wait yet, the signal is not lost: it checks the status
    // before waiting.
    store_status(t, THREAD_POOL_STARTING);
    t->process = task->process;
    t->arg = task->arg;
    pthread_cond_signal(&t->thread_ready);
    pthread_mutex_unlock(&t->thread_lock);
    handed = true;
    break;
  }
  pthread_mutex_unlock(&pool->thread_list_lock);

  pthread_mutex_lock(&pool->task_list_lock);
  if (handed) {
    // Unlinked only after a successful hand-over, and the count changes under the same lock to
    // keep matching the list.
    list_del_node(&task->pool_task_node);
    pool->cur_task_num--;
  }
  int cur = pool->cur_task_num;
  pthread_mutex_unlock(&pool->task_list_lock);
  // The worker has its own copy of the function and argument, so the wrapper is no longer needed.
  if (handed) UVO_MEM_FREE(task);
  return cur;
}

// An idle worker is blocked on its condition variable and cannot beat its own slot, so the monitor
// does it. A busy worker is only logged; its last beat from the pool is the one given just before
// its task began.
int agent_thread_pool_send_zero_to_hb(CThread_pool *pool) {
  pthread_mutex_lock(&pool->thread_list_lock);
  list_head_t *pos;
  list_for_each(pos, &pool->thread_list) {
    pool_thread_t *t = list_entry(pos, pool_thread_t, pool_thread_node);
    e_thread_status status = load_status(t);
    if (status == THREAD_POOL_IDLE) {
      thread_beat(t->thread_hb_id);
    } else if (status == THREAD_POOL_STARTING) {
      ORU_LOG(ORU_LOG_INFO, "thread->threadid:%d,thread->status:THREAD_POOL_STARTING", (int)t->thread_hb_id);
    } else {
      ORU_LOG(ORU_LOG_INFO, "thread->threadid:%d,thread->status:THREAD_POOL_RUNNING", (int)t->thread_hb_id);
    }
  }
  pthread_mutex_unlock(&pool->thread_list_lock);
  return 0;
}

// Runs on the timer's side and only writes an event; the beats themselves are left to the monitor.
void agent_thread_pool_timer(const void *arg) {
  (void)arg;
  CThread_pool *p = g_agent_thread_pool_pool;
  if (p == nullptr) return;
  int n = write_event(p->fd_thread_pool_timer);
  if (n != 0) {
    // The message carries a full-width comma (GBK 0xA3 0xAC), as the product's log has it.
    ORU_LOG(ORU_LOG_ERROR, "TIMER   write(fd_agent_pool_timer\xA3\xACwrite rorrr:%d\n", n);
  }
}

// Sole consumer of both channels. An add-task event hands over one task, and a timer event beats
// the monitor's own slot and those of idle workers.
void *agent_thread_pool_monitor(void *arg) {
  auto *pool = (CThread_pool *)arg;
  pthread_setname_np(pthread_self(), "agent_pool_mon");
  ORU_LOG(ORU_LOG_INFO, "agent_thread_pool_monitor is starting");
  thread_register(AGENT_THREAD_POOL_MONITOR_T, kPoolThreadTimeOut, nullptr);
  struct epoll_event events[kEpollEvents];
  while (g_norvane_agent_thread_pool != 0) {
    time_t round_start = monotonic_seconds();
    int n = epoll_wait(pool->thread_pool_monitor_epoll_fd, events, kEpollEvents, -1);
    // An interrupted wait also lands here and simply starts a new round.
    if (n <= 0) continue;
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == pool->fd_thread_pool_add_task) {
        time_t event_start = monotonic_seconds();
        if (!read_event(fd)) ORU_LOG(ORU_LOG_ERROR, "read fd_agent_pool_add_task failed!");
        // Merged wake-ups still hand over one task each. With 4 tasks queued and enough idle
        // workers, one goes out now and the others follow about one second apart, the last roughly
        // three seconds later. The same pause spaces out retries while all workers are busy.
        int left = agent_thread_pool_send_task(pool);
        ORU_LOG(ORU_LOG_DEBUG, "agent thread pool list task num:%d", left);
        if (left != 0) {
          // One task per wake-up; the edge-triggered channel needs a fresh write to come back.
          sleep(1);
          // The wake-up function takes a pointer to a pool pointer, so the monitor passes the
          // address of a local copy.
          CThread_pool *self = pool;
          (void)agent_thread_pool_write_add_task_fd(&self);
        }
        // The measured time includes the one-second pause and any waiting for locks. Exactly 60
        // seconds does not count as slow.
        if (monotonic_seconds() - event_start > kMonitorSlowRoundSec) thread_beat(AGENT_THREAD_POOL_MONITOR_T);
      } else if (fd == pool->fd_thread_pool_timer) {
        if (!read_event(fd)) ORU_LOG(ORU_LOG_ERROR, "read fd_agent_pool_timer failed!");
        ORU_LOG(ORU_LOG_DEBUG, "agent pool timer list task");
        thread_beat(AGENT_THREAD_POOL_MONITOR_T);
        (void)agent_thread_pool_send_zero_to_hb(pool);
      } else {
        ORU_LOG(ORU_LOG_INFO, "agent_thread_pool_monitor  other  input:%d ", fd);
      }
    }
    // The round starts before epoll_wait, so time spent blocked there counts too.
    if (monotonic_seconds() - round_start > kMonitorSlowRoundSec) thread_beat(AGENT_THREAD_POOL_MONITOR_T);
  }
  thread_unregister(AGENT_THREAD_POOL_MONITOR_T);
  ORU_LOG(ORU_LOG_INFO, "agent_thread_pool_monitor is end");
  return nullptr;
}

// Waits for a hand-over, runs it and becomes idle again, keeping its mutex from wake-up to the end
// of the task. The wait itself releases the mutex, which lets the monitor fill in the next task.
void *agent_thread_pool_thread_routine(void *arg) {
  auto *thread = (pool_thread_t *)arg;
  char name[16];
  // Slot 19 gives agent_pool_1 and slot 28 agent_pool_10, which fits the 16 bytes Linux allows for
  // a thread name with its terminator.
  snprintf(name, sizeof(name), "agent_pool_%d", (int)thread->thread_hb_id - AGENT_THREAD_POOL_1_T + 1);
  pthread_setname_np(pthread_self(), name);
  thread_register(thread->thread_hb_id, kPoolThreadTimeOut, nullptr);
  while (g_norvane_agent_thread_pool != 0) {
    pthread_mutex_lock(&thread->thread_lock);
    while (load_status(thread) != THREAD_POOL_STARTING) pthread_cond_wait(&thread->thread_ready, &thread->thread_lock);
    if (thread->thread_pool->shutdown != 0) {
      thread_unregister(thread->thread_hb_id);
      pthread_mutex_unlock(&thread->thread_lock);
      pthread_mutex_destroy(&thread->thread_lock);
      pthread_cond_destroy(&thread->thread_ready);
      return nullptr;
    }
    // Starts the task with a fresh beat, since the monitor stops beating this slot once the worker
    // is no longer idle.
    thread_beat(thread->thread_hb_id);
    ORU_LOG(ORU_LOG_DEBUG, "agent_thread_pool_thread_routine,thread->thread_hb_id:%d ", (int)thread->thread_hb_id);
    ORU_LOG(ORU_LOG_DEBUG, "thread %d is starting to work", (int)thread->thread_hb_id);
    store_status(thread, THREAD_POOL_RUNNING);
    (void)thread->process(thread->arg);
    ORU_LOG(ORU_LOG_DEBUG, "thread %d is  to work end", (int)thread->thread_hb_id);
    // Set while the mutex is still held: a monitor that sees IDLE now waits briefly at the lock
    // until this round is over, then stores the next task.
    store_status(thread, THREAD_POOL_IDLE);
    pthread_mutex_unlock(&thread->thread_lock);
  }
  return nullptr;
}
