// The agent's thread watchdog. Every long-running thread owns a fixed slot: it registers the slot with
// a time-out when it starts, beats it in every pass of its loop and frees it when it leaves. A checker
// thread looks at all slots every 30 seconds; a slot not beaten for longer than its time-out ends the
// process with status 1 after the agent's exit routine (agent_exit_hook.h) and closing descriptors.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include "utility/agent_thread_slots.h"
#include "utility/nrv_types.h"


#define AGENT_THREAD_CHECK_PERIOD_SEC 30
#define AGENT_THREAD_CHECK_TIMEOUT_DEFAULT 10

typedef void (*agent_thread_hb_func)(void);

typedef struct agent_thread_hb_monitor {
  int flag;               // 1 registered, 0 free
  nrv_u8 pthread_id;      // the slot
  nrv_u16 cur_times;      // checks since the last beat
  nrv_u32 time_out;       // seconds, after scaling
  pid_t os_thread_id;     // kernel thread id of the registering thread
  agent_thread_hb_func func;  // keep-alive callback, called by the checker with the lock held
} agent_thread_hb_monitor_t;

typedef struct agent_pthread_check {
  pthread_mutex_t lock;  // guards all slots
} agent_pthread_check_t;

extern agent_thread_hb_monitor_t agent_pthread_hb[AGENT_THREAD_NUM];
extern agent_pthread_check_t g_agent_pthread_t;
extern int g_agent_inner_thread_check_flag;
extern volatile bool is_process_monitor_exited;

// The service step "DeadLoopModule": 0, or 1 when the checker cannot be started.
int InitDeadLoopModule(void);
// Clears the slots, initialises the lock and starts the checker thread. 0 or 1.
int start_inner_dead_loop_thread(void);

// Registers the calling thread in slot (0 to 46; larger is ignored) with time_out seconds, scaled by
// agent_thread_check_timeout and raised to at least 30 x that setting. func (may be null) is called
// at every check; it must not block or use the slot operations. The registration's line comes with the
// others' at the checker's next pass (agent_thread_report_registrations).
void agent_regsiter_inner_thread(nrv_u8 slot, nrv_u32 time_out, agent_thread_hb_func func);
// The checker's line, at info, for the slots registered since its last pass and still held: each
// slot's number, scaled time-out and registering thread's name. Nothing when there are none.
void agent_thread_report_registrations(void);
// A beat: the slot's missed-check count goes to 0. Any thread may beat any slot.
void agent_thread_set_hb(nrv_u8 slot);
// Frees the slot; it is no longer checked.
void agent_unregsiter_inner_thread(nrv_u8 slot);

// The checker thread body.
void *agent_thread_dead_loop_check(void *arg);

// The multiplier agent_thread_check_timeout of the agent settings (default 10), applied at
// registration. The agent core sets it from the settings before the watched threads start.
void agent_watchdog_set_check_timeout(nrv_u32 multiplier);
nrv_u32 agent_watchdog_get_check_timeout(void);

// Test hook: the checker's sleep between passes in milliseconds (30,000 in the agent). The hang rule
// still counts checks x 30 seconds against the scaled time-out.
void agent_watchdog_TEST_set_check_period_ms(nrv_u32 period_ms);
