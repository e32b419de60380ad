// The platform timer: one-shot timers run one at a time on the library's one timer thread, on the clock
// of the clock hook (tvax_time.h), so a test's fake clock drives them without real waits.
//
// A timer fires once, interval milliseconds after it was added; a periodic job re-arms it from its own
// callback with tvax_timer_modify. The record belongs to the caller and must stay in place while the
// timer is armed (tvax_timer_del disarms it).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*tvax_timer_func_t)(uint64_t data);

#define TVAX_TIMER_NAME_LEN 32u

typedef struct tvax_timer_s {
  uint32_t magic;         // set by tvax_timer_init
  uint32_t armed;         // 1 while waiting to fire; stored atomically: __atomic_load_n it unlocked
  uint64_t interval_ms;
  uint64_t data;          // handed to func
  tvax_timer_func_t func;
  char name[TVAX_TIMER_NAME_LEN];
  uint64_t deadline_ns;   // hook time at which it fires
} tvax_timer_s;

// Clears the record and marks it initialised. 0, or -1 for a null record.
int32_t tvax_timer_init(tvax_timer_s *timer);
// Sets interval, data, callback and name (cut to 31 characters) of a disarmed timer. 0, or -1 for an
// uninitialised or armed timer, a null callback or a zero interval.
int32_t tvax_timer_set_raw(tvax_timer_s *timer, uint64_t interval_ms, uint64_t data, tvax_timer_func_t func,
                           const char *name);
// Arms the timer to fire once, interval_ms from now; starts the timer thread at the first use. 0, or -1
// for an uninitialised, unset or already armed timer, or when the thread cannot be started.
int32_t tvax_timer_add(tvax_timer_s *timer);
// Arms the timer again (armed or not) to fire interval_ms from now, with that new interval; callable from
// the timer's own callback. 0, or -1 for an uninitialised or unset timer or a zero interval.
int32_t tvax_timer_modify(tvax_timer_s *timer, uint64_t interval_ms);
// Disarms the timer; when its callback runs on the timer thread at that moment (and this is another
// thread), waits for it to return. 0, or -1 for an uninitialised timer.
int32_t tvax_timer_del(tvax_timer_s *timer);
// Stops and joins the timer thread (the next tvax_timer_add starts it again); armed timers stay armed.
// For tear-down, e.g. before a test removes its fake clock.
void tvax_timer_thread_stop(void);

#ifdef __cplusplus
}
#endif
