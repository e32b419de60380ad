// Printing to the calling thread's debug-command output.
#include "dbg.h"

#include <stdarg.h>
#include <stdio.h>

#include <map>
#include <mutex>
#include <string>

namespace {

// Kept per thread, so commands running on different threads do not mix their output.
thread_local DBG_OUTPUT_FN t_fn = nullptr;
thread_local void *t_ctx = nullptr;

void print(const char *fmt, va_list ap) {
  if (t_fn == nullptr || fmt == nullptr) return;
  va_list copy;
  // The first vsnprintf uses up its list, and a long text is formatted a second time from ap.
  va_copy(copy, ap);
  char small[512];
  int n = vsnprintf(small, sizeof(small), fmt, copy);
  va_end(copy);
  if (n < 0) return;
  // n leaves out the terminating zero: 511 characters fit in small, 512 take the second pass.
  if (static_cast<size_t>(n) < sizeof(small)) {
    t_fn(t_ctx, small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(big.data(), big.size(), fmt, ap);
  t_fn(t_ctx, big.data(), static_cast<size_t>(n));
}

}  // namespace

void DBG_Print(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  print(fmt, ap);
  va_end(ap);
}

void DBG_PrintBuf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  print(fmt, ap);
  va_end(ap);
}

void DBG_SetThreadOutput(DBG_OUTPUT_FN fn, void *ctx, DBG_OUTPUT_FN *old_fn, void **old_ctx) {
  // The old pair is handed out before it is overwritten, which lets outputs nest.
  if (old_fn != nullptr) *old_fn = t_fn;
  if (old_ctx != nullptr) *old_ctx = t_ctx;
  t_fn = fn;
  t_ctx = ctx;
}

