// Rounds in which threads run a step together: for cases whose threads must meet where a lock is, so
// that ThreadSanitizer (scripts/test --tsan) sees what one step writes and another reads in the same
// round as unordered unless that lock orders them. The barrier between rounds orders each round after
// the one before and nothing within it; but a lock or file that both sides use elsewhere in their steps
// (a log's lock, say) may order them too, and hide a missing lock: keep such uses out of the steps.
#pragma once

#include <barrier>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

// Round r (0 .. rounds - 1): before(r) on the calling thread alone; then steps[0](r) on the calling
// thread and each steps[i](r) on a thread of its own, started together; once every step has returned,
// after(r) on the calling thread alone. The threads are joined before the function returns.
inline void nrv_meet_in_rounds(int rounds, const std::vector<std::function<void(int)>> &steps,
                               const std::function<void(int)> &before = nullptr,
                               const std::function<void(int)> &after = nullptr) {
  std::barrier meet(static_cast<std::ptrdiff_t>(steps.size()));
  std::vector<std::thread> threads;
  for (size_t i = 1; i < steps.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int r = 0; r < rounds; ++r) {
        meet.arrive_and_wait();  // before(r) done
        steps[i](r);
        meet.arrive_and_wait();  // round over
      }
    });
  }
  for (int r = 0; r < rounds; ++r) {
    if (before) before(r);
    meet.arrive_and_wait();
    steps[0](r);
    meet.arrive_and_wait();
    if (after) after(r);
  }
  for (std::thread &t : threads) t.join();
}
