#include "nrv_clock.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <utility>

#include "nrv_schedule_clock.h"
#include "oru_util.h"

namespace {
std::atomic<bool> g_virtual{false};
std::atomic<unsigned long> g_virtual_ms{0};
std::function<void(unsigned long)> g_on_sleep;  // set by tests while no waiter runs

// Milliseconds a second of real sleep lasts: 1000, or NORVANE_TEST_WAIT_SECOND_MS (1 to 1000) for a
// whole-program test whose path holds a settle wait of seconds.
unsigned long real_second_ms() {
  static const unsigned long ms = [] {
    const char *v = getenv("NORVANE_TEST_WAIT_SECOND_MS");
    if (v == nullptr || *v == '\0') return 1000UL;
    char *end = nullptr;
    unsigned long n = strtoul(v, &end, 10);
    return (*end == '\0' && n > 0 && n <= 1000) ? n : 1000UL;
  }();
  return ms;
}
}  // namespace

unsigned long nrv_wait_clock_ms() { return g_virtual.load() ? g_virtual_ms.load() : nrv_get_clock(); }

void nrv_wait_sleep_ms(unsigned long ms) {
  if (!g_virtual.load()) {
    const unsigned long scaled = ms * real_second_ms() / 1000;
    std::this_thread::sleep_for(std::chrono::milliseconds(scaled == 0 && ms != 0 ? 1 : scaled));
    return;
  }
  unsigned long now = g_virtual_ms.fetch_add(ms) + ms;
  if (g_on_sleep) g_on_sleep(now);
  // Lets the threads a waiter polls for run between its virtual sleeps.
  std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void nrv_wait_sleep_while_ms(unsigned long ms, const std::atomic<int> *running) {
  if (g_virtual.load()) {
    nrv_wait_sleep_ms(ms);
    return;
  }
  const unsigned long scaled = ms * real_second_ms() / 1000;
  nrv_real_sleep_while_ms(scaled == 0 && ms != 0 ? 1 : scaled, running);
}

void nrv_wait_clock_virtual(bool on) {
  g_virtual_ms.store(0);
  g_virtual.store(on);
}

namespace {
// 0: the wall clock. Else the pinned second of a test, which only advance moves.
std::atomic<long> g_gate_pinned_s{0};
}  // namespace

long nrv_gate_time_s() {
  long pinned = g_gate_pinned_s.load();
  return pinned != 0 ? pinned : static_cast<long>(time(nullptr));
}
void nrv_gate_time_advance_s(long seconds) {
  long expected = 0;
  g_gate_pinned_s.compare_exchange_strong(expected, static_cast<long>(time(nullptr)));
  g_gate_pinned_s.fetch_add(seconds);
}
void nrv_gate_time_reset() { g_gate_pinned_s.store(static_cast<long>(time(nullptr))); }

void nrv_wait_clock_on_sleep(std::function<void(unsigned long)> hook) { g_on_sleep = std::move(hook); }
