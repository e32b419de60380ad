// The "cmc" inspection printers: client blocks, the FSM table and the global-clock sampler.
#include "cm_client_diagnose_show.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include "client/cm_client.h"
#include "client/cm_client_manager.h"
#include "client/cm_local_service.h"
#include "client/cm_norvane_client.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/fsm/cm_fsm.h"
#include "dbg.h"
#include "tvax_sys.h"
#include "tvax_time.h"

using torvo::cm::client::cm_client;
using torvo::cm::client::cm_client_manager;
using torvo::cm::client::local_service;

namespace {

constexpr u32 kAllFsmTypes = 0xFFFFFFFFu;
constexpr u32 kClockRing = 10;
constexpr u32 kClockRecordMax = 1200;
constexpr size_t kClockTimeLen = 30;
constexpr u64 kClockPauseMs = 100;
constexpr char kClockHelp[] = "input command: cmc getGlobalClock [clientId] [1, 1200] \n";

struct globalClockRecord {
  u64 recordClock;
  char time[kClockTimeLen];
};

// Holds the big lock for one printer's whole output.
class BigLockScope {
 public:
  BigLockScope() { CM_BIG_LOCK(); }
  ~BigLockScope() { CM_BIG_UNLOCK(); }
  BigLockScope(const BigLockScope &) = delete;
  BigLockScope &operator=(const BigLockScope &) = delete;
};

u32 fsm_state_of(const FSM_INSTANCE_S *inst) { return inst == nullptr ? 0 : fsmGetState(inst); }

void cmc_dbgShowClientInfoInner(const std::shared_ptr<cm_client> &client) {
  const std::shared_ptr<local_service> ls = client->get_local_service();
  FSM_INSTANCE_S *hb_inst = ls == nullptr ? nullptr : ls->get_hb_inst();
  DBG_PrintBuf("----------------------------------------------------------------------- \n");
  DBG_PrintBuf("dsName: %s clientId: %u clientType: %d \n", client->get_ds_name().c_str(), client->get_client_id(),
               static_cast<s32>(client->get_client_type()));
  DBG_PrintBuf("lsId              : %u \n", ls == nullptr ? 0u : ls->get_lsid());
  DBG_PrintBuf("connectState      : %u \n", fsm_state_of(hb_inst));
  DBG_PrintBuf("roleState         : %u \n", fsm_state_of(client->get_role_inst()));
  DBG_PrintBuf("roleMasterVersion : %u \n", static_cast<u32>(client->get_master_version()));
  DBG_PrintBuf("roleCacheVersion  : %u \n", static_cast<u32>(client->get_cache_master_version()));
  u64 session = 0, interval = 0, timeout = 0, false_timeout = 0;
  if (ls != nullptr) {
    session = ls->communicate_info.GetSessionId();
    interval = ls->communicate_info.GetClientHbInterval();
    timeout = ls->communicate_info.GetClientHbTimeout();
    false_timeout = ls->communicate_info.GetClientHbFalseTimeout();
  }
  DBG_PrintBuf("sessionId         : %lu \n", session);
  DBG_PrintBuf("hbInterval        : %lu \n", interval);
  DBG_PrintBuf("hbTimeout         : %lu \n", timeout);
  DBG_PrintBuf("hbFalseTimeout    : %lu \n", false_timeout);
  DBG_PrintBuf("lastEvent         : %u \n", client->get_last_event());
  DBG_PrintBuf("hbInstance        : %p, roleInstance : %p \n", static_cast<void *>(hb_inst),
               static_cast<void *>(client->get_role_inst()));
  DBG_PrintBuf("handleEvent       : %p, handleCommand: %p, handleStatus: %p \n",
               reinterpret_cast<void *>(client->get_handle_event_fn()),
               reinterpret_cast<void *>(client->get_handle_command_fn()),
               reinterpret_cast<void *>(client->get_handle_status_fn()));
}

// Formats the wall time as "%Y-%m-%d %H:%M:%S.<ms>" into the slot; false (with its line printed) when
// the text does not fit.
bool stamp_time(globalClockRecord *slot, u32 n) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm local;
  const time_t secs = tv.tv_sec;
  localtime_r(&secs, &local);
  const size_t len = strftime(slot->time, sizeof(slot->time), "%Y-%m-%d %H:%M:%S", &local);
  char ms[16];
  const int ret = snprintf(ms, sizeof(ms), "%ld", static_cast<long>(tv.tv_usec / 1000));
  if (ret < 0 || static_cast<size_t>(ret) >= sizeof(ms)) {
    DBG_Print("Snprintf timeVal failed, ret: %d", ret);
    return false;
  }
  if (len + 1 + static_cast<size_t>(ret) >= sizeof(slot->time)) {
    DBG_Print("Strcat failed, index: %u.\n", n);
    return false;
  }
  slot->time[len] = '.';
  memcpy(slot->time + len + 1, ms, static_cast<size_t>(ret) + 1);
  return true;
}

}  // namespace

void cmc_dbgFsmShow(s32 argc, char **argv) {
  u32 type = kAllFsmTypes;
  if (argc >= 2) {
    type = static_cast<u32>(tvax_str_tou64(argv[1]));
    CM_LOG(CM_LOG_INFO, "Argv 1 is (%s).", argv[1]);
  }
  CM_LOG(CM_LOG_INFO, "Argc is (%d), type (%u).", argc, type);
  fsmDbgInstShow(type);
}

void cmc_dbgShowClientInfo(s32 argc, char **argv) {
  if (argc <= 0) {
    BigLockScope lock;
    torvo::vector<std::shared_ptr<cm_client>> clients;
    cm_client_manager::get_instance()->get_all_client(&clients);
    for (const auto &client : clients) {
      if (client != nullptr) cmc_dbgShowClientInfoInner(client);
    }
    return;
  }
  if (tvax_str_isuint(argv[0]) != 0) {
    DBG_Print("Invalid clientid (%s).\n", argv[0]);
    return;
  }
  const u32 client_id = static_cast<u32>(tvax_str_tou64(argv[0]));
  BigLockScope lock;
  std::shared_ptr<cm_client> client = cm_client_manager::get_instance()->get_client(client_id);
  if (client == nullptr) {
    DBG_PrintBuf("cm_getVirtualLsByClientId fail, clientId=%u \n", client_id);
    return;
  }
  cmc_dbgShowClientInfoInner(client);
}

void CmPrintClockRecord(u32 clientId, u32 recordNum) {
  DBG_Print("-------------------------\nglobalClock             time\n");
  globalClockRecord ring[kClockRing];
  memset(ring, 0, sizeof(ring));
  u32 n = 0;
  for (u32 s = 0; s < recordNum; ++s) {
    ++n;
    globalClockRecord &slot = ring[s % kClockRing];
    (void)CM_getGlobalClockForLs(clientId, &slot.recordClock);
    if (!stamp_time(&slot, n)) continue;
    if (n % kClockRing == 0) {
      for (const globalClockRecord &r : ring) DBG_Print("%-10lu           %-14s\n", r.recordClock, r.time);
    }
    tvax_msleep(kClockPauseMs);
  }
  for (u32 i = 0; i < n % kClockRing; ++i) DBG_Print("%-10lu          %-14s\n", ring[i].recordClock, ring[i].time);
  DBG_Print("-----------------------------------------\nend success \n");
}

void cm_clientDbgGetGlobalClock(s32 argc, char **argv) {
  if (argc != 2) {
    DBG_Print("error param num=%d \n", argc);
    DBG_Print("%s", kClockHelp);
    return;
  }
  const u32 recordNum = static_cast<u32>(atoi(argv[1]));
  const u32 clientId = static_cast<u32>(atoi(argv[0]));
  if (recordNum == 0 || recordNum > kClockRecordMax) {
    DBG_Print("error param: recordNum=%u clientId=%u\n", recordNum, clientId);
    DBG_Print("%s", kClockHelp);
    return;
  }
  u64 tick = 0;
  const s32 ret = CM_getGlobalClockForLs(clientId, &tick);
  if (ret != 0) {
    DBG_Print("error ret=%d clientId=%u\n", ret, clientId);
    return;
  }
  CmPrintClockRecord(clientId, recordNum);
}
