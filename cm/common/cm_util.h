// Small shared helpers of the CM code: a microsecond wall clock and printable time stamps, heartbeat
// history records, scheduling statistics of the heartbeat path, time counts of request delays, string
// splitting, the debug-command echo, the exit helpers and the open/close lock of the CM clients.
//
// Every time here comes from the platform clock (the tvax clock hook): cm_get_usec is the real-time
// clock at its first reading carried forward by the platform clock, so a test that moves the hook moves
// it too.
#pragma once

#include <sys/time.h>

#include "cm_types.h"
#include "tvax_sync.h"

#define CM_HB_RECORD_NUM 50

typedef struct tag_hb_record_map_s {
  u32 cur_counter;  // slot of the next record
  u32 ls_id;        // of the latest record
  struct timeval time[CM_HB_RECORD_NUM];
  u64 client_send_time[CM_HB_RECORD_NUM];
  u64 session_id[CM_HB_RECORD_NUM];
  tvax_spinlock_t lock;
} hb_record_s;

#define CM_SCHED_STAT_NUM 10
#define CM_SCHED_STAT_BUCKETS 10
#define CM_SCHED_STAT_WINDOW_US 600000000ull  // ten minutes

typedef struct tagCM_SCHED_STAT_S {
  u64 startTime;  // us: start of the current window
  u64 lastTime;   // us: previous sample
  u32 sum;        // samples in the window
  u32 statArray[CM_SCHED_STAT_BUCKETS];  // 0..6 used
} CM_SCHED_STAT_S;

// Statistic ids in use.
#define CM_SCHED_STAT_CLIENT_HB_SEND 0
#define CM_SCHED_STAT_MSG_HB_ACK 3
#define CM_SCHED_STAT_CLIENT_HB_ACK 4

extern CM_SCHED_STAT_S g_cm_schedStat[CM_SCHED_STAT_NUM];

typedef enum tagCM_DBG_TIME_COUNT_TYPE_E {
  CM_DBG_TIME_COUNT_TYPE_FETCH = 0,
  CM_DBG_TIME_COUNT_TYPE_BOOTSTRAP = 1,
  CM_DBG_TIME_COUNT_TYPE_QUERY_PROCESS_INFO = 2,
  CM_DBG_TIME_COUNT_TYPE_QUERY_SLAVE = 3,
  CM_DBG_TIME_COUNT_TYPE_START_WORK_NOTOFY = 4,
  CM_DBG_TIME_COUNT_TYPE_BUTT = 5,
} CM_DBG_TIME_COUNT_TYPE_E;

#define CM_DBG_TIME_COUNT_ITEMS 5
#define CM_DBG_TIME_COUNT_RECORDS 100

typedef struct tagCM_DBG_TIME_COUNT_MGR_S {
  u64 unit;  // ns: the window (one hour)
  u64 item[CM_DBG_TIME_COUNT_ITEMS];  // ns: delay thresholds, largest first
  u32 initFlag;
  u32 recordNum;  // records taken from the pool
  list_head listHead;  // newest first
} CM_DBG_TIME_COUNT_MGR_S;

typedef struct tagCM_DBG_TIME_COUNT_S {
  list_head list;
  u64 startTime;   // ns
  u64 expireTime;  // ns: end of its hour
  u32 nodeId;
  u32 processId;
  u32 count[CM_DBG_TIME_COUNT_ITEMS];
} CM_DBG_TIME_COUNT_S;

extern CM_DBG_TIME_COUNT_MGR_S g_timeCountMgr[CM_DBG_TIME_COUNT_TYPE_BUTT];
extern tvax_spinlock_t g_cmc_ns_client_lock;

s64 cm_get_usec(void);
// "[%F %H:%M:%S.mmm]" of timeVal's local time into pBuf; pBuf, or null on failure.
char *cm_convert_time(char *pBuf, u32 bufSize, const struct timeval *timeVal);

void CmInitHbRecord(hb_record_s *record);
void CmFinitHbRecord(hb_record_s *record);
void cm_addRecvHbRecord(hb_record_s *record, u32 ls_id, u64 session_id, u64 client_send_time);
void cm_addSendHbRecord(hb_record_s *record, u32 ls_id, u64 session_id, u64 client_send_time);
void cm_printRecvHbRecord(hb_record_s *record);
void cm_printSendHbRecord(hb_record_s *record);

void cm_schedStat(u32 id);
void cm_recordStat(CM_SCHED_STAT_S *schedStat, u64 statId);
void cm_printSchedStat(CM_SCHED_STAT_S *schedStat, u64 statId);

// timeStamp: the request's start in ns of the platform clock.
void cm_addTimeCount(u32 type, u32 nodeId, u32 processId, u64 timeStamp);
CM_DBG_TIME_COUNT_S *cm_findTimeCount(u32 type, u32 nodeId, u32 processId);
void cm_preTimeCount(u32 type);
void cm_dbgPrintTimeCount(u32 type, u32 nodeId, u32 processId);

// Splits srcStr in place at the first spliter: *str1 the text before, *str2 after it (null without one).
void cm_splitByChar(char *srcStr, char **str1, char **str2, char spliter);
void cm_printDbgCmd(s32 argc, char **argv);
[[noreturn]] void cmExit(void);
[[noreturn]] void cm_exit_by_user(void);
