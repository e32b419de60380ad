// Wear checks of the two system disks: PE and spare blocks every 50 minutes, PE and UNC daily, alarms
// through the root script and the alarm log, DIDO notification after enough alarming days in a row.
// The counters that must survive a restart live in root_agent_conf.
#pragma once

#include <pthread.h>
#include <stdint.h>

struct GlobalSysDiskSmartInfo {
  uint64_t pe;
  uint64_t sb;   // spare-block percentage
  uint64_t unc;
  int totalWriteIndex;        // total-write history (total-write monitor)
  double priviousTotalWrite;
  char diskName[64];          // device path
  char diskEsn[64];           // serial number
  char diskModel[64];
  char ouiId[64];
  int abnormalArray[15];
};

struct RootDiskCheckCfg {
  uint64_t dm_alarm_switch;
  uint64_t unc_num[2];
  uint64_t unc_ref[2];
  uint64_t alarm_count[2];
  uint64_t pe_level_1;
  uint64_t pe_level_2;
  uint64_t spare_block_level_1;
  uint64_t spare_block_level_2;
  uint64_t unc_ref_level_1;
  uint64_t notify_dido_threshold;
};

#define ROOT_MAX_SYS_DISK 2
#define ROOT_LIFE_ALARM_ID "64425165621"
#define ROOT_TOTAL_WRITE_ALARM_ID "64425165622"
#define ROOT_DIDO_HEALTH_EXPIRED 17

extern GlobalSysDiskSmartInfo g_smartInfo[ROOT_MAX_SYS_DISK];
extern int g_diskNum;
extern RootDiskCheckCfg g_checkCfg;
// Both the life-check and the total-write thread refresh the disk list: g_diskNum, every diskName and
// diskEsn, and the total-write history (which a new serial clears) are read and written under it.
// pe, sb and unc belong to the life-check thread alone.
extern pthread_mutex_t g_smartInfoLock;

// A system disk's device path and serial, copied together from one refresh of the list.
struct SysDiskId {
  char diskName[64];
  char diskEsn[64];
};
// Copies disk k's path and serial under g_smartInfoLock; false when the list holds no disk k.
bool CopySysDiskId(int k, SysDiskId *out);

// 0 when the check thread was started or is not needed; -1 when it failed to start.
int RootSysDiskLifeCheck();
// Refreshes g_smartInfo names and serials and g_diskNum from the root script; 0 or -1.
int UpdateRootDiskInfo();
// Hands one alarm to the root script (nothing runs while dm_alarm_switch is 0). Name and serial are the
// caller's own copies (CopySysDiskId), not g_smartInfo's, which the other thread may be rewriting.
void HandleAlarmToDm(const char *diskName, const char *diskEsn, const char *alarmId);

void RootDiskCheckCfgInit();
void *SysDiskLifeCheckTask(void *arg);
void UpdatePeAndSbAlarm();
void UpdatePeAndUncAlarm();
bool IsPeAndSbCheckNeedAlarm(int k, const char *model);
// id: disk k's path and serial as the check copied them (ForEachSysDisk), the disk whose values it
// judged: the alarm and the DIDO notice name that disk even when the list changed since.
bool SendSysDiskAlarm(int k, const char *model, const SysDiskId &id);
void UpdateUncInfo(const char *serial, const char *model, int k);
void LoadAlarmCountToMem(int k);
void UpdateLifeAlarmCount(int k, uint64_t count);
void NotifyDidoStopOsd(int k, const SysDiskId &id);
void ClearOldWriteRecord(int k);
