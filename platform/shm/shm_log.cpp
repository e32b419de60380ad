#include "shm_log.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>

namespace {

void default_writer(const char *text, int) { fprintf(stderr, "[vozoriz_shm_log]%s", text); }

std::atomic<shm_log_writer_t> g_shm_log_printer{default_writer};
pthread_mutex_t g_shm_log_mutex = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

unsigned long shm_mono_ns(void) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<unsigned long>(ts.tv_sec) * 1000000000ul + static_cast<unsigned long>(ts.tv_nsec);
}

void shm_write_log(const char *text, int len) { g_shm_log_printer.load(std::memory_order_acquire)(text, len); }

void shm_trace_print(const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  shm_write_log(buf, n);
}

void shm_set_log_writer(shm_log_writer_t writer) {
  SHM_ASSERT(writer != nullptr, "shm_set_log_writer: writer is NULL");
  pthread_mutex_lock(&g_shm_log_mutex);
  g_shm_log_printer.store(writer, std::memory_order_release);
  pthread_mutex_unlock(&g_shm_log_mutex);
}

void shm_assert_fail(const char *file, int line) {
  int err = errno;
  char text[128];
  const char *info = strerror_r(err, text, sizeof(text));
  shm_trace_print("assertion failed, at %s:%d, errno=%d, Info:%s\n", file, line, err, info);
  abort();
}
