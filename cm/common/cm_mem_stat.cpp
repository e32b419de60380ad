// LV class statistics: per-thread cells, their sum, and the high-water check.
#include "cm_mem_stat.h"

#include <atomic>
#include <mutex>
#include <new>

#include "cm_log.h"

using cm_lv_stat_inner::Cell;
using cm_lv_stat_inner::ThreadStats;
using cm_lv_stat_inner::t_stats;

namespace cm_lv_stat_inner {
thread_local constinit ThreadStats *t_stats = nullptr;
}

namespace {

std::mutex g_stat_mu;
ThreadStats *g_threads = nullptr;  // under g_stat_mu
// What ended threads and the shared fall-back counted, per class.
std::atomic<s64> g_left_total[kCmLvStatClasses];
std::atomic<s64> g_left_burst[kCmLvStatClasses];

// A thread past its end (its cells folded into the leftovers) counts on the leftovers.
ThreadStats *const kEnded = cm_lv_stat_inner::ended();

void fold_and_leave(ThreadStats *ts) {
  std::lock_guard<std::mutex> g(g_stat_mu);
  for (u32 i = 0; i < kCmLvStatClasses; ++i) {
    g_left_total[i].fetch_add(ts->cells[i].total.load(std::memory_order_relaxed), std::memory_order_relaxed);
    g_left_burst[i].fetch_add(ts->cells[i].burst.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  if (ts->prev != nullptr) ts->prev->next = ts->next;
  if (ts->next != nullptr) ts->next->prev = ts->prev;
  if (g_threads == ts) g_threads = ts->next;
}

// Folds the thread's cells into the leftovers when the thread ends.
struct Leaver {
  ThreadStats *ts = nullptr;
  ~Leaver() {
    if (ts == nullptr) return;
    fold_and_leave(ts);
    delete ts;
    t_stats = kEnded;
  }
};

ThreadStats *join() {
  thread_local Leaver leaver;
  auto *ts = new (std::nothrow) ThreadStats;
  if (ts == nullptr) return kEnded;
  std::lock_guard<std::mutex> g(g_stat_mu);
  ts->next = g_threads;
  if (g_threads != nullptr) g_threads->prev = ts;
  g_threads = ts;
  leaver.ts = ts;
  t_stats = ts;
  return ts;
}

// Under g_stat_mu: the class's blocks handed out now, over all threads.
s64 burst_now(u32 cls) {
  s64 b = g_left_burst[cls].load(std::memory_order_relaxed);
  for (ThreadStats *t = g_threads; t != nullptr; t = t->next) b += t->cells[cls].burst.load(std::memory_order_relaxed);
  return b;
}

// Raises burstMax to the class's burst when above it; gives mine (if any) the headroom as its limit.
void check_high(u32 cls, CM_UMM_MEM_INFO_S *c, ThreadStats *mine) {
  s64 raised = -1;
  {
    std::lock_guard<std::mutex> g(g_stat_mu);
    s64 b = burst_now(cls);
    s64 high = tvax_atomic64_read(&c->stat.burstMax);
    if (b > high) {
      tvax_atomic64_set(&c->stat.burstMax, b);
      raised = high = b;
    }
    if (mine != nullptr) {
      Cell &cell = mine->cells[cls];
      cell.limit.store(cell.burst.load(std::memory_order_relaxed) + (high - b), std::memory_order_relaxed);
    }
  }
  if (raised >= 0) CM_LOG(CM_LOG_DEBUG, "CM_MEM: %s burstMax=%ld", c->name == nullptr ? "" : c->name, static_cast<long>(raised));
}

ThreadStats *mine() {
  ThreadStats *ts = t_stats;
  if (ts == nullptr) ts = join();
  return ts == kEnded ? nullptr : ts;
}

}  // namespace

void cm_lv_stat_reset(u32 num) {
  std::lock_guard<std::mutex> g(g_stat_mu);
  for (u32 i = 0; i < kCmLvStatClasses && i < num; ++i) {
    g_left_total[i].store(0, std::memory_order_relaxed);
    g_left_burst[i].store(0, std::memory_order_relaxed);
    for (ThreadStats *t = g_threads; t != nullptr; t = t->next) {
      t->cells[i].total.store(0, std::memory_order_relaxed);
      t->cells[i].burst.store(0, std::memory_order_relaxed);
      t->cells[i].limit.store(0, std::memory_order_relaxed);
    }
  }
}

void cm_lv_stat_inner::passed_limit(u32 cls, CM_UMM_MEM_INFO_S *c, ThreadStats *ts) { check_high(cls, c, ts); }

void cm_lv_stat_inner::alloc_slow(u32 cls, CM_UMM_MEM_INFO_S *c) {
  if (cls >= kCmLvStatClasses) {
    cm_mallocMemStat(c->name, &c->stat);
    return;
  }
  ThreadStats *ts = mine();
  if (ts == nullptr) {
    g_left_total[cls].fetch_add(1, std::memory_order_relaxed);
    g_left_burst[cls].fetch_add(1, std::memory_order_relaxed);
    check_high(cls, c, nullptr);
    return;
  }
  count_alloc(ts, cls, c);
}

void cm_lv_stat_inner::free_slow(u32 cls, CM_UMM_MEM_INFO_S *c) {
  if (cls >= kCmLvStatClasses) {
    cm_freeMemStat(&c->stat);
    return;
  }
  ThreadStats *ts = mine();
  if (ts == nullptr) {
    g_left_burst[cls].fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  Cell &cell = ts->cells[cls];
  cell.burst.store(cell.burst.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}

CM_UMM_MEM_COUNT_S cm_lv_stat_read(u32 cls, CM_UMM_MEM_INFO_S *c) {
  if (cls >= kCmLvStatClasses) {
    return {tvax_atomic64_read(&c->stat.total), tvax_atomic64_read(&c->stat.burst),
            tvax_atomic64_read(&c->stat.burstMax)};
  }
  CM_UMM_MEM_COUNT_S n{};
  {
    std::lock_guard<std::mutex> g(g_stat_mu);
    n.total = g_left_total[cls].load(std::memory_order_relaxed);
    for (ThreadStats *t = g_threads; t != nullptr; t = t->next) {
      n.total += t->cells[cls].total.load(std::memory_order_relaxed);
    }
    n.burst = burst_now(cls);
    n.burstMax = tvax_atomic64_read(&c->stat.burstMax);
    if (n.burst > n.burstMax) {
      n.burstMax = n.burst;
      tvax_atomic64_set(&c->stat.burstMax, n.burst);
    }
    tvax_atomic64_set(&c->stat.total, n.total);
    tvax_atomic64_set(&c->stat.burst, n.burst);
  }
  return n;
}
