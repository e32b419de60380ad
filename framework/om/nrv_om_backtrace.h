// Backtraces of the calling thread into the framework log.
#pragma once

namespace nrv_frm {

// Logs the calling thread's call stack: one error line per frame (no limiter, so no frame is dropped),
// then a closing line.
void nrv_log_print_backtrace(void);

}  // namespace nrv_frm
