// The message monitor: messages sent per command type in each check interval, and the busiest interval
// so far for the debug print. The transport counts every post into it (started or not); a periodic CM
// timer closes one interval and opens the next. Counting and the roll-over share one lock, so no count
// falls between two intervals.
#pragma once

#include "cm_timer.h"
#include "cm_types.h"
#include "tvax_sync.h"

#define CM_MSG_MONITOR_TYPE_MAX 50

typedef struct tagCM_RECORD_INFO_S {
  u32 type;  // command type
  u32 num;
} CM_RECORD_INFO_S;

typedef struct tagCM_MSG_MONITOR_INFO_S {
  u64 record_time;  // us of the time of day at which the interval began
  u32 record_num;   // messages counted
  u32 type_num;     // rows in use
  CM_RECORD_INFO_S record[CM_MSG_MONITOR_TYPE_MAX];
} CM_MSG_MONITOR_INFO_S;

typedef struct tagCM_MSG_MONITOR_INSTANCE_S {
  u32 valid;     // 1 once started
  u32 interval;  // us
  CM_TIMER_S checkTimer;
  CM_MSG_MONITOR_INFO_S max_record_info;
  CM_MSG_MONITOR_INFO_S cur_record_info;
} CM_MSG_MONITOR_INSTANCE_S;

extern CM_MSG_MONITOR_INSTANCE_S g_cmMsgMonitor;

typedef void (*CM_MSG_MONITOR_PRINT_FN)(const char *fmt, ...);

// Starts the periodic check ("msgMonitorCheckTimer", interval us). 0, or -1 (the monitor stays invalid).
s32 CmMsgMonitorInstanceInit(u32 interval);
// Counts one message; -1 without counting when the interval holds 50 command types already.
s32 CmMsgMonitorInstanceAddRecord(u32 msgType);
void CmMsgMonitorInstancePrintInfo(CM_MSG_MONITOR_PRINT_FN print);
// The timer's handler (data: the instance): keeps the busier interval, opens the next.
void CmCheckMonitorInfo(void *data);
