// Interval tasks: product scripts run every n seconds, listed in conf/intervaltask under the agent
// directory, one "<interval>@<command line>" a line (at most 511 bytes; a longer line is read in pieces
// of 511 bytes, each a line of its own). The file is read once by the "IntervalTask" service step; the
// scripts then run on the agent timer service's thread, one after the other, each with a 10-second
// time-out, on the seconds they are due: the one-second count is kept, but the timer is armed only for
// the next second at which a task is due. A missing file means no interval tasks.
//
// Threads: InitUvoIntervalTask runs once at start-up before the timer fires; afterwards the list is
// only read, by the timer thread.
#pragma once

#include "utility/nrv_types.h"

#define INTERVAL_TASK_PATH_LEN 256      // command line, with its NUL
#define INTERVAL_TASK_LINE_LEN 512      // one line of the file, with its NUL
#define INTERVAL_TASK_TIMER_MS 1000
#define INTERVAL_TASK_SHELL_TIMEOUT 10  // seconds

typedef struct interval_task_ {
  list_head_t brother;                  // link in g_interval_tasks.interval_head
  nrv_u32 interval_time;                // period in seconds, never 0
  char path[INTERVAL_TASK_PATH_LEN];    // command line to run
} interval_task;

typedef struct intervaltasks_ {
  list_head_t interval_head;  // tasks in file order
  nrv_u64 time;               // seconds counter, 1 at start-up, raised before each round
} intervaltasks;

extern intervaltasks g_interval_tasks;
extern nrv_u32 g_interval_task_timer_id;

// The service step: reads conf/intervaltask and arms the timer for the first due task. 0 when the file
// is missing or holds no task (no timer) or the timer runs; 1 when the timer could not be created.
int InitUvoIntervalTask(void);

// Parses one line (already cut at its first CR or LF) and appends the task to head. 0 accepted;
// 1 rejected (logged): no "@", nothing after it, an interval of 0 or none, or one beyond 32 bits.
int parser_single_task(const char *line, list_head_t *head);

// Logs every task at info, or "no have interval task " at error for an empty list.
void print_all_interval_task_info(list_head_t *head);

// One round: raises the counter by one and runs the tasks that are due (arg unused). The timer's
// round first moves the counter over the seconds it slept and arms the timer for the next due one.
void interval_call_back(const void *arg);

// Seconds from time to the next counter value at which a task of head is due; 0 for no task.
nrv_u64 interval_next_due(list_head_t *head, nrv_u64 time);

// Runs, in list order, every task whose interval divides time.
void exec_task(list_head_t *head, nrv_u64 time);

// Runs one command line through the script runner, reply ignored; a failed run is logged.
void call_shell(const char *cmd);

// Test hook: deletes the timer and frees the task list, so that a test may start the step again.
void TEST_interval_task_reset(void);
