// The system-disk SMART monitor: every five minutes a product script tells whether each system disk's
// SMART state is OK, and the system-disk SMART alarm follows it. The monitor keeps its own list of the
// system disks it has seen; an alarm is raised in the cycle that sees a disk fail, and cleared only after
// the disk has been OK for three cycles in a row. A disk gone from the system-disk record is dropped
// after three cycles without it, its alarm cleared when it was raised.
//
// Threads: the list belongs to the monitor thread; the record is dumped under its own lock. The cycle
// functions are callable with a list of a test's own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <list>

typedef enum {
  ESysDiskStatusDisappeared = -2,
  ESysDiskStatusInit = -1,
  ESysDiskStatusOk = 0,
  ESysDiskStatusUnknown = 1,
  ESysDiskStatusNok = 2,
} SysDiskStatus;

typedef struct {
  SysDiskStatus newStatus;  // latest status
  SysDiskStatus oldStatus;  // status the alarm was last synchronised for
  int syncCnt;              // cycles the current transition (or the absence) was seen
  char esn[64];
  char name[64];  // device name, the key of the list
} OruSysDiskAlarmInfo;

typedef struct {
  SysDiskStatus oldStatus;
  SysDiskStatus newStatus;
  int alarmType;   // 0 raise, 1 clear
  size_t syncCnt;  // cycles required
} SysDiskAlarmMap;

#define SYS_DISK_ALARM_MAP_ROWS 4
extern const SysDiskAlarmMap g_SysDiskAlarmMap[SYS_DISK_ALARM_MAP_ROWS];

using OruSysDiskAlarmList = std::list<OruSysDiskAlarmInfo>;

// The first map row for the pair; null when none (nothing to do).
const SysDiskAlarmMap *OruSysDiskAlarmGetMap(SysDiskStatus oldStatus, SysDiskStatus newStatus);
// Marks, counts and removes disks gone from the record, appends new ones. 0, or 500013.
int OruSysDiskAlarmUpdateList(OruSysDiskAlarmList *diskList);
// Fetches a status for every listed disk still in the record (a disappeared disk keeps its mark). 0.
int OruSysDiskAlarmUpdateStatus(OruSysDiskAlarmList *diskList);
// "sysSmartCheck" of one disk: 0 with *status 0, 1 or 2; else non-zero and *status unknown.
int OruSysDiskAlarmFetchStatus(const char *diskName, SysDiskStatus *status);
// Raises or clears the alarm of every disk whose transition has been seen long enough. 0.
int OruSysDiskAlarmSyncAlarm(OruSysDiskAlarmList *list);
// One cycle after the sleep: list, statuses, alarms, stopping at the first failing step. Its result.
int OruSysDiskMonitorCycle(OruSysDiskAlarmList *diskList);
// Seconds to sleep before a cycle: what is left of the period since the last cycle's start.
uint64_t OruSysDiskMonitorSleepSeconds(uint64_t start, uint64_t end, uint64_t period);

// The cycle period in seconds: sys_smart_check_period of conf/disk_monitor.cfg, read by the step
// "DiskMonitorConf" (300 when missing or invalid).
extern uint32_t g_sys_smart_check_period;

// Step "SystemSmartDiskMonitor": no thread on a compute node or on proprietary hardware. 0, or 1 when
// the thread cannot be made.
int OruStartSysDiskMonitor();
void *OruSysDiskMonitorService(void *arg);
