#include "osd_threads.h"

#include <errno.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace {

// Never destroyed: a thread may still end while the static destructors run.
struct Running {
  std::mutex mu;
  std::condition_variable none;
  int count = 0;  // under mu
};

Running &R() {
  static Running *r = new Running;
  return *r;
}

struct Start {
  void *(*body)(void *);
  void *arg;
};

void *Run(void *p) {
  const Start s = *static_cast<Start *>(p);
  delete static_cast<Start *>(p);
  s.body(s.arg);
  Running &r = R();
  std::lock_guard<std::mutex> lock(r.mu);
  if (--r.count == 0) r.none.notify_all();
  return nullptr;
}

}  // namespace

int osd_thread_start(void *(*body)(void *), void *arg) {
  auto *s = new (std::nothrow) Start{body, arg};
  if (s == nullptr) return ENOMEM;
  Running &r = R();
  {
    std::lock_guard<std::mutex> lock(r.mu);
    ++r.count;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  const int err = pthread_create(&tid, &attr, Run, s);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    delete s;
    std::lock_guard<std::mutex> lock(r.mu);
    if (--r.count == 0) r.none.notify_all();
  }
  return err;
}

bool osd_threads_TEST_await_none(int timeout_ms) {
  Running &r = R();
  std::unique_lock<std::mutex> lock(r.mu);
  return r.none.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return r.count == 0; });
}
