/*
 * Judges the wear of up to two system disks from their SMART counters and raises alarms through
 * scripts. A background thread refreshes the disk list, reads the counters into g_smartInfo and
 * compares them with the limits mapped to the disk's model. The daily pass also brings the UNC
 * figures and the alarm count from the conf file into g_checkCfg before it judges. Paths and
 * serials are copied under g_smartInfoLock, because another thread may refresh the list meanwhile.
 */
#include "life_check.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "disk_answer.h"
#include "node_info.h"
#include "root_conf.h"
#include "root_log.h"
#include "root_path.h"
#include "root_shell.h"
#include "safemem.h"
#include "smart_map.h"

GlobalSysDiskSmartInfo g_smartInfo[ROOT_MAX_SYS_DISK] = {};
int g_diskNum = 0;
RootDiskCheckCfg g_checkCfg = {};
pthread_mutex_t g_smartInfoLock = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr unsigned kCheckStepSec = 600;
// Counted in ten-minute steps: 5 x 600 s is 3000 s, or 50 minutes, and 144 x 600 s is 86400 s, or
// one day. The run time of the checks comes on top, since each sleep starts after them.
constexpr unsigned kPeSbEvery = 5;
constexpr unsigned kDailyEvery = 144;

std::string ConfPath() {
  char path[ROOT_PATH_LEN] = {0};
  if (DumpOruRootConfigPath(path, sizeof(path)) != 0) ROOT_LogText(ROOT_LOG_ERROR, "dump root config path failed");
  return path;
}

// A counter key of root_agent_conf: 0 when missing; false when present but not a number.
bool ReadCounter(const std::string &conf, const char *key, uint64_t *out, const char *scanFailed) {
  char *value = nullptr;
  *out = 0;
  // A missing key is a valid start, so a disk not seen before begins at 0. After this call value
  // must be freed on both ways out.
  if (OruGetConfVar(conf.c_str(), key, &value) != 0) return true;
  unsigned long v = 0;
  int n = sscanf_s(value, "%lu", &v);
  if (n != 1) {
    ROOT_LogText(ROOT_LOG_ERROR, scanFailed, n, value);
    free(value);
    return false;
  }
  *out = v;
  free(value);
  return true;
}

int WriteCounter(const std::string &conf, const char *key, uint64_t v) {
  char text[32] = {0};
  if (snprintf_s(text, sizeof(text), sizeof(text) - 1, "%lu", (unsigned long)v) < 0) return -1;
  return OruSetConfVar(conf.c_str(), key, text);
}

bool ReadModel(const char *diskName, char model[64]) {
  memset(model, 0, 64);
  if (QueryDeviceModel(diskName, model, 64) != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "QUERY DEVICE MODEL ERROR");
    return false;
  }
  return true;
}

void RefreshDiskList() {
  if (UpdateRootDiskInfo() != 0) ROOT_LogText(ROOT_LOG_ERROR, "[SYS_CHECK]failed to get disk info.");
}

// Refreshes the system-disk list and calls visit(k, model, id, info) for each disk whose model can be
// read; id is the disk's path and serial as one refresh left them.
template <typename Visit>
void ForEachSysDisk(Visit visit) {
  // A failed refresh is only logged; the loop then works with the list as it stands.
  RefreshDiskList();
  for (int k = 0; k < ROOT_MAX_SYS_DISK; ++k) {
    SysDiskId id;
    // Known slots run from 0 without gaps, so the first unknown one ends the loop. An unreadable
    // model below skips just its own disk and leaves that disk's counters as they were.
    if (!CopySysDiskId(k, &id)) break;
    char model[64];
    if (!ReadModel(id.diskName, model)) continue;
    visit(k, model, id, g_smartInfo[k]);
  }
}

}  // namespace

void ClearOldWriteRecord(int k) {
  memset(g_smartInfo[k].abnormalArray, 0, sizeof(g_smartInfo[k].abnormalArray));
  g_smartInfo[k].totalWriteIndex = 0;
  g_smartInfo[k].priviousTotalWrite = 0.0;
}

bool CopySysDiskId(int k, SysDiskId *out) {
  pthread_mutex_lock(&g_smartInfoLock);
  // Judged under the lock because a refresh on another thread may change g_diskNum. On false, out
  // is left untouched.
  bool known = k >= 0 && k < g_diskNum && k < ROOT_MAX_SYS_DISK;
  if (known) {
    memcpy(out->diskName, g_smartInfo[k].diskName, sizeof(out->diskName));
    memcpy(out->diskEsn, g_smartInfo[k].diskEsn, sizeof(out->diskEsn));
  }
  pthread_mutex_unlock(&g_smartInfoLock);
  return known;
}

int UpdateRootDiskInfo() {
  char dir[ROOT_PATH_LEN] = {0};
  if (DumpOruRootScriptDirPath(dir, sizeof(dir)) != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "dump script path failed");
    return -1;
  }
  char value[256] = {0};
  int scriptRet = -1;
  // The script runs before the lock is taken, so a slow answer does not hold up a thread that
  // wants to copy an id.
  if (RootShellOperateCmdArgList(&scriptRet, value, sizeof(value), ROOT_SHELL_TIMEOUT_SEC, "%s%s %s", dir,
                                 ROOT_SYS_DISK_SCRIPT, "getM2DiskCheckInfo") != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "[SYS_CHECK]call sys disk info shell error!");
    return -1;
  }
  SysDiskId ids[ROOT_MAX_SYS_DISK] = {};
  int taken = 0;
  const int count = ParseDiskCheckInfo(value, ids, &taken);
  // Entry by entry, as they were read: those before a refused entry are stored, the count is not.
  pthread_mutex_lock(&g_smartInfoLock);
  for (int k = 0; k < taken; ++k) {
    GlobalSysDiskSmartInfo &d = g_smartInfo[k];
    // Another serial means another disk in this slot, whose writes cannot be compared with the old
    // history. The first fill of an empty slot takes this way too.
    if (strcmp(d.diskEsn, ids[k].diskEsn) != 0) {
      ROOT_LogText(ROOT_LOG_INFO, "[SYS_CHECK]sys disk oldEsn:%s change to newEsn:%s!", d.diskEsn, ids[k].diskEsn);
      ClearOldWriteRecord(k);
    }
    memcpy(d.diskName, ids[k].diskName, sizeof(d.diskName));
    memcpy(d.diskEsn, ids[k].diskEsn, sizeof(d.diskEsn));
    ROOT_LogText(ROOT_LOG_INFO, "[SYS_CHECK]get sys resp:diskName=%s,diskEsn=%s.", d.diskName, d.diskEsn);
  }
  // A refused list keeps the earlier count: an answer with three entries after two known disks
  // leaves g_diskNum at 2.
  if (count >= 0) g_diskNum = count;
  pthread_mutex_unlock(&g_smartInfoLock);
  return count >= 0 ? 0 : -1;
}

// A closed switch or a failed script is only logged; SendSysDiskAlarm gets no result back and
// reports the alarm as raised either way.
void HandleAlarmToDm(const char *diskName, const char *diskEsn, const char *alarmId) {
  if (g_checkCfg.dm_alarm_switch == 0) {
    ROOT_LogText(ROOT_LOG_WARN, "[SYS_CHECK]dm alarm switch is closed!");
    return;
  }
  char dir[ROOT_PATH_LEN] = {0};
  if (DumpOruRootScriptDirPath(dir, sizeof(dir)) != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "dump script path failed");
    return;
  }
  char value[256] = {0};
  int scriptRet = -1;
  // Name and serial come from a script's answer: each goes over as one quoted word.
  if (RootShellOperateCmdArgList(&scriptRet, value, sizeof(value), ROOT_SHELL_TIMEOUT_SEC, "%s%s %s %s %s %s", dir,
                                 ROOT_SYS_DISK_SCRIPT, "sendSysDiskAlarm", alarmId,
                                 RootShellQuoteArg(diskName).c_str(), RootShellQuoteArg(diskEsn).c_str()) != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "[SYS_CHECK]sed sys disk alarm failed!");
  }
}

void RootDiskCheckCfgInit() {
  std::string conf = ConfPath();
  const char *p = conf.c_str();
  g_checkCfg.dm_alarm_switch = GetValueFromConf(p, "dm_alarm_switch");
  g_checkCfg.pe_level_1 = GetValueFromConf(p, "pe_level_1");
  g_checkCfg.pe_level_2 = GetValueFromConf(p, "pe_level_2");
  g_checkCfg.spare_block_level_1 = GetValueFromConf(p, "spare_block_level_1");
  g_checkCfg.spare_block_level_2 = GetValueFromConf(p, "spare_block_level_2");
  g_checkCfg.unc_ref_level_1 = GetValueFromConf(p, "unc_ref_level_1");
  g_checkCfg.notify_dido_threshold = GetValueFromConf(p, "LIFE_NOTIFY_DIDO_THRESHOLD");
  ROOT_LogText(ROOT_LOG_INFO, "[SYS_CHECK]cfg %lu,%lu,%lu,%lu", (unsigned long)g_checkCfg.unc_num[0],
               (unsigned long)g_checkCfg.unc_ref[0], (unsigned long)g_checkCfg.unc_num[1],
               (unsigned long)g_checkCfg.unc_ref[1]);
}

// Asks for less further evidence the higher PE is. Take peLevel2 as 9000, spareBlockLevel2 as 60
// and uncThreshold as 3: PE 9001 alarms alone, while PE 7000, if it lies between the two levels,
// alarms with spare blocks at 59 or with a reference count of 3, but not with 60 and 2. Below
// peLevel1 low spare blocks and the reference count must come together. A model without a map
// never alarms.
bool IsPeAndSbCheckNeedAlarm(int k, const char *model) {
  VendorSmartMap m;
  if (model == nullptr || DumpMapByDiskModel(model, &m) != 0) {
    ROOT_LogText(ROOT_LOG_DEBUG, "query smart map by model failed: %d, model: %s", -1, model != nullptr ? model : "");
    return false;
  }
  uint64_t pe = g_smartInfo[k].pe;
  uint64_t sb = g_smartInfo[k].sb;
  uint64_t ref = g_checkCfg.unc_ref[k];
  uint64_t pe1 = (uint64_t)(int64_t)m.peLevel1;
  uint64_t pe2 = (uint64_t)(int64_t)m.peLevel2;
  uint64_t sb1 = (uint64_t)(int64_t)m.spareBlockLevel1;
  uint64_t sb2 = (uint64_t)(int64_t)m.spareBlockLevel2;
  uint64_t unc = (uint64_t)(int64_t)m.uncThreshold;
  if (pe > pe2) return true;
  if (pe < pe1 && sb < sb1 && ref >= unc) return true;
  if (pe < pe1) return false;
  if (pe2 == 0) return false;
  if (sb < sb2) return true;
  return ref >= unc;
}

// True only when the alarm went to HandleAlarmToDm, which is what the daily pass counts. A model
// outside the vendor list gets its alarm log line but returns false.
bool SendSysDiskAlarm(int k, const char *model, const SysDiskId &id) {
  if (!IsPeAndSbCheckNeedAlarm(k, model)) return false;
  const GlobalSysDiskSmartInfo &d = g_smartInfo[k];
  AlarmLog(ROOT_LOG_WARN, "[LIFE_CHECK]DISK:%s, PE:%u, SB:%u, UNC_REF:%u, UNC_NUM:%lu", id.diskName, (unsigned)d.pe,
           (unsigned)d.sb, (unsigned)g_checkCfg.unc_ref[k], (unsigned long)d.unc);
  if (!IsInAlarmWhiteVendorList(model)) return false;
  HandleAlarmToDm(id.diskName, id.diskEsn, ROOT_LIFE_ALARM_ID);
  return true;
}

void UpdateUncInfo(const char *serial, const char *model, int k) {
  std::string conf = ConfPath();
  char numKey[80] = {0};
  char refKey[80] = {0};
  // The keys carry the serial, so the figures follow a disk that moves to another slot.
  int n = snprintf_s(numKey, sizeof(numKey), sizeof(numKey) - 1, "unc_num_%s", serial);
  if (n < 0 || (n = snprintf_s(refKey, sizeof(refKey), sizeof(refKey) - 1, "unc_ref_%s", serial)) < 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "snprintf_s error %d", n);
    return;
  }
  if (!ReadCounter(conf, numKey, &g_checkCfg.unc_num[k], "scanf unc num failed: %d, num: %s")) return;
  if (!ReadCounter(conf, refKey, &g_checkCfg.unc_ref[k], "scanf unc ref failed: %d, ref: %s")) return;
  VendorSmartMap m;
  // Has to succeed before anything is written: without the model's threshold the growth cannot be
  // weighed, and the conf file stays as it was.
  if (DumpMapByDiskModel(model, &m) != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "query smart map by model failed: %d, model: %s", -1, model);
    return;
  }
  uint64_t unc = g_smartInfo[k].unc;
  uint64_t delta = unc - g_checkCfg.unc_num[k];
  // With a threshold of 3, going from 10 to 12 adds just 1, and from 10 to 15 adds 5. A stored 0
  // counts as no earlier reading: the first one, say 40, only becomes the base.
  if (g_checkCfg.unc_num[k] != 0 && delta != 0) {
    g_checkCfg.unc_ref[k] += delta < (uint64_t)(int64_t)m.uncThreshold ? 1 : delta;
  }
  g_checkCfg.unc_num[k] = unc;
  int rc = WriteCounter(conf, numKey, g_checkCfg.unc_num[k]);
  // Stops here so that a new reference is not stored beside the old number: the next pass rereads
  // both and would count the same growth twice.
  if (rc != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "set value of the key[%s][%d] to config failed %d", "unc_num", k, rc);
    return;
  }
  rc = WriteCounter(conf, refKey, g_checkCfg.unc_ref[k]);
  if (rc != 0) ROOT_LogText(ROOT_LOG_ERROR, "set value of the key[%s][%d] to config failed %d", "unc_ref", k, rc);
}

void LoadAlarmCountToMem(int k) {
  char key[80] = {0};
  if (snprintf_s(key, sizeof(key), sizeof(key) - 1, "DISK_%d_LIFE_ALARM_COUNT", k) < 0) return;
  (void)ReadCounter(ConfPath(), key, &g_checkCfg.alarm_count[k], "scanf alarm count failed: %d, num: %s");
}

void UpdateLifeAlarmCount(int k, uint64_t count) {
  char key[80] = {0};
  if (snprintf_s(key, sizeof(key), sizeof(key) - 1, "DISK_%d_LIFE_ALARM_COUNT", k) < 0) return;
  // Memory changes first, so NotifyDidoStopOsd compares the new count even when the write fails.
  g_checkCfg.alarm_count[k] = count;
  int rc = WriteCounter(ConfPath(), key, count);
  if (rc != 0) ROOT_LogText(ROOT_LOG_ERROR, "set value of the key:[%s] to config failed %d", key, rc);
}

// Counts this alarm, then notifies from the threshold on: with 3, the first two alarming days
// return early, and the third and each further one in a row call the script.
void NotifyDidoStopOsd(int k, const SysDiskId &id) {
  UpdateLifeAlarmCount(k, g_checkCfg.alarm_count[k] + 1);
  if (g_checkCfg.alarm_count[k] < g_checkCfg.notify_dido_threshold) return;
  const char *path = id.diskName;
  char shortName[64] = {0};
  if (sscanf_s(path, "/dev/%s", shortName, sizeof(shortName)) != 1) {
    ROOT_LogText(ROOT_LOG_ERROR, "[SYS_CHECK]get short dev name failed. dev_name=%s", path);
    return;
  }
  ROOT_LogText(ROOT_LOG_INFO, "[SYS_CHECK]ds_m2_notify_dido start. disk_name=%s", shortName);
  char dir[ROOT_PATH_LEN] = {0};
  if (DumpPersistenceScriptDirPath(dir, sizeof(dir)) != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "dump script path failed");
    return;
  }
  char value[64] = {0};
  int scriptRet = -1;
  if (RootShellOperateCmdArgList(&scriptRet, value, sizeof(value), ROOT_SHELL_TIMEOUT_SEC, "%s%s %s %s %d", dir,
                                 ROOT_DIDO_SCRIPT, "dido_set_health_status", RootShellQuoteArg(shortName).c_str(),
                                 ROOT_DIDO_HEALTH_EXPIRED) != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "[SYS_CHECK]notify dido m2 disk life is already expiration error!.");
  }
}

void UpdatePeAndSbAlarm() {
  // The reference count used in this decision is the one the last daily pass left in g_checkCfg.
  ForEachSysDisk([](int k, char *model, const SysDiskId &id, GlobalSysDiskSmartInfo &d) {
    d.pe = QueryPE(id.diskName, model);
    d.sb = QuerySpareBlock(id.diskName, model);
    ROOT_LogText(ROOT_LOG_INFO, "[SYS_CHECK]name:%s, pe:%lu, sb:%lu.", id.diskName, (unsigned long)d.pe,
                 (unsigned long)d.sb);
    (void)SendSysDiskAlarm(k, model, id);
  });
}

void UpdatePeAndUncAlarm() {
  ForEachSysDisk([](int k, char *model, const SysDiskId &id, GlobalSysDiskSmartInfo &d) {
    d.pe = QueryPE(id.diskName, model);
    d.unc = QueryUNC(id.diskName, model);
    ROOT_LogText(ROOT_LOG_INFO, "[SYS_CHECK]name:%s,pe:%lu,unc:%lu.", id.diskName, (unsigned long)d.pe,
                 (unsigned long)d.unc);
    // Both loads come before the decision: it reads unc_ref, and the notice adds one to
    // alarm_count.
    UpdateUncInfo(id.diskEsn, model, k);
    LoadAlarmCountToMem(k);
    if (SendSysDiskAlarm(k, model, id)) {
      NotifyDidoStopOsd(k, id);
    } else {
      UpdateLifeAlarmCount(k, 0);
    }
  });
}

void *SysDiskLifeCheckTask(void *) {
  pthread_setname_np(pthread_self(), "sys_life_check");
  // The decisions need the map table, which the total-write thread loads at its start: wait for that
  // load once, so the first checks are not lost to thread order. A failed load leaves the table empty
  // and the checks run without maps.
  WaitDiskSmartMapsLoadDone();
  for (unsigned n = 0; g_rootLoopFlag != 0; ++n) {
    // n starts at 0, so both checks run right at the start, PE and spare blocks first.
    if (n % kPeSbEvery == 0) UpdatePeAndSbAlarm();
    if (n % kDailyEvery == 0) UpdatePeAndUncAlarm();
    RootSleepSeconds(kCheckStepSec);
  }
  return nullptr;
}

int RootSysDiskLifeCheck() {
  if (!g_roleIsStorage) {
    ROOT_LogText(ROOT_LOG_WARN, "node is not storage, unnecessary to start system disk write monitor.");
    return 0;
  }
  ROOT_LogText(ROOT_LOG_INFO, "[SYS_CHECK]SysDiskLifeCheck start.");
  // Filled before the thread exists, since the checks read g_checkCfg without a lock.
  RootDiskCheckCfgInit();
  pthread_t tid;
  int rc = pthread_create(&tid, nullptr, SysDiskLifeCheckTask, nullptr);
  if (rc != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "[SYS_CHECK]failed to create sys read io thread,ret=%d.", rc);
    return -1;
  }
  return 0;
}
