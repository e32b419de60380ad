// The platform timer's one thread: it waits for the earliest armed deadline in steps of at most 10 ms of
// hook time (so a timer armed meanwhile for an earlier time is at most one step late), and sleeps on a
// condition variable while nothing is armed.
#include "tvax_timer.h"

#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tvax_thread.h"
#include "tvax_time.h"

namespace {

constexpr uint32_t kMagic = 0x7431AE55u;
constexpr uint64_t kStepNs = 10ull * 1000000ull;

// mu guards all the fields. cv serves two kinds of waiter, the idle timer thread and a
// tvax_timer_del waiting for a callback to end, so it is signalled with notify_all. armed points
// at the callers' records and does not own them.
struct TimerWheel {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<tvax_timer_s *> armed;
  std::thread thread;
  std::thread::id thread_id;
  bool stop = false;
  tvax_timer_s *running = nullptr;  // whose callback runs now
};

TimerWheel &wheel() {
  static TimerWheel *w = new TimerWheel;  // never destroyed: the thread may outlive static destruction
  return *w;
}

// armed is stored atomically, for a reader outside the lock (tvax_timer.h).
void disarm_locked(TimerWheel &w, tvax_timer_s *t) {
  // Erasing a timer that is not in the list changes nothing, so tvax_timer_del may be called on a
  // disarmed one.
  __atomic_store_n(&t->armed, 0u, __ATOMIC_RELEASE);
  w.armed.erase(std::remove(w.armed.begin(), w.armed.end(), t), w.armed.end());
}

void run(TimerWheel &w) {
  (void)tvax_thrd_setname("tvax_timer");
  std::unique_lock<std::mutex> lk(w.mu);
  while (!w.stop) {
    if (w.armed.empty()) {
      w.cv.wait(lk);
      continue;
    }
    // The list is unsorted, so each round scans it; of equal deadlines the one nearer the front is
    // taken.
    auto first = std::min_element(w.armed.begin(), w.armed.end(),
                                  [](const tvax_timer_s *a, const tvax_timer_s *b) { return a->deadline_ns < b->deadline_ns; });
    tvax_timer_s *t = *first;
    uint64_t now = tvax_time_getnanosec();
    if (t->deadline_ns > now) {
      uint64_t wait = std::min(t->deadline_ns - now, kStepNs);
      // While the lock is open the timer may be deleted or moved, so t is not used after the sleep
      // and the loop chooses afresh. A deadline 25 ms away takes sleeps of about 10, 10 and 5 ms.
      lk.unlock();
      // Rounded up to whole microseconds: a remainder of 400 ns sleeps 1 us, where rounding down
      // would give 0 and a busy loop.
      tvax_usleep((wait + 999) / 1000);
      lk.lock();
      continue;
    }
    // Disarmed before the callback, so that a tvax_timer_modify inside it puts the timer back in
    // the list instead of being undone afterwards.
    disarm_locked(w, t);
    tvax_timer_func_t func = t->func;
    uint64_t data = t->data;
    w.running = t;
    lk.unlock();
    // Called without the lock, because the callback may call tvax_timer_modify, which takes the
    // same non-recursive mutex.
    func(data);
    lk.lock();
    w.running = nullptr;
    w.cv.notify_all();
  }
}

bool usable(const tvax_timer_s *t) { return t != nullptr && t->magic == kMagic; }

// The deadline counts from now, not from the old one. A timer already armed keeps its single place
// in the list, so it cannot be entered twice.
void arm_locked(TimerWheel &w, tvax_timer_s *t, uint64_t interval_ms) {
  t->interval_ms = interval_ms;
  t->deadline_ns = tvax_time_getnanosec() + interval_ms * 1000000ull;
  if (t->armed == 0) w.armed.push_back(t);
  __atomic_store_n(&t->armed, 1u, __ATOMIC_RELEASE);
  w.cv.notify_all();
}

}  // namespace

int32_t tvax_timer_init(tvax_timer_s *timer) {
  if (timer == nullptr) return -1;
  memset(timer, 0, sizeof *timer);
  timer->magic = kMagic;
  return 0;
}

int32_t tvax_timer_set_raw(tvax_timer_s *timer, uint64_t interval_ms, uint64_t data, tvax_timer_func_t func,
                           const char *name) {
  if (!usable(timer) || func == nullptr || interval_ms == 0) return -1;
  std::lock_guard<std::mutex> g(wheel().mu);
  if (timer->armed != 0) return -1;
  timer->interval_ms = interval_ms;
  timer->data = data;
  timer->func = func;
  memset(timer->name, 0, sizeof timer->name);
  // At most 31 characters go into the cleared array, so the last byte stays zero.
  if (name != nullptr) strncpy(timer->name, name, sizeof timer->name - 1);
  return 0;
}

int32_t tvax_timer_add(tvax_timer_s *timer) {
  if (!usable(timer) || timer->func == nullptr || timer->interval_ms == 0) return -1;
  TimerWheel &w = wheel();
  std::lock_guard<std::mutex> g(w.mu);
  if (timer->armed != 0) return -1;
  if (!w.thread.joinable()) {
    // tvax_timer_thread_stop leaves this true, and a new thread would end at once.
    w.stop = false;
    try {
      w.thread = std::thread([&w] { run(w); });
    } catch (...) {
      return -1;
    }
    w.thread_id = w.thread.get_id();
  }
  arm_locked(w, timer, timer->interval_ms);
  return 0;
}

int32_t tvax_timer_modify(tvax_timer_s *timer, uint64_t interval_ms) {
  if (!usable(timer) || timer->func == nullptr || interval_ms == 0) return -1;
  TimerWheel &w = wheel();
  std::lock_guard<std::mutex> g(w.mu);
  arm_locked(w, timer, interval_ms);
  return 0;
}

int32_t tvax_timer_del(tvax_timer_s *timer) {
  if (!usable(timer)) return -1;
  TimerWheel &w = wheel();
  std::unique_lock<std::mutex> lk(w.mu);
  disarm_locked(w, timer);
  // The timer thread is exempt, since a callback deleting its own timer would wait for itself. For
  // others the wait releases mu, which run needs to clear running.
  if (std::this_thread::get_id() != w.thread_id) w.cv.wait(lk, [&] { return w.running != timer; });
  return 0;
}

void tvax_timer_thread_stop(void) {
  TimerWheel &w = wheel();
  std::thread t;
  {
    std::lock_guard<std::mutex> g(w.mu);
    if (!w.thread.joinable()) return;
    w.stop = true;
    w.cv.notify_all();
    // Moved out under the lock but joined outside it: run must take mu to see stop, so joining
    // with mu held would deadlock. Not to be called from a callback, where the thread would join
    // itself.
    t = std::move(w.thread);
    w.thread_id = std::thread::id();
  }
  t.join();
}
