// Trace levels per module.
#include "core/nrv_trace.h"

#include "core/nrv_module.h"
#include "om/nrv_frm_log.h"

namespace nrv_frm {

// The header declares this array with 201 entries, so NRV_MODULE_NUM must stay 201 for the file to
// compile.
nrv_u32 m_trace_level[NRV_MODULE_NUM];
nrv_u32 g_default_trace_level = 0;

namespace {

nrv_u32 capped(nrv_u32 level) { return level > NRV_TRACE_LEVEL_MAX ? NRV_TRACE_LEVEL_MAX : level; }

}  // namespace

nrv_int nrv_trace_init(void) {
  for (nrv_u32 &level : m_trace_level) level = g_default_trace_level;
  return 0;
}

nrv_int nrv_set_default_trace_level(nrv_u32 default_trace_level) {
  if (default_trace_level > NRV_TRACE_LEVEL_MAX) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "set default trace level error,default trace level should be in [%d,%d]", 0,
                static_cast<int>(NRV_TRACE_LEVEL_MAX));
    // The entries keep their levels for now, but a later nrv_trace_init would copy this 4 to all
    // of them.
    g_default_trace_level = NRV_TRACE_LEVEL_REFUSED_DEFAULT;
    return -1;
  }
  g_default_trace_level = default_trace_level;
  // The default must be stored first, because nrv_trace_init copies it into the entries.
  return nrv_trace_init();
}

void nrv_trace_set_all_level(nrv_u32 level) {
  for (nrv_u32 &entry : m_trace_level) entry = capped(level);
}

void nrv_trace_set_level(nrv_u8 mid, nrv_u32 level) {
  // An 8-bit mid reaches 255, past the table's last index, 200.
  if (mid <= NRV_MODULE_MAX_MID) m_trace_level[mid] = capped(level);
}

nrv_u32 nrv_trace_get_level(nrv_u8 mid) { return mid <= NRV_MODULE_MAX_MID ? m_trace_level[mid] : 0; }

void nrv_trace_print(nrv_u8, nrv_u32, const char *, ...) {}

}  // namespace nrv_frm
