// Backtraces of the calling thread into the framework log.
#pragma once

namespace nrv_frm {

// Logs the calling thread's call stack: one error line per frame (no limiter, so no frame is dropped),
// then a closing line.
void nrv_log_print_backtrace(void);
// "[sec:usec]" and, from frame start on, each frame's text from its first '(' followed by ';', into
// buffer; a text that reaches the end is cut there. No frames: the buffer is untouched.
void nrv_log_save_backtrace(char *buffer, int size, int start);
// Crash time: the frames but the innermost four, one line each, to fd; nothing for a negative fd, nor
// for SIGBUS in an MDC process.
void nrv_om_backtrace_in_signal_handler(int fd, int signo);

}  // namespace nrv_frm
