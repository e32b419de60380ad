// Reactor threads of an endpoint.
#include <pthread.h>

#include "tvuc_internal.h"

// The Worker objects are held by pointer, so the raw pointer a thread captures stays valid when
// the vector grows.
TvucReactor::TvucReactor(const std::string &name, uint32_t threads) {
  for (uint32_t i = 0; i < threads; ++i) {
    workers_.push_back(std::make_unique<Worker>());
  }
  for (auto &w : workers_) {
    Worker *worker = w.get();
    worker->thread = std::thread([worker, name] {
      // Linux takes at most 15 characters and the terminator here; a longer name would be refused
      // whole.
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      std::unique_lock<std::mutex> lock(worker->mu);
      for (;;) {
        worker->cv.wait(lock, [worker] { return worker->stop || !worker->queue.empty(); });
        // Tests the queue and not stop, so functions posted before the stop still run.
        if (worker->queue.empty()) {
          return;  // stopped and drained
        }
        std::function<void()> fn = std::move(worker->queue.front());
        worker->queue.pop_front();
        // Released while fn runs, so that fn can post to this same worker without a deadlock.
        lock.unlock();
        fn();
        lock.lock();
      }
    });
  }
}

TvucReactor::~TvucReactor() { Stop(); }

void TvucReactor::Post(uint64_t key, std::function<void()> fn) {
  // Equal keys share one worker and so keep their order: with 3 workers, keys 4 and 7 both go to
  // worker 1.
  Worker &w = *workers_[key % workers_.size()];
  {
    std::lock_guard<std::mutex> lock(w.mu);
    if (!w.stop) {
      w.queue.push_back(std::move(fn));
      w.cv.notify_one();
      return;
    }
  }
  fn();  // the reactor ended: the function runs here (a stopped endpoint's only frees its message)
}

bool TvucReactor::OnOwnThread() const {
  for (const auto &w : workers_) {
    if (w->thread.get_id() == std::this_thread::get_id()) return true;
  }
  return false;
}

void TvucReactor::Stop() {
  for (auto &w : workers_) {
    std::lock_guard<std::mutex> lock(w->mu);
    w->stop = true;
    w->cv.notify_one();
  }
  // A thread cannot join itself. This is tested first, so such a call leaves joined_ unset for a
  // later one.
  if (OnOwnThread() || joined_.exchange(true)) {
    return;  // the manager's stop joins them
  }
  for (auto &w : workers_) {
    if (w->thread.joinable()) w->thread.join();
  }
}
