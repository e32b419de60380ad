#include "devmon/devmon_rt_thread.h"

#include <errno.h>
#include <string.h>

#include <atomic>

#include "utility/oru_log.h"

namespace {

std::atomic<devmon_thread_create_fn> g_create{pthread_create};
std::atomic<bool> g_warned{false};

}  // namespace

void devmon_set_thread_create(devmon_thread_create_fn create) {
  g_create = create != nullptr ? create : pthread_create;
}

int devmon_create_rt_thread(pthread_t *thread, const pthread_attr_t *attr, void *(*fn)(void *), void *arg) {
  const devmon_thread_create_fn create = g_create.load();
  int ret = create(thread, attr, fn, arg);
  if (ret != EPERM) return ret;
  // The round-robin policy is refused, not the thread: the monitor still has to run, only with less
  // priority, as the CM client's threads do.
  int detach = PTHREAD_CREATE_JOINABLE;
  pthread_attr_t plain;
  if ((ret = pthread_attr_init(&plain)) != 0) return ret;
  if (pthread_attr_getdetachstate(attr, &detach) == 0) (void)pthread_attr_setdetachstate(&plain, detach);
  ret = create(thread, &plain, fn, arg);
  pthread_attr_destroy(&plain);
  if (ret == 0 && !g_warned.exchange(true)) {
    char eb[128];
    ORU_LOG(ORU_LOG_WARN, "SCHED_RR refused (%s): device monitor threads run without real-time priority",
            strerror_r(EPERM, eb, sizeof(eb)));
  }
  return ret;
}
