// Scheduling statistics of the heartbeat path: histograms of the intervals between occurrences.
#include "cm_log.h"
#include "cm_util.h"

// Keeps one histogram per id of the time between successive calls. A call measures the interval
// since the previous one, counts it in one of seven buckets and, once the window has run out, logs
// the totals and starts a new window. The print function logs the same figures on demand and
// resets nothing.
CM_SCHED_STAT_S g_cm_schedStat[CM_SCHED_STAT_NUM];

namespace {

// Limits are in microseconds and exclusive: 999 goes to bucket 0, 1000 to bucket 1 and 5000000 to
// bucket 6. The result indexes statArray, so a new range needs a larger array and a longer log
// format.
u32 cm_schedStatBucket(u64 intervalUs) {
  if (intervalUs < 1000) return 0;
  if (intervalUs < 100000) return 1;
  if (intervalUs < 200000) return 2;
  if (intervalUs < 500000) return 3;
  if (intervalUs < 1000000) return 4;
  if (intervalUs < 5000000) return 5;
  return 6;
}

}  // namespace

void cm_recordStat(CM_SCHED_STAT_S *schedStat, u64 statId) {
  if (schedStat == nullptr) return;
  const u64 now = static_cast<u64>(cm_get_usec());
  const u64 interval = now - schedStat->lastTime;
  schedStat->lastTime = now;
  schedStat->sum += 1;
  schedStat->statArray[cm_schedStatBucket(interval)] += 1;
  // Checked after counting, so the call that closes a window still belongs to it. The logged
  // average is the window's length divided by its calls: 10000000 us with 50 calls gives 200000.
  if (now - schedStat->startTime <= CM_SCHED_STAT_WINDOW_US) return;
  const u32 sum = schedStat->sum == 0 ? 1 : schedStat->sum;
  const u32 *a = schedStat->statArray;
  CM_LOG_NOLIMIT(CM_LOG_DEBUG,
                 "SCHED STAT:statId=%lu, start=%lu,end=%lu,avg=%lu,[0]=%u,[1]=%u,[2]=%u,[3]=%u,[4]=%u,[5]=%u,[6]=%u",
                 statId, schedStat->startTime, now, (now - schedStat->startTime) / sum, a[0], a[1], a[2], a[3], a[4],
                 a[5], a[6]);
  for (u32 &bucket : schedStat->statArray) bucket = 0;
  schedStat->startTime = now;
  schedStat->sum = 0;
}

void cm_schedStat(u32 id) {
  if (id >= CM_SCHED_STAT_NUM) return;
  cm_recordStat(&g_cm_schedStat[id], id);
}

// The id picks a table entry only when schedStat is null; otherwise it is just the label in the
// log line and is not range-checked.
void cm_printSchedStat(CM_SCHED_STAT_S *schedStat, u64 statId) {
  if (schedStat == nullptr) {
    if (statId >= CM_SCHED_STAT_NUM) return;
    schedStat = &g_cm_schedStat[statId];
  }
  const u64 now = static_cast<u64>(cm_get_usec());
  // An entry without calls since its last reset has a sum of 0, which would otherwise divide by
  // zero.
  const u32 sum = schedStat->sum == 0 ? 1 : schedStat->sum;
  const u32 *a = schedStat->statArray;
  CM_LOG(CM_LOG_INFO,
         "SCHED STAT:statId=%lu, start=%lu,end=%lu,avg=%lu,[0]=%u,[1]=%u,[2]=%u,[3]=%u,[4]=%u,[5]=%u,[6]=%u", statId,
         schedStat->startTime, now, (now - schedStat->startTime) / sum, a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
}
