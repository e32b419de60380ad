// The device monitor's timer wheel: at most 100 timers, ticks of 100 ms, 1024 slots, timers longer
// than one turn in a delta-coded sorted list of their slot. Callbacks run one after another on the
// timer thread outside the wheel lock, so a callback may create and delete timers, its own included;
// deleting a timer whose callback runs on another thread waits for that callback outside the lock.
#pragma once

#include <sys/types.h>

#include "utility/nrv_types.h"

#define DEVMON_TIMER_MAX 100
#define DEVMON_TIMER_MSEC_PER_TICK 100
#define DEVMON_TIMER_SLOTS 1024
#define DEVMON_TIMER_MODE_PERIODIC 0
#define DEVMON_TIMER_MODE_ONESHOT 1

typedef int (*DEVMON_TMOUT_MSG_PROC)(nrv_u32 arg);

// The wheel's one clock: microseconds of wall-clock time and the tick sleep. The schedule clock and
// tests set their own, also while a timer thread runs (it takes each call as set at its use); null
// members take the real ones.
struct devmon_clock_t {
  nrv_u64 (*now_us)();
  void (*sleep_ms)(nrv_u32 ms);
};
void devmon_timer_set_clock(devmon_clock_t clock);

// 0, or non-zero when the storage cannot be had. Resets every timer and identifier.
int devmon_timer_initialize();
// 0 with the new identifier; -1 null timer_id; -2 bad mode; -3 no idle timer; -5 not mapped.
int devmon_timer_create(DEVMON_TMOUT_MSG_PROC usr_proc, nrv_u32 millsec, long mode, nrv_u32 *timer_id);
// 0 when the identifier was known, 1 when not.
int devmon_timer_delete(nrv_u32 timer_id);
nrv_u64 devmon_timer_get_ticks();
nrv_u32 devmon_timer_get_precision();
// One pass of the timer thread: the clock step, then firing what expired.
void devmon_timer_tick_trig();
// Microseconds from now to the tick at which the next timer falls due (at most one turn), planning
// the ticks before it as idle: the next pass goes through them without counting a stall.
long long devmon_timer_idle_wait_us();
// The timer thread: a pass, then a sleep until the next due tick (a create wakes it sooner); on a
// clock set by devmon_timer_set_clock, that clock's sleep of one tick. 0, or -1 when it cannot be
// created.
int start_devmon_timer_thread_service();
// Idle timers now, and the next identifier to issue (tests).
int devmon_timer_idle_count();
void devmon_timer_TEST_set_next_id(nrv_u32 id);
