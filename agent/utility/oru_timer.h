// The agent's timer service: 100 timers on a 1,024-slot wheel with a 100 ms tick, advanced by one
// thread (agent_nrv_timer_service) that also runs every callback, one after the other.
//
// Initialise once (agent_nrv_timer_initialize) before creating timers; they start to count when the
// tick thread runs. Create and delete are safe from any thread, also from a callback. A callback may
// delete its own timer: a one-shot timer's id has already gone (result 1); a periodic timer is
// removed and is not called again.
#pragma once

#include "utility/nrv_types.h"

#define NRV_TIMER_MODE_PERIODIC 0
#define NRV_TIMER_MODE_ONE_SHOT 1

#define NRV_TIMER_STATUS_IDLE 0x5A
#define NRV_TIMER_STATUS_ACTIVE 0xA5
#define NRV_TIMER_STATUS_DUE 0xAA

#define NRV_TIMER_WHEEL_SLOTS 1024

typedef void (*NRV_M_TMOUT_MSG_PROC)(const void *);

typedef struct nrv_timer_m_conf {
  nrv_u32 max_timer;      // 100
  nrv_u32 msec_per_tick;  // 100
} nrv_timer_m_conf_t;

typedef struct nrv_timer_drv {
  list_head_t drv_node;  // in a wheel slot list or in the due list
  nrv_u32 timelen;       // period in ms as given
  nrv_u32 ticks;         // low 10 bits: slot; above: remaining rounds x 1,024 (delta in sorted lists)
  nrv_u8 mode;           // 0 periodic, 1 one-shot
  nrv_u8 status;         // 0x5A idle, 0xA5 active, 0xAA due
  nrv_u8 link;           // 0 zero_link, 1 sorted_link
  nrv_u8 cur_timeout;    // 1 from trigger until the callback has run or was cancelled
} nrv_timer_drv_t;

typedef struct nrv_timer {
  list_head_t timer_node;  // in the idle list
  nrv_timer_drv_t tmdrv;
  nrv_u32 timer_index;
  nrv_u32 timer_id;
  NRV_M_TMOUT_MSG_PROC timeout_msg_proc;
} nrv_timer_t;

typedef struct nrv_timer_active {
  list_head_t zero_link;    // due at the next pass over the slot
  list_head_t sorted_link;  // due after further turns; delta list of rounds
} nrv_timer_active_t;

extern nrv_timer_m_conf_t g_agent_timer_m_conf;

// 0; -1 record table, -2 wheel, -3 map not allocated; -4 semaphore not initialised. Failures go to
// the system log (the run log does not exist yet).
nrv_s32 agent_nrv_timer_initialize(void);

// Creates a timer of millsec (rounded down to ticks, at least one) in mode 0 periodic or 1 one-shot.
// 0 and the id in *timer_id; -1 null timer_id; -2 bad mode; -3 no idle timer; -4 wheel; -5 map.
nrv_s32 agent_nrv_timer_create(NRV_M_TMOUT_MSG_PROC usr_proc, nrv_u32 millsec, nrv_u8 mode, nrv_u32 *timer_id);

// 0 when the id was known and the timer is gone (a running callback of it has returned, a pending one
// is cancelled); 1 when the id is unknown.
nrv_s32 agent_nrv_timer_delete(nrv_u32 timer_id);

nrv_u32 agent_nrv_timer_get_precision(void);
nrv_u64 agent_nrv_timer_get_ticks(void);
// Ticks counted up to now: like agent_nrv_timer_get_ticks, but while the tick thread sleeps towards its
// next due timer the ticks elapsed so far are counted first. A caller that arms a timer to fall on a
// tick of its own reckoning reads the clock this way.
nrv_u64 agent_nrv_timer_current_ticks(void);
// True when the calling thread holds the service's lock (a line logged from inside the service), where
// creating or deleting a timer would change the wheel in the middle of its own work.
bool agent_nrv_timer_caller_inside(void);
nrv_s32 agent_get_sys_uptime_seconds(nrv_u64 *uptime_seconds);

// A one-shot timer over a span of whole seconds, for a once-a-second job that has nothing to do on most
// seconds: armed for the next second with something due, it fires once for the span, and the job counts
// the seconds before the due one when it fires. Guarded by its owner's lock.
typedef struct nrv_second_span {
  nrv_u64 start;    // timer ticks at the span's start
  nrv_u32 seconds;  // seconds in the span; its last one is the due one
  nrv_u32 timer_id;
  bool armed;
} nrv_second_span_t;
// Arms a span of `seconds` (at least 1) from now. False (not armed) when no timer could be made.
bool nrv_second_span_arm(nrv_second_span_t *span, NRV_M_TMOUT_MSG_PROC proc, nrv_u32 seconds);
// Something fell due at the next second: a span longer than that ends there; the seconds of it that
// went by stay in it. 0 shortened, 1 nothing to do (not armed, a second long, or its timer fired and
// its job plans anew), -1 when the shortened span's timer could not be made (not armed).
int nrv_second_span_end_next_second(nrv_second_span_t *span, NRV_M_TMOUT_MSG_PROC proc);
// Deletes the span's timer; a span stopped is not armed.
void nrv_second_span_stop(nrv_second_span_t *span);

// Thread body of the tick thread: runs the clock step, then sleeps until the tick at which the next
// timer falls due (a create wakes it sooner), forever.
void *agent_nrv_timer_service(void *arg);
// Microseconds from now to the tick at which the next timer falls due (at most one wheel turn), and
// plans the ticks before it as idle: the next clock step passes them without counting a stall.
nrv_s64 agent_nrv_timer_idle_wait_us(void);
// One clock step: measures elapsed ticks, then processes at most 2 of them.
void agent_nrv_timer_agent_tick_trig(void);

// Frees the service (the agent never calls it). No tick thread may be running.
void agent_nrv_timer_exit(void);

// Test hooks: replace the wall clock (microseconds) read by the clock step; null restores it.
void agent_nrv_timer_TEST_set_clock(nrv_s64 (*now_us)(void));
// Sets the id the next create hands out.
void agent_nrv_timer_TEST_set_next_id(nrv_u32 id);
// How many deletes wait for the running callback of any timer.
nrv_u32 agent_nrv_timer_TEST_delete_waiters(void);
