// How the tick thread of a timer wheel waits: until the tick at which its next timer falls due, not
// every tick, so that an idle agent does not wake ten times a second to find nothing due. A timer
// created meanwhile wakes it, since the new timer may fall due sooner.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "utility/oru_list.h"

// Ticks after tick `last` until the first slot holding a timer due on its next pass: a non-empty
// zero_link, or a sorted_link whose first entry has no whole turn left (`turns` reads it from the
// entry's list node). 1 to `slots` (slots a power of two); `slots` when no timer falls due within one
// turn, so that the turns of longer timers are counted down on the way.
template <typename Slot, typename Turns>
unsigned nrv_wheel_ticks_to_due(const Slot *wheel, unsigned slots, unsigned last, Turns turns) {
  for (unsigned k = 1; k <= slots; ++k) {
    const Slot &s = wheel[(last + k) & (slots - 1)];
    if (!list_is_empty(&s.zero_link)) return k;
    if (!list_is_empty(&s.sorted_link) && turns(s.sorted_link.next) == 0) return k;
  }
  return slots;
}

class nrv_tick_wait {
 public:
  // Read before the wait is planned, so that a wake between the plan and the wait is not lost.
  unsigned long long generation() {
    std::lock_guard<std::mutex> lk(mu_);
    return gen_;
  }
  // Ends a wait that began at an older generation.
  void wake() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      ++gen_;
    }
    cv_.notify_all();
  }
  // Sleeps `us` microseconds, or until woken after `gen` was read.
  void wait(unsigned long long gen, long long us) {
    if (us <= 0) return;
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_for(lk, std::chrono::microseconds(us), [&] { return gen_ != gen; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  unsigned long long gen_ = 0;
};
