// Inside cm/common: the statistics of the LV classes, kept per thread.
//
// Every thread that takes or returns LV blocks counts them in cells of its own (plain stores, no shared
// line), and readers sum the cells of all threads plus what ended threads left behind. The high-water
// mark is checked against a per-thread allowance: a thread whose own count passes its allowance sums
// every thread's cells under a lock, raises burstMax when the sum is above it, and takes the headroom
// left as its next allowance. So one thread's figures are exact; under concurrency burstMax may miss a
// peak that two threads reach together between two such checks, as the read-compare-store it replaces
// could.
#pragma once

#include <atomic>

#include "cm_mem.h"

// Classes from this index on are counted on the table's shared counters.
constexpr u32 kCmLvStatClasses = 64;

namespace cm_lv_stat_inner {

// One class's counts in one thread. Only the owner writes total and burst; limit is written under
// the statistics lock (by the owner's own check or a reset), so no update is lost and no cell needs a
// locked add.
struct Cell {
  std::atomic<s64> total{0};
  std::atomic<s64> burst{0};  // blocks this thread took less those it returned (may go below 0)
  std::atomic<s64> limit{0};  // the burst up to which this thread's takes cannot pass burstMax
};

struct alignas(64) ThreadStats {
  Cell cells[kCmLvStatClasses];
  ThreadStats *prev = nullptr;
  ThreadStats *next = nullptr;
};

// The calling thread's cells: null before its first count, ended() once its end folded them away.
extern thread_local constinit ThreadStats *t_stats;
inline ThreadStats *ended() { return reinterpret_cast<ThreadStats *>(alignof(ThreadStats)); }

// A take that passed the thread's allowance: the high-water check.
void passed_limit(u32 cls, CM_UMM_MEM_INFO_S *c, ThreadStats *ts);
// The counts of a thread without cells yet or any more, and of classes past the cells.
void alloc_slow(u32 cls, CM_UMM_MEM_INFO_S *c);
void free_slow(u32 cls, CM_UMM_MEM_INFO_S *c);

inline void count_alloc(ThreadStats *ts, u32 cls, CM_UMM_MEM_INFO_S *c) {
  Cell &cell = ts->cells[cls];
  cell.total.store(cell.total.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  const s64 b = cell.burst.load(std::memory_order_relaxed) + 1;
  cell.burst.store(b, std::memory_order_relaxed);
  if (b > cell.limit.load(std::memory_order_relaxed)) passed_limit(cls, c, ts);
}

}  // namespace cm_lv_stat_inner

// At registration of an LV table of num classes: every thread's cells and the leftovers start at 0.
void cm_lv_stat_reset(u32 num);

// Inline for the thread's own cells, the path of every LV allocation and free.
inline void cm_lv_stat_alloc(u32 cls, CM_UMM_MEM_INFO_S *c) {
  using namespace cm_lv_stat_inner;
  ThreadStats *ts = t_stats;
  if (cls < kCmLvStatClasses && ts != nullptr && ts != ended()) {
    count_alloc(ts, cls, c);
  } else {
    alloc_slow(cls, c);
  }
}

inline void cm_lv_stat_free(u32 cls, CM_UMM_MEM_INFO_S *c) {
  using namespace cm_lv_stat_inner;
  ThreadStats *ts = t_stats;
  if (cls < kCmLvStatClasses && ts != nullptr && ts != ended()) {
    Cell &cell = ts->cells[cls];
    cell.burst.store(cell.burst.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  } else {
    free_slow(cls, c);
  }
}
// The class's counts now; writes total and burst into c->stat and raises c->stat.burstMax to burst.
CM_UMM_MEM_COUNT_S cm_lv_stat_read(u32 cls, CM_UMM_MEM_INFO_S *c);
