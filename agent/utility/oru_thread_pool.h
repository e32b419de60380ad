// The worker thread pool: 1 to 10 workers for long management requests, a bounded task queue
// (2 x workers) and one monitor thread that hands queued tasks to idle workers, one per wake-up, and
// beats the idle workers' watchdog slots every 30 seconds. The pool lives as long as the process.
#pragma once

#include <pthread.h>

#include "utility/nrv_types.h"

typedef void *(*pool_task_func)(void *);

typedef enum e_thread_status {
  THREAD_POOL_IDLE = 0,
  THREAD_POOL_STARTING = 1,  // work handed over, not yet begun
  THREAD_POOL_RUNNING = 2,
} e_thread_status;

struct CThread_pool;

typedef struct pool_thread {
  list_head_t pool_thread_node;
  e_thread_status status;
  pthread_mutex_t thread_lock;
  pthread_cond_t thread_ready;
  pool_task_func process;
  void *arg;
  pthread_t threadid;
  nrv_u8 thread_hb_id;  // watchdog slot, 19 + worker index
  struct CThread_pool *thread_pool;
} pool_thread_t;

typedef struct pool_task {
  list_head_t pool_task_node;
  pool_task_func process;
  void *arg;
} pool_task_t;

typedef struct CThread_pool {
  list_head_t thread_list;
  pthread_mutex_t task_list_lock;    // task_list, cur_task_num
  pthread_mutex_t thread_list_lock;  // thread_list and the hand-over; taken before a worker's mutex
  list_head_t task_list;             // oldest first
  int task_event_fd;                 // unused
  int shutdown;                      // never set
  int max_thread_num;
  int max_task_num;  // 2 x max_thread_num
  int cur_task_num;
  int thread_pool_monitor_epoll_fd;
  int fd_thread_pool_add_task;  // eventfd, written once per added task
  int fd_thread_pool_timer;     // eventfd, written by the 30-second timer
} CThread_pool;

#define AGENT_THREAD_POOL_MIN_NUM 1
#define AGENT_THREAD_POOL_MAX_NUM 10
#define AGENT_THREAD_POOL_DEFAULT_NUM 5
#define AGENT_THREAD_POOL_TIMER_MS 30000

extern CThread_pool *g_agent_thread_pool_pool;
extern int g_norvane_agent_thread_pool;  // 1, never cleared
extern nrv_u32 g_agent_thread_pool_timer_id;

// Creates the pool with max_thread_num workers (1 to 10), its wake-up channels, the monitor thread and
// the 30-second timer (the timer service must be initialised). 0, or 1 after a logged failure.
int norvane_agent_thread_pool_init(CThread_pool **pool, int max_thread_num);

// Queues p_func(p_arg). 0 queued and the monitor woken; 1 not queued (queue full or no memory; p_arg
// stays with the caller); 2 queued but the wake-up write failed (call
// agent_thread_pool_write_add_task_fd again). Once handed to a worker, p_arg belongs to p_func.
int agent_thread_pool_add_task(CThread_pool **pool, pool_task_func p_func, void *p_arg);

// Writes one wake-up to the monitor. 0, or 1 on a short write.
int agent_thread_pool_write_add_task_fd(CThread_pool **pool);

// Internal steps, exposed for the agent core's start-up and for tests.
int agent_thread_pool_pool_init(CThread_pool **pool, int max_thread_num);
int agent_thread_pool_epoll_fd_init(CThread_pool **pool);
int agent_monitor_thread_pool_init(CThread_pool **pool);
int agent_thread_pool_send_task(CThread_pool *pool);        // tasks still queued
int agent_thread_pool_send_zero_to_hb(CThread_pool *pool);  // 0
void agent_thread_pool_timer(const void *arg);              // timer callback
void *agent_thread_pool_monitor(void *arg);
void *agent_thread_pool_thread_routine(void *arg);
