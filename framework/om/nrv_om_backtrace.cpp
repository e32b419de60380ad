// The call stack into the log.
#include "om/nrv_om_backtrace.h"

#include <errno.h>
#include <execinfo.h>
#include <stdio.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>

#include "core/nrv_node.h"

#include "mem/nrv_mem_wrap.h"
#include "om/nrv_frm_log.h"

namespace nrv_frm {

// Captures the calling thread's stack with the execinfo calls, at most 256 frames, and writes it
// to the log, to a caller's buffer or to a descriptor. The log and buffer variants go through
// backtrace_symbols, whose array and strings share one allocation, so one free at the end covers
// every text. The crash-time variant uses backtrace_symbols_fd instead, which writes straight to
// the descriptor without a malloc.
void nrv_log_print_backtrace(void) {
  void *frames[256];
  const int n = backtrace(frames, 256);
  NRV_FRM_LOG(NRV_FRM_DEBUG, "backtrace() returned %d addresses", n);
  char **symbols = backtrace_symbols(frames, n);
  if (symbols == nullptr) {
    // Copied first, since the logging call may change errno before its arguments are used again.
    const int err = errno;
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "backtrace_symbols failed: errno=%d, %s", err, strerror(err));
    perror("backtrace_symbols");
    return;
  }
  for (int i = 0; i < n; ++i) NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "%s", symbols[i]);
  NRV_FRM_LOG(NRV_FRM_ERROR, "\n");
  nrv_free(symbols);
}

void nrv_log_save_backtrace(char *buffer, int size, int start) {
  if (buffer == nullptr || size <= 0) return;
  void *frames[256];
  const int n = backtrace(frames, 256);
  char **symbols = backtrace_symbols(frames, n);
  if (symbols == nullptr) return;
  if (n <= 0) {
    nrv_free(symbols);
    return;
  }
  struct timeval tv = {};
  if (gettimeofday(&tv, nullptr) != 0) NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "get time of day failed.");
  int used = snprintf(buffer, static_cast<size_t>(size), "[%lld:%lld]", static_cast<long long>(tv.tv_sec),
                      static_cast<long long>(tv.tv_usec));
  if (used < 0) used = 0;
  for (int i = start < 0 ? 0 : start; i < n && used < size - 1; ++i) {
    const char *text = strchr(symbols[i], '(');
    if (text == nullptr) continue;
    const size_t len = strlen(text);
    // One byte stays reserved for the terminator. With size 60 and used 20, room is 39: a text of
    // 38 fits with its ';', one of 39 is cut.
    const size_t room = static_cast<size_t>(size - 1 - used);
    if (len >= room) {  // cut at the end of the buffer
      memcpy(buffer + used, text, room);
      used = size - 1;
      break;
    }
    memcpy(buffer + used, text, len);
    used += static_cast<int>(len);
    buffer[used++] = ';';
  }
  // snprintf returns the length it wanted, so used can exceed size; the loop is then skipped and
  // the last byte ends the string.
  buffer[used < size ? used : size - 1] = '\0';
  nrv_free(symbols);
}

void nrv_om_backtrace_in_signal_handler(int fd, int signo) {
  if (fd < 0) return;
  if (signo == SIGBUS && nrv_node_get_node_type() == 0) return;
  void *frames[256];
  const int n = backtrace(frames, 256);
  if (n > 4) backtrace_symbols_fd(frames + 4, n - 4, fd);
}

}  // namespace nrv_frm
