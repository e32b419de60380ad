// The per-site limiter and the standard-error log.
#include "om/nrv_frm_log.h"

#include <fcntl.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "tvax_jiffies.h"

namespace nrv_frm {

// Decides whether a log line may be written, and writes plain lines to a stream. The limiter keeps
// its state in the structure its caller passes and sends its summary through tvlog, while nrv_log
// checks only this level and has no limit.
int g_log_level = 1;

bool nrv_frm_log_limit_pass(nrv_frm_log_limit_t *st, nrv_u32 module, int level, const char *file, int line,
                            const char *func) {
  const nrv_u64 now = tvax_get_jiffies();
  // Unsigned arithmetic as the convention has it: the first call at a site sees a huge elapsed term.
  st->ulToks += now - st->ulLast;
  // The ceiling equals the price of one line, so a quiet spell never saves up a burst.
  if (st->ulToks > st->ulMaxToks) st->ulToks = st->ulMaxToks;
  bool pass = false;
  if (st->ulToks < NRV_FRM_LOG_TOKENS) {
    ++st->uiMissed;
  } else {
    st->ulToks -= NRV_FRM_LOG_TOKENS;
    pass = true;
    if (st->uiMissed != 0 && now >= st->ulstart + NRV_FRM_LOG_SUMMARY_JIFFIES) {
      const nrv_u32 missed = st->uiMissed;
      st->uiMissed = 0;
      st->ulstart = tvax_get_jiffies();
      tvlog(module, level, file, line, func, 0, "print: %u messages suppressed.%s,line=%d.", missed, func, line);
    }
  }
  // Set for a dropped line too, since its elapsed time is already in ulToks: a call 40 jiffies
  // after a passed line has 40 tokens and is dropped, one 43 later has 83 and passes.
  st->ulLast = now;
  return pass;
}

void nrv_log(int level, nrv_u16, nrv_u16, const char *format, ...) {
  if (level < __atomic_load_n(&g_log_level, __ATOMIC_RELAXED)) return;
  if (stderr == nullptr || fcntl(STDERR_FILENO, F_GETFL) == -1) return;
  static const char kLevelChars[] = ".-*#>";
  const int index = level > 4 ? 4 : (level < 0 ? 0 : level);
  const time_t now = time(nullptr);
  struct tm local;
  // If the local time cannot be had, the message still goes out, without its head.
  if (localtime_r(&now, &local) != nullptr) {
    char when[64];
    if (strftime(when, sizeof(when), "%d %b %H:%M:%S", &local) == 0) {
      NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "nrv_om_log: format time failed.");
      return;
    }
    fprintf(stderr, "[%d] [%d] %s %c ", static_cast<int>(getpid()), static_cast<int>(syscall(SYS_gettid)), when,
            kLevelChars[index]);
  }
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
  fputs("\n", stderr);
  fflush(stderr);
}

void nrv_fprintf(FILE *file, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(file, fmt, ap);
  va_end(ap);
}

}  // namespace nrv_frm
