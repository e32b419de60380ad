// What the timer store and the tick source share inside the timer module.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include "om/nrv_frm_log.h"
#include "utility/nrv_types.h"

// The timer code logs under module 1.
#define NRV_TIMER_LOG(level, fmt, ...) NRV_FRM_LOG_AT(NRV_FRM_LOG_MODULE_CORE, level, fmt __VA_OPT__(, ) __VA_ARGS__)
#define NRV_TIMER_LOG_NOLIMIT(level, fmt, ...) \
  NRV_FRM_LOG_NOLIMIT_AT(NRV_FRM_LOG_MODULE_CORE, level, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace nrv_frm {

inline nrv_u32 nrv_timer_kernel_tid() { return static_cast<nrv_u32>(syscall(SYS_gettid)); }

}  // namespace nrv_frm
