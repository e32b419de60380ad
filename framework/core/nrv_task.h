// Module tasks: the long-running threads of a framework process. A module registers its tasks (through
// nrv_module_register_task_info); the start-up starts one detached thread per task, which names itself
// after the task and parks in 10 ms waits; once every task is parked the start-up either runs them all
// (each runs its routine once) or cancels them all (each ends without running it). A task is never
// restarted and its record is never reused.
//
// Also: the count of running task threads with a timed wait for all of them, thread names, the binding
// of the boot thread to the process CPU mask, and a process-wide count-down latch.
//
// Registration, start, run and cancel run on the start-up thread without a lock; each task thread reads
// its state under its own mutex, and a waker writes it and signals without that mutex (a wake-up lost
// between the waiter's test and its wait costs at most the 10 ms of one wait).
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include "core/nrv_module.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

#define NRV_TASK_NAME_BUF_LEN 32u
#define NRV_TASK_NUM_MAX 6432u  // 32 tasks for each of the 201 module ids
#define NRV_TASK_PRIORITY_NONE (-1)
#define NRV_TASK_CPU_MASK_ALL (~0ull)
#define NRV_THREAD_NAME_KERNEL_LEN 15u

typedef enum nrv_task_run_state {
  NRV_TASK_SUSPENDING = 0,
  NRV_TASK_ACTIVE = 1,
  NRV_TASK_CANCELLED = 2,
  NRV_TASK_STATE_COUNT = 3,
} nrv_task_run_state_t;

struct nrv_task_s {
  nrv_module_t *module;
  char name[NRV_TASK_NAME_BUF_LEN];  // 1 to 31 characters, unique within the module
  pthread_t tid;                      // written when the thread is created
  pid_t pid;                          // kernel thread id; 0 until the thread runs (atomic access)
  nrv_int priority;                   // -1: inherited scheduling; 0, 1 or other: SCHED_RR 49, 25, minimum
  nrv_u64 run_cpu_mask;               // recorded only: a task thread inherits its creator's affinity
  nrv_task_routine_t routine_func;
  void *arg;
  pthread_cond_t cond;    // wake-up (and end) condition, monotonic clock
  pthread_mutex_t mutex;  // held by the task thread while it tests task_state
  volatile nrv_task_run_state_t task_state;
  nrv_u32 task_in_wait;  // 1 once the thread has finished at least one parked wait
  nrv_u32 task_started;  // 1 once nrv_task_create started the thread (under mutex)
  nrv_u32 task_ended;    // 1 once the thread has ended (under mutex; cond is broadcast)
};

extern nrv_task_t g_nrv_tasks_single[NRV_TASK_NUM_MAX];
extern nrv_u32 g_nrv_task_nums_single;
// The process CPU mask; all ones: no binding.
extern nrv_u64 g_bind_cpus_single;
// The calling thread's name; empty until it names itself.
extern thread_local char g_thread_name[NRV_TASK_NAME_BUF_LEN];

// Sets up the task table and the running-task count once per process; 0.
nrv_int nrv_task_init(void);
// Registers a task of module mid. 0; -1 (logged) for mid > 200, a null name or routine, a name of 0 or
// 32+ characters, a full table or module, or a name the module already has. A failure after the record
// was half written (the duplicate name among them) taints it: every later registration of the process
// then fails with "tainted pointer.".
nrv_int nrv_task_register_info(nrv_u8 mid, const char *task_name, nrv_int priority, nrv_u64 run_cpu_mask,
                               nrv_task_routine_t routine_func, void *arg);
nrv_int nrv_task_add_info(nrv_module_t *module, const char *task_name, nrv_u32 task_name_len, nrv_int priority,
                          nrv_u64 run_cpu_mask, nrv_task_routine_t routine_func, void *arg);
nrv_int nrv_task_attach_module(nrv_module_t *module, nrv_task_t *task);

// Starts the task's detached thread, which parks. A start refused with scheduling attributes is tried
// again with the library's defaults only in container mode. 0 or -1 (logged).
nrv_int nrv_task_create(nrv_task_t *task);
// Writes explicit SCHED_RR scheduling for the task's class into attr. 0 or -1 (logged).
nrv_int nrv_task_set_priority(nrv_task_t *task, pthread_attr_t *attr);
// The thread entry of every task; 0 when the routine returned 0, else -1.
int nrv_task_routine_wrap(void *arg);
// On the task's own thread: waits while the task is suspended. 0 when it became active; -1 when
// cancelled or on a failed wait.
nrv_int nrv_task_suspend(nrv_task_t *task);
nrv_int nrv_wakeup_task_with_state(nrv_task_t *task, nrv_task_run_state_t state);
nrv_int nrv_task_run(nrv_task_t *task);
nrv_int nrv_task_cancel(nrv_task_t *task);
// With null: binds the calling thread to g_bind_cpus_single (nothing while it is all ones); failure is
// only logged. With a task: no effect.
void nrv_task_bind_cpu(nrv_task_t *task);
// Waits until the task's thread has ended (threads are detached: it waits for the task's end signal).
// 0; -1 for null or a task whose thread was never started.
nrv_int nrv_task_wait_exit(nrv_task_t *task);
// Waits until no task thread runs or max_wait_seconds have passed; the number still running (0 when all
// ended), or -1 for a wait below 1 second.
nrv_int nrv_task_wait_all_exit(nrv_int max_wait_seconds);

// Names the calling thread (g_thread_name: 31 characters; the kernel: 15). 0.
nrv_int nrv_set_thread_name(const char *thread_name);
// Copies the calling thread's name into a 32-byte buffer. 0.
nrv_int nrv_get_thread_name(char *thread_name);

// The count-down latch (usable from its zeroed state; its condition uses the monotonic clock).
nrv_int nrv_init_count_down_latch(void);
nrv_int nrv_increase_count_down_latch(void);  // the new count
nrv_int nrv_decrease_count_down_latch(void);  // the new count; at 0 or below every waiter wakes
void nrv_count_down_latch_wait(void);         // returns when the count is 0 or below

}  // namespace nrv_frm
