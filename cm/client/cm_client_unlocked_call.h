// A caller's callback run from an answer handler: the big lock is released around it, and a slow
// callback is logged with the site that ran it.
#pragma once

#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/cm_timer.h"

#define CMC_SLOW_CALLBACK_US 100000ull

template <typename F>
void cmc_call_unlocked(const char *func, u32 line, F &&call) {
  CM_BIG_UNLOCK();
  const u64 start = cm_get_cur_time();
  call();
  const u64 spent = cm_get_cur_time() - start;
  if (spent > CMC_SLOW_CALLBACK_US) CM_LOG(CM_LOG_INFO, "FUNC:%s, %u, exec_time=[ %lu ] us.", func, line, spent);
  CM_BIG_LOCK();
}
