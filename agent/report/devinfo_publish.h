// Device-information publishing: processors collect one kind of device information each, report it
// when it changed, at a fixed period, on request and again after failures. A one-second agent timer
// feeds a small message queue; one task thread works the queue.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "utility/oru_timer.h"

enum DevInfoType : int32_t { DEV_NET_INFO = 1, DEV_INFO_ALL = 2 };
enum DataStateCode : int { DEVINFO_INIT = 0, DEVINFO_REPORT_SUCCEED = 1, DEVINFO_REPORT_FAILED = 2, DEVINFO_ALL = 3 };

inline constexpr int32_t DEVINFO_MSG_COLLECT = 1000;
inline constexpr int32_t DEVINFO_MSG_REPORT = 1001;
inline constexpr uint32_t MAX_DEV_INFO_MEM = 1048576;
inline constexpr uint32_t MAX_LITE_QUEUE_LEN = 299;
inline constexpr int DEFAULT_DELAY_START = 10;
inline constexpr int DEFAULT_COLLECT_PERIOD = 300;
inline constexpr int DEFAULT_TIMER_REPORT_PERIOD = 600;
inline constexpr int DEFAULT_RETRANSMIT_PERIOD = 10;
inline constexpr int MAX_SUPPORT_CACHE_TASK_MSG = 10;
inline constexpr uint32_t DEVINFO_REPORT_THREAD_TIME_OUT = 120;

struct DevInfoState {
  DataStateCode code;
  uint32_t tryCount;    // failed reports since the last reset
  uint32_t delayCount;  // ticks counted while failed
};

struct MetaData {
  uint8_t *cacheData;  // the last collected copy, the one reported
  uint8_t *paramData;  // scratch for a new collection
  uint32_t len;
};

using CollectProc = int (*)(void *buf);
using ReportProc = int (*)(void *buf);

struct DevInfoData {
  DevInfoType type;
  CollectProc collectProc;
  ReportProc reportProc;
  std::mutex mutexData;  // guards data and collected; taken before mutexState
  MetaData data;
  bool collected = false;  // a collection has succeeded: the cache holds real data
  std::mutex mutexState;
  DevInfoState state;
  std::unique_ptr<uint8_t[]> buffers;  // both halves of data
};

// 24 bytes, compared whole to find a duplicate.
struct MsgNode {
  int32_t type;
  int32_t subType;
  int64_t timeStamp;
  void *extendMsg;
};
static_assert(sizeof(MsgNode) == 24);

// A ring with one slot kept free. Uncreated (capacity 0): push and pop answer 1, size 0.
struct MsgQueueLite {
  std::mutex msgQueLock;
  std::condition_variable msgQueCond;  // a push
  int32_t headOffset = 0;
  int32_t tailOffset = 0;
  uint32_t capacity = 0;
  uint32_t size = 0;
  std::vector<MsgNode> queueBuf;
};

struct DevInfoReportCfg {
  uint32_t delayStart;
  uint32_t collectPeriod;
  uint32_t timerPublishPeriod;
  uint32_t retransmitPeriod;
  uint32_t msgQueueLen;
};

// Both live for the process: the publishing thread may still wait on the queue and walk the list when
// it ends.
extern MsgQueueLite &g_devInfoProcessMsgQue;
extern std::vector<std::unique_ptr<DevInfoData>> &g_devInfoProcessList;

// Configuration, queue and processors. 0, or 1 when a processor cannot be registered (the service
// would then run with nothing to collect).
int InitCollectParams();
DevInfoReportCfg *GetDevInfoReportCfgHandle();
// Timer callback: StartCollectDevInfo.
void DelayStartCollectWrapper(const void *data);
// The task thread and the one-second count. 0 or 1.
int StartCollectDevInfo();
// The one-second count alone: its timer wakes the timer thread only for a second at which something
// is due (a collect, a report, a retransmission check), the seconds between are counted when it fires.
// 0, or 1 when no timer could be made.
int StartDevInfoTick();
// Collects the network inventory on the calling thread and reports a change (not on a compute-only
// node that is no management node).
void ForceCheckDevInfoChanged();
// Timer callback: queues a report of all processors.
void ForceReportAllDevInfo(const void *data);

DevInfoData *CreateDevInfoData(DevInfoType type, CollectProc collectProc, ReportProc reportProc, uint32_t len);
// Creates and appends a processor. 0 or 1.
int MakeDevInfoDataToList(DevInfoType type, CollectProc collectProc, ReportProc reportProc, uint32_t len);
int SetMetaData(DevInfoData *devInfo, const void *data, uint32_t len);
int SetDevInfoReportState(DevInfoData *devInfo, DataStateCode state);
// 0 when a retransmission is due now, else 1.
int CheckTryAgainReport(DevInfoData *devInfo, uint32_t delayPeriod);

void InitLiteQueue(MsgQueueLite *msgQue, uint32_t len);
int PushToLiteQueue(const MsgNode *msg, MsgQueueLite *msgQue);
int PopFromLiteQueue(MsgQueueLite *msgQue, MsgNode *msg);
// The same, waiting up to max_ms for a push when the queue is empty: 0 with a message, 1 without.
int WaitPopFromLiteQueue(MsgQueueLite *msgQue, MsgNode *msg, unsigned max_ms);
uint32_t SizeForLiteQueue(MsgQueueLite *msgQue);
// 0 when full (empty), 1 otherwise.
int IsFullLiteQueue(MsgQueueLite *msgQue);
int IsEmptyLiteQueue(MsgQueueLite *msgQue);

// One timer tick: collect period, report period, retransmissions.
void OnDevInfoProcessTimer(const void *data);
// Works one message as the task thread does. The result of the last report made, 0 when none.
int ProcessDevInfoMsg(const MsgNode &msg);
int DoCollect(const MsgNode &msg);
int DoReport(const MsgNode &msg);

int CollectNetInfo(void *netInfo);
int ReportNetInfo(void *netInfo);

// Runs proc once, 0 to maxDelay - 1 seconds from now. 0; 1 for maxDelay 0, a null proc or no timer.
int RandomDelayExecute(uint32_t maxDelay, NRV_M_TMOUT_MSG_PROC proc);
// 0 to max - 1 from OpenSSL's generator; 0 when max < 2; 1 when the generator fails.
uint32_t GetRandNum(uint32_t max);
int AgentRegisterDelayFunction(uint32_t delaySec, NRV_M_TMOUT_MSG_PROC proc);

// Test hook: forget the tick counters, the processors and the queue.
void devinfo_TEST_reset();
