// A fake clock for tests, installed as the process's tvax clock hook for its lifetime.
//
// Time stands still until the test moves it. A sleeping thread waits until the clock reaches its
// deadline, so a test can see a thread park (wait_sleepers), move time, and await what follows,
// without real sleeps or timed checks. Link libs_tvax_test_support.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <set>

namespace tvax_test {

class FakeClock {
 public:
  // Installs the hook; the clock reads start_ns (a large value, so that "since 0" is long past).
  explicit FakeClock(uint64_t start_ns = 1000ull * 1000000000ull);
  // Lets every sleeper go (run_free) and restores the real clock, once no thread is inside it; threads
  // that go on reading the clock read the real one.
  ~FakeClock();
  FakeClock(const FakeClock &) = delete;
  FakeClock &operator=(const FakeClock &) = delete;

  uint64_t now_ns();
  void set_ns(uint64_t ns);  // never backwards: a smaller value is ignored
  void advance_ns(uint64_t ns);
  void advance_us(uint64_t us) { advance_ns(us * 1000ull); }
  // The next readings of the clock, in order (each becomes the time); afterwards it stays at the last.
  void push_readings(std::initializer_list<uint64_t> ns);
  // Waits (up to limit, a guard against a hang) until at least n threads sleep on the clock with a
  // deadline still ahead: parked, not merely woken and not yet running.
  bool wait_sleepers(size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(60000));
  size_t sleepers();  // threads parked as above
  // From now on a sleep returns at once and moves the clock by its length (for tear-down paths that
  // sleep in a loop, such as a stop that polls).
  void run_free();

 private:
  static uint64_t hook_now(void *ctx);
  static void hook_sleep(void *ctx, uint64_t ns);
  void sleep(uint64_t ns);

  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t now_;
  std::deque<uint64_t> readings_;
  size_t parked_locked() const;

  std::multiset<uint64_t> deadlines_;  // of the threads in sleep()
  bool free_ = false;
};

}  // namespace tvax_test
