// Machine types, the instance array, and posting events.
#include <string.h>

#include "cm_fsm.h"
#include "cm_log.h"
#include "cm_mem.h"
#include "safemem.h"

// Gate for posting: while it is false, both post functions return -1 before they allocate
// anything. They read it atomically.
bool g_fsmSchedFlag = true;
// Slots own the instance records. An empty slot is null, and count is changed together with the
// slots by allocation, freeing and clearing.
FSM_INSTANCE_ARRAY_S g_fsmInstanceArray;
FSM_MEM_OP_S g_fsmMemRegFunc;
FSM_TIMER_OP_S g_fsmTimerRegFunc;

namespace {

// Borrowed pointers to the state tables, indexed by type; a null entry means that no table is
// registered. The state counts below are kept in step by fsmRegType.
const FSM_STATE_S *g_fsmTypeArray[FSM_TYPE_BUTT];
u32 g_fsmTypeStateNum[FSM_TYPE_BUTT];
// Every slot below it is taken: the scan for a free slot starts here (the lowest free slot is the one
// taken either way).
u32 g_fsmFreeSlotHint;

// The clearing must come first, since it would wipe the queue's list head and the two keys set
// after it.
void fsmInitInstance(FSM_INSTANCE_S *inst) {
  if (memset_s(inst, sizeof(*inst), 0, sizeof(*inst)) != EOK) CM_LOG(CM_LOG_ERR, "Safe function return error.");
  CmSpinLockListInit(&inst->eventQueue);
  inst->hashKey = FSM_INVALID_HASH_KEY;
  inst->innerHashKey = FSM_INVALID_HASH_KEY;
}

// Clears the event header only, not the data area behind it; fsmSendEventWithDataIntf relies on
// this, as it copies the data before calling here. The time stamp taken here marks the entry into
// the queue.
void fsmInitEvent(FSM_EVENT_S *event) {
  if (memset_s(event, sizeof(*event), 0, sizeof(*event)) != EOK) CM_LOG(CM_LOG_ERR, "Safe function return error.");
  tvax_list_init(&event->item);
  event->inTimeMs = tvax_time_getmillisec();
}

FSM_EVENT_S *fsmAllocEvent(void) {
  // Every event gets the same block size, with or without data, so the block must hold the header
  // plus FSM_EVENT_DATA_LEN bytes.
  return static_cast<FSM_EVENT_S *>(cm_mem_malloc(CM_MPOOL_cm_fsm_event_t, FSM_EVENT_BLOCK_SIZE));
}

// Timer, break points, queued events and the record of an instance that left its slot.
void fsmReleaseInstance(FSM_INSTANCE_S *inst) {
  // Timer, hash entry and queue are all reached through the record, so it is freed last. Slot and
  // count are left to the caller.
  fsmDeleteTimerIntf(inst);
  fsmDeleteHash(inst);
  fsmFreeEventQueue(inst);
  cm_mem_free(CM_MPOOL_cm_fsm_inst_t, inst);
}

}  // namespace

// Keeps the pointer, not a copy, so the table must outlive its registration. A null table
// unregisters the type and forces the state count to 0, whatever stateNum says.
s32 fsmRegType(u32 type, const FSM_STATE_S *table, u32 stateNum) {
  if (type >= FSM_TYPE_BUTT) {
    CM_LOG(CM_LOG_ERR, "FSM: Invalid fsm type=%u.", type);
    return -1;
  }
  g_fsmTypeArray[type] = table;
  g_fsmTypeStateNum[type] = table == nullptr ? 0 : stateNum;
  return 0;
}

// Null has two meanings, a type out of range or one without a table; only the first is logged.
const FSM_STATE_S *fsmGetFsmByType(u32 type) {
  if (type >= FSM_TYPE_BUTT) {
    CM_LOG(CM_LOG_ERR, "FSM: Invalid fsm type=%u.", type);
    return nullptr;
  }
  return g_fsmTypeArray[type];
}

u32 fsmGetStateNumByType(u32 type) { return type < FSM_TYPE_BUTT ? g_fsmTypeStateNum[type] : 0; }

// Frees nothing: records still in the slots would be lost. fsmClearAllInstanceIntf is the one that
// releases them.
void fsmInitInstanceArray(void) {
  tvax_atomic_set(&g_fsmInstanceArray.count, 0);
  for (FSM_INSTANCE_S *&slot : g_fsmInstanceArray.instance) slot = nullptr;
  g_fsmFreeSlotHint = 0;
}

// Puts a new record into the lowest free slot and returns null if the array is full or memory runs
// out. The caller must hold the big lock, which guards the slots and the hint.
FSM_INSTANCE_S *fsmAllocInstanceIntf(u32 type, const char *name, void *obj, const char *funcName, u32 line) {
  CM_BIG_LOCK_CHECK_OWNER(funcName, line);
  FSM_INSTANCE_ARRAY_S &arr = g_fsmInstanceArray;
  u32 idx = g_fsmFreeSlotHint;
  while (idx < FSM_INSTANCE_NUM_MAX && arr.instance[idx] != nullptr) ++idx;
  // Storing the hint before the failure exits is fine, as every slot below idx was just seen
  // taken. With a full array it stays at the maximum, so further calls fail without a scan until
  // something is freed.
  g_fsmFreeSlotHint = idx;
  if (idx >= FSM_INSTANCE_NUM_MAX) {
    CM_LOG(CM_LOG_ERR, "FSM: no free instance in array, total (%d).", tvax_atomic_read(&arr.count));
    return nullptr;
  }
  auto *inst = static_cast<FSM_INSTANCE_S *>(cm_mem_malloc(CM_MPOOL_cm_fsm_inst_t, sizeof(FSM_INSTANCE_S)));
  if (inst == nullptr) {
    CM_LOG(CM_LOG_ERR, "FSM: alloc fsm instance fail!");
    return nullptr;
  }
  fsmInitInstance(inst);
  const char *src = name != nullptr ? name : (funcName != nullptr ? funcName : "");
  // Cuts long names to FSM_NAME_LEN - 1 characters, leaving room for the terminator. Without a
  // name the caller's function name is used.
  errno_t rc = strncpy_s(inst->name, sizeof(inst->name), src, strnlen(src, FSM_NAME_LEN - 1));
  if (rc != EOK) CM_LOG(CM_LOG_INFO, "FSM: copy name (%s) failed(%d).", src, rc);
  inst->type = type;
  inst->obj = obj;
  tvax_atomic64_set(&inst->eventReceived, 0);
  const s32 cnt = tvax_atomic_inc_return(&arr.count);
  arr.instance[idx] = inst;
  // Example: slots 0 to 4 are taken and the hint is 5. Freeing slot 2 lowers it to 2; the next
  // allocation takes 2 and sets 3, and the one after that passes 3 and 4 and takes 5.
  g_fsmFreeSlotHint = idx + 1;
  CM_LOG(CM_LOG_INFO, "FSM: alloc type(%u) instance(%p) cnt(%d), idx(%d), %s.", type, static_cast<void *>(inst), cnt,
         static_cast<s32>(idx), funcName);
  return inst;
}

// Returns -1 for a pointer that is in no slot, so freeing the same instance twice fails as long as
// its address hasn't been given to a new one. The null test in the scan is needed because null
// would otherwise match the first empty slot.
s32 fsmFreeInstanceIntf(FSM_INSTANCE_S *instance, const char *funcName, u32 line) {
  CM_BIG_LOCK_CHECK_OWNER(funcName, line);
  FSM_INSTANCE_ARRAY_S &arr = g_fsmInstanceArray;
  u32 idx = 0;
  // Only the pointers are compared: a freed instance's memory is never read.
  while (idx < FSM_INSTANCE_NUM_MAX && (instance == nullptr || arr.instance[idx] != instance)) ++idx;
  if (idx >= FSM_INSTANCE_NUM_MAX) {
    CM_LOG(CM_LOG_ERR, "FSM: free instance failed.");
    return -1;
  }
  // Read now because the record is gone after the release, and the log line below still needs the
  // type.
  const u32 type = instance->type;
  fsmReleaseInstance(instance);
  arr.instance[idx] = nullptr;
  // Keeps the rule that no free slot lies below the hint; without it this slot would be passed
  // over.
  if (idx < g_fsmFreeSlotHint) g_fsmFreeSlotHint = idx;
  const s32 cnt = tvax_atomic_dec_return(&arr.count);
  CM_LOG(CM_LOG_INFO, "FSM: free type(%u) instance(%p), cnt(%d), idx(%d), %s.", type, static_cast<void *>(instance),
         cnt, static_cast<s32>(idx), funcName);
  return 0;
}

void fsmClearAllInstanceIntf(void) {
  FSM_INSTANCE_ARRAY_S &arr = g_fsmInstanceArray;
  for (FSM_INSTANCE_S *&slot : arr.instance) {
    if (slot == nullptr) continue;
    fsmReleaseInstance(slot);
    slot = nullptr;
    tvax_atomic_dec(&arr.count);
  }
  g_fsmFreeSlotHint = 0;
  fsmDbgInstForget();
  fsmClearStateQueue();
  CM_LOG(CM_LOG_INFO, "FSM: clear instance success.");
}

// Returning 0 means the event was handed to the queue, not that it stays there, since flow control
// may drop it. The arg is stored as given, so what it points to must live until the event is
// handled.
s32 fsmSendEventIntf(FSM_INSTANCE_S *instance, u32 eventId, void *arg, const char *funcName, u32 line) {
  CM_BIG_LOCK_CHECK_OWNER(funcName, line);
  if (!__atomic_load_n(&g_fsmSchedFlag, __ATOMIC_ACQUIRE)) {
    CM_LOG(CM_LOG_ERR, "FSM: g_fsmSchedFlag is FALSE, eventId=%u, funcName=%s, line=%d", eventId, funcName,
           static_cast<s32>(line));
    return -1;
  }
  if (instance == nullptr) {
    CM_LOG(CM_LOG_ERR, "FSM: instance can not be NULL, eventId=%u, funcName=%s, line=%d", eventId, funcName,
           static_cast<s32>(line));
    return -1;
  }
  FSM_EVENT_S *event = fsmAllocEvent();
  if (event == nullptr) {
    CM_LOG(CM_LOG_ERR, "FSM: alloc fsm event fail, eventId=%u, funcName=%s, line=%d", eventId, funcName,
           static_cast<s32>(line));
    return -1;
  }
  if (instance->type == FSM_TYPE_NET_SUBHEALTH || eventId == FSM_EVENT_CMA_GET_SESSION_OK) {
    CM_LOG_NOLIMIT(CM_LOG_DEBUG, "FSM: Fsm send event, inst=%p, type=%u, state=%u, id=%u (%s:%d).",
                   static_cast<void *>(instance), instance->type, fsmGetState(instance), eventId, funcName,
                   static_cast<s32>(line));
  } else {
    CM_LOG_NOLIMIT(CM_LOG_DEBUG, "FSM: Fsm send event, inst->obj=%p, inst=%p, type=%u, state=%u, id=%u (%s:%d).",
                   instance->obj, static_cast<void *>(instance), instance->type, fsmGetState(instance), eventId,
                   funcName, static_cast<s32>(line));
  }
  // Has to precede the two assignments, because it zeroes the header.
  fsmInitEvent(event);
  event->eventId = eventId;
  event->arg = arg;
  // Counted before flow control decides, so dropped events are included. After the next call the
  // event belongs to the queue and must not be touched.
  tvax_atomic64_inc(&instance->eventReceived);
  fsmAddQueueTail(instance, event);
  return 0;
}

// Like fsmSendEventIntf, but the data is copied into the event, so the caller's buffer may be
// reused at once.
s32 fsmSendEventWithDataIntf(FSM_INSTANCE_S *instance, u32 eventId, const void *data, u32 dataLen,
                             const char *funcName, u32 line) {
  CM_BIG_LOCK_CHECK_OWNER(funcName, line);
  if (!__atomic_load_n(&g_fsmSchedFlag, __ATOMIC_ACQUIRE)) {
    CM_LOG(CM_LOG_ERR, "FSM: g_fsmSchedFlag is FALSE");
    return -1;
  }
  if (instance == nullptr) {
    CM_LOG(CM_LOG_ERR, "FSM: instance can not be NULL");
    return -1;
  }
  // The limit itself is allowed: with room for 128 bytes, 128 pass and 129 are refused.
  if (dataLen > FSM_EVENT_DATA_LEN) {
    CM_LOG(CM_LOG_ERR, "FSM: dataLen=%u is over.", dataLen);
    return -1;
  }
  FSM_EVENT_S *event = fsmAllocEvent();
  if (event == nullptr) {
    CM_LOG(CM_LOG_ERR, "FSM: alloc fsm event fail!");
    return -1;
  }
  if (eventId != FSM_EVENT_TIMEOUT) {
    CM_LOG(CM_LOG_INFO, "FSM: Fsm send event, zone=%p, type=%u, state=%u, id=%u (%s:%d).",
           static_cast<void *>(instance), instance->type, fsmGetState(instance), eventId, funcName,
           static_cast<s32>(line));
  }
  // The data lies right behind the header in the same block, so event and data are freed together
  // and arg needs no release of its own.
  char *area = reinterpret_cast<char *>(event) + sizeof(FSM_EVENT_S);
  // A length of 0 skips the copy, so data may then be null; arg still points to the area.
  if (dataLen != 0 && memcpy_s(area, FSM_EVENT_DATA_LEN, data, dataLen) != EOK) {
    CM_LOG(CM_LOG_ERR, "Safe function return error.");
  }
  fsmInitEvent(event);
  event->eventId = eventId;
  event->arg = area;
  tvax_atomic64_inc(&instance->eventReceived);
  fsmAddQueueTail(instance, event);
  return 0;
}

// Readers take no big lock (a client's heartbeat and role checks): the switch stores it atomically.
u32 fsmGetState(const FSM_INSTANCE_S *instance) {
  // Null yields 0, which a caller can't tell from an instance in state 0.
  return instance == nullptr ? 0 : __atomic_load_n(&instance->state, __ATOMIC_ACQUIRE);
}
void *fsmGetObjHandle(const FSM_INSTANCE_S *instance) { return instance == nullptr ? nullptr : instance->obj; }
u64 fsmGetHashKey(const FSM_INSTANCE_S *instance) {
  return instance == nullptr ? FSM_INVALID_HASH_KEY : instance->hashKey;
}
void fsmSetHashkey(FSM_INSTANCE_S *instance, u64 key) {
  // Changes the field only; no hash table is updated here.
  if (instance != nullptr) instance->hashKey = key;
}
FSM_INSTANCE_ARRAY_S *CmGetFsmInstMgr(void) { return &g_fsmInstanceArray; }

s32 fsmRegMemFunc(fsm_mem_alloc alloc, fsm_mem_free free) {
  // Both functions or neither: a refused call leaves the earlier pair in place. fsmRegTimerFunc
  // follows the same rule.
  if (alloc == nullptr || free == nullptr) return -1;
  g_fsmMemRegFunc.alloc = alloc;
  g_fsmMemRegFunc.free = free;
  return 0;
}

s32 fsmRegTimerFunc(fsm_timer_create create, fsm_timer_delete del) {
  if (create == nullptr || del == nullptr) return -1;
  g_fsmTimerRegFunc.timer_create = create;
  g_fsmTimerRegFunc.timer_delete = del;
  return 0;
}
