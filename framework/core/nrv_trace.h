// Per-module trace levels 0..5, indexed by module id 0..200. Whole 32-bit words without a lock: the OM
// task writes them on a debug command, any thread reads them.
#pragma once

#include "utility/nrv_types.h"

namespace nrv_frm {

#define NRV_TRACE_LEVEL_MAX 5u
#define NRV_TRACE_LEVEL_REFUSED_DEFAULT 4u  // the default after a refused change

extern nrv_u32 m_trace_level[201];
extern nrv_u32 g_default_trace_level;

// Every entry becomes the default; 0.
nrv_int nrv_trace_init(void);
// A default up to 5 is applied to every entry (0). A larger one is refused (logged, -1): the default
// becomes 4 and the entries stay.
nrv_int nrv_set_default_trace_level(nrv_u32 default_trace_level);
// Levels above 5 are stored as 5; a mid above 200 is ignored.
void nrv_trace_set_all_level(nrv_u32 level);
void nrv_trace_set_level(nrv_u8 mid, nrv_u32 level);
nrv_u32 nrv_trace_get_level(nrv_u8 mid);  // 0 for a mid above 200
// The trace print entry point: prints nothing.
void nrv_trace_print(nrv_u8 mid, nrv_u32 level, const char *format, ...);

}  // namespace nrv_frm
