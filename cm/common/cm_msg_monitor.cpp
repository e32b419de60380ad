// The message monitor.
#include "cm_msg_monitor.h"

#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include "cm_log.h"

CM_MSG_MONITOR_INSTANCE_S g_cmMsgMonitor = {};

namespace {

tvax_spinlock_t g_cmMsgMonitorLock = {0, TVAX_SPINLOCK_MAGIC, 0xFFFFFFFFu, ~0ull};

u64 NowOfDayUs() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<u64>(tv.tv_sec) * 1000000ull + static_cast<u64>(tv.tv_usec);
}

// "[%F %H:%M:%S.mmm]" of a time of day in us.
const char *FormatTimeOfDay(u64 us, char *buf, size_t size) {
  const time_t sec = static_cast<time_t>(us / 1000000ull);
  tm local{};
  if (localtime_r(&sec, &local) == nullptr) return "";
  const size_t n = strftime(buf, size, "[%F %H:%M:%S", &local);
  if (n == 0) return "";
  snprintf(buf + n, size - n, ".%03u]", static_cast<unsigned>((us % 1000000ull) / 1000ull));
  return buf;
}

}  // namespace

s32 CmMsgMonitorInstanceInit(u32 interval) {
  tvax_spinlock_lock(&g_cmMsgMonitorLock);
  memset(&g_cmMsgMonitor, 0, sizeof(g_cmMsgMonitor));
  tvax_spinlock_unlock(&g_cmMsgMonitorLock);
  if (cm_timer_create(&g_cmMsgMonitor.checkTimer, "msgMonitorCheckTimer", CmCheckMonitorInfo, &g_cmMsgMonitor, 1,
                      interval) != 0) {
    CM_LOG(CM_LOG_ERR, "CM: msgMonitorCheckTimer create failed.");
    return -1;
  }
  g_cmMsgMonitor.interval = interval;
  g_cmMsgMonitor.valid = 1;
  return 0;
}

void CmCheckMonitorInfo(void *data) {
  auto *inst = static_cast<CM_MSG_MONITOR_INSTANCE_S *>(data);
  if (inst == nullptr || inst->valid != 1) {
    CM_LOG(CM_LOG_ERR, "CM: CmMsgMonitor is invalid.");
    return;
  }
  tvax_spinlock_lock(&g_cmMsgMonitorLock);
  if (inst->cur_record_info.record_num > inst->max_record_info.record_num) {
    inst->max_record_info = inst->cur_record_info;
  }
  memset(&inst->cur_record_info, 0, sizeof(inst->cur_record_info));
  inst->cur_record_info.record_time = NowOfDayUs();
  tvax_spinlock_unlock(&g_cmMsgMonitorLock);
}

s32 CmMsgMonitorInstanceAddRecord(u32 msgType) {
  CM_MSG_MONITOR_INFO_S &cur = g_cmMsgMonitor.cur_record_info;
  s32 ret = 0;
  tvax_spinlock_lock(&g_cmMsgMonitorLock);
  u32 i = 0;
  while (i < cur.type_num && cur.record[i].type != msgType) ++i;
  if (i < cur.type_num) {
    ++cur.record[i].num;
  } else if (cur.type_num < CM_MSG_MONITOR_TYPE_MAX) {
    cur.record[cur.type_num++] = {msgType, 1};
  } else {
    ret = -1;
  }
  if (ret == 0) ++cur.record_num;
  tvax_spinlock_unlock(&g_cmMsgMonitorLock);
  return ret;
}

void CmMsgMonitorInstancePrintInfo(CM_MSG_MONITOR_PRINT_FN print) {
  if (g_cmMsgMonitor.valid != 1) {
    print("g_cm_msg_monitor is invalid.\n");
    return;
  }
  tvax_spinlock_lock(&g_cmMsgMonitorLock);
  const CM_MSG_MONITOR_INFO_S max = g_cmMsgMonitor.max_record_info;
  tvax_spinlock_unlock(&g_cmMsgMonitorLock);
  char when[32];
  print("------------------------------------ \n");
  print("CheckInterval:       %u \n", g_cmMsgMonitor.interval);
  print("RecordMaxNum:        %u \n", max.record_num);
  print("RecordTime:          %s \n", FormatTimeOfDay(max.record_time, when, sizeof(when)));
  for (u32 i = 0; i < max.type_num && i < CM_MSG_MONITOR_TYPE_MAX; ++i) {
    print("**************** \n");
    print("MsgType: %u \n", max.record[i].type);
    print("MsgNum:  %u \n", max.record[i].num);
  }
  print("------------------------------------ \n");
}
