// The background DS expansion: one slot per DS name, a 1-s timer per expansion sending the expand
// request until a server accepts it, over an OM client of its own opened once per process; and the
// DS-creation thread that makes sure the DS exists meanwhile.
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "cm_om_internal.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/cm_ls_view.h"
#include "common/cm_mem.h"
#include "common/cm_tracepoint.h"
#include "tvax_thread.h"
#include "tvax_time.h"

namespace {

// Keeps asking a CM server to add one LS to a DS until a request is accepted. A start opens the
// shared client if needed, spawns the creation thread, claims the name's slot, stores the deploy
// record, creates the timer and sends the first request. The timer sends again while the record is
// present and no request is out; an accepted answer frees both. Slots are shared under the big
// lock, which callers of start and delete hold and the reset takes itself, and generation numbers
// tell a late answer from a current one.
constexpr uint64 kExpandPeriodUs = 1000000;
constexpr uint32 kExpandClientTimeoutMs = 5000;
constexpr uint32 kRetrySeconds = 1;
constexpr uint64 kCreateDsPauseMs = 1000;
constexpr uint32 kSlotBits = 6;  // 64 slots
// The token keeps the index in its low 6 bits and the callback masks with the slot count minus
// one, so the table size must be exactly this power of two.
static_assert((1u << kSlotBits) == CM_OM_EXPAND_SLOTS);

CM_GLOBAL_OM_EXPAND_S g_cmGlobalOmExpandMgr;
// Serialises the expansion client's open, which runs outside the big lock.
std::mutex s_openLock;
std::atomic<int32> s_openFlag{0};
uint64 s_generation = 0;  // under the big lock
// The DS-creation threads still running, and the reset each was started after: a thread started
// before the last reset ends at its next step.
std::mutex s_threadsLock;
uint32 s_threadsRunning = 0;
std::atomic<uint64> s_resets{0};

// An answer carries its slot and the generation of the start that sent it.
void *cm_expandToken(uint32 index, uint64 generation) {
  // Generation 3 in slot 5 packs to 3 * 64 + 5 = 197; the callback gets back 197 >> 6 = 3 and 197
  // & 63 = 5. An index of 64 or more would spill into the generation.
  return reinterpret_cast<void *>(static_cast<uintptr_t>((generation << kSlotBits) | index));
}

uint32 cm_slotIndex(const CM_EXPAND_DS_TIMER *slot) {
  return static_cast<uint32>(slot - g_cmGlobalOmExpandMgr.cmExpandDsTimer);
}

CM_LS_DEPLOY_INFO_S *cm_allocDeployInfoWithKv(uint32 lsId, uint32 kvNum, const CM_KV_S *kvArray) {
  auto *info = static_cast<CM_LS_DEPLOY_INFO_S *>(cm_mem_malloc_lv(sizeof(CM_LS_DEPLOY_INFO_S)));
  if (info == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: create CM_LS_DEPLOY_INFO_S failed, mem not enough, size=%lu",
           static_cast<unsigned long>(sizeof(CM_LS_DEPLOY_INFO_S)));
    return nullptr;
  }
  memset(info, 0, sizeof(*info));
  info->lsId = lsId;
  // Looks at the first CM_LS_KV_NUM inputs at most, and a skipped one is not replaced by a later
  // one: with room for 8, ten inputs whose second is too long leave 7 entries. A null list gives a
  // record without entries.
  for (uint32 i = 0; kvArray != nullptr && i < kvNum && i < CM_LS_KV_NUM; ++i) {
    const CM_KV_S &in = kvArray[i];
    if (in.valueLen >= CM_KV_VALUE_LEN - 1) {
      CM_LOG(CM_LOG_ERR, "valueLen=%lu is too long", static_cast<unsigned long>(in.valueLen));
      continue;
    }
    CM_KV_S &out = info->kvArray[info->kvNum];
    const int n = snprintf(out.key, sizeof(out.key), "%.*s", static_cast<int>(sizeof(out.key) - 1), in.key);
    if (n < 0) {
      CM_LOG(CM_LOG_ERR, "snprintf_s failed, ret=%d", n);
      continue;
    }
    // strnlen stops at valueLen, so a value without a terminator is not read past its stated
    // length; the length check above leaves room for the terminator added here.
    const size_t len = strnlen(in.value, in.valueLen);
    memcpy(out.value, in.value, len);
    out.value[len] = '\0';
    out.valueLen = in.valueLen;
    ++info->kvNum;
  }
  return info;
}

CM_LS_DEPLOY_INFO_S *cm_createDeployInfo(uint32 lsId, const char *localIp) {
  char work[CM_KV_VALUE_LEN] = {};
  if (localIp == nullptr || strlen(localIp) >= sizeof(work)) {
    CM_LOG(CM_LOG_ERR, "strncpy_s failed, ret=%d", -1);
    return nullptr;
  }
  memcpy(work, localIp, strlen(localIp));
  CM_KV_S kv[CM_LS_KV_NUM];
  memset(kv, 0, sizeof(kv));
  if (cm_addKeyValueToKv("lsk_addr", work, 0, kv) != 0) {
    CM_LOG(CM_LOG_ERR, "prepare cm_addKeyValueToKv error");
    return nullptr;
  }
  CM_LS_DEPLOY_INFO_S *info = cm_allocDeployInfoWithKv(lsId, 1, kv);
  if (info == nullptr) CM_LOG(CM_LOG_ERR, "cmclient alloc deploy info fail, lsId=%d localIp=%s", lsId, localIp);
  return info;
}

// Finds the slot of dsName, or takes the first free one; -1 when all are taken.
int32 cm_getDsNameIndex(const char *dsName, uint32 *index) {
  CM_EXPAND_DS_TIMER *slots = g_cmGlobalOmExpandMgr.cmExpandDsTimer;
  // The whole table is searched for the name before a free slot is taken, since a freed slot can
  // come before the one holding the name. Taking a slot writes the name into it, so a mere lookup
  // can claim one.
  for (uint32 i = 0; i < CM_OM_EXPAND_SLOTS; ++i) {
    if (slots[i].dsName[0] != '\0' && strncmp(slots[i].dsName, dsName, sizeof(slots[i].dsName)) == 0) {
      *index = i;
      return 0;
    }
  }
  (void)CM_TRACEPOINT("CM_CLIENT_EXPAND_PAUSE_392_1_1", CM_TP_QUIET);
  for (uint32 i = 0; i < CM_OM_EXPAND_SLOTS; ++i) {
    if (slots[i].dsName[0] == '\0') {
      (void)snprintf(slots[i].dsName, sizeof(slots[i].dsName), "%s", dsName);
      *index = i;
      return 0;
    }
  }
  return -1;
}

CM_EXPAND_DS_TIMER *cm_getExpandDsTimerByDsName(const char *dsName) {
  uint32 index = 0;
  const int32 ret = cm_getDsNameIndex(dsName, &index);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: get dsName=%s index failed, ret=%d.", dsName, ret);
    return nullptr;
  }
  return &g_cmGlobalOmExpandMgr.cmExpandDsTimer[index];
}

void cm_expandDsTimer_cb(void *context, int32 result) {
  (void)CM_TRACEPOINT("CM_CLIENT_EXPAND_DS_CB_FAIL_392_1_1", CM_TP_QUIET, &result);
  const auto token = reinterpret_cast<uintptr_t>(context);
  const uint64 generation = token >> kSlotBits;
  CM_EXPAND_DS_TIMER *slot = &g_cmGlobalOmExpandMgr.cmExpandDsTimer[token & (CM_OM_EXPAND_SLOTS - 1)];
  // The slot's one request is over, whichever expansion sent it.
  if (slot->cbFlag == 1 && slot->cbGeneration == generation) slot->cbFlag = 0;
  // An expansion started with generation 3 and then deleted has moved its slot on, so the answer
  // carrying 3 stops here. It has still cleared cbFlag above, which lets a restarted expansion
  // send at its next period.
  if (slot->generation != generation || slot->expandFlag != 1) {
    CM_LOG(CM_LOG_WARN, "CMC: answer of a deleted or restarted expansion dropped, result=%d, index=%u", result,
           cm_slotIndex(slot));
    return;
  }
  if (result != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: cm_expandDs failed, result=%d, dsName=%s", result, slot->dsName);
    return;
  }
  CM_LOG(CM_LOG_INFO, "CMC: cm_expandDs success, dsName=%s, lsId=%u", slot->dsName, slot->lsId);
  // expandFlag stays 1 after success, which makes a repeated start for this name return without
  // sending until the slot is freed.
  if (slot->deploy_info != nullptr) {
    cm_mem_free_lv(slot->deploy_info);
    slot->deploy_info = nullptr;
    cm_timer_delete(&slot->cmExpandDsTimer);
  }
}

void cm_expandDsTimerHandle_without_lock(CM_EXPAND_DS_TIMER *slot) {
  // One request per slot at a time. cbFlag outlives a delete, so a restarted name also waits here
  // for the earlier request to end.
  if (slot->cbFlag == 1) {
    CM_LOG(CM_LOG_INFO, "CMC: is still expanding, dsName=%s, lsId=%u", slot->dsName, slot->lsId);
    return;
  }
  if (slot->deploy_info == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: CM_LS_DEPLOY_INFO_S is null, size=%lu",
           static_cast<unsigned long>(sizeof(CM_LS_DEPLOY_INFO_S)));
    return;
  }
  int32 ret = 0;
  if (!CM_TRACEPOINT("CM_CLIENT_EXPAND_FAIL_392_1_1", CM_TP_QUIET, &ret)) {
    ret = CM_expandDsAsyn(g_cmGlobalOmExpandMgr.omcClientId, slot->dsName, 1, slot->deploy_info, cm_expandDsTimer_cb,
                          cm_expandToken(cm_slotIndex(slot), slot->generation));
  }
  if (ret == 0) {
    slot->cbFlag = 1;
    slot->cbGeneration = slot->generation;
  } else {
    CM_LOG(CM_LOG_ERR, "CMC: expand failed, retry after %u sec.", kRetrySeconds);
  }
}

void cm_expandDsTimerHandle(void *arg) {
  CM_BIG_LOCK();
  cm_expandDsTimerHandle_without_lock(static_cast<CM_EXPAND_DS_TIMER *>(arg));
  CM_BIG_UNLOCK();
}

// Big lock held on entry and on return. 1: already started.
int32 cm_startExpandDs_inner(const char *dsName, uint32 lsId, CM_LS_DEPLOY_INFO_S *deploy_info, const char *host,
                             const char *localIp) {
  if (dsName == nullptr || dsName[0] == '\0') {
    CM_LOG(CM_LOG_ERR, "CMC: dsName is NULL dsName=%p", static_cast<const void *>(dsName));
    return -1;
  }
  // The reset takes s_openLock and then the big lock, so waiting for s_openLock here with the big
  // lock held could deadlock. Slots may change meanwhile; the slot is therefore looked up after
  // relocking.
  CM_BIG_UNLOCK();
  int32 ret = cm_openOmcClientForGlobal(lsId, host, kExpandClientTimeoutMs, localIp);
  CM_BIG_LOCK();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cmclient open fail, lsId=%d dsName=%s ret=%d", lsId, dsName, ret);
    return ret;
  }
  // Comes before the slot checks, so a repeated start, or one refused by a full table, starts a
  // thread as well.
  ret = cm_startCreateDsThread(dsName);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm start thread failed");
    return ret;
  }
  CM_EXPAND_DS_TIMER *slot = cm_getExpandDsTimerByDsName(dsName);
  if (slot == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: get epxandDsTimer failed, dsName=%s", dsName);
    return -1;
  }
  if (slot->expandFlag == 1) {
    CM_LOG(CM_LOG_INFO, "CMC: is expanding or expanded, dsName=%s", dsName);
    return 1;
  }
  slot->lsId = lsId;
  slot->deploy_info = deploy_info;
  slot->generation = ++s_generation;
  if (cm_timer_create(&slot->cmExpandDsTimer, slot->dsName, cm_expandDsTimerHandle, slot, 1, kExpandPeriodUs) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_timer_create failed");
    // The caller frees the record on failure, so the slot must not keep a pointer to it. The name
    // stays, and the slot remains taken until a delete or reset.
    slot->deploy_info = nullptr;
    return -1;
  }
  slot->expandFlag = 1;
  // Sends at once instead of waiting a period. A failed send is not reported to the caller, as the
  // timer repeats it.
  cm_expandDsTimerHandle_without_lock(slot);
  CM_LOG(CM_LOG_INFO, "CMC: start expandDs, dsName=%s", dsName);
  return 0;
}

// Takes over info: on 0 the slot owns it until success, delete or reset; otherwise it is freed
// here. That includes 1, where the earlier start's state is kept and the caller gets 0.
int32 cm_startExpandDsWith(CM_LS_DEPLOY_INFO_S *info, const char *dsName, uint32 lsId, const char *host,
                           const char *localIp) {
  const int32 ret = cm_startExpandDs_inner(dsName, lsId, info, host, localIp);
  if (ret == 0) return 0;
  cm_mem_free_lv(info);
  return ret == 1 ? 0 : ret;
}

struct CreateDsJob {
  char dsName[CM_DS_NAME_LEN];
  uint64 resets;  // s_resets at the start
};

void *cm_createDsThread(void *arg) {
  auto *job = static_cast<CreateDsJob *>(arg);
  tvax_thrd_setname("cm_create_ds");
  while (job->resets == s_resets.load()) {
    const uint32 id = cm_getOmcClientId();
    int32 ret = CM_checkDsExist(id, job->dsName);
    // An error other than not-exist skips the create and leads to another check after the pause.
    if (ret == CM_ERROR_CODE_NOT_EXIST) ret = CM_createEmptyDs(id, job->dsName);
    if (ret == 0) break;
    CM_LOG(CM_LOG_ERR, "CM_registerClientForLs createEmptyDs failed");
    tvax_msleep(kCreateDsPauseMs);
  }
  cm_mem_free_lv(job);
  std::lock_guard<std::mutex> g(s_threadsLock);
  --s_threadsRunning;
  return nullptr;
}

// Frees a slot: its record and timer go, and answers still to come for it are dropped. Big lock held.
void cm_freeExpandSlot(CM_EXPAND_DS_TIMER *slot) {
  slot->dsName[0] = '\0';
  slot->expandFlag = 0;
  // An answer still out no longer matches the slot. cbFlag is not touched: that request may still
  // be running, and its answer clears the flag through cbGeneration.
  ++slot->generation;
  if (slot->deploy_info != nullptr) {
    cm_mem_free_lv(slot->deploy_info);
    slot->deploy_info = nullptr;
    cm_timer_delete(&slot->cmExpandDsTimer);
  }
}

}  // namespace

uint32 cm_getOmcClientId(void) { return g_cmGlobalOmExpandMgr.omcClientId; }

int32 cm_openOmcClientForGlobal(uint32 lsid, const char *host, uint32 timeout, const char *localIp) {
  // Held through the open, so a racing caller waits and then finds the flag set. Once a client is
  // open, later calls return 0 with their host and timeout unused; a failed open leaves the flag
  // at 0 for the next call to try again.
  std::lock_guard<std::mutex> g(s_openLock);
  if (s_openFlag.load() == 1) {
    CM_LOG(CM_LOG_INFO, "CMC: omclient opened, g_omClientid=%u", g_cmGlobalOmExpandMgr.omcClientId);
    return 0;
  }
  const int32 ret = CM_openClientForOMByTVUCX(lsid, host, timeout, &g_cmGlobalOmExpandMgr.omcClientId, localIp);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_openClientForOMByTVUC failed, lsId=%u", lsid);
    return ret;
  }
  CM_LOG(CM_LOG_INFO, "CMC: omclient init end, g_omClientid=%u lsId=%u", g_cmGlobalOmExpandMgr.omcClientId, lsid);
  g_cmGlobalOmExpandMgr.openGlobalOmcClientFlag = 1;
  s_openFlag.store(1);
  return 0;
}

int32 cm_startCreateDsThread(const char *dsName) {
  auto *job = static_cast<CreateDsJob *>(cm_mem_malloc_lv(sizeof(CreateDsJob)));
  if (job == nullptr) {
    CM_LOG(CM_LOG_ERR, "malloc size failed");
    return CM_ERROR_CODE_FAIL;
  }
  if (dsName == nullptr || snprintf(job->dsName, sizeof(job->dsName), "%s", dsName) < 0) {
    CM_LOG(CM_LOG_ERR, "cp dsname string failed");
    cm_mem_free_lv(job);
    return -1;
  }
  // Default stack; nobody joins it: it ends by itself once the DS exists.
  pthread_attr_t attr;
  (void)pthread_attr_init(&attr);
  (void)pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  // Held across create and count: a thread that ends quickly waits for this lock before its
  // decrement, which would otherwise take the unsigned 0 to 4294967295. After a successful create
  // the thread owns job and frees it.
  std::unique_lock<std::mutex> running(s_threadsLock);
  job->resets = s_resets.load();
  const int32 ret = pthread_create(&tid, &attr, cm_createDsThread, job);
  (void)pthread_attr_destroy(&attr);
  if (ret != 0) {
    running.unlock();
    CM_LOG(CM_LOG_ERR, "create pthread failed, ret=%d", ret);
    cm_mem_free_lv(job);
    return ret;
  }
  ++s_threadsRunning;
  return 0;
}

// localIp comes before host here, the reverse of cm_startExpandDsWithKv; both are strings, so a
// swap compiles. The local address becomes the record's lsk_addr entry and is also passed to the
// client open.
int32 cm_startExpandDs(const char *dsName, uint32 lsId, const char *localIp, const char *host) {
  CM_LS_DEPLOY_INFO_S *info = cm_createDeployInfo(lsId, localIp);
  if (info == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: cm_createDeployInfo failed, dsName=%s, lsId=%u", dsName == nullptr ? "" : dsName, lsId);
    return -1;
  }
  return cm_startExpandDsWith(info, dsName, lsId, host, localIp);
}

int32 cm_startExpandDsWithKv(const char *dsName, uint32 lsId, uint32 kvNum, const CM_KV_S *kvArray, const char *host,
                             const char *localIp) {
  CM_LS_DEPLOY_INFO_S *info = cm_allocDeployInfoWithKv(lsId, kvNum, kvArray);
  if (info == nullptr) {
    CM_LOG(CM_LOG_ERR, "cmclient alloc deploy info fail, dsName=%s, lsId=%u", dsName == nullptr ? "" : dsName, lsId);
    return -1;
  }
  return cm_startExpandDsWith(info, dsName, lsId, host, localIp);
}

void cm_deleteExpandDsTimer(const char *dsName) {
  if (dsName == nullptr) return;
  uint32 index = 0;
  // An unknown name makes the lookup claim a free slot, which is freed again at the end; with a
  // full table the call returns early.
  const int32 ret = cm_getDsNameIndex(dsName, &index);
  if (ret != 0) {
    CM_LOG(CM_LOG_INFO, "CMC: get dsName=%s timer failed, ret=%d.", dsName, ret);
    return;
  }
  CM_EXPAND_DS_TIMER *slot = &g_cmGlobalOmExpandMgr.cmExpandDsTimer[index];
  if (slot->deploy_info != nullptr) {
    CM_LOG(CM_LOG_INFO, "CMC: delete dsName=%s timer, index=%u.", dsName, index);
  } else {
    CM_LOG(CM_LOG_INFO, "CMC: delete dsName=%s without timer, index=%u.", dsName, index);
  }
  cm_freeExpandSlot(slot);
}

void cm_omCmcResetExpand(void) {
  // Raised before the client closes: a creation thread whose request is ended by the close then
  // sees a different number and leaves instead of retrying.
  s_resets.fetch_add(1);
  std::lock_guard<std::mutex> open(s_openLock);
  CM_BIG_LOCK();
  for (CM_EXPAND_DS_TIMER &slot : g_cmGlobalOmExpandMgr.cmExpandDsTimer) {
    cm_freeExpandSlot(&slot);
    slot.cbFlag = 0;  // the request out ends with the client's close below
  }
  if (s_openFlag.load() == 1) {
    // Ends the requests out, the DS-creation threads' among them.
    (void)CM_closeClientForOM(g_cmGlobalOmExpandMgr.omcClientId);
    g_cmGlobalOmExpandMgr.openGlobalOmcClientFlag = 0;
    s_openFlag.store(0);
  }
  CM_BIG_UNLOCK();
}

uint32 cm_omCmcCreateDsThreads(void) {
  std::lock_guard<std::mutex> g(s_threadsLock);
  return s_threadsRunning;
}

// Points at the live table, not a copy; slots change under the big lock, so read them with it
// held.
const CM_GLOBAL_OM_EXPAND_S *CmOmcGetExpandMgr(void) { return &g_cmGlobalOmExpandMgr; }
