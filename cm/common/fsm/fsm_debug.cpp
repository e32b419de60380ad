// Debug commands of the engine: the instance listing, one queue, and posting to a debug instance.
#include "cm_fsm.h"
#include "cm_log.h"
#include "dbg.h"

namespace {

constexpr u32 kFsmDbgMaxLines = 512;

// The instance of fsmDbgEventSend, kept until the engine's stop frees it with all others.
FSM_INSTANCE_S *g_fsmDbgInst;

}  // namespace

void fsmDbgInstForget(void) { g_fsmDbgInst = nullptr; }

void fsmDbgInstShow(u32 type) {
  DBG_Print("\nAll instance count: %d\n", tvax_atomic_read(&g_fsmInstanceArray.count));
  DBG_Print("Type Name                    Instance         State Event in queue Total event\n");
  DBG_Print("---- ----------------------- ---------------- ----- -------------- -----------\n");
  CM_BIG_LOCK();
  u32 printed = 0;
  for (u32 i = 0; i < FSM_INSTANCE_NUM_MAX; ++i) {
    if (printed >= kFsmDbgMaxLines || static_cast<s32>(printed) >= tvax_atomic_read(&g_fsmInstanceArray.count)) break;
    FSM_INSTANCE_S *inst = g_fsmInstanceArray.instance[i];
    if (inst == nullptr || (type != ~0u && inst->type != type)) continue;
    DBG_PrintBuf("%-4u %-23s %-16p %-5u %-14d %-10lld\n", inst->type, inst->name, static_cast<void *>(inst),
                 inst->state, CmSpinLockListCount(&inst->eventQueue),
                 static_cast<long long>(tvax_atomic64_read(&inst->eventReceived)));
    ++printed;
  }
  CM_BIG_UNLOCK();
  DBG_Print("\n");
}

void fsmDbgPrintEvent(FSM_INSTANCE_S *instance) {
  DBG_Print("Fsm Event: ");
  if (instance != nullptr) {
    CmSpinLockListLock(&instance->eventQueue);
    list_head *pos;
    tvax_list_for_each(pos, &instance->eventQueue.head) {
      const FSM_EVENT_S *event = tvax_list_entry(pos, FSM_EVENT_S, item);
      DBG_PrintBuf("[%u]=%p ", event->eventId, event->arg);
    }
    CmSpinLockListUnLock(&instance->eventQueue);
  }
  DBG_Print("\n");
}

// Runs under the big lock, as every other writer of the instance array does.
void fsmDbgEventSend(u32 eventId, const void *data, u32 dataLen) {
  CM_BIG_LOCK();
  if (g_fsmDbgInst == nullptr) {
    g_fsmDbgInst = fsmAllocInstanceIntf(FSM_TYPE_HB, "dbg_hb", nullptr, __func__, __LINE__);
    if (g_fsmDbgInst == nullptr) {
      CM_BIG_UNLOCK();
      DBG_Print("\n alloc fsm inst fail\n");
      return;
    }
  }
  fsmDbgPrintEvent(g_fsmDbgInst);
  // The data is shown as text, never read past its length.
  DBG_Print("Send event: eventId=%u, len=%u, content=%.*s\n", eventId, dataLen,
            data == nullptr ? 0 : static_cast<int>(dataLen), data == nullptr ? "" : static_cast<const char *>(data));
  if (dataLen != 0) {
    (void)fsmSendEventWithDataIntf(g_fsmDbgInst, eventId, data, dataLen, __func__, __LINE__);
  } else {
    (void)fsmSendEventIntf(g_fsmDbgInst, eventId, nullptr, __func__, __LINE__);
  }
  fsmDbgPrintEvent(g_fsmDbgInst);
  CM_BIG_UNLOCK();
}
