// The per-statement token bucket of the CM log statement.
#include "cm_log.h"

#include "tvax_time.h"

u64 cm_log_limit_tick(void) { return (tvax_time_getnanosec() / 1000000ull) >> 10; }

bool cm_log_limit_pass(CM_LOG_LIMIT_S *st, u64 interval, u64 rate, bool continuous, int level, const char *file,
                       int line, const char *func) {
  // Plain loads and stores: statements racing at one site may lose an update, which only shifts a count.
  const u64 now = cm_log_limit_tick();
  if (continuous || now >= st->ulLast + interval) {
    u64 toks = st->ulToks + rate * (now - st->ulLast);
    st->ulToks = toks < st->ulMaxToks ? toks : st->ulMaxToks;
    st->ulLast = now;
  }
  if (st->ulToks < interval) {
    st->uiMissed += 1;
    return false;
  }
  if (st->uiMissed != 0) {
    tvlog(CM_MODULE_ID, level, file, line, func, 0, "print: %u messages suppressed.%s,line=%d.", st->uiMissed, func,
          line);
  }
  st->ulToks -= interval;
  st->uiMissed = 0;
  return true;
}
