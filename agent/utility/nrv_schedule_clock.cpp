// The one clock the agent's schedule waits sleep on, so that tests can shorten them all at once.
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "utility/nrv_schedule_clock.h"

namespace {

// Scales schedule waits by g_second_ms / 1000 and lets stoppable sleeps share one mutex and
// condition variable. The environment is read once, before the first scaling or override. A thread
// that ends a sleep changes the flag first and then calls nrv_schedule_wake_sleepers, and each
// sleeper tests its own condition.
constexpr unsigned long kSecondMs = 1000;
std::atomic<unsigned long> g_second_ms{kSecondMs};
std::once_flag g_env_once;
std::atomic<long (*)()> g_test_clock{nullptr};

void read_env() {
  const char *v = getenv("NORVANE_TEST_SECOND_MS");
  if (v == nullptr || *v == '\0') return;
  char *end = nullptr;
  unsigned long n = strtoul(v, &end, 10);
  if (*end == '\0' && n > 0 && n <= kSecondMs) g_second_ms = n;
}

}  // namespace

void nrv_set_schedule_second_ms(unsigned long ms) {
  // Read before the store, or a later first read of the environment would overwrite the value set
  // here.
  std::call_once(g_env_once, read_env);
  g_second_ms = (ms == 0 || ms > kSecondMs) ? kSecondMs : ms;
}

unsigned long nrv_schedule_second_ms() {
  std::call_once(g_env_once, read_env);
  return g_second_ms.load();
}

void nrv_schedule_sleep_ms(unsigned long ms) {
  std::call_once(g_env_once, read_env);
  unsigned long scaled = ms * g_second_ms.load() / kSecondMs;
  // A short wait must not become none: with a second of 10 ms, 250 ms becomes 2 and 50 ms becomes
  // 0, raised to 1.
  if (scaled == 0 && ms != 0) scaled = 1;
  struct timespec ts = {static_cast<time_t>(scaled / 1000), static_cast<long>((scaled % 1000) * 1000000L)};
  // A signal ends nanosleep early with the rest left in ts, so the loop sleeps only what remains.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

namespace {
std::mutex g_sleepers_mu;
// Never destroyed: a detached thread may still sleep on it while the process exits (destroying a
// condition variable with a waiter blocks the exit).
std::condition_variable &g_sleepers_cv = *new std::condition_variable;

unsigned long scaled_ms(unsigned long ms) {
  std::call_once(g_env_once, read_env);
  unsigned long scaled = ms * g_second_ms.load() / kSecondMs;
  return scaled == 0 && ms != 0 ? 1 : scaled;
}

// The condition is tested under the mutex before the first sleep too, so a flag already set
// returns at once.
template <typename Stop>
void sleep_real(unsigned long real_ms, Stop stop) {
  std::unique_lock<std::mutex> lk(g_sleepers_mu);
  g_sleepers_cv.wait_for(lk, std::chrono::milliseconds(real_ms), stop);
}
}  // namespace

void nrv_schedule_sleep_while_ms(unsigned long ms, const std::atomic<int> *running) {
  sleep_real(scaled_ms(ms), [running] { return *running == 0; });
}

void nrv_schedule_sleep_unless_ms(unsigned long ms, bool (*stopping)()) { sleep_real(scaled_ms(ms), stopping); }

void nrv_real_sleep_while_ms(unsigned long real_ms, const std::atomic<int> *running) {
  sleep_real(real_ms, [running] { return *running == 0; });
}

void nrv_schedule_wait_until(bool (*done)()) {
  std::unique_lock<std::mutex> lk(g_sleepers_mu);
  g_sleepers_cv.wait(lk, done);
}

// Taking the lock, though nothing is done under it, closes the gap between a sleeper's test and
// its wait. Otherwise the notify could fall into that gap, and nrv_schedule_wait_until has no
// time-out to recover.
void nrv_schedule_wake_sleepers() {
  { std::lock_guard<std::mutex> lk(g_sleepers_mu); }
  g_sleepers_cv.notify_all();
}

long nrv_schedule_now_s() {
  long (*fn)() = g_test_clock.load();
  if (fn != nullptr) return fn();
  struct timespec ts = {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec);
}

void nrv_set_schedule_clock(long (*now_s)()) { g_test_clock = now_s; }
