// Monotonic time and sleeps through the process's clock hook.
#include "tvax_time.h"

#include <errno.h>
#include <time.h>

#include <atomic>

namespace {

uint64_t real_now_ns(void *) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void real_sleep_ns(void *, uint64_t ns) {
  struct timespec left;
  left.tv_sec = static_cast<time_t>(ns / 1000000000ull);
  left.tv_nsec = static_cast<long>(ns % 1000000000ull);
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

tvax_clock_hook_t g_real = {real_now_ns, real_sleep_ns, nullptr};
tvax_clock_hook_t g_installed;
// Readers take the pointer once per call; it only changes while no thread uses the clock.
std::atomic<const tvax_clock_hook_t *> g_hook{&g_real};

}  // namespace

int tvax_clock_hooked = 0;

void tvax_clock_set_hook(const tvax_clock_hook_t *hook) {
  if (hook == nullptr || hook->now_ns == nullptr || hook->sleep_ns == nullptr) {
    g_hook.store(&g_real, std::memory_order_release);
    __atomic_store_n(&tvax_clock_hooked, 0, __ATOMIC_RELEASE);
    return;
  }
  g_installed = *hook;
  g_hook.store(&g_installed, std::memory_order_release);
  __atomic_store_n(&tvax_clock_hooked, 1, __ATOMIC_RELEASE);
}

uint64_t tvax_time_getnanosec(void) {
  const tvax_clock_hook_t *h = g_hook.load(std::memory_order_acquire);
  return h->now_ns(h->ctx);
}

uint64_t tvax_time_hook_now_ns(void) {
  const tvax_clock_hook_t *h = g_hook.load(std::memory_order_acquire);
  return h->now_ns(h->ctx);
}

uint64_t tvax_time_getmillisec(void) { return tvax_time_getnanosec() / 1000000ull; }

void tvax_usleep(uint64_t us) {
  const tvax_clock_hook_t *h = g_hook.load(std::memory_order_acquire);
  h->sleep_ns(h->ctx, us * 1000ull);
}

void tvax_msleep(uint64_t ms) { tvax_usleep(ms * 1000ull); }
