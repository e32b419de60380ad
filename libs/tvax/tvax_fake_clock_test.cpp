// The fake clock of tvax_fake_clock.h (test support, not a test).
#include "tvax_fake_clock.h"

#include <iterator>
#include <thread>

#include "tvax_time.h"

namespace tvax_test {

// Keeps a simulated time under one mutex and uses one condition variable both to wake sleepers
// when time moves and to tell a waiting test that a thread has parked. The static hook functions
// turn the context pointer back into the object.
FakeClock::FakeClock(uint64_t start_ns) : now_(start_ns) {
  tvax_clock_hook_t hook = {hook_now, hook_sleep, this};
  tvax_clock_set_hook(&hook);
}

FakeClock::~FakeClock() {
  // Sleepers are released first, as a parked thread is still waiting on this object's members.
  run_free();
  tvax_clock_set_hook(nullptr);
}

uint64_t FakeClock::hook_now(void *ctx) { return static_cast<FakeClock *>(ctx)->now_ns(); }
void FakeClock::hook_sleep(void *ctx, uint64_t ns) { static_cast<FakeClock *>(ctx)->sleep(ns); }

uint64_t FakeClock::now_ns() {
  std::lock_guard<std::mutex> g(mu_);
  if (!readings_.empty()) {
    // A reading behind the clock is used up without turning time back: at 100, readings 90 and 120
    // return 100, then 120.
    if (readings_.front() > now_) now_ = readings_.front();
    readings_.pop_front();
    cv_.notify_all();
  }
  return now_;
}

void FakeClock::set_ns(uint64_t ns) {
  std::lock_guard<std::mutex> g(mu_);
  if (ns > now_) now_ = ns;
  cv_.notify_all();
}

void FakeClock::advance_ns(uint64_t ns) {
  std::lock_guard<std::mutex> g(mu_);
  now_ += ns;
  cv_.notify_all();
}

void FakeClock::push_readings(std::initializer_list<uint64_t> ns) {
  std::lock_guard<std::mutex> g(mu_);
  readings_.insert(readings_.end(), ns.begin(), ns.end());
}

bool FakeClock::wait_sleepers(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> g(mu_);
  return cv_.wait_for(g, limit, [&] { return parked_locked() >= n; });
}

size_t FakeClock::sleepers() {
  std::lock_guard<std::mutex> g(mu_);
  return parked_locked();
}

size_t FakeClock::parked_locked() const {
  // A deadline equal to now_ is already due and left out: at 50, deadlines 50, 70 and 70 count as
  // two.
  return static_cast<size_t>(std::distance(deadlines_.upper_bound(now_), deadlines_.end()));
}

void FakeClock::run_free() {
  std::lock_guard<std::mutex> g(mu_);
  free_ = true;
  cv_.notify_all();
}

void FakeClock::sleep(uint64_t ns) {
  std::unique_lock<std::mutex> g(mu_);
  const uint64_t deadline = now_ + ns;
  if (free_) {
    now_ = deadline;
    g.unlock();
    std::this_thread::yield();
    return;
  }
  // Keeping the iterator lets the erase below remove this thread's entry alone when others share
  // its deadline.
  auto mine = deadlines_.insert(deadline);
  cv_.notify_all();
  cv_.wait(g, [&] { return free_ || now_ >= deadline; });
  deadlines_.erase(mine);
  // When run_free cuts the wait short, the clock still moves on by the full sleep.
  if (now_ < deadline) now_ = deadline;
  cv_.notify_all();
}

}  // namespace tvax_test
