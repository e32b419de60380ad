// Device-information publishing: processors, the one-second tick and the task thread.
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "monitor/agent_watchdog.h"
#include "net_module/net_info.h"
#include "report/devinfo_publish.h"
#include "report/node_info_report.h"
#include "utility/agent_thread_slots.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"
#include "utility/oru_timer.h"

MsgQueueLite &g_devInfoProcessMsgQue = *new MsgQueueLite;
std::vector<std::unique_ptr<DevInfoData>> &g_devInfoProcessList = *new std::vector<std::unique_ptr<DevInfoData>>;

namespace {

DevInfoReportCfg g_devInfoReportCfg = {DEFAULT_DELAY_START, DEFAULT_COLLECT_PERIOD, DEFAULT_TIMER_REPORT_PERIOD,
                                       DEFAULT_RETRANSMIT_PERIOD, MAX_SUPPORT_CACHE_TASK_MSG};
std::atomic<bool> g_threadDevInfoTaskStart{false};
uint32_t g_collectTick = 0;
uint32_t g_reportTick = 0;

bool Matches(const DevInfoData &devInfo, int32_t subType) {
  return subType == DEV_INFO_ALL || devInfo.type == subType;
}

void QueueMsg(int32_t type, int32_t subType) {
  MsgNode msg = {type, subType, 0, nullptr};
  (void)PushToLiteQueue(&msg, &g_devInfoProcessMsgQue);
  ORU_LOG(ORU_LOG_DEBUG, "DevInfo-SendMsg:[%u],[%d:%d]", SizeForLiteQueue(&g_devInfoProcessMsgQue), type, subType);
}

// Queues a message every period ticks, the first at the first tick.
void PeriodStep(uint32_t &tick, uint32_t period, int32_t type) {
  if (period == 0) period = 1;
  uint32_t c = tick % period;
  if (c == 0) QueueMsg(type, DEV_INFO_ALL);
  tick = c + 1;
}

uint32_t ReadCfg(const char *key, int def) {
  return static_cast<uint32_t>(get_config_int_value_by_name(key, def));
}

constexpr unsigned kIdleBeatMs = 30 * 1000;

// The one-second count sleeps through the seconds at which nothing is due: its one-shot timer is armed
// for the next second that queues a collect or a report, and every second while a failed processor is
// still within its retransmissions. The seconds slept through are counted when it fires. A processor
// that fails meanwhile (on the task thread or a handler's thread) makes the count tick again from the
// next second of its span, so a retransmission comes at the second it came at when every second woke.
std::mutex g_tickMutex;
nrv_second_span_t g_tickSpan = {0, 1, 0, false};
// The longest single span: a period may be years long, the timer's length is 32-bit ms.
constexpr uint32_t kLongestSpanS = 24 * 3600;

// Seconds until a period's counter next queues its message (1: at the next second).
uint64_t SecondsToPeriod(uint32_t tick, uint32_t period) {
  if (period == 0) period = 1;
  return (period - tick % period) % period + 1;
}

bool RetransmissionsPending(DevInfoData &devInfo) {
  std::lock_guard<std::mutex> lock(devInfo.mutexState);
  return devInfo.state.code == DEVINFO_REPORT_FAILED && devInfo.state.tryCount <= 3;
}

uint32_t NextDueSecond() {
  for (const auto &devInfo : g_devInfoProcessList) {
    if (devInfo != nullptr && RetransmissionsPending(*devInfo)) return 1;
  }
  uint64_t next = std::min(SecondsToPeriod(g_collectTick, g_devInfoReportCfg.collectPeriod),
                           SecondsToPeriod(g_reportTick, g_devInfoReportCfg.timerPublishPeriod));
  return static_cast<uint32_t>(std::min<uint64_t>(next, kLongestSpanS));
}

// Seconds of a span before its due one: the period counters move; no message falls due in them, and
// no processor was within its retransmissions when the span was armed (a later failure re-arms it).
void CountQuietSeconds(uint64_t seconds) {
  for (uint64_t i = 0; i < seconds; ++i) {
    PeriodStep(g_collectTick, g_devInfoReportCfg.collectPeriod, DEVINFO_MSG_COLLECT);
    PeriodStep(g_reportTick, g_devInfoReportCfg.timerPublishPeriod, DEVINFO_MSG_REPORT);
  }
}

void DevInfoTick(const void *);

// Under g_tickMutex. False when no timer could be made.
bool ArmNextSpan() { return nrv_second_span_arm(&g_tickSpan, DevInfoTick, NextDueSecond()); }

void DevInfoTick(const void *) {
  std::lock_guard<std::mutex> lock(g_tickMutex);
  if (!g_tickSpan.armed) return;
  CountQuietSeconds(g_tickSpan.seconds - 1);
  OnDevInfoProcessTimer(nullptr);
  if (!ArmNextSpan()) ORU_LOG(ORU_LOG_ERROR, "Create devinfo cache time failed!");
}

// A processor entered its retransmissions: a span that sleeps past the next second ends there.
void TickEachSecondAgain() {
  std::lock_guard<std::mutex> lock(g_tickMutex);
  // The seconds of the span gone by are counted when it fires; a fired one's round, waiting for the
  // lock, plans anew.
  if (nrv_second_span_end_next_second(&g_tickSpan, DevInfoTick) < 0) {
    ORU_LOG(ORU_LOG_ERROR, "Create devinfo cache time failed!");
  }
}

void *ProcessTaskMsg(void *) {
  pthread_setname_np(pthread_self(), "devinfo_task");
  pthread_detach(pthread_self());
  agent_regsiter_inner_thread(AGENT_DEVINFO_REPORT, DEVINFO_REPORT_THREAD_TIME_OUT, nullptr);
  while (g_threadDevInfoTaskStart.load()) {
    agent_thread_set_hb(AGENT_DEVINFO_REPORT);
    MsgNode msg = {};
    // Blocks until a message comes rather than looking once a second; the wait is bounded so that
    // the slot is still beaten well within its time-out.
    if (WaitPopFromLiteQueue(&g_devInfoProcessMsgQue, &msg, kIdleBeatMs) != 0) continue;
    ORU_LOG(ORU_LOG_DEBUG, "process cmd:%d-%d-%ld,queue len:%u", msg.type, msg.subType, static_cast<long>(msg.timeStamp),
            SizeForLiteQueue(&g_devInfoProcessMsgQue));
    (void)ProcessDevInfoMsg(msg);
    usleep(200 * 1000);
  }
  agent_unregsiter_inner_thread(AGENT_DEVINFO_REPORT);
  return nullptr;
}

// 0, or 1 when a processor could not be registered.
int LoadAllDevInfoProcesser() {
  if (MakeDevInfoDataToList(DEV_NET_INFO, CollectNetInfo, ReportNetInfo, sizeof(SERVER_NETWORK_INFO)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Register devInfo[%d] processor failed!", DEV_NET_INFO);
    return 1;
  }
  return 0;
}

}  // namespace

DevInfoReportCfg *GetDevInfoReportCfgHandle() { return &g_devInfoReportCfg; }

int InitCollectParams() {
  g_devInfoReportCfg.delayStart = ReadCfg("devinfo_max_delay_start", DEFAULT_DELAY_START);
  g_devInfoReportCfg.collectPeriod = ReadCfg("devinfo_collect_period", DEFAULT_COLLECT_PERIOD);
  g_devInfoReportCfg.timerPublishPeriod = ReadCfg("devinfo_timer_period", DEFAULT_TIMER_REPORT_PERIOD);
  g_devInfoReportCfg.retransmitPeriod = ReadCfg("devinfo_retransmit_period", DEFAULT_RETRANSMIT_PERIOD);
  g_devInfoReportCfg.msgQueueLen = ReadCfg("devinfo_msgqueue_len", MAX_SUPPORT_CACHE_TASK_MSG);
  ORU_LOG(ORU_LOG_INFO, "DevInfo-PeriodParam:Collect[%u],timer[%u],retransmit[%u]", g_devInfoReportCfg.collectPeriod,
          g_devInfoReportCfg.timerPublishPeriod, g_devInfoReportCfg.retransmitPeriod);
  InitLiteQueue(&g_devInfoProcessMsgQue, g_devInfoReportCfg.msgQueueLen);
  g_devInfoProcessList.clear();
  return LoadAllDevInfoProcesser();
}

void DelayStartCollectWrapper(const void *) {
  if (StartCollectDevInfo() != 0) ORU_LOG(ORU_LOG_ERROR, "Device info report start failed!");
}

int StartCollectDevInfo() {
  g_threadDevInfoTaskStart = true;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, ProcessTaskMsg, nullptr) != 0) {
    g_threadDevInfoTaskStart = false;
    ORU_LOG(ORU_LOG_ERROR, "Create devinfo ProcessTask thread failed!");
    return 1;
  }
  if (StartDevInfoTick() != 0) {
    g_threadDevInfoTaskStart = false;
    ORU_LOG(ORU_LOG_ERROR, "Create devinfo cache time failed!");
    return 1;
  }
  return 0;
}

int StartDevInfoTick() {
  std::lock_guard<std::mutex> lock(g_tickMutex);
  if (g_tickSpan.armed) return 0;
  return ArmNextSpan() ? 0 : 1;
}

void ForceCheckDevInfoChanged() {
  if (g_node_role_is_dpc_compute_only && !g_nodeRoleIsManagement) return;
  MsgNode msg = {DEVINFO_MSG_COLLECT, DEV_NET_INFO, 0, nullptr};
  if (DoCollect(msg) != 0) ORU_LOG(ORU_LOG_ERROR, "ForceCheckNetInfoChanged failed!");
}

void ForceReportAllDevInfo(const void *) {
  MsgNode msg = {DEVINFO_MSG_REPORT, DEV_INFO_ALL, 0, nullptr};
  if (PushToLiteQueue(&msg, &g_devInfoProcessMsgQue) != 0) ORU_LOG(ORU_LOG_ERROR, "ForceReportAllDevInfo failed!");
}

DevInfoData *CreateDevInfoData(DevInfoType type, CollectProc collectProc, ReportProc reportProc, uint32_t len) {
  if (collectProc == nullptr || reportProc == nullptr || len == 0 || len > MAX_DEV_INFO_MEM) return nullptr;
  auto *devInfo = new (std::nothrow) DevInfoData();
  if (devInfo == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "oom, create DevInfoData obj failed!");
    return nullptr;
  }
  devInfo->buffers.reset(new (std::nothrow) uint8_t[2 * static_cast<size_t>(len)]());
  if (devInfo->buffers == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "oom, create data cache failed!");
    delete devInfo;
    return nullptr;
  }
  devInfo->type = type;
  devInfo->collectProc = collectProc;
  devInfo->reportProc = reportProc;
  devInfo->data = {devInfo->buffers.get(), devInfo->buffers.get() + len, len};
  devInfo->state = {DEVINFO_INIT, 0, 0};
  return devInfo;
}

int MakeDevInfoDataToList(DevInfoType type, CollectProc collectProc, ReportProc reportProc, uint32_t len) {
  std::unique_ptr<DevInfoData> devInfo(CreateDevInfoData(type, collectProc, reportProc, len));
  if (devInfo == nullptr) return 1;
  g_devInfoProcessList.push_back(std::move(devInfo));
  return 0;
}

int SetMetaData(DevInfoData *devInfo, const void *data, uint32_t len) {
  if (devInfo == nullptr || data == nullptr) return 1;
  std::lock_guard<std::mutex> lock(devInfo->mutexData);
  if (len != devInfo->data.len) return 1;
  memcpy(devInfo->data.cacheData, data, len);
  devInfo->collected = true;
  return 0;
}

int SetDevInfoReportState(DevInfoData *devInfo, DataStateCode state) {
  if (devInfo == nullptr || state > DEVINFO_REPORT_FAILED) return 1;
  bool retransmissions = false;
  {
    std::lock_guard<std::mutex> lock(devInfo->mutexState);
    ORU_LOG(ORU_LOG_DEBUG, "ReportState:%d, devInfo:%d, tryCount:%u", state, devInfo->type, devInfo->state.tryCount);
    devInfo->state.code = state;
    if (state == DEVINFO_REPORT_FAILED) {
      ++devInfo->state.tryCount;
      retransmissions = devInfo->state.tryCount <= 3;
    } else {
      devInfo->state.tryCount = 0;
      devInfo->state.delayCount = 0;
    }
  }
  // After the state's lock: the tick takes it under its own.
  if (retransmissions) TickEachSecondAgain();
  return 0;
}

int CheckTryAgainReport(DevInfoData *devInfo, uint32_t delayPeriod) {
  if (devInfo == nullptr) return 1;
  std::lock_guard<std::mutex> lock(devInfo->mutexState);
  DevInfoState &s = devInfo->state;
  if (s.code != DEVINFO_REPORT_FAILED) return 1;
  if (s.tryCount <= 3 && s.delayCount >= delayPeriod * s.tryCount) {
    s.delayCount = 0;
    return 0;
  }
  ++s.delayCount;
  return 1;
}

void OnDevInfoProcessTimer(const void *) {
  PeriodStep(g_collectTick, g_devInfoReportCfg.collectPeriod, DEVINFO_MSG_COLLECT);
  PeriodStep(g_reportTick, g_devInfoReportCfg.timerPublishPeriod, DEVINFO_MSG_REPORT);
  for (const auto &devInfo : g_devInfoProcessList) {
    if (devInfo == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "null param %s", "devInfo");
      continue;
    }
    if (CheckTryAgainReport(devInfo.get(), g_devInfoReportCfg.retransmitPeriod) == 0) {
      ORU_LOG(ORU_LOG_INFO, "DevInfo:[REPORT_DEV_INFO][%d] msg retransmit!", devInfo->type);
      QueueMsg(DEVINFO_MSG_REPORT, devInfo->type);
    }
  }
}

int DoCollect(const MsgNode &msg) {
  int result = 0;
  for (const auto &devInfo : g_devInfoProcessList) {
    if (devInfo == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "devInfo processor list node invalid");
      continue;
    }
    if (!Matches(*devInfo, msg.subType)) continue;
    std::lock_guard<std::mutex> lock(devInfo->mutexData);
    MetaData &d = devInfo->data;
    memset(d.paramData, 0, d.len);
    if (devInfo->collectProc(d.paramData) != 0) continue;
    devInfo->collected = true;
    if (memcmp(d.paramData, d.cacheData, d.len) == 0) continue;
    std::swap(d.paramData, d.cacheData);
    SetDevInfoReportState(devInfo.get(), DEVINFO_INIT);
    result = devInfo->reportProc(d.cacheData);
    ORU_LOG(ORU_LOG_INFO, "DevInfo-DoCollect Changed,Report:%d!", result);
    SetDevInfoReportState(devInfo.get(), result == 0 ? DEVINFO_REPORT_SUCCEED : DEVINFO_REPORT_FAILED);
  }
  return result;
}

int DoReport(const MsgNode &msg) {
  int result = 0;
  for (const auto &devInfo : g_devInfoProcessList) {
    if (devInfo == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "devInfo processor list node invalid");
      continue;
    }
    if (!Matches(*devInfo, msg.subType)) continue;
    int rc;
    {
      std::lock_guard<std::mutex> lock(devInfo->mutexData);
      // Nothing was ever collected: the cache is zero-filled, not the node's information.
      if (!devInfo->collected) {
        ORU_LOG(ORU_LOG_WARN, "DevInfo-DoReport: devInfo[%d] never collected, nothing reported", devInfo->type);
        continue;
      }
      rc = devInfo->reportProc(devInfo->data.cacheData);
      ORU_LOG(ORU_LOG_INFO, "DevInfo-DoReport:%d,msg[%d:%d]", rc, msg.type, msg.subType);
    }
    result = rc;
    if (msg.subType != DEV_INFO_ALL) {
      SetDevInfoReportState(devInfo.get(), rc == 0 ? DEVINFO_REPORT_SUCCEED : DEVINFO_REPORT_FAILED);
    }
  }
  return result;
}

int ProcessDevInfoMsg(const MsgNode &msg) {
  switch (msg.type) {
    case DEVINFO_MSG_COLLECT:
      return DoCollect(msg);
    case DEVINFO_MSG_REPORT:
      return DoReport(msg);
    default:
      ORU_LOG(ORU_LOG_ERROR, "Don't support msg: %d", msg.type);
      return 1;
  }
}

int CollectNetInfo(void *netInfo) {
  if (netInfo == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "CollectNetInfo params null!");
    return 1;
  }
  auto *info = static_cast<SERVER_NETWORK_INFO *>(netInfo);
  int ret = QueryAllNetInfo(info);
  ORU_LOG(ORU_LOG_DEBUG, "CollectNetInfo:bond:%u,port:%u,vlan:%u,ipaddr:%u,ret:%d", info->bond_num,
          info->physical_ports_num, info->vlan_num, info->ip_address_num, ret);
  return ret;
}

int ReportNetInfo(void *netInfo) {
  if (netInfo == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "ReportNetInfo params null!");
    return 1;
  }
  char ip[sizeof(g_agent_sys_val.node_manager_ip)];
  snprintf(ip, sizeof(ip), "%s", g_agent_sys_val.node_manager_ip);
  int code = NotifyNetInfo(static_cast<const SERVER_NETWORK_INFO *>(netInfo), ip);
  if (code != 0) {
    ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "NotifyNetInfo failed! errorCode:%d", code);
    return 1;
  }
  return 0;
}

void devinfo_TEST_reset() {
  {
    std::lock_guard<std::mutex> lock(g_tickMutex);
    nrv_second_span_stop(&g_tickSpan);
  }
  g_collectTick = 0;
  g_reportTick = 0;
  g_devInfoProcessList.clear();
  std::lock_guard<std::mutex> lock(g_devInfoProcessMsgQue.msgQueLock);
  g_devInfoProcessMsgQue.queueBuf.clear();
  g_devInfoProcessMsgQue.capacity = 0;
  g_devInfoProcessMsgQue.size = 0;
  g_devInfoProcessMsgQue.headOffset = 0;
  g_devInfoProcessMsgQue.tailOffset = 0;
}
