// System-disk fault reports to the vemra service (the data-path agent of component "daz"): each start
// or end of a system-disk fault becomes a small message-object message. Reports wait in a queue where a
// newer report for the same slot and fault type replaces a queued one; one thread sends them one at a
// time, and a report that was not accepted goes back to the head of the queue, at most 3 sends in all,
// 15 seconds apart.
//
// Threads: any thread may report; the queue is changed only under its lock. Answers come on the
// message service's thread. Each context copy has one owner at a time (a queue node or a pending answer).
#pragma once

#include <stddef.h>

#include <vector>

#include "core/agent_dispatch.h"
#include "utility/request_layouts.h"
#include "utility/nrv_types.h"

enum DISK_FAULT_TYPE : nrv_s32 {
  DISK_FAULT_RAID_DEGRADE = 0,
  DISK_FAULT_SLOW_DISK = 1,
  DISK_FAULT_SMART_INVALID = 2,
  DISK_FAULT_DISK_FAULTS = 3,
  DISK_FAULT_FLASH_DISK_SLOW = 4,
  DISK_FAULT_BUTT = 5,  // nothing to report
};

enum REPORT_STATUS : nrv_s32 {
  REPORT_NORMAL = 0,  // the fault has ended
  REPORT_FAULT = 1,   // the fault is present
};

// Item ids of the message's record.
enum ReportItem : nrv_u32 {
  CMO_ITEM_DISK_FAULT_TYPE = 0,
  CMO_ITEM_SLOT_ID = 1,
  CMO_ITEM_REPORT_TYPE = 2,
  CMO_ITEM_UPTIME = 3,
};

inline constexpr nrv_u64 SYS_DISK_FAULT_OPCODE = 0x80040002ULL;
inline constexpr nrv_u32 SYS_DISK_FAULT_RESULT_ITEM = 4095;  // the vemra service's result in its answer
inline constexpr nrv_u32 SYS_DISK_FAULT_SEND_MAX = 3;
inline constexpr nrv_u32 SYS_DISK_FAULT_RETRY_S = 15;
inline constexpr nrv_u32 SYS_DISK_FAULT_TIMEOUT_S = 60;
#define VEMRA_COMPONENT_TYPE "daz"
#define VEMRA_PROCESS_TYPE "vemra_core"
#define VEMRA_PROCESS_CONFIG_FILE "/opt/kelvane/vemra/conf/vemra_srv.conf"  // under the root
#define VEMRA_CONFIG_SECTION "GLOBAL"

// One reported fact; timeStamp is wall-clock milliseconds since the epoch.
struct ReportInfo {
  DISK_FAULT_TYPE diskFaultType;
  nrv_s32 slotId;
  REPORT_STATUS reportType;
  nrv_u64 timeStamp;
};

// One report with its delivery settings. timeStamp is the uptime in seconds when it was made; num is
// reportInfo.size(). Copies are deep (value semantics).
struct ReportInfoContext {
  nrv_u64 opcode = 0;
  nrv_u64 timeStamp = 0;
  nrv_u32 reportCnt = 0;           // sends so far
  nrv_u32 reportThresholdCnt = 0;  // most sends allowed
  nrv_u32 retryInterval = 0;       // seconds before a resend
  nrv_u32 timeout = 0;             // seconds to wait for the answer
  nrv_u32 num = 0;
  std::vector<ReportInfo> reportInfo;
};

// A context with at least one fact and num matching them.
inline bool ReportInfoContextValid(const ReportInfoContext *c) {
  return c != nullptr && c->num != 0 && c->num == c->reportInfo.size();
}

// The 0x52A body, host byte order.
#pragma pack(push, 1)
struct DiskStatusInfo {
  nrv_s32 slotId;
  nrv_s32 faultType;  // a notify type
  nrv_s32 status;     // 0 the fault is present, else it has ended
};
#pragma pack(pop)
static_assert(sizeof(DiskStatusInfo) == 12);
static_assert(BodyLayoutSize(kDiskStatusBody, 0) == sizeof(DiskStatusInfo) &&
              BodyFieldSize(kDiskStatusFields[0], 0) == sizeof(DiskStatusInfo::slotId) &&
              BodyFieldOffset(kDiskStatusBody, 1, 0) == offsetof(DiskStatusInfo, faultType) &&
              BodyFieldSize(kDiskStatusFields[1], 0) == sizeof(DiskStatusInfo::faultType) &&
              BodyFieldOffset(kDiskStatusBody, 2, 0) == offsetof(DiskStatusInfo, status) &&
              BodyFieldSize(kDiskStatusFields[2], 0) == sizeof(DiskStatusInfo::status));

// The fault type a notify type is reported as; DISK_FAULT_BUTT for none.
DISK_FAULT_TYPE DiskFaultTypeOfNotify(nrv_s32 notifyType);

// Queues a report of notifyType (category 0: the fault is present, else it has ended) for diskSlot. 0
// queued or nothing to report, 1 not queued. processType, the serial and the name are not used.
int ReportDiskFault(int processType, int notifyType, int category, int diskSlot, const char *diskSerial,
                    const char *diskName);
// Tool command 0x52A: a report from a DiskStatusInfo body.
int NotifyDiskStatus(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// Service step "ReportDiskFault": 0 started, 1 failure.
int StartReportDiskFaultService();
// Stops the thread when it runs (0). Reports still queued stay in the queue.
int StopReportDiskFaultService();

// Queues a copy of the context (at the head when isAddFirst: a resend) or merges it into a queued
// report with the same opcode, count and slots and fault types. 0 queued or merged, 1 not.
int AddReportInfo2Queue(const ReportInfoContext *context, bool isAddFirst);
// The message of a context: a new buffer (DestroySysDiskFaultMsg frees it) and its length. 0, or
// non-zero with no buffer.
int CreateSysDiskFaultMsg(void *context, void **msg, nrv_u32 *msgLen);
void DestroySysDiskFaultMsg(void *msg, nrv_u32 msgLen);
// The answer to one send; context is the send's own copy (a ReportInfoContext) and is freed here.
int RespSysDiskFaultCallBack(void *context, nrv_s32 result, const void *answer, nrv_u32 length);
// Reads the vemra service's result (item 4095 of record 0, the low 32 bits). 0 read, 1 not.
int ParseRespSysDiskFaultResult(const void *answer, nrv_u32 length, nrv_s32 *result);
// Hands the context to the message service. 0 handed over, DA_ERR_PARA without a context,
// DA_ERR_MALLOC_FAIL, or the message service's failure.
int ReportDiskFault2Vemra(const ReportInfoContext *context);

// Test view: the queued contexts, oldest first.
std::vector<ReportInfoContext> ReportDiskFaultQueueSnapshot();
// Test hook, without a thread to send them: takes reports into the queue (on), or refuses them and
// empties the queue (off).
void ReportDiskFaultQueueOnlyForTest(bool on);
// Test seam: hook (nullptr: none) runs on the thread between its look at the run flag and its taking
// the queue, where a stop from another thread may fall.
void ReportDiskFaultTEST_SetBeforeTake(void (*hook)());
// Test seam: waits, on the queue's condition, until a stop has cleared the run flag (the stop's wake-up
// taken here, as by a thread that was not yet waiting).
void ReportDiskFaultTEST_AwaitStopAsked();
// Test seam: wakes the thread as a queued report would, so that a case whose stop found the thread
// waiting for good can still end it (and the stop's join with it).
void ReportDiskFaultTEST_Wake();
