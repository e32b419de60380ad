// The framework's two fatal assertions, the lock convention built on the inner one, and the exit
// callback of the business modules.
//
// __nrv_assert (exp 0): logs "Assert Exception(%s) failed, %s:%d:%s" and "Send alarm before assert, fml
// node num: %u", hands every queued alarm over (the alarm unit's scan in exit mode), logs a backtrace,
// flushes the OM log, closes the logging back end and aborts through the C library's assertion failure
// (SIGABRT). It takes the alarm unit's lock: never call it holding that lock.
// __nrv_assert_inner (exp 0): the expression line and the backtrace, then the back end closed and the
// abort; it touches neither the alarms nor the OM log, so it never waits for a lock its caller may hold.
// It is the one for the alarm and log code and for the mutex checks below.
// Both return at once when exp is not 0.
#pragma once

#include <errno.h>
#include <pthread.h>

#include "utility/nrv_types.h"

namespace nrv_frm {

[[gnu::cold]] void __nrv_assert(nrv_u64 exp, const char *exp_str, const char *file, int line, const char *func);
[[gnu::cold]] void __nrv_assert_inner(nrv_u64 exp, const char *exp_str, const char *file, int line,
                                      const char *func);

// The exit text's receiver; type 0 is the only callback type.
typedef void (*pfn_process_exit_cb)(char *exit_text);
#define NRV_BUSINESS_CB_TYPE_NUM 1u
extern pfn_process_exit_cb g_business_module_callback[NRV_BUSINESS_CB_TYPE_NUM];

// Registers the callback of type 0 (a second registration replaces the first, with a log line). 0; -1
// (logged, nothing changed) for a null cb or another type.
nrv_int nrv_set_business_module_cb(pfn_process_exit_cb cb, nrv_u32 type);
// With exp 0: formats the exit reason (at most 1,023 characters; a longer text is cut and logged),
// logs "process will exit,the log info :%s" and hands the text to the registered callback for the
// duration of the call. Does not end the process.
void nrv_before_exit_callback(nrv_u64 exp, const char *format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace nrv_frm

// The framework's source path of a file, as its assertions and lock checks name it.
#define NRV_FRM_SRC_PATH "core/" __FILE_NAME__

#define NRV_ASSERT(exp) \
  ::nrv_frm::__nrv_assert(static_cast<nrv_u64>(static_cast<bool>(exp)), #exp, NRV_FRM_SRC_PATH, __LINE__, __func__)
#define NRV_ASSERT_INNER(exp)                                                                                \
  ::nrv_frm::__nrv_assert_inner(static_cast<nrv_u64>(static_cast<bool>(exp)), #exp, NRV_FRM_SRC_PATH, __LINE__, \
                                __func__)

// The lock convention: a mutex call that fails ends the process through the inner assertion, expression
// text "0". Tolerated: EBUSY from an initialisation, EDEADLK from a lock, EPERM from an unlock.
#define NRV_MUTEX_CHECKED_(call, tolerated)                                              \
  do {                                                                                   \
    int nrv_mutex_rc_ = (call);                                                          \
    if (nrv_mutex_rc_ != 0 && nrv_mutex_rc_ != (tolerated))                              \
      ::nrv_frm::__nrv_assert_inner(0, "0", NRV_FRM_SRC_PATH, __LINE__, __func__);       \
  } while (0)
#define NRV_MUTEX_INIT(m, attr) NRV_MUTEX_CHECKED_(pthread_mutex_init((m), (attr)), EBUSY)
#define NRV_MUTEX_LOCK(m) NRV_MUTEX_CHECKED_(pthread_mutex_lock(m), EDEADLK)
#define NRV_MUTEX_UNLOCK(m) NRV_MUTEX_CHECKED_(pthread_mutex_unlock(m), EPERM)
