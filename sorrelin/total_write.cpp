/*
 * Turns each system disk's cumulative NAND write counter into an amount per cycle, scores it, and
 * raises an alarm or a log entry from the sum of the last 15 scores. The history lives in
 * g_smartInfo, which another thread also updates, so a cycle copies one slot under
 * g_smartInfoLock, works on the copy with the lock released, and then stores it back. The SMART
 * maps have to be loaded before the first cycle, since units and device sizes are looked up by
 * disk.
 */
#include "total_write.h"

#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "life_check.h"
#include "node_info.h"
#include "root_conf.h"
#include "root_log.h"
#include "root_path.h"
#include "safemem.h"
#include "smart_map.h"

namespace {

std::string TotalWriteConfPath() {
  char path[ROOT_PATH_LEN] = {0};
  if (DumpOruRootConfigPath(path, sizeof(path)) != 0) ROOT_LogText(ROOT_LOG_ERROR, "dump root config path failed");
  return path;
}

uint64_t ConfValue(const char *key) { return GetValueFromConf(TotalWriteConfPath().c_str(), key); }

// Class A on a 480 GB disk reads NAND_WRITTEN_THRES_A_480G. UINT64_MAX marks a size without
// thresholds: no realistic amount exceeds it, so AbnormalValue falls to level 0, and
// TotalWriteThreshold turns it into a negative limit.
uint64_t QueryThreshold(const char *disk, char cls) {
  const char *suffix = nullptr;
  switch (QueryDeviceSize(disk)) {
    case 32: suffix = "32G"; break;
    case 64: suffix = "64G"; break;
    case 240: suffix = "240G"; break;
    case 480: suffix = "480G"; break;
    default: return UINT64_MAX;
  }
  char key[64] = {0};
  if (snprintf_s(key, sizeof(key), sizeof(key) - 1, "NAND_WRITTEN_THRES_%c_%s", cls, suffix) < 0) return UINT64_MAX;
  return ConfValue(key);
}

// One disk's total-write history with its path and serial, copied under g_smartInfoLock: the other
// thread's refresh of the disk list may rewrite the path and serial, and clears the history when the
// serial changes, while a cycle runs.
struct WriteRecord {
  SysDiskId id;
  // Ring slot that the next score goes to, kept within 0 to 14.
  int totalWriteIndex;
  // Total in MB at the last accepted cycle; 0 until a first sample has been stored.
  double priviousTotalWrite;
  int abnormalArray[ROOT_WRITE_WINDOW];
};
// Both copies of the array, out and back, take their size from one side only, so the two arrays
// must stay equally large.
static_assert(sizeof(WriteRecord::abnormalArray) == sizeof(GlobalSysDiskSmartInfo::abnormalArray));

bool LoadWriteRecord(int k, WriteRecord *r) {
  pthread_mutex_lock(&g_smartInfoLock);
  // Checked under the lock, together with the copy, so that the count and the slot belong to the
  // same disk list. On false, r is left unfilled and must not be read.
  bool known = k < g_diskNum && k < ROOT_MAX_SYS_DISK;
  if (known) {
    const GlobalSysDiskSmartInfo &d = g_smartInfo[k];
    memcpy(r->id.diskName, d.diskName, sizeof(r->id.diskName));
    memcpy(r->id.diskEsn, d.diskEsn, sizeof(r->id.diskEsn));
    r->totalWriteIndex = d.totalWriteIndex;
    r->priviousTotalWrite = d.priviousTotalWrite;
    memcpy(r->abnormalArray, d.abnormalArray, sizeof(r->abnormalArray));
  }
  pthread_mutex_unlock(&g_smartInfoLock);
  return known;
}

// Stores the history back unless the slot now holds another disk: a history cleared for a new serial
// stays cleared rather than taking the old disk's amounts.
void StoreWriteRecord(int k, const WriteRecord &r) {
  pthread_mutex_lock(&g_smartInfoLock);
  GlobalSysDiskSmartInfo &d = g_smartInfo[k];
  // Only the serial decides, so the same disk under a changed path keeps its history. A slot
  // beyond a list that has shrunk is left alone.
  if (k < g_diskNum && strcmp(d.diskEsn, r.id.diskEsn) == 0) {
    d.totalWriteIndex = r.totalWriteIndex;
    d.priviousTotalWrite = r.priviousTotalWrite;
    memcpy(d.abnormalArray, r.abnormalArray, sizeof(d.abnormalArray));
  }
  pthread_mutex_unlock(&g_smartInfoLock);
}

}  // namespace

uint64_t QueryThreshold_A(const char *disk) { return QueryThreshold(disk, 'A'); }
uint64_t QueryThreshold_B(const char *disk) { return QueryThreshold(disk, 'B'); }
uint64_t QueryThreshold_C(const char *disk) { return QueryThreshold(disk, 'C'); }

// Tests the highest threshold first, so A, B and C must be configured in descending order. With
// 20000, 10000 and 5000, an amount of 12000 passes only B and gives level 2. The comparisons are
// strict: exactly 20000 is still level 2.
int AbnormalValue(double today, const char *disk) {
  double a = (double)QueryThreshold_A(disk);
  double b = (double)QueryThreshold_B(disk);
  double c = (double)QueryThreshold_C(disk);
  const char *key = "DPRT_OVERLOAD_LEVEL0";
  if (today > a) {
    key = "DPRT_OVERLOAD_LEVEL3";
  } else if (today > b) {
    key = "DPRT_OVERLOAD_LEVEL2";
  } else if (today > c) {
    key = "DPRT_OVERLOAD_LEVEL1";
  }
  return (int)ConfValue(key);
}

// Fifteen days at the class A threshold: 20000 gives 300000. The narrowing makes UINT64_MAX into
// -1 and the result -15, which ExecutePolicy recognises as a size without thresholds. Configured
// values must therefore fit an int32_t.
double TotalWriteThreshold(const char *disk) { return (double)(int32_t)QueryThreshold_A(disk) * 15.0; }

int SumAbnormalArray(const int arr[ROOT_WRITE_WINDOW]) {
  // The day scores are root_agent_conf's numbers as they stand: their sum is held to an int's range
  // rather than overflowing.
  long long sum = 0;
  for (int i = 0; i < ROOT_WRITE_WINDOW; ++i) sum += arr[i];
  return sum > INT_MAX ? INT_MAX : sum < INT_MIN ? INT_MIN : (int)sum;
}

void Policy1(const char *disk, const char *serial) {
  HandleAlarmToDm(disk, serial, ROOT_TOTAL_WRITE_ALARM_ID);
  ROOT_LogText(ROOT_LOG_INFO, "DISK: %s, DO POLICY 1", disk);
}

void Policy2(const char *disk, int score, double amount) {
  AlarmLog(ROOT_LOG_WARN, "[TOTAL_WRITE] DISK : %s, 15 days total score : %d, today write value : %fMB", disk, score,
           amount);
  ROOT_LogText(ROOT_LOG_INFO, "DISK: %s, DO POLICY 2", disk);
}

void Policy3(const char *disk) { ROOT_LogText(ROOT_LOG_INFO, "DISK: %s, DO POLICY 3", disk); }
void Policy4(const char *disk) { ROOT_LogText(ROOT_LOG_INFO, "DISK: %s, DO POLICY 4", disk); }

// With score limits of 50 and 30, a score of 50 raises the alarm and the alarm log entry, while 35
// writes the log entry only. One amount above the 15-day limit raises the alarm whatever the score
// is.
int ExecutePolicy(const char *disk, const char *serial, int score, double amount) {
  int upper = (int)ConfValue("TOTAL_SCORE_THRESHOLD50");
  int lower = (int)ConfValue("TOTAL_SCORE_THRESHOLD30");
  double limit = TotalWriteThreshold(disk);
  // Leaves before any policy runs, including the two that only write to the run log.
  if (limit < 0) return -1;
  if (score >= upper || amount > limit) {
    Policy1(disk, serial);
    Policy2(disk, score, amount);
  } else if (score >= lower) {
    Policy2(disk, score, amount);
  }
  Policy3(disk);
  Policy4(disk);
  return 0;
}

void TotalWriteCycle() {
  (void)UpdateRootDiskInfo();
  for (int k = 0; k < ROOT_MAX_SYS_DISK; ++k) {
    WriteRecord r;
    // Known disks fill the slots from 0, so the first unknown slot ends the cycle.
    if (!LoadWriteRecord(k, &r)) break;
    const char *disk = r.id.diskName;
    // The raw counter times the MB that one raw unit stands for.
    double total = (double)QueryTotalWrite(disk) * (double)QueryTotalWriteUnit(disk);
    ROOT_LogText(ROOT_LOG_INFO, "DISK: %s, TOTAL WRITE VALUE = %fMB", disk, total);
    // A cumulative counter cannot go down. Nothing is stored for such a reading, so the next valid
    // one is measured from the last good total and the ring does not advance.
    if (r.priviousTotalWrite > total) {
      ROOT_LogText(ROOT_LOG_WARN, "DISK: %s write value %f is not valid, mabe disk is fault", disk, total);
      continue;
    }
    double today = total - r.priviousTotalWrite;
    int slot = r.totalWriteIndex % ROOT_WRITE_WINDOW;
    double amount = 0.0;
    // Without an earlier sample, the difference is everything the disk has ever written. It is
    // scored 0 with amount 0 so that a newly seen disk does not raise an alarm.
    if (r.priviousTotalWrite < 1.0) {
      r.abnormalArray[slot] = 0;
    } else {
      r.abnormalArray[slot] = AbnormalValue(today, disk);
      amount = today;
    }
    ROOT_LogText(ROOT_LOG_INFO, "DISK: %s, TODAY WRITE VALUE = %fMB", disk, today);
    ROOT_LogText(ROOT_LOG_INFO, "DISK: %s, ABNORMAL ARRAY INDEX %d VALUE = %d", disk, r.totalWriteIndex,
                 r.abnormalArray[slot]);
    // Includes the score just written, which has replaced the one from 15 cycles ago.
    int score = SumAbnormalArray(r.abnormalArray);
    (void)ExecutePolicy(disk, r.id.diskEsn, score, amount);
    r.priviousTotalWrite = total;
    // After slot 14 the index becomes 15 and wraps to 0.
    if (++r.totalWriteIndex > ROOT_WRITE_WINDOW - 1) r.totalWriteIndex -= ROOT_WRITE_WINDOW;
    // The alarm script may have run since the copy was taken and the disk may have been swapped
    // meanwhile, hence the conditional store.
    StoreWriteRecord(k, r);
  }
}

void *TotalWriteThread(void *) {
  pthread_setname_np(pthread_self(), "total_write");
  // If the maps cannot be loaded, the thread ends and no cycle runs.
  int rc = InitDiskSmartInfoMaps();
  if (rc != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "Init disk smart maps failed: %d", rc);
    return nullptr;
  }
  ROOT_LogText(ROOT_LOG_INFO, "Init disk smart maps success");
  while (g_rootLoopFlag != 0) {
    TotalWriteCycle();
    // A negative period is taken as 0, since the conversion to unsigned would make it an enormous
    // sleep. The loop flag is looked at again only after the sleep returns.
    RootSleepSeconds((unsigned long long)(g_rootSysVar.sysWriteMonitorPeriod > 0 ? g_rootSysVar.sysWriteMonitorPeriod : 0));
  }
  return nullptr;
}

int StartTotalWriteMoniter() {
  // Not being a storage node is a normal outcome, so the caller gets 0.
  if (!g_roleIsStorage) {
    ROOT_LogText(ROOT_LOG_WARN, "node is not storage, unnecessary to start system disk write monitor.");
    return 0;
  }
  pthread_t tid;
  if (pthread_create(&tid, nullptr, TotalWriteThread, nullptr) != 0) {
    ROOT_LogText(ROOT_LOG_DEBUG, "CREATE TOTAL WRITE MONITER THREAD ERROR");
    return -1;
  }
  // Nothing joins this thread, so detaching lets its resources be released when it ends.
  pthread_detach(tid);
  return 0;
}
