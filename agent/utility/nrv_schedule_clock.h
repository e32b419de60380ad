// The one clock the agent's schedule waits sleep on (waits between retries and cycles) and its ages are
// read from, so that tests make those schedules shorter, or move the ages forward, all at once.
#pragma once

#include <atomic>

// Sleeps `ms` milliseconds of the agent's schedules. One second lasts NORVANE_TEST_SECOND_MS
// milliseconds (1 to 1000, read once from the environment; never set on a node) or what
// nrv_set_schedule_second_ms set (0 restores 1000).
void nrv_schedule_sleep_ms(unsigned long ms);
// The same sleep for a thread that ends when `*running` reads 0 (or `stopping` returns true): it
// wakes early once the flag is set and nrv_schedule_wake_sleepers runs, instead of polling the flag
// every tenth of a second.
void nrv_schedule_sleep_while_ms(unsigned long ms, const std::atomic<int> *running);
void nrv_schedule_sleep_unless_ms(unsigned long ms, bool (*stopping)());
// A sleep of `real_ms` real milliseconds ended the same way (for clocks of their own).
void nrv_real_sleep_while_ms(unsigned long real_ms, const std::atomic<int> *running);
// Sleeps until `done` returns true, with no time-out: for a thread that has nothing to do until
// another one changes what `done` reads (and then calls nrv_schedule_wake_sleepers).
void nrv_schedule_wait_until(bool (*done)());
// Ends the sleeps above whose flag says stop; call it after setting the flag.
void nrv_schedule_wake_sleepers();
void nrv_set_schedule_second_ms(unsigned long ms);
// Milliseconds one schedule second lasts now (1000 on a node).
unsigned long nrv_schedule_second_ms();

// Seconds of the schedules' ages (monotonic), or what the test clock set by nrv_set_schedule_clock
// answers (null restores the monotonic one).
long nrv_schedule_now_s();
void nrv_set_schedule_clock(long (*now_s)());
