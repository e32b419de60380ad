// Printing to the calling thread's debug-command output.
#include "dbg.h"

#include <stdarg.h>
#include <stdio.h>

#include <map>
#include <mutex>
#include <string>

namespace {

thread_local DBG_OUTPUT_FN t_fn = nullptr;
thread_local void *t_ctx = nullptr;

void print(const char *fmt, va_list ap) {
  if (t_fn == nullptr || fmt == nullptr) return;
  va_list copy;
  va_copy(copy, ap);
  char small[512];
  int n = vsnprintf(small, sizeof(small), fmt, copy);
  va_end(copy);
  if (n < 0) return;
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
  if (old_fn != nullptr) *old_fn = t_fn;
  if (old_ctx != nullptr) *old_ctx = t_ctx;
  t_fn = fn;
  t_ctx = ctx;
}

namespace {

std::mutex &agents_mu() {
  static std::mutex mu;
  return mu;
}
std::map<unsigned int, std::string> &agents() {
  static std::map<unsigned int, std::string> m;
  return m;
}

}  // namespace

int DBG_DiagnoseAgentInit(unsigned int lsId, const char *name) {
  if (name == nullptr || name[0] == '\0') return -1;
  std::lock_guard<std::mutex> g(agents_mu());
  agents().emplace(lsId, name);
  return 0;
}

int DBG_DiagnoseAgentDestroy(unsigned int lsId) {
  std::lock_guard<std::mutex> g(agents_mu());
  return agents().erase(lsId) == 1 ? 0 : -1;
}

int DBG_DiagnoseAgentExists(unsigned int lsId) {
  std::lock_guard<std::mutex> g(agents_mu());
  return agents().count(lsId) == 1 ? 1 : 0;
}
