// The clock and sleep of long waits (process starts, clear waits). Tests switch to a virtual clock, on
// which a sleep only advances the time, so that a wait of minutes runs in milliseconds.
#pragma once

#include <atomic>
#include <functional>

// Milliseconds of the wait clock: the monotonic clock, or the virtual time.
unsigned long nrv_wait_clock_ms();
// Sleeps ms on the wait clock (real sleeps shortened by NORVANE_TEST_WAIT_SECOND_MS, ms per second).
void nrv_wait_sleep_ms(unsigned long ms);
// The same for a thread that ends when `*running` reads 0: a real sleep ends early once the flag is
// cleared and nrv_schedule_wake_sleepers runs.
void nrv_wait_sleep_while_ms(unsigned long ms, const std::atomic<int> *running);
// Switches the virtual clock on (starting at 0) or off.
void nrv_wait_clock_virtual(bool on);

// Seconds of the supervision gates (the OSD re-add interval, out-reason waits, the ready window): the
// wall clock, until a test pins it. reset pins it at the wall clock's second now, advance moves it
// (pinning it first if need be); a pinned clock never moves by itself, so a loaded machine cannot
// pass a gate a test holds.
long nrv_gate_time_s();
void nrv_gate_time_advance_s(long seconds);
void nrv_gate_time_reset();
// Test hook: run on the sleeping thread after each virtual sleep, with the virtual time (empty: none).
// Lets a test make a waited-for event happen at a given poll.
void nrv_wait_clock_on_sleep(std::function<void(unsigned long)> hook);
