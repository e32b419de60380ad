#include "nrv_clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <utility>

#include "oru_util.h"

namespace {
std::atomic<bool> g_virtual{false};
std::atomic<unsigned long> g_virtual_ms{0};
std::function<void(unsigned long)> g_on_sleep;  // set by tests while no waiter runs
}  // namespace

unsigned long nrv_wait_clock_ms() { return g_virtual.load() ? g_virtual_ms.load() : nrv_get_clock(); }

void nrv_wait_sleep_ms(unsigned long ms) {
  if (!g_virtual.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  unsigned long now = g_virtual_ms.fetch_add(ms) + ms;
  if (g_on_sleep) g_on_sleep(now);
  // Lets the threads a waiter polls for run between its virtual sleeps.
  std::this_thread::sleep_for(std::chrono::microseconds(200));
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
