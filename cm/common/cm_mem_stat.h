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

#include "cm_mem.h"

// Classes from this index on are counted on the table's shared counters.
constexpr u32 kCmLvStatClasses = 64;

// At registration of an LV table of num classes: every thread's cells and the leftovers start at 0.
void cm_lv_stat_reset(u32 num);
void cm_lv_stat_alloc(u32 cls, CM_UMM_MEM_INFO_S *c);
void cm_lv_stat_free(u32 cls, CM_UMM_MEM_INFO_S *c);
// The class's counts now; writes total and burst into c->stat and raises c->stat.burstMax to burst.
CM_UMM_MEM_COUNT_S cm_lv_stat_read(u32 cls, CM_UMM_MEM_INFO_S *c);
