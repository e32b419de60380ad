/*
 * Turns disk fault notices into reports, queues them and sends them from one service thread,
 * repeating failed sends up to a limit. A report for a slot and fault type already in the queue
 * replaces the queued one instead of adding a second. The thread takes the oldest entry and sends
 * a copy; the answer arrives in a callback, which puts the report back at the front if it was not
 * accepted. The queue accepts reports only while the service is marked as running, so the start
 * must come first. A stop joins the thread and leaves unsent reports in the queue.
 */
#include "report/report_disk_fault.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "net_adapter/comm_relay.h"
#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_clock.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"
#include "utility/oru_timer.h"
#include "utility/oru_util.h"

namespace {

// Translates a notice number into the fault type that is reported. DISK_FAULT_BUTT marks a notice
// that is known but not reported.
struct NotifyTypeMap {
  nrv_s32 notifyType;
  DISK_FAULT_TYPE diskFaultType;
};

// Searched in order, first match wins.
constexpr NotifyTypeMap kNotifyTypeMap[] = {
    {1, DISK_FAULT_SLOW_DISK},    // slow disk
    {6, DISK_FAULT_BUTT},         // system-disk I/O blocked
    {7, DISK_FAULT_RAID_DEGRADE}, // RAID degradation
    {2, DISK_FAULT_SMART_INVALID},
    {3, DISK_FAULT_BUTT},
    {5, DISK_FAULT_BUTT},
    {4, DISK_FAULT_DISK_FAULTS},
};

// The lock guards the queue, which owns its entries. The condition signals both new entries and a
// stop, so whoever wakes must check which of the two it was.
struct ReportMsgMgr {
  std::mutex lock;
  std::condition_variable cond;
  std::list<std::unique_ptr<ReportInfoContext>> reportMsgQueue;  // oldest first
};

// Never destroyed: the thread may still wait on the condition when the process exits (a start-up that
// stops at a later step exits with it running), and destroying a condition with a waiter blocks.
ReportMsgMgr &g_reportMsgMgr = *new ReportMsgMgr();
// Atomic because it is also read without the queue's lock. A stop still clears it under that lock,
// so that the thread cannot miss the wake-up.
std::atomic<bool> g_reportDiskFaultServiceRun{false};
// Where both locks are needed this one is taken first, then the queue's. The service thread does
// not take it, so a stop can hold it while joining.
std::mutex g_reportDiskFaultThreadLock;  // start and stop
pthread_t g_reportDiskFaultThreadId{};
// Kept apart from the run flag, because pthread_t has no portable "none" value and
// ReportDiskFaultQueueOnlyForTest can set the run flag without a thread.
bool g_reportDiskFaultThreadSet = false;

constexpr unsigned long kNoTaskPauseMs = 300;
// Test seam (ReportDiskFaultTEST_SetBeforeTake): run by the thread between its look at the run flag and
// its taking the queue's lock.
std::atomic<void (*)()> g_reportDiskFaultBeforeTake{nullptr};

// Wall-clock time in milliseconds: 1700000000 s and 123456789 ns give 1700000000123.
// AddReportInfo2Queue compares these stamps to tell which report is newer.
nrv_u64 NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<nrv_u64>(ts.tv_sec) * 1000 + static_cast<nrv_u64>(ts.tv_nsec) / 1000000;
}

// The same opcode, count, and for every new fact a queued one for its slot and fault type.
bool SameKey(const ReportInfoContext &queued, const ReportInfoContext &fresh) {
  if (queued.opcode != fresh.opcode || queued.num != fresh.num) return false;
  for (const ReportInfo &n : fresh.reportInfo) {
    bool found = false;
    for (const ReportInfo &q : queued.reportInfo) {
      // reportType is not compared, so a return to normal for slot 3 matches a queued fault of
      // slot 3 with the same type and takes its place.
      if (q.slotId == n.slotId && q.diskFaultType == n.diskFaultType) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

// Updates the queued entry in place, so it keeps its position. Both lists must hold a fact, and
// the caller holds the queue's lock. The slot is not copied, as SameKey has already matched it.
void TakeOver(ReportInfoContext *queued, const ReportInfoContext &fresh) {
  ReportInfo &to = queued->reportInfo.front();
  const ReportInfo &from = fresh.reportInfo.front();
  ORU_LOG(ORU_LOG_INFO,
          "copy report info from (slot %u, fault type %d, status %d, time stamp %llu)to (slot %u, fault type %d, "
          "status %d, time stamp %llu).",
          static_cast<unsigned>(from.slotId), from.diskFaultType, from.reportType,
          static_cast<unsigned long long>(from.timeStamp), static_cast<unsigned>(to.slotId), to.diskFaultType,
          to.reportType, static_cast<unsigned long long>(to.timeStamp));
  queued->opcode = fresh.opcode;
  queued->timeStamp = fresh.timeStamp;
  // The count moves too: a new report with count 0 that replaces a waiting resend is sent without
  // a pause and has all its attempts again.
  queued->reportCnt = fresh.reportCnt;
  queued->reportThresholdCnt = fresh.reportThresholdCnt;
  queued->retryInterval = fresh.retryInterval;
  queued->timeout = fresh.timeout;
  queued->num = fresh.num;
  to.diskFaultType = from.diskFaultType;
  to.reportType = from.reportType;
  to.timeStamp = from.timeStamp;
}

void RetryReportSysDiskFault(const ReportInfoContext *context) {
  // The count was raised before the send, so the threshold is the total number of sends. With a
  // threshold of 3, counts 1 and 2 are queued again, and after the third send 3 < 3 is false and
  // the report is dropped.
  if (context->reportCnt < context->reportThresholdCnt) {
    ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "report sys disk opcode(%llu), need retry.",
            static_cast<unsigned long long>(context->opcode));
    (void)AddReportInfo2Queue(context, true);
    return;
  }
  ORU_LOG(ORU_LOG_INFO, "report sys disk(num %d) opcode(%llu), no need retry.", static_cast<int>(context->num),
          static_cast<unsigned long long>(context->opcode));
}

// Sleeps seconds on the wait clock, a second at a time, so that a stop is not held up. False when the
// service was stopped meanwhile.
bool RetryPause(nrv_u32 seconds) {
  // With 0 seconds the loop is skipped and only the run flag decides. A stop is noticed after
  // about one second at the latest.
  for (nrv_u32 i = 0; i < seconds; ++i) {
    if (!g_reportDiskFaultServiceRun.load()) return false;
    nrv_wait_sleep_ms(1000);
  }
  return g_reportDiskFaultServiceRun.load();
}

void LogContext(const ReportInfoContext &c) {
  for (const ReportInfo &i : c.reportInfo) {
    ORU_LOG(ORU_LOG_INFO, "report sys disk(%d) fault(%d) type(%d) opcode(%llu).", static_cast<int>(i.slotId),
            i.diskFaultType, i.reportType, static_cast<unsigned long long>(c.opcode));
  }
  ORU_LOG(ORU_LOG_INFO, "report count(%u).", c.reportCnt);
}

void *ReportDiskFaultService(void *) {
  pthread_setname_np(pthread_self(), "disk_fault_rpt");
  ORU_LOG(ORU_LOG_INFO, "report disk fault service thread start");
  while (g_reportDiskFaultServiceRun.load()) {
    ORU_LOG(ORU_LOG_DEBUG, "report disk fault get task");
    if (void (*hook)() = g_reportDiskFaultBeforeTake.load(); hook != nullptr) hook();
    std::unique_ptr<ReportInfoContext> context;
    {
      std::unique_lock<std::mutex> lock(g_reportMsgMgr.lock);
      // The flag again, under the lock: a stop since the loop's look woke no one, and would be waited
      // for in vain.
      if (g_reportMsgMgr.reportMsgQueue.empty() && g_reportDiskFaultServiceRun.load()) {
        // Waits once without a predicate, so a wake-up may find the queue empty. That case is
        // handled below by the check for a null context.
        g_reportMsgMgr.cond.wait(lock);
      }
      if (!g_reportMsgMgr.reportMsgQueue.empty()) {
        // The entry leaves the queue and belongs to this thread, so neither the pause nor the send
        // holds the lock. Reports arriving meanwhile cannot merge with it and are queued on their
        // own.
        context = std::move(g_reportMsgMgr.reportMsgQueue.front());
        g_reportMsgMgr.reportMsgQueue.pop_front();
      }
    }
    if (!context) {
      // An empty wake-up is either a stop, which ends the loop, or a wake-up without work, which
      // pauses briefly and looks again.
      if (!g_reportDiskFaultServiceRun.load()) break;
      ORU_LOG(ORU_LOG_ERROR, "get report msg node is null");
      nrv_wait_sleep_ms(kNoTaskPauseMs);
      continue;
    }
    LogContext(*context);
    if (context->reportCnt == 0) {
      ORU_LOG(ORU_LOG_INFO, "report sys disk(num %d) opcode(%llu), first no need sleep.",
              static_cast<int>(context->num), static_cast<unsigned long long>(context->opcode));
    } else {
      // One thread serves the whole queue, so the other reports wait out this pause too.
      if (!RetryPause(context->retryInterval)) {
        // Stopped while waiting: the report stays queued, as every other queued one.
        std::lock_guard<std::mutex> lock(g_reportMsgMgr.lock);
        g_reportMsgMgr.reportMsgQueue.push_front(std::move(context));
        break;
      }
      ORU_LOG(ORU_LOG_INFO, "report sys disk opcode(%llu), need retry, sleep %us.",
              static_cast<unsigned long long>(context->opcode), context->retryInterval);
    }
    // Must come before the send: the copy made for the callback carries this count, and the
    // callback decides by it whether to try again.
    context->reportCnt += 1;
    int ret = ReportDiskFault2Vemra(context.get());
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "report disk fault to vemra failed(%d)", ret);
      // Covers sends that could not be started. When the send was started, the callback decides
      // about the retry instead.
      RetryReportSysDiskFault(context.get());
    } else {
      ORU_LOG(ORU_LOG_DEBUG, "report sys disk fault service finish!");
    }
  }
  ORU_LOG(ORU_LOG_INFO, "report disk fault service thread end");
  return nullptr;
}

}  // namespace

// An unlisted number gives the same DISK_FAULT_BUTT as a listed one that is not reported, so the
// caller treats both alike.
DISK_FAULT_TYPE DiskFaultTypeOfNotify(nrv_s32 notifyType) {
  for (const NotifyTypeMap &m : kNotifyTypeMap) {
    if (m.notifyType == notifyType) return m.diskFaultType;
  }
  return DISK_FAULT_BUTT;
}

int ReportDiskFault(int processType, int notifyType, int category, int diskSlot, const char *diskSerial,
                    const char *diskName) {
  (void)processType;
  (void)diskSerial;
  (void)diskName;
  DISK_FAULT_TYPE type = DiskFaultTypeOfNotify(notifyType);
  if (type == DISK_FAULT_BUTT) {
    ORU_LOG(ORU_LOG_INFO, "no need to report sys disk(%d) fault(%d).", diskSlot, notifyType);
    // Nothing to report counts as success.
    return 0;
  }
  // Category 0 means the fault has appeared; any other value reports the slot as normal again.
  ReportInfo info{type, diskSlot, category == 0 ? REPORT_FAULT : REPORT_NORMAL, NowMs()};
  ORU_LOG(ORU_LOG_INFO, "report sys disk(%d) fault(%d) type(%d) timeStamp(%llu).", diskSlot, type, info.reportType,
          static_cast<unsigned long long>(info.timeStamp));
  ReportInfoContext context;
  context.opcode = SYS_DISK_FAULT_OPCODE;
  nrv_u64 uptime = 0;
  (void)agent_get_sys_uptime_seconds(&uptime);
  // Two clocks are in use: the context carries the uptime in seconds, the fact inside it the wall
  // clock in milliseconds. The merging in AddReportInfo2Queue looks at the fact's stamp.
  context.timeStamp = uptime;
  context.reportCnt = 0;
  context.reportThresholdCnt = SYS_DISK_FAULT_SEND_MAX;
  context.retryInterval = SYS_DISK_FAULT_RETRY_S;
  context.timeout = SYS_DISK_FAULT_TIMEOUT_S;
  context.num = 1;
  context.reportInfo.push_back(info);
  // The queue stores its own copy, so passing a local object is fine.
  int ret = AddReportInfo2Queue(&context, false);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "report sys disk(%d) fault(%d) type(%d)  timeStamp(%llu) fail(%d).", diskSlot, type,
            info.reportType, static_cast<unsigned long long>(info.timeStamp), ret);
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "report sys disk(%d) fault(%d) type(%d) opcode(%llu) successfully.", diskSlot, type,
          info.reportType, static_cast<unsigned long long>(context.opcode));
  return 0;
}

// Puts a copy of the context into the queue or merges it with a matching entry; the caller keeps
// its own. isAddFirst marks a resend, which goes to the front and yields to a newer queued report.
// Returns 0 also when the report was merged or dropped as outdated, and 1 when the service is not
// running, the context is invalid or memory runs out.
int AddReportInfo2Queue(const ReportInfoContext *context, bool isAddFirst) {
  if (!g_reportDiskFaultServiceRun.load()) {
    ORU_LOG(ORU_LOG_ERROR, "report disk fault service is not running, can not add report info to queue.");
    return 1;
  }
  if (!ReportInfoContextValid(context)) {
    ORU_LOG(ORU_LOG_ERROR, "report info context is null or empty");
    return 1;
  }
  // Allocated and filled before the lock is taken, so the lock covers just the search and the
  // insertion.
  std::unique_ptr<ReportInfoContext> copy(new (std::nothrow) ReportInfoContext());
  if (!copy) {
    ORU_LOG(ORU_LOG_ERROR, "malloc report info context fail!");
    ORU_LOG(ORU_LOG_WARN, "malloc msg node fail");
    return 1;
  }
  try {
    *copy = *context;
  } catch (const std::bad_alloc &) {
    ORU_LOG(ORU_LOG_ERROR, "malloc report info failed");
    ORU_LOG(ORU_LOG_WARN, "malloc msg node fail");
    return 1;
  }
  // Declared outside the locked block, so a merged copy can still be logged and is freed after the
  // lock is released.
  std::unique_ptr<ReportInfoContext> discarded;
  {
    std::lock_guard<std::mutex> lock(g_reportMsgMgr.lock);
    bool merged = false;
    for (std::unique_ptr<ReportInfoContext> &queued : g_reportMsgMgr.reportMsgQueue) {
      if (!SameKey(*queued, *copy)) continue;
      // A resend carries what was known when it was first sent: a queued report made since (or a later
      // resend) is newer and stands.
      if (!isAddFirst || queued->reportInfo.front().timeStamp <= copy->reportInfo.front().timeStamp) {
        // A new report takes over regardless of its stamp. A resend stamped 1000 replaces a queued
        // report stamped 900 but is dropped in favour of one stamped 2000.
        TakeOver(queued.get(), *copy);
      } else {
        ORU_LOG(ORU_LOG_INFO, "a newer report for slot %d fault type %d is queued, the resend is dropped.",
                static_cast<int>(copy->reportInfo.front().slotId), copy->reportInfo.front().diskFaultType);
      }
      discarded = std::move(copy);
      merged = true;
      break;
    }
    const ReportInfoContext &logged = merged ? *discarded : *copy;
    LogContext(logged);
    if (!merged) {
      if (isAddFirst) {
        g_reportMsgMgr.reportMsgQueue.push_front(std::move(copy));
      } else {
        g_reportMsgMgr.reportMsgQueue.push_back(std::move(copy));
      }
    }
    // Wakes all waiters because ReportDiskFaultTEST_AwaitStopAsked waits on the same condition; a
    // single wake-up could go to it and leave the service thread asleep.
    g_reportMsgMgr.cond.notify_all();
  }
  return 0;
}

int RespSysDiskFaultCallBack(void *context, nrv_s32 result, const void *answer, nrv_u32 length) {
  // Takes over the copy that ReportDiskFault2Vemra handed to SendMsg and frees it on every return.
  // A retry queues a copy of its own, so nothing refers to this one afterwards.
  std::unique_ptr<ReportInfoContext> c(static_cast<ReportInfoContext *>(context));
  if (!c) {
    ORU_LOG(ORU_LOG_ERROR, "context is null.");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "resp(opcode %llu) sys disk fault callback result(%u) count(%u).",
          static_cast<unsigned long long>(c->opcode), static_cast<unsigned>(result), c->reportCnt);
  if (result != 0) {
    RetryReportSysDiskFault(c.get());
    return result;
  }
  nrv_s32 vemra = 0;
  // An answer that cannot be parsed is treated like a refusal and sent again, within the same
  // limit on attempts.
  if (ParseRespSysDiskFaultResult(answer, length, &vemra) != 0) {
    RetryReportSysDiskFault(c.get());
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "parse sys disk fault tlv rsp success, result(%d).", vemra);
  if (vemra != 0) {
    RetryReportSysDiskFault(c.get());
    return vemra;
  }
  return 0;
}

// Returns 0 once the send has been started, which does not mean the report was accepted; that is
// known in RespSysDiskFaultCallBack.
int ReportDiskFault2Vemra(const ReportInfoContext *context) {
  if (context == nullptr) return DA_ERR_PARA;
  // The answer may come after the service thread has freed its own context, so the callback gets a
  // separate copy.
  ReportInfoContext *copy = new (std::nothrow) ReportInfoContext();
  if (copy == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc report info context failed.");
    return DA_ERR_MALLOC_FAIL;
  }
  try {
    *copy = *context;
  } catch (const std::bad_alloc &) {
    delete copy;
    ORU_LOG(ORU_LOG_ERROR, "malloc report info context failed.");
    return DA_ERR_MALLOC_FAIL;
  }
  // The endpoint settings file lies under the node's root like every other path.
  const std::string file = nrv_rooted(VEMRA_PROCESS_CONFIG_FILE);
  // Borrows the path's characters, so file must stay alive during the SendMsg call.
  DestInfo dest{VEMRA_COMPONENT_TYPE, VEMRA_PROCESS_TYPE, file.c_str(), VEMRA_CONFIG_SECTION};
  int ret = SendMsg(&dest, CreateSysDiskFaultMsg, context->timeout, DestroySysDiskFaultMsg, RespSysDiskFaultCallBack,
                    copy);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "send msg fail(%u).", static_cast<unsigned>(ret));
    // After a failed send the copy is still owned here. After a successful one it belongs to the
    // callback and must not be touched.
    delete copy;
  }
  return ret;
}

int NotifyDiskStatus(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "NotifyDiskStatus start.");
  if (req == nullptr || rsp == nullptr) return DA_ERR_PARA;
  rsp->status = 0;
  rsp->length = 0;
  constexpr uint32_t kLen = BodyLayoutSize(kDiskStatusBody, 0);
  // The body must have exactly the fixed length, which is checked before the copy into the
  // structure.
  if (req->length != kLen || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "disk status body length(%u) is not %zu.", req->length, static_cast<size_t>(kLen));
    rsp->status = DA_ERR_PARA;
    return DA_ERR_PARA;
  }
  DiskStatusInfo info{};
  memcpy(&info, req->value, sizeof(info));
  // The outcome of queuing goes into the answer's status while the function itself returns 0. The
  // body's status field is passed as the category, so 0 there means a fault.
  rsp->status = ReportDiskFault(4, info.faultType, info.status, info.slotId, "TESTDISKESN", "/dev/null");
  return 0;
}

int StartReportDiskFaultService() {
  std::lock_guard<std::mutex> guard(g_reportDiskFaultThreadLock);
  bool running = g_reportDiskFaultServiceRun.load();
  if (running || g_reportDiskFaultThreadSet) {
    ORU_LOG(ORU_LOG_ERROR, "report sys disk fault service(flag %d, id %u) is running, cannot start it again",
            running ? 1 : 0, g_reportDiskFaultThreadSet ? 1u : 0u);
    return 1;
  }
  // Set before the thread is created: its loop tests the flag first and would end at once if it
  // were still false. A failed creation sets it back.
  g_reportDiskFaultServiceRun.store(true);
  int err = pthread_create(&g_reportDiskFaultThreadId, nullptr, ReportDiskFaultService, nullptr);
  if (err != 0) {
    g_reportDiskFaultServiceRun.store(false);
    char text[128];
    if (oru_strerror(err, text, sizeof(text)) == 0) {
      ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s", err, text);
    } else {
      ORU_LOG(ORU_LOG_ERROR, "error number = %d, no errno despcrition(call strerror_r failed)", err);
    }
    ORU_LOG(ORU_LOG_ERROR, "failed to create a report disk fault service.");
    return 1;
  }
  g_reportDiskFaultThreadSet = true;
  ORU_LOG(ORU_LOG_INFO, "create report disk fault service thread success.");
  return 0;
}

int StopReportDiskFaultService() {
  std::lock_guard<std::mutex> guard(g_reportDiskFaultThreadLock);
  // Without a thread there is nothing to stop, so a second call is harmless and returns 0.
  if (!g_reportDiskFaultThreadSet) return 0;
  ORU_LOG(ORU_LOG_INFO, "report disk fault service is running, stop it");
  {
    std::lock_guard<std::mutex> lock(g_reportMsgMgr.lock);
    // Changed under the queue's lock: the thread either sees false before it waits or is already
    // waiting and gets the notification.
    g_reportDiskFaultServiceRun.store(false);
    g_reportMsgMgr.cond.notify_all();
  }
  // The queue's lock has to be free by now, because the thread needs it to finish. The join lasts
  // until a send or pause in progress ends.
  pthread_join(g_reportDiskFaultThreadId, nullptr);
  g_reportDiskFaultThreadSet = false;
  ORU_LOG(ORU_LOG_INFO, "report disk fault service success");
  return 0;
}

// Returns copies taken under the lock, oldest first, so the caller can read them while the service
// goes on.
std::vector<ReportInfoContext> ReportDiskFaultQueueSnapshot() {
  std::lock_guard<std::mutex> lock(g_reportMsgMgr.lock);
  std::vector<ReportInfoContext> out;
  for (const auto &c : g_reportMsgMgr.reportMsgQueue) out.push_back(*c);
  return out;
}

// Passing null removes the hook.
void ReportDiskFaultTEST_SetBeforeTake(void (*hook)()) { g_reportDiskFaultBeforeTake.store(hook); }

void ReportDiskFaultTEST_AwaitStopAsked() {
  std::unique_lock<std::mutex> lock(g_reportMsgMgr.lock);
  g_reportMsgMgr.cond.wait(lock, [] { return !g_reportDiskFaultServiceRun.load(); });
}

// Wakes the thread without adding an entry, which leads it through the branch for an empty queue.
void ReportDiskFaultTEST_Wake() {
  std::lock_guard<std::mutex> lock(g_reportMsgMgr.lock);
  g_reportMsgMgr.cond.notify_all();
}

// Lets reports be queued with no thread to take them, so a test can inspect the queue. Switching
// it off also empties the queue. While a real thread exists the call does nothing.
void ReportDiskFaultQueueOnlyForTest(bool on) {
  std::lock_guard<std::mutex> guard(g_reportDiskFaultThreadLock);
  if (g_reportDiskFaultThreadSet) return;
  g_reportDiskFaultServiceRun.store(on);
  if (!on) {
    std::lock_guard<std::mutex> lock(g_reportMsgMgr.lock);
    g_reportMsgMgr.reportMsgQueue.clear();
  }
}
