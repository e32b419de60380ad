// The fatal assertions and the business modules' exit callback.
#include "om/nrv_om_assert.h"

#include <stdarg.h>

#include "core/nrv_frm_hooks.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_backtrace.h"
#include "safemem/safemem.h"
#include "tvlog.h"

// The C library's assertion failure (declared by <assert.h> only without NDEBUG): the standard message on
// standard error, then abort().
extern "C" void __assert_fail(const char *assertion, const char *file, unsigned int line, const char *function) noexcept
    __attribute__((__noreturn__));

namespace nrv_frm {

pfn_process_exit_cb g_business_module_callback[NRV_BUSINESS_CB_TYPE_NUM] = {nullptr};

void __nrv_assert(nrv_u64 exp, const char *exp_str, const char *file, int line, const char *func) {
  if (exp != 0) return;
  NRV_FRM_LOG(NRV_FRM_ERROR, "Assert Exception(%s) failed, %s:%d:%s", exp_str, file, line, func);
  NRV_FRM_LOG(NRV_FRM_ERROR, "Send alarm before assert, fml node num: %u", nrv_frm_alarm_pending());
  // Exit mode: the scan hands the whole queue over in one call.
  nrv_frm_alarm_drain_on_exit();
  nrv_log_print_backtrace();
  nrv_frm_om_log_flush();
  tvax_log_destroy();
  __assert_fail("exp", NRV_FRM_SRC_PATH, __LINE__, "__nrv_assert");
}

void __nrv_assert_inner(nrv_u64 exp, const char *exp_str, const char *file, int line, const char *func) {
  if (exp != 0) return;
  NRV_FRM_LOG(NRV_FRM_ERROR, "Assert Exception(%s) failed, %s:%d:%s", exp_str, file, line, func);
  nrv_log_print_backtrace();
  tvax_log_destroy();
  __assert_fail("exp", NRV_FRM_SRC_PATH, __LINE__, "__nrv_assert_inner");
}

nrv_int nrv_set_business_module_cb(pfn_process_exit_cb cb, nrv_u32 type) {
  if (cb == nullptr || type >= NRV_BUSINESS_CB_TYPE_NUM) {
    // The address prints as a pointer: a 32-bit conversion would cut it.
    NRV_FRM_LOG(NRV_FRM_ERROR, "Parameter error. cb = %p type = %u", reinterpret_cast<void *>(cb), type);
    return -1;
  }
  if (g_business_module_callback[type] != nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "type = %d callback is not null, this setting will cover the previous settings",
                static_cast<int>(type));
  }
  g_business_module_callback[type] = cb;
  return 0;
}

void nrv_before_exit_callback(nrv_u64 exp, const char *format, ...) {
  if (exp != 0) return;
  char text[1024] = {0};
  va_list ap;
  va_start(ap, format);
  const int n = vsnprintf_s(text, sizeof(text), sizeof(text) - 1, format, ap);
  va_end(ap);
  if (n == -1) NRV_FRM_LOG(NRV_FRM_ERROR, "Fail to vsnprintf loginfo.");
  NRV_FRM_LOG(NRV_FRM_ERROR, "process will exit,the log info :%s", text);
  pfn_process_exit_cb cb = g_business_module_callback[0];
  if (cb != nullptr) cb(text);
}

}  // namespace nrv_frm
