// Helpers of the OM client's cases over the real messaging layer and fake CM servers: the process's
// CM clock, which a case jumps past time-outs and pauses, and the requests the adapter still holds.
#pragma once

#include <time.h>

#include <atomic>
#include <map>
#include <thread>
#include <condition_variable>
#include <future>
#include <mutex>
#include <utility>

#include "cm_om_test_util.h"
#include "msg/cm_msg_layer_test_util.h"
#include "tvax_time.h"

namespace om_test {

// The process's CM clock: the real monotonic clock plus the jumps a case makes. Installed before any
// thread starts, so that a case moves past its requests' time-outs at once instead of waiting them
// out; the time-outs themselves are long enough that nothing times out on a loaded machine unasked.
class JumpClock {
 public:
  JumpClock() {
    tvax_clock_hook_t h{&JumpClock::Now, &JumpClock::Sleep, this};
    tvax_clock_set_hook(&h);
  }
  // Pauses of a second or more: taken so far by thread, and parked now.
  size_t pauses(std::thread::id thread) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = pauses_.find(thread);
    return it == pauses_.end() ? 0 : it->second;
  }
  size_t parked() {
    std::lock_guard<std::mutex> g(mu_);
    return parked_;
  }
  void Jump(uint64_t ns) {
    {
      std::lock_guard<std::mutex> g(mu_);
      offset_ += ns;
    }
    cv_.notify_all();
  }

 private:
  static uint64_t Real() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
  }
  static uint64_t Now(void *ctx) { return Real() + static_cast<JumpClock *>(ctx)->offset_.load(); }
  static void Sleep(void *ctx, uint64_t ns) {
    auto *c = static_cast<JumpClock *>(ctx);
    std::unique_lock<std::mutex> l(c->mu_);
    const bool pause = ns >= kSecondNs;
    if (pause) {
      ++c->pauses_[std::this_thread::get_id()];
      ++c->parked_;
    }
    const uint64_t deadline = Now(c) + ns;
    for (uint64_t now = Now(c); now < deadline; now = Now(c)) c->cv_.wait_for(l, std::chrono::nanoseconds(deadline - now));
    if (pause) --c->parked_;
  }
  static constexpr uint64_t kSecondNs = 1000000000ull;
  std::map<std::thread::id, size_t> pauses_;
  size_t parked_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<uint64_t> offset_{0};
};
// Installed at the program's start, before any thread, and never destroyed: the CM timer thread an
// open OM client leaves running still sleeps on it while the program exits.
inline JumpClock &g_clock = *new JumpClock();

constexpr uint32 kTimeOutMs = 30000;

// Runs a blocking call whose pauses of a second pass at once: each parked pause is jumped over.
// Returns the call's result and the pauses its thread took.
template <typename Call>
std::pair<int32, size_t> Paused(Call call) {
  // The thread and its pauses before the call (an id may be a finished thread's again).
  std::promise<std::pair<std::thread::id, size_t>> who;
  auto f = std::async(std::launch::async, [&] {
    who.set_value({std::this_thread::get_id(), g_clock.pauses(std::this_thread::get_id())});
    return call();
  });
  // Plain names, not a structured binding: the lambdas below capture the thread.
  const auto started = who.get_future().get();
  const std::thread::id thread = started.first;
  const size_t before = started.second;
  while (f.wait_for(0s) != std::future_status::ready) {
    if (!AwaitTrue([&] { return f.wait_for(0s) == std::future_status::ready || g_clock.parked() > 0; })) break;
    if (g_clock.parked() > 0) {
      const size_t taken = g_clock.pauses(thread);
      g_clock.Jump(1000000000ull);
      // The next pause or the end, never the same pause twice.
      EXPECT_TRUE(AwaitTrue([&] {
        return f.wait_for(0s) == std::future_status::ready || g_clock.parked() == 0 || g_clock.pauses(thread) > taken;
      }));
    }
  }
  const int32 ret = f.get();
  return {ret, g_clock.pauses(thread) - before};
}
// The CM log statements limit themselves on this clock (ten lines, then a refill 61.44 s after the
// last): a case that counts lines moves it past the refill first, whatever earlier cases and passes wrote.
inline void RefillLogLimits() { g_clock.Jump(65 * 1000000000ull); }
// Past a request's time-out and the sweep's period.
void PastTimeOut() { g_clock.Jump((kTimeOutMs + 1000ull) * 1000000ull); }

// The requests the request adapter still holds.
inline size_t Outstanding() { return cm_layer_test::OutstandingRequests(); }

// Runs a blocking call whose silent servers never answer: once ready() says every request reached its
// server and every answer that comes was handled, the clock moves past the time-out.
template <typename Call>
auto TimingOut(const std::function<bool()> &ready, Call call) {
  auto f = std::async(std::launch::async, call);
  EXPECT_TRUE(AwaitTrue(ready));
  PastTimeOut();
  return f.get();
}

}  // namespace om_test
