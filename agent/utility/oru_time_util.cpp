// Millisecond sleep and clock, and the bounded mutex try-lock of the log writers.
#include <errno.h>
#include <time.h>

#include "utility/oru_log.h"
#include "utility/oru_util.h"

int nrv_millisecond(int millisecond) {
  if (millisecond < 0 || millisecond > 999) {
    ORU_LOG(ORU_LOG_ERROR, "microseconds invalid(range 0~999)");
    return 1;
  }
  struct timespec req = {0, (long)millisecond * 1000000L};
  struct timespec rem = {0, 0};
  while (nanosleep(&req, &rem) != 0) {
    if (errno != EINTR) {
      ORU_LOG(ORU_LOG_ERROR, "nanosleep fail ,errno=%d", errno);
      return 1;
    }
    ORU_LOG(ORU_LOG_INFO, "nanosleep  interrupted.continue");
    req = rem;
  }
  return 0;
}

unsigned long nrv_get_clock(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (unsigned long)ts.tv_sec * 1000UL + (unsigned long)ts.tv_nsec / 1000000UL;
}

int util_mutex_trylock_milliseconds(pthread_mutex_t *mutex, int milliseconds) {
  constexpr int kMaxAttempts = 1000;
  if (mutex == nullptr || milliseconds <= 0) return -1;
  int attempts = milliseconds <= kMaxAttempts ? milliseconds : kMaxAttempts - 1;
  const struct timespec one_ms = {0, 1000000L};
  for (int i = 0; i < attempts; ++i) {
    if (pthread_mutex_trylock(mutex) == 0) return 0;
    // Not through nrv_millisecond: this runs on the log path and must not log.
    nanosleep(&one_ms, nullptr);
  }
  return -1;
}
