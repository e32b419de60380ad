// The scheduler thread "cm_fsm": its binary semaphore, the sweeps over the instance array and the
// execution of one event.
#include <errno.h>
#include <string.h>

#include "cm_fsm.h"
#include "cm_log.h"
#include "safemem.h"

FSM_BINARY_SEMA g_fsmSchedSema;

namespace {

constexpr u64 kFsmLongMs = 1000;
constexpr u64 kFsmVeryLongMs = 4999;

// A timeout event whose switch count is not the instance's: a switch came after its timer expired.
bool fsmFilterEvent(const FSM_INSTANCE_S *instance, const FSM_EVENT_S *event) {
  if (event->eventId != FSM_EVENT_TIMEOUT || event->arg == nullptr) return false;
  u64 times = 0;
  memcpy(&times, event->arg, sizeof(times));
  if (times == instance->switchTimes) return false;
  CM_LOG_CONT(CM_LOG_INFO, 600, 1,
              "FSM: Fsm filter timeout event, zone=%p, type=%u, state=%u, eventId=%u, switchTimes=%llu, "
              "instancetimes=%llu.",
              static_cast<const void *>(instance), instance->type, instance->state, event->eventId,
              static_cast<unsigned long long>(times), static_cast<unsigned long long>(instance->switchTimes));
  return true;
}

}  // namespace

s32 fsmBinarySemaInit(FSM_BINARY_SEMA *sema) {
  __atomic_store_n(&sema->count, 0u, __ATOMIC_RELAXED);
  return tvax_sem_init(&sema->sema, 0);
}

void fsmBinarySemaPost(FSM_BINARY_SEMA *sema) {
  u32 idle = 0;
  if (__atomic_compare_exchange_n(&sema->count, &idle, 1u, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
    (void)tvax_sem_up(&sema->sema);
  }
}

void fsmBinarySemaWait(FSM_BINARY_SEMA *sema) {
  while (tvax_sem_down(&sema->sema) != 0 && errno == EINTR) {
  }
  CM_BIG_LOCK();
  if (__atomic_load_n(&sema->count, __ATOMIC_RELAXED) > 0) __atomic_store_n(&sema->count, 0u, __ATOMIC_RELEASE);
  CM_BIG_UNLOCK();
}

void fsmLogLongTimeEvent(const FSM_INSTANCE_S *instance, const FSM_EVENT_S *event, u32 reason) {
  const u64 now = tvax_time_getmillisec();
  const u64 stay = now > event->inTimeMs ? now - event->inTimeMs : 0;
  if (stay > kFsmVeryLongMs) {
    CM_LOG(CM_LOG_WARN, "FSM (%d, %s) state (%d), event (%u) stay in queue is (%llu) ms, reason (%d).",
           static_cast<s32>(instance->type), instance->name, static_cast<s32>(instance->state), event->eventId,
           static_cast<unsigned long long>(stay), static_cast<s32>(reason));
  } else if (stay > kFsmLongMs) {
    CM_LOG(CM_LOG_WARN, "FSM (%d, %s) state (%d), event (%u) stay in queue is (%llu) ms, reason (%d).",
           static_cast<s32>(instance->type), instance->name, static_cast<s32>(instance->state), event->eventId,
           static_cast<unsigned long long>(stay), static_cast<s32>(reason));
  }
}

void fsmHandleEvent(FSM_INSTANCE_S *instance, const FSM_STATE_S *row, FSM_EVENT_S *event) {
  const u64 begin = tvax_time_getmillisec();
  const u32 type = instance->type;
  const u32 state = instance->state;
  char name[FSM_NAME_LEN];
  if (strcpy_s(name, sizeof(name), instance->name) != EOK) CM_LOG(CM_LOG_WARN, "Use strcpy_s to copy %s error.", "name");
  const FSM_STATE_TRANSFORM_RULE_S *rule = nullptr;
  for (u32 i = 0; i < row->ruleNum && row->rules != nullptr; ++i) {
    if (row->rules[i].eventId == event->eventId) {
      rule = &row->rules[i];
      break;
    }
  }
  if (rule == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_DEBUG, "FSM: ignore event, zone=%p, type=%u, state=%u, event=%u.",
                   static_cast<void *>(instance), type, state, event->eventId);
    return;
  }
  // The action may free the instance: only the copies above are used after it.
  if (rule->action != nullptr) rule->action(instance, event->arg);
  const u64 used = tvax_time_getmillisec() - begin;
  if (used > kFsmVeryLongMs) {
    CM_LOG(CM_LOG_WARN, "FSM (%d, %s) state (%d) execute event (%u) used (%llu) ms.", static_cast<s32>(type), name,
           static_cast<s32>(state), event->eventId, static_cast<unsigned long long>(used));
  } else if (used > kFsmLongMs) {
    CM_LOG(CM_LOG_WARN, "FSM (%d, %s) state (%d) execute event (%u) used (%llu) ms.", static_cast<s32>(type), name,
           static_cast<s32>(state), event->eventId, static_cast<unsigned long long>(used));
  }
}

bool fsmExecuteAction(FSM_INSTANCE_S *instance) {
  list_head *node = CmSpinLockListDelFirst(&instance->eventQueue);
  if (node == nullptr) return false;
  FSM_EVENT_S *event = tvax_list_entry(node, FSM_EVENT_S, item);
  fsmLogLongTimeEvent(instance, event, CM_FSM_LOG_EVENT_DEQUEUE);
  if (!fsmFilterEvent(instance, event)) {
    CM_LOG_NOLIMIT(CM_LOG_DEBUG, "FSM: Fsm execute action, zone=%p, type=%u, state=%u, id=%u, event=%p.",
                   static_cast<void *>(instance), instance->type, instance->state, event->eventId,
                   static_cast<void *>(event));
    const FSM_STATE_S *table = fsmGetFsmByType(instance->type);
    if (table == nullptr) {
      CM_LOG(CM_LOG_ERR, "FSM: Fsm get rule type failed, type=%u.", instance->type);
    } else if (instance->state >= fsmGetStateNumByType(instance->type)) {
      CM_LOG(CM_LOG_ERR, "FSM: state (%u) of type (%u) has no row, event (%u) dropped.", instance->state,
             instance->type, event->eventId);
    } else {
      CM_LOG_NOLIMIT(CM_LOG_DEBUG, "FSM: Fsm execute action2, event=0x%x.",
                     static_cast<u32>(reinterpret_cast<uintptr_t>(event)));
      fsmHandleEvent(instance, &table[instance->state], event);
      CM_LOG_NOLIMIT(CM_LOG_DEBUG, "FSM: Fsm execute action3, event=0x%x.",
                     static_cast<u32>(reinterpret_cast<uintptr_t>(event)));
    }
  }
  fsmFreeEventAfterExecute(event);
  return true;
}

bool fsmSchedAllInstance(void) {
  CM_BIG_LOCK();
  const u64 begin = tvax_time_getmillisec();
  FSM_INSTANCE_ARRAY_S &arr = g_fsmInstanceArray;
  const s32 startCount = tvax_atomic_read(&arr.count);
  s32 visited = 0;
  u32 idx = 0;
  bool took = false;
  for (; idx < FSM_INSTANCE_NUM_MAX && (visited < startCount || visited < tvax_atomic_read(&arr.count)); ++idx) {
    FSM_INSTANCE_S *inst = arr.instance[idx];
    if (inst == nullptr) continue;
    if (fsmExecuteAction(inst)) took = true;
    ++visited;
  }
  CM_BIG_UNLOCK();
  const u64 used = tvax_time_getmillisec() - begin;
  if (used > kFsmLongMs) {
    CM_LOG(CM_LOG_INFO, "FSM: sched instance count (%d), loop count (%d) used (%llu) ms.", visited,
           static_cast<s32>(idx), static_cast<unsigned long long>(used));
  }
  return took;
}

s32 fsmSched(void) {
  CM_LOG_NOLIMIT(CM_LOG_INFO, "FSM: Fsm begin to sched tid (%llu).",
                 static_cast<unsigned long long>(tvax_thrd_gettid()));
  (void)tvax_thrd_setname("cm_fsm");
  while (__atomic_load_n(&g_fsmSchedFlag, __ATOMIC_ACQUIRE)) {
    const u64 begin = tvax_time_getmillisec();
    s32 loops = 0;
    while (fsmSchedAllInstance()) ++loops;
    const u64 used = tvax_time_getmillisec() - begin;
    if (used > kFsmLongMs) {
      CM_LOG(CM_LOG_INFO, "FSM: sched loop count (%d) used (%llu) ms.", loops, static_cast<unsigned long long>(used));
    }
    fsmBinarySemaWait(&g_fsmSchedSema);
  }
  // The break points go under the big lock too: a timer handler that was waiting for it resumes its key
  // under it, and then finds the table gone rather than half destroyed.
  CM_BIG_LOCK();
  fsmClearAllInstanceIntf();
  fsmFinitHt();
  CM_BIG_UNLOCK();
  (void)tvax_sem_destroy(&g_fsmSchedSema.sema);
  return 0;
}
