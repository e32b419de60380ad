// Entering and leaving the big lock, with its wait and hold statistics.
#include "cm_big_lock.h"

#include "cm_timer.h"

// Takes and releases one mutex and measures both sides of it. Enter reads the clock before and
// after locking to get the wait, then leaves the start time in g_big_lock_dbg, from which leave
// works out the hold. The statistics are updated between lock and unlock, so the mutex itself
// protects them. The holder's thread id is accessed atomically because the owner check reads it
// without the lock.
tvax_mtx_t g_fsmBigLock = PTHREAD_MUTEX_INITIALIZER;
BIG_LOCK_TIME_DBG g_big_lock_dbg = {0, 0, 0, 0, CM_BIG_LOCK_THRESH_US, 0, 0, 0, 0, 0};

namespace {

// cur_tid is read by the owner check without the lock.
void set_holder(tvax_pthread_t tid) { __atomic_store_n(&g_big_lock_dbg.cur_tid, tid, __ATOMIC_RELAXED); }
tvax_pthread_t holder() { return __atomic_load_n(&g_big_lock_dbg.cur_tid, __ATOMIC_RELAXED); }

bool pass(CM_LOG_LIMIT_S *lim, int level, int line, const char *func) {
  return cm_log_limit_pass(lim, CM_LOG_COMMON_INTERVAL, CM_LOG_COMMON_RATE, false, level, __FILE_NAME__, line, func) &&
         tvlog_level_check(CM_MODULE_ID, level) == 0;
}

}  // namespace

void cm_big_lock_enter(const char *func, u32 line, CM_LOG_LIMIT_S *lim) {
  BIG_LOCK_TIME_DBG &d = g_big_lock_dbg;
  const u64 t0 = cm_get_cur_time();
  tvax_mtx_lock(&g_fsmBigLock);
  d.start = cm_get_cur_time();
  const u64 waited = d.start - t0;
  if (waited > d.thresh && pass(lim, CM_LOG_INFO, __LINE__, __func__)) {
    CM_LOG_WRITE_(CM_LOG_INFO, "%s, %u, big_lock_pre [ %lu ] us.", func, line, waited);
  }
  if (waited > d.max_us_pre) d.max_us_pre = waited;
  set_holder(tvax_thrd_gettid());
}

void cm_big_lock_leave(const char *func, u32 line, CM_LOG_LIMIT_S *lim) {
  BIG_LOCK_TIME_DBG &d = g_big_lock_dbg;
  d.end = cm_get_cur_time();
  d.interval = d.end - d.start;
  if (d.interval > d.thresh && pass(lim, CM_LOG_INFO, __LINE__, __func__)) {
    CM_LOG_WRITE_(CM_LOG_INFO, "BIG_LOCK:%s, %u, big_lock_time=[ %lu ] us.", func, line, d.interval);
  }
  // A hold within one microsecond measures 0 and is left out of count.
  if (d.interval != 0) {
    d.total_us += d.interval;
    d.count += 1;
  }
  if (d.interval > d.max_us) d.max_us = d.interval;
  d.consumTime += d.interval;
  // First true at the 100000th non-zero hold, so the division below never meets a count of 0.
  if (d.count > CM_BIG_LOCK_AVG_COUNT) {
    CM_LOG_NOLIMIT(CM_LOG_DEBUG, "BIG_LOCK:avg=%u", static_cast<u32>(d.consumTime / d.count));
    d.count = 0;
    d.consumTime = 0;
  }
  // Must precede the unlock: afterwards it could wipe the id the next holder has just set.
  set_holder(0);
  tvax_mtx_unlock(&g_fsmBigLock);
}

void cm_big_lock_check_owner(const char *func, u32 line, CM_LOG_LIMIT_S *lim) {
  const tvax_pthread_t me = tvax_thrd_gettid();
  const tvax_pthread_t owner = holder();
  if (me != owner && pass(lim, CM_LOG_INFO, __LINE__, __func__)) {
    CM_LOG_WRITE_(CM_LOG_INFO, "%s, %u, is not in big lock, cur_tid=%u, big_lock_tid=%u.", func, line,
                  static_cast<u32>(me), static_cast<u32>(owner));
  }
}
