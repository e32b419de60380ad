// The notification library's started state.
#include "pruv.h"

#include <mutex>

namespace {

std::mutex g_pruvStateMutex;
bool g_pruvStarted = false;

}  // namespace

int32_t pruv_init(void) {
  std::lock_guard<std::mutex> g(g_pruvStateMutex);
  if (g_pruvStarted) return PRUV_ERROR_DOUBLE_INIT;
  g_pruvStarted = true;
  return PRUV_OK;
}

int32_t pruv_fini(void) {
  std::lock_guard<std::mutex> g(g_pruvStateMutex);
  if (!g_pruvStarted) return PRUV_ERROR_NOT_INIT;
  g_pruvStarted = false;
  return PRUV_OK;
}

int32_t pruv_is_started(void) {
  std::lock_guard<std::mutex> g(g_pruvStateMutex);
  return g_pruvStarted ? 1 : 0;
}
