// The big lock: one process-wide, non-recursive mutex that serialises state-machine actions, message
// handlers, timer handlers that take it and client state across the CM code, with hold statistics.
//
// Waits for it and holds of it longer than thresh (100000 us) are logged with the site's function and
// line; every lock section keeps its own limiter (CM_BIG_LOCK / CM_BIG_UNLOCK expand one each).
// g_big_lock_dbg is written only by the holder; the owner check reads cur_tid without the lock.
#pragma once

#include "cm_log.h"
#include "cm_types.h"
#include "tvax_sync.h"
#include "tvax_thread.h"

typedef struct tagBIG_LOCK_TIME_DBG {
  u64 start;       // us: the current holder got the lock
  u64 end;         // us: the last holder released it
  u64 interval;    // hold time of the last section
  u64 consumTime;  // hold times since the last reset
  u64 thresh;      // over-time threshold, 100000 us
  u64 total_us;    // non-zero hold times since start (never reset)
  u64 count;       // non-zero holds since the last reset
  u64 max_us;      // longest hold
  u64 max_us_pre;  // longest wait
  tvax_pthread_t cur_tid;  // holder; 0 while free
} BIG_LOCK_TIME_DBG;

#define CM_BIG_LOCK_THRESH_US 100000ull
#define CM_BIG_LOCK_AVG_COUNT 99999ull  // more holds than this write the average and restart the count

extern tvax_mtx_t g_fsmBigLock;
extern BIG_LOCK_TIME_DBG g_big_lock_dbg;

// Enter and leave at the site func:line; lim is the site's limiter for its over-time line.
void cm_big_lock_enter(const char *func, u32 line, CM_LOG_LIMIT_S *lim);
void cm_big_lock_leave(const char *func, u32 line, CM_LOG_LIMIT_S *lim);
// The owner check of the entry points that expect the lock: logs "%s, %u, is not in big lock, ..." with
// the caller's func and line when the calling thread does not hold it. It reports, never refuses.
void cm_big_lock_check_owner(const char *func, u32 line, CM_LOG_LIMIT_S *lim);

#define CM_BIG_LOCK_SITE_(call, func, line)                                                           \
  do {                                                                                               \
    static CM_LOG_LIMIT_S cm_big_lock_limit_ = CM_LOG_LIMIT_INIT(CM_LOG_COMMON_INTERVAL, CM_LOG_COMMON_RATE); \
    call((func), (line), &cm_big_lock_limit_);                                                       \
  } while (0)

#define CM_BIG_LOCK() CM_BIG_LOCK_SITE_(cm_big_lock_enter, __func__, __LINE__)
#define CM_BIG_UNLOCK() CM_BIG_LOCK_SITE_(cm_big_lock_leave, __func__, __LINE__)
// In an entry point: checks with the caller's function name and line, handed in as its arguments.
#define CM_BIG_LOCK_CHECK_OWNER(caller_func, caller_line) \
  CM_BIG_LOCK_SITE_(cm_big_lock_check_owner, caller_func, caller_line)
