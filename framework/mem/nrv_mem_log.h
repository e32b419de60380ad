// The memory module logs under module 1, with the framework's prefix and per-site limit.
#pragma once

#include "om/nrv_frm_log.h"

#define NRV_MEM_LOG(level, fmt, ...) NRV_FRM_LOG_AT(NRV_FRM_LOG_MODULE_CORE, level, fmt __VA_OPT__(, ) __VA_ARGS__)
// The lines in front of an abort: no prefix, no limit.
#define NRV_MEM_LOG_FATAL(fmt, ...) NRV_FRM_LOG_PLAIN_AT(NRV_FRM_LOG_MODULE_CORE, 2, fmt __VA_OPT__(, ) __VA_ARGS__)
