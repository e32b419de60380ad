// The CM timer manager: one thread, "cm_timer", runs every CM timer handler.
//
// Intervals are whole multiples of 100000 us (0 included: due on the next pass). A pass runs at most one
// due timer (the earliest created), outside the manager's mutex, so handlers may create and delete
// timers (their own too); passes without an expiry are 100 ms apart. The caller's CM_TIMER_S is a
// handle; the manager runs its own copy (pool CM_MPOOL_cm_timer_s, fixsize sizeof(CM_TIMER_S)) and
// the handle's id is the only tie between them. Ids start at 88888 and are never reused while the
// manager runs. All times come from cm_get_cur_time (the tvax clock hook).
#pragma once

#include "cm_types.h"
#include "tvax_atomic.h"
#include "tvax_sync.h"
#include "tvax_thread.h"

typedef u64 cm_timer_id;
typedef void (*CM_TIMER_HANDLER)(void *arg);

#define CM_TIMER_PERIOD_US 100000u
#define CM_TIMER_FIRST_ID 88888ull
#define CM_TIMER_NAME_LEN 32
#define CM_TIMER_ONE_SHOT 0u  // any other mode is periodic

typedef struct tagCM_TIMER_S {
  list_head list_node;  // in the manager's busy list (copies only)
  cm_timer_id id;       // 0 before the first start and after a delete
  char name[CM_TIMER_NAME_LEN];  // at most 30 characters accepted
  CM_TIMER_HANDLER handler;
  void *arg;
  u32 mode;
  u32 reserve;
  u64 interval_us;
  u64 start_time;  // us from which the interval counts
} CM_TIMER_S;

typedef struct tag_cm_timer_mgr_s {
  list_head list_busy;  // live copies, in creation order
  s64 num_busy;
  tvax_mtx_t mutex;  // guards the list, the counters and the copies
  tvax_pthread_t thread;
  u64 timer_id;  // next id; never reused in the process, not even after an exit
  u64 thread_last_run;  // us: the thread last finished a pass
  u64 exec_total_num;
  u64 exec_time_total;
  u64 exec_time_max;
  char exec_max_name[CM_TIMER_NAME_LEN];
  u64 max_timers;
  u64 max_diff;  // largest lateness (us between due time and run)
  u32 start_flag;  // 1 while the manager runs
  u32 reserve;
} cm_timer_mgr_s;

extern tvax_atomic_t g_cm_timer_ref_count;

// tvax_time_getnanosec() / 1000.
u64 cm_get_cur_time(void);

// Adds a user; the first starts the thread (createType: CM_THREAD_CREATE_TYPE_E). 0, or -1.
s32 cm_timer_init(u32 createType);
// Removes a user; the last stops the thread and frees every copy (handles keep stale ids). 0.
s32 cm_timer_exit(void);
// Starts (or, on a live handle, restarts) a timer due interval_us from now. 0; -1 for bad arguments, a
// stopped manager, an interval off the 100 ms grid or a name of 31 characters or more; -101 without
// memory.
s32 cm_timer_create(CM_TIMER_S *timer, const char *name, CM_TIMER_HANDLER handler, void *arg, u32 mode,
                    u64 interval_us);
void cm_timer_delete(CM_TIMER_S *timer);
s32 CmCheckTimerIsRunningById(cm_timer_id id);  // 1 when a live timer has the id
// -1 when the thread has not finished a pass for over 60 s (a watchdog's question), else 0.
s32 cm_timer_check_hang(void);
void cm_timer_show(void);  // through DBG_PrintBuf
cm_timer_mgr_s *cm_get_timer_mgr(void);
// One pass over the live timers (the thread's; tests drive passes with it): 1 when a handler ran.
s32 cm_timer_proc(void);
