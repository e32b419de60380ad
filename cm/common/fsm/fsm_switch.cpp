// Break points, instance timers, state switches and the switch history of server machines.
#include <string.h>

#include "cm_fsm.h"
#include "cm_log.h"
#include "cm_mem.h"
#include "safemem.h"

FSM_HT_S g_fsmHt;
FSM_SWITCH_STATE_QUEUE_S g_fsmSwitchStateQueue = {FSM_TYPE_SERVER, {&g_fsmSwitchStateQueue.queue,
                                                                    &g_fsmSwitchStateQueue.queue}, 0};

namespace {

constexpr u32 kFsmHtBuckets = 512;
// The table exists (between engine start and the scheduler's end; changed and read under the big lock):
// a timer handler that comes late finds no table instead of a destroyed one.
bool g_fsmHtLive;

void fsmInitBreakPoint(FSM_BREAK_POINT_S *bp) {
  if (memset_s(bp, sizeof(*bp), 0, sizeof(*bp)) != EOK) CM_LOG(CM_LOG_ERR, "Safe function return error.");
  tvax_list_init(&bp->hash.stConflictList);
}

void fsmDestroyHtFn(void *record) { cm_mem_free(CM_MPOOL_cm_fsm_action_t, record); }

// Drops a key whose context nobody wants any more.
void fsmDropKey(u64 *key) {
  if (*key == FSM_INVALID_HASH_KEY) return;
  (void)fsmResumeActionIntf(*key, nullptr, __func__, __LINE__);
  *key = FSM_INVALID_HASH_KEY;
}

}  // namespace

s32 fsmInitHt(void) {
  tvax_atomic64_set(&g_fsmHt.counter, 0);
  if (cm_hash_create(kFsmHtBuckets, &g_fsmHt.ht) != 0) {
    CM_LOG(CM_LOG_ERR, "FSM: create ht failed.");
    return -1;
  }
  g_fsmHtLive = true;
  return 0;
}

void fsmFinitHt(void) {
  if (!g_fsmHtLive) return;
  g_fsmHtLive = false;
  tvax_atomic64_set(&g_fsmHt.counter, 0);
  if (cm_hash_destory(&g_fsmHt.ht, fsmDestroyHtFn) != 0) CM_LOG(CM_LOG_ERR, "FSM: create ht failed.");
}

s32 fsmSuspendActionIntf(void *ctx, u64 *key, const char *funcName, u32 line) {
  CM_BIG_LOCK_CHECK_OWNER(funcName, line);
  if (key == nullptr) {
    CM_LOG(CM_LOG_ERR, "FSM: input parameter null %s:%d.", funcName, static_cast<s32>(line));
    return -1;
  }
  auto *bp = static_cast<FSM_BREAK_POINT_S *>(cm_mem_malloc(CM_MPOOL_cm_fsm_action_t, sizeof(FSM_BREAK_POINT_S)));
  if (bp == nullptr) {
    CM_LOG(CM_LOG_ERR, "FSM: Alloc break point failed, %s:%d.", funcName, static_cast<s32>(line));
    return CM_ERR_NO_MEMORY;
  }
  const u64 k = static_cast<u64>(tvax_atomic64_inc_return(&g_fsmHt.counter));
  fsmInitBreakPoint(bp);
  bp->hash.ullKey2 = k;
  bp->hash.uiKey1 = 0;
  bp->ctx = ctx;
  *key = k;
  if (!g_fsmHtLive || cm_hash_insert(&g_fsmHt.ht, bp) != 0) {
    cm_mem_free(CM_MPOOL_cm_fsm_action_t, bp);
    CM_LOG(CM_LOG_ERR, "FSM: Insert item to hash table failed, %s:%d.", funcName, static_cast<s32>(line));
    return -1;
  }
  return 0;
}

s32 fsmResumeActionIntf(u64 key, void **ctx, const char *funcName, u32 line) {
  CM_BIG_LOCK_CHECK_OWNER(funcName, line);
  void *record = nullptr;
  s32 ret = g_fsmHtLive ? cm_hash_search(&g_fsmHt.ht, 0, key, &record) : -1;
  if (ret != 0) {
    CM_LOG_NOLIMIT(CM_LOG_DEBUG, "FSM: Search item in hash table failed (%d), hashKey=%lu. %s:%d", ret, key, funcName,
                   static_cast<s32>(line));
    return -1;
  }
  ret = cm_hash_delete(&g_fsmHt.ht, 0, key, &record);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "FSM: Delete item in hash table failed (%d). %s:%d", ret, funcName, static_cast<s32>(line));
    return -1;
  }
  auto *bp = static_cast<FSM_BREAK_POINT_S *>(record);
  if (ctx != nullptr) *ctx = bp->ctx;
  cm_mem_free(CM_MPOOL_cm_fsm_action_t, bp);
  return 0;
}

s32 fsmStartTimerIntf(FSM_INSTANCE_S *instance, u32 timeout, const char *funcName, u32 line) {
  CM_BIG_LOCK_CHECK_OWNER(funcName, line);
  if (instance != nullptr && g_fsmTimerRegFunc.timer_create != nullptr) {
    // A timer started again replaces the running one: its key goes with it.
    fsmDropKey(&instance->innerHashKey);
    u64 key = FSM_INVALID_HASH_KEY;
    if (fsmSuspendActionIntf(instance, &key, __func__, __LINE__) != 0) {
      CM_LOG(CM_LOG_ERR, "FSM: Fsm zone suspend action fail!");
    } else {
      instance->innerHashKey = key;
      CM_LOG_NOLIMIT(CM_LOG_DEBUG, "FSM: Fsm zone suspend action create timer, hashKey=%lu.", key);
      const s32 ret = g_fsmTimerRegFunc.timer_create(timeout, fsmSendTimeoutEvent, 0, &instance->timer,
                                                     reinterpret_cast<void *>(static_cast<uintptr_t>(key)));
      if (ret == 0) return 0;
      CM_LOG(CM_LOG_ERR, "FSM: Fsm instance (%p) type (%u) create timer failed (%d)", static_cast<void *>(instance),
             instance->type, ret);
      fsmDropKey(&instance->innerHashKey);
    }
  }
  CM_LOG(CM_LOG_ERR, "FSM: Suspend action failed (%d).%s:%d", -1, funcName, static_cast<s32>(line));
  return -1;
}

void fsmDeleteTimerIntf(FSM_INSTANCE_S *instance) {
  if (instance != nullptr && g_fsmTimerRegFunc.timer_delete != nullptr) {
    (void)g_fsmTimerRegFunc.timer_delete(&instance->timer);
  }
}

void fsmSendTimeoutEvent(void *key) {
  const u64 k = static_cast<u64>(reinterpret_cast<uintptr_t>(key));
  CM_BIG_LOCK();
  CM_LOG_NOLIMIT(CM_LOG_DEBUG, "FSM: timeout event excute, hashKey is %lu", k);
  void *ctx = nullptr;
  if (fsmResumeActionIntf(k, &ctx, __func__, __LINE__) != 0) {
    CM_LOG(CM_LOG_ERR, "FSM: Resume action failed.");
  } else {
    auto *inst = static_cast<FSM_INSTANCE_S *>(ctx);
    inst->innerHashKey = FSM_INVALID_HASH_KEY;
    CM_LOG_NOLIMIT(CM_LOG_DEBUG, "FSM: timeout event excute, fsm type is %u, state is %u, switchTimes is %llu.",
                   inst->type, inst->state, static_cast<unsigned long long>(inst->switchTimes));
    const u64 times = inst->switchTimes;
    const s32 ret = fsmSendEventWithDataIntf(inst, FSM_EVENT_TIMEOUT, &times, sizeof(times), __func__, __LINE__);
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "FSM: send timeout event failed (%d), fsm type is %u, state is %u, switchTimes is %llu.", ret,
             inst->type, inst->state, static_cast<unsigned long long>(inst->switchTimes));
    }
  }
  CM_BIG_UNLOCK();
}

void fsmClearState(FSM_INSTANCE_S *instance) {
  fsmDeleteTimerIntf(instance);
  fsmDropKey(&instance->innerHashKey);
}

void fsmDeleteHash(FSM_INSTANCE_S *instance) {
  fsmDropKey(&instance->hashKey);
  fsmDropKey(&instance->innerHashKey);
}

s32 fsmSwitchStateIntf(FSM_INSTANCE_S *instance, u32 nextState, bool isWriteRedoLog, const char *funcName, u32 line) {
  (void)isWriteRedoLog;
  if (instance == nullptr) {
    CM_LOG(CM_LOG_ERR, "FSM: instance can not be NULL, funcName=%s, line=%d", funcName, static_cast<s32>(line));
    return -1;
  }
  if (instance->type == FSM_TYPE_NET_SUBHEALTH) {
    CM_LOG(CM_LOG_INFO, "FSM: Fsm switch state, zone=%p, type=%u, nextState=%u (%s:%d).",
           static_cast<void *>(instance), instance->type, nextState, funcName, static_cast<s32>(line));
  } else {
    CM_LOG(CM_LOG_INFO, "FSM: Fsm switch state, zone=%p, type=%u, nextState=%u (%s:%d).",
           static_cast<void *>(instance), instance->type, nextState, funcName, static_cast<s32>(line));
  }
  CM_BIG_LOCK_CHECK_OWNER(funcName, line);
  if (fsmGetFsmByType(instance->type) != nullptr && nextState >= fsmGetStateNumByType(instance->type)) {
    CM_LOG(CM_LOG_ERR, "FSM: state (%u) of type (%u) has no row, switch refused (%s:%d).", nextState, instance->type,
           funcName, static_cast<s32>(line));
    return -1;
  }
  if (instance->type == FSM_TYPE_SERVER) fsmStateQueueInsert(instance->type, instance->state, nextState);
  fsmClearState(instance);
  instance->switchTimes += 1;
  __atomic_store_n(&instance->state, nextState, __ATOMIC_RELEASE);  // fsmGetState reads it without the big lock
  fsmBinarySemaPost(&g_fsmSchedSema);
  CM_LOG_NOLIMIT(CM_LOG_DEBUG, "FSM: Fsm call entry, zone=%p, type=%u, state=%u", static_cast<void *>(instance),
                 instance->type, instance->state);
  const FSM_STATE_S *table = fsmGetFsmByType(instance->type);
  if (table == nullptr) {
    CM_LOG(CM_LOG_ERR, "FSM: Get fsm by type=%u failed.", instance->type);
  } else if (table[nextState].entry != nullptr) {
    table[nextState].entry(instance);
  }
  return 0;
}

void fsmInitSwitchStateQueue(void) {
  g_fsmSwitchStateQueue.fsmType = FSM_TYPE_SERVER;
  tvax_list_init(&g_fsmSwitchStateQueue.queue);
  g_fsmSwitchStateQueue.size = 0;
}

void fsmStateQueueInsert(u32 type, u32 curState, u32 nextState) {
  FSM_SWITCH_STATE_QUEUE_S &q = g_fsmSwitchStateQueue;
  auto *item = static_cast<FSM_SWITCH_STATE_QUEUE_ITEM_S *>(
      cm_mem_malloc(CM_MPOOL_cm_fsm_switch_state_queue_item, sizeof(FSM_SWITCH_STATE_QUEUE_ITEM_S)));
  if (item == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "FSM: alloc fsm state queue item fail!");
    return;
  }
  item->curState = curState;
  item->nextState = nextState;
  item->parent = &q;
  if (q.size >= FSM_SWITCH_HISTORY_MAX) {
    list_head *oldest = tvax_list_del_first(&q.queue);
    cm_mem_free(CM_MPOOL_cm_fsm_switch_state_queue_item,
                tvax_list_entry(oldest, FSM_SWITCH_STATE_QUEUE_ITEM_S, item));
  } else {
    q.size += 1;
  }
  tvax_list_add_tail(&item->item, &q.queue);
  CM_LOG_NOLIMIT(CM_LOG_INFO, "FSM: type=%u, size=%u, cur_state=%u, next_state=%u", type, q.size, curState, nextState);
}

void fsmClearStateQueue(void) {
  FSM_SWITCH_STATE_QUEUE_S &q = g_fsmSwitchStateQueue;
  while (list_head *node = tvax_list_del_first(&q.queue)) {
    cm_mem_free(CM_MPOOL_cm_fsm_switch_state_queue_item, tvax_list_entry(node, FSM_SWITCH_STATE_QUEUE_ITEM_S, item));
  }
  q.size = 0;
}

FSM_SWITCH_STATE_QUEUE_S *FsmGetSwitchStateQueue(void) { return &g_fsmSwitchStateQueue; }
BIG_LOCK_TIME_DBG *FsmGetBigLockDebugInfo(void) { return &g_big_lock_dbg; }
