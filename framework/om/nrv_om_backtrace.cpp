// The call stack into the log.
#include "om/nrv_om_backtrace.h"

#include <errno.h>
#include <execinfo.h>
#include <stdio.h>
#include <string.h>

#include "mem/nrv_mem_wrap.h"
#include "om/nrv_frm_log.h"

namespace nrv_frm {

void nrv_log_print_backtrace(void) {
  void *frames[256];
  const int n = backtrace(frames, 256);
  NRV_FRM_LOG(NRV_FRM_DEBUG, "backtrace() returned %d addresses", n);
  char **symbols = backtrace_symbols(frames, n);
  if (symbols == nullptr) {
    const int err = errno;
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "backtrace_symbols failed: errno=%d, %s", err, strerror(err));
    perror("backtrace_symbols");
    return;
  }
  for (int i = 0; i < n; ++i) NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "%s", symbols[i]);
  NRV_FRM_LOG(NRV_FRM_ERROR, "\n");
  nrv_free(symbols);
}

}  // namespace nrv_frm
