// The platform's tick counter and a calendar conversion that may run inside a signal handler.
#pragma once

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// Length of one jiffy: 10 ms of the process's monotonic clock.
#define TVAX_JIFFY_NS 10000000ull

// Jiffies of the monotonic clock (through the clock hook of tvax_time.h, so a fake clock moves them).
uint64_t tvax_get_jiffies(void);

// Splits seconds since the epoch into the UTC calendar: tm_year since 1900, tm_mon 0..11, tm_mday
// 1..31, tm_hour, tm_min, tm_sec, tm_wday and tm_yday as struct tm has them (no time zone, no locks,
// no allocation: async-signal-safe). 0, or -1 for a null out or a negative time.
int32_t tvax_time_gmtime(time_t secs, struct tm *out);

#ifdef __cplusplus
}
#endif
