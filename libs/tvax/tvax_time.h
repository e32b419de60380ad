// Time and sleeps of the platform abstraction library, behind one clock hook for the whole process.
//
// Every monotonic reading and every sleep of the library goes through the hook, so a test that installs
// a fake clock (tvax_fake_clock.h) controls all CM and framework time at once: nothing waits on the real
// clock and nothing depends on how busy the machine is. Without a hook the real monotonic clock is used.
#pragma once

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// The clock hook. now_ns: a monotonic time in nanoseconds (never decreasing). sleep_ns: returns after
// at least that many nanoseconds of this clock have passed. ctx is handed to both.
typedef struct tvax_clock_hook {
  uint64_t (*now_ns)(void *ctx);
  void (*sleep_ns)(void *ctx, uint64_t ns);
  void *ctx;
} tvax_clock_hook_t;

// Installs hook (copied) for the whole process; null restores the real clock. Install it before the
// threads that read it start. The removal returns once no call is in the removed hook (its sleepers
// must have been let go), so other threads may go on reading the clock across it.
void tvax_clock_set_hook(const tvax_clock_hook_t *hook);

// Monotonic time (CLOCK_MONOTONIC, or the hook's).
uint64_t tvax_time_getnanosec(void);
uint64_t tvax_time_getmillisec(void);
// Non-zero while a hook is installed (changed only where the hook may change); read inline below.
extern int tvax_clock_hooked;
// The installed hook's reading.
uint64_t tvax_time_hook_now_ns(void);
// The kernel's own clock_gettime of the process (its vDSO), found before main; clock_gettime until then
// or where the vDSO lacks it.
extern int (*tvax_clock_gettime_fast)(clockid_t, struct timespec *);

// A cheap monotonic reading of coarse resolution (the kernel's tick, 1 to 4 ms; the hook's reading when
// one is installed), for timing steps whose thresholds are tens of milliseconds on hot paths: inline
// and straight into the vDSO, so that an allocation that times itself pays the clock read and no call
// around it.
static inline uint64_t tvax_time_getnanosec_coarse(void) {
  if (__builtin_expect(__atomic_load_n(&tvax_clock_hooked, __ATOMIC_RELAXED) != 0, 0)) return tvax_time_hook_now_ns();
  struct timespec ts;
  tvax_clock_gettime_fast(CLOCK_MONOTONIC_COARSE, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

// Sleeps (through the hook when one is installed); a signal does not shorten them.
void tvax_usleep(uint64_t us);
void tvax_msleep(uint64_t ms);

#ifdef __cplusplus
}
#endif
