// Per-event flow control: the policy table, the five policies and the event statistics.
#include <string.h>

#include "cm_fsm.h"
#include "cm_log.h"
#include "cm_mem.h"
#include "cm_tracepoint.h"
#include "dbg.h"

// Indexed directly by event id. An entry without a policy function makes fsmAddQueueTail refuse
// that id, so fsmRegEvent must have filled the table before events are posted.
FSM_FLOW_CTRL_S g_fsmFlowCtrlTbl[FSM_EVENT_BUTT];

// Builds the id and its printed name from one word, so they cannot differ: VOTE gives
// FSM_EVENT_VOTE and "FSM_EVENT_VOTE".
#define FSM_FC_ROW(word, policy) {FSM_EVENT_##word, "FSM_EVENT_" #word, policy}

// Row order does not matter, since fsmRegEvent copies each row to the entry of its id; with two
// rows for one id the later would win. A new event id needs a row here or its events are refused.
// Moving an id to the discard-new, discard-old or elect policy also binds its senders: those
// compare contents, so a non-null arg must then point at FSM_EVENT_DATA_LEN readable bytes.
const FSM_FLOW_CTRL_REG_S g_fsmFlowCtrlRegTbl[] = {
    FSM_FC_ROW(CHANGE_MASTER, fsmFlowCtrlResumeNew),
    FSM_FC_ROW(CHANGE_SLAVE, fsmFlowCtrlResumeNew),
    FSM_FC_ROW(SWITCH_MASTER, fsmFlowCtrlDiscardOldEvent),
    FSM_FC_ROW(DROP_SLAVE, fsmFlowCtrlDiscardOldEvent),
    FSM_FC_ROW(VOTE, fsmFlowCtrlElectEvent),
    FSM_FC_ROW(REGISTER, fsmFlowCtrlElectEvent),
    FSM_FC_ROW(SYN, fsmFlowCtrlElectEvent),
    FSM_FC_ROW(SYN_ACK, fsmFlowCtrlElectEvent),
    FSM_FC_ROW(WATCH_DOG, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(PERSIST_DS_NOK, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(LOSE_SLAVE, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(OK_NET, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(NOK_NET, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(SWITCH_MBSG, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(SWITCH_SC, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(SWITCH_SUC, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CM_CLIENT_BOOTSTRAP_ACK, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CM_CLIENT_RISE, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CM_CLIENT_DROP, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CM_CLIENT_HB_TIMEOUT, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CLIENT_HB_REQ, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CLIENT_CREATE_VIR_LS, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CLIENT_DEPART, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(QUERY_SESSION, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(OPEN_CLIENT, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CMA_GET_SESSION_OK, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(NS_OM_CMC_OPEN, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(NS_OM_CMC_RECV_CONNECT, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(NS_OM_CMC_RECV_DISCONNECT, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(NS_OM_CMC_RECV_DEPART, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(NS_OM_CMC_CLOSE, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CMS_AGENT_CONNECT, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CMS_AGENT_DISCONNECT, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CMS_AGENT_MD_RISE, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CMS_AGENT_MD_DROP, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CMS_AGENT_MD_DROP_BY_INTERNAL, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CMS_AGENT_MD_RISE_SUCCESS, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CMS_AGENT_MD_RISE_FAILED, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CMS_AGENT_MD_DROP_SUCCESS, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CMS_AGENT_MD_DROP_FAILED, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CMS_AGENT_CLEAN_SUCCESS, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CMS_AGENT_CLEAN_FAILED, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CMS_AGENT_MD_WORK_FAILED, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CMS_MDMASTER_RISE, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CMS_MDMASTER_DROP, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CMS_MDMASTER_DROP_INTERNAL, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CMS_MDMASTER_RISE_READANDCHECK_OK, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CMS_MDMASTER_RISE_READ_FAILED, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CMS_MDMASTER_RISE_FAILED, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CMS_MDMASTER_RISE_WRITEBACK_OK, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CMS_MDMASTER_RISE_WRITEBACK_OK_SRVVALID, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CMS_MDMASTER_RISE_WRITEBACK_FAILED, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CMS_MDMASTER_RISE_WRITEBACK_BADVERSION, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(CMS_MDMASTER_DROP_SUCCESS, fsmFlowCtrlDiscardNewEvent),
    FSM_FC_ROW(START_WORK, fsmFlowCtrlNone),
    FSM_FC_ROW(STOP_WORK, fsmFlowCtrlNone),
    FSM_FC_ROW(ACTION_SUCCEED, fsmFlowCtrlNone),
    FSM_FC_ROW(ACTION_FAILED, fsmFlowCtrlNone),
    FSM_FC_ROW(SWITCH_STATE, fsmFlowCtrlNone),
    FSM_FC_ROW(TIMEOUT, fsmFlowCtrlNone),
    FSM_FC_ROW(LOCK_CLUSTER, fsmFlowCtrlNone),
    FSM_FC_ROW(UNLOCK_CLUSTER, fsmFlowCtrlNone),
    FSM_FC_ROW(PERSIST_LOCK_OK, fsmFlowCtrlNone),
    FSM_FC_ROW(PERSIST_LOCK_NOK, fsmFlowCtrlNone),
    FSM_FC_ROW(CHECK_DS_TIMEOUT, fsmFlowCtrlNone),
    FSM_FC_ROW(ARB_OK, fsmFlowCtrlNone),
    FSM_FC_ROW(ARB_NOK, fsmFlowCtrlNone),
    FSM_FC_ROW(DIRECT_ARB, fsmFlowCtrlNone),
    FSM_FC_ROW(ROLE_RESET, fsmFlowCtrlNone),
    FSM_FC_ROW(CREATE_DS, fsmFlowCtrlNone),
    FSM_FC_ROW(DELETE_DS, fsmFlowCtrlNone),
    FSM_FC_ROW(MODIFY_DS, fsmFlowCtrlNone),
    FSM_FC_ROW(EXPAND_DS, fsmFlowCtrlNone),
    FSM_FC_ROW(SHRINK_DS, fsmFlowCtrlNone),
    FSM_FC_ROW(DISCONNECT_MASTER, fsmFlowCtrlNone),
    FSM_FC_ROW(CM_CLIENT_RISE_SUCCESS, fsmFlowCtrlNone),
    FSM_FC_ROW(CM_CLIENT_RISE_FAIL, fsmFlowCtrlNone),
    FSM_FC_ROW(CM_CLIENT_DROP_SUCCESS, fsmFlowCtrlNone),
    FSM_FC_ROW(CM_CLIENT_DROP_FAIL, fsmFlowCtrlNone),
    FSM_FC_ROW(WATCH_DOG_DGB_HANG, fsmFlowCtrlNone),
    FSM_FC_ROW(WATCH_DOG_DGB_HANG_BIG_LOCK, fsmFlowCtrlNone),
    FSM_FC_ROW(CLIENT_HB_TIMEOUT, fsmFlowCtrlNone),
    FSM_FC_ROW(PREPARE_NORMAL_OK, fsmFlowCtrlNone),
    FSM_FC_ROW(PREPARE_NORMAL_NOK, fsmFlowCtrlNone),
    FSM_FC_ROW(PREPARE_ABNORMAL_NOK, fsmFlowCtrlNone),
    FSM_FC_ROW(CREATE_SESSION_OK, fsmFlowCtrlNone),
    FSM_FC_ROW(RECOVER_SESSION, fsmFlowCtrlNone),
    FSM_FC_ROW(CREATE_SESSION, fsmFlowCtrlNone),
    FSM_FC_ROW(CLIENT_CONNECT_DONE, fsmFlowCtrlNone),
    FSM_FC_ROW(CLIENT_DISCONNECT_DONE, fsmFlowCtrlNone),
    FSM_FC_ROW(CLIENT_DEPART_DONE, fsmFlowCtrlNone),
    FSM_FC_ROW(LOAD_OK, fsmFlowCtrlNone),
    FSM_FC_ROW(LOAD_NOK, fsmFlowCtrlNone),
    FSM_FC_ROW(UNLOAD_OK, fsmFlowCtrlNone),
    FSM_FC_ROW(PRE_RISE_OK, fsmFlowCtrlNone),
    FSM_FC_ROW(PRE_RISE_NOK, fsmFlowCtrlNone),
    FSM_FC_ROW(PUBLISH_RISE_OK, fsmFlowCtrlNone),
    FSM_FC_ROW(PUBLISH_RISE_NOK, fsmFlowCtrlNone),
    FSM_FC_ROW(PUBLISH_DROP_OK, fsmFlowCtrlNone),
    FSM_FC_ROW(PUBLISH_DROP_NOK, fsmFlowCtrlNone),
    FSM_FC_ROW(CM_IN_UPGRADE_MODE, fsmFlowCtrlNone),
    FSM_FC_ROW(CM_OUT_UPGRADE_MODE, fsmFlowCtrlNone),
    FSM_FC_ROW(CM_UPGRADE_ACTIVE, fsmFlowCtrlNone),
    FSM_FC_ROW(CM_UPGRADE_DEACTIVE, fsmFlowCtrlNone),
    FSM_FC_ROW(NS_CREATE_TOPIC, fsmFlowCtrlNone),
    FSM_FC_ROW(NS_CREATE_ZK_INO, fsmFlowCtrlNone),
    FSM_FC_ROW(NS_CREATE_PUBLISH, fsmFlowCtrlNone),
    FSM_FC_ROW(NS_CREATE_FINISH, fsmFlowCtrlNone),
    FSM_FC_ROW(NS_DELETE_ZK_INFO, fsmFlowCtrlNone),
    FSM_FC_ROW(NS_DELETE_TOPIC, fsmFlowCtrlNone),
    FSM_FC_ROW(NS_DELETE_FINISH, fsmFlowCtrlNone),
    FSM_FC_ROW(NS_SET_ZK_INFO, fsmFlowCtrlNone),
    FSM_FC_ROW(NS_SET_PUBLISH, fsmFlowCtrlNone),
    FSM_FC_ROW(NS_SET_FINISH, fsmFlowCtrlNone),
    FSM_FC_ROW(CMA_GET_SESSION, fsmFlowCtrlNone),
    FSM_FC_ROW(CMA_CMC_FAULT, fsmFlowCtrlNone),
    FSM_FC_ROW(CMA_CMC_FAULT_OK, fsmFlowCtrlNone),
    FSM_FC_ROW(CMA_DEL_INSTANCE, fsmFlowCtrlNone),
    FSM_FC_ROW(NS_OM_CMC_EXPAND_SUCC, fsmFlowCtrlNone),
    FSM_FC_ROW(NS_OM_CMC_EXPAND_FAIL, fsmFlowCtrlNone),
    FSM_FC_ROW(NS_OM_CMC_CREATE_SUCC, fsmFlowCtrlNone),
    FSM_FC_ROW(NS_OM_CMC_CREATE_FAIL, fsmFlowCtrlNone),
    FSM_FC_ROW(NS_OM_CMC_NOTIFY_CONNECT_DONE, fsmFlowCtrlNone),
    FSM_FC_ROW(NS_OM_CMC_NOTIFY_DISCONNECT_DONE, fsmFlowCtrlNone),
    FSM_FC_ROW(CMS_ROOT_MD_RAISE, fsmFlowCtrlNone),
    FSM_FC_ROW(CMS_ROOT_MD_DOWN, fsmFlowCtrlNone),
    FSM_FC_ROW(CMS_ROOT_MD_CREATE, fsmFlowCtrlNone),
    FSM_FC_ROW(CMS_ROOT_MD_EXPAND, fsmFlowCtrlNone),
    FSM_FC_ROW(CMS_ROOT_MD_SHRINK, fsmFlowCtrlNone),
    FSM_FC_ROW(CMS_ROOT_MD_DELETE, fsmFlowCtrlNone),
    FSM_FC_ROW(CMS_ROOT_MD_DELETE_DROP, fsmFlowCtrlNone),
    FSM_FC_ROW(CMS_ROOT_MD_DROP, fsmFlowCtrlNone),
    FSM_FC_ROW(CMS_ROOT_MD_ACK, fsmFlowCtrlNone),
    FSM_FC_ROW(CMS_ROOT_REPLY_UVO, fsmFlowCtrlNone),
    FSM_FC_ROW(CMS_ROOT_RAISE_SUCCESS, fsmFlowCtrlNone),
    FSM_FC_ROW(CMS_ROOT_DELETE_SUCCESS, fsmFlowCtrlNone),
    FSM_FC_ROW(CMS_ROOT_DROP_SUCCESS, fsmFlowCtrlNone),
    FSM_FC_ROW(CMS_ROOT_DELETE_FAIL, fsmFlowCtrlNone),
    FSM_FC_ROW(CMS_ROOT_DROP_FAIL, fsmFlowCtrlNone),
    FSM_FC_ROW(CMS_ROOT_DROP_SUCC_FINISH, fsmFlowCtrlNone),
};

// Counted here because the header declares the array without a size, so other files cannot use
// sizeof on it.
const u32 g_fsmFlowCtrlRegNum = sizeof(g_fsmFlowCtrlRegTbl) / sizeof(g_fsmFlowCtrlRegTbl[0]);

#undef FSM_FC_ROW

namespace {

// The data area lies in the same block as the record and goes with it. An arg that points at the
// caller's own memory is not freed.
void fsmFreeEventBlock(FSM_EVENT_S *event) { cm_mem_free(CM_MPOOL_cm_fsm_event_t, event); }

// For an event that never entered a queue. It is recorded as added and then as discarded, so total
// and drop both rise and burst ends where it began; the discard alone would take away a count that
// belongs to a queued event.
void fsmDiscardNewEvent(FSM_EVENT_S *event) {
  CM_LOG(CM_LOG_INFO, "Discard Event=%u", event->eventId);
  fsmRecordAddEvent(event->eventId);
  fsmRecordDiscardEvent(event->eventId);
  fsmFreeEventBlock(event);
}

// For an event already unlinked from its queue. It was counted when it was added, so only the
// discard is recorded.
void fsmDiscardOldEvent(FSM_EVENT_S *event) {
  CM_LOG(CM_LOG_INFO, "Discard Event=%u", event->eventId);
  fsmRecordDiscardEvent(event->eventId);
  fsmFreeEventBlock(event);
}

// With the queue locked by the caller.
void fsmAddNewEvent(FSM_INSTANCE_S *instance, FSM_EVENT_S *event) {
  // Takes the statistics lock inside the queue lock, which is the order the engine prescribes;
  // code holding a statistics lock must not take a queue lock.
  fsmRecordAddEvent(event->eventId);
  CmSpinLockListAddTailNoLock(&event->item, &instance->eventQueue);
}

// Expects two events of the same id. Two null args are equal, and one null arg never equals a set
// one. Otherwise the full 128 bytes are compared whatever length was sent, so the bytes behind a
// shorter payload count too.
bool fsmIsDuplicateEvent(const FSM_EVENT_S *queued, const FSM_EVENT_S *event) {
  if (queued->arg == nullptr && event->arg == nullptr) {
    CM_LOG(CM_LOG_INFO, "Duplicate event, arg is null, eventId=%u", event->eventId);
    return true;
  }
  if (queued->arg == nullptr || event->arg == nullptr) return false;
  if (memcmp(queued->arg, event->arg, FSM_EVENT_DATA_LEN) != 0) return false;
  CM_LOG(CM_LOG_INFO, "Duplicate event, content is same, eventId=%u", event->eventId);
  return true;
}

// Match function for the count in fsmFlowCtrlElectEvent; param points at the u32 id looked for.
s32 fsmIsEventIdSame(const list_head *node, const void *param) {
  return tvax_list_entry(node, FSM_EVENT_S, item)->eventId == *static_cast<const u32 *>(param) ? 1 : 0;
}

// Common walk of three policies; it takes over the event and either queues or frees it. Under
// discard-new and discard-old the first queued event of the same id decides. Under add-new the
// walk goes on past different contents: with VOTE(A) and VOTE(B) queued, another VOTE(B) passes A,
// matches B and is dropped, while VOTE(C) reaches the end and is added.
void fsmFlowCtrlDefault(FSM_INSTANCE_S *instance, FSM_EVENT_S *event, u32 action) {
  cm_spinlock_list_t *queue = &instance->eventQueue;
  // One lock span covers search and insert, so no second event of this id can slip in between, and
  // no queued event can be taken and freed while its contents are compared.
  CmSpinLockListLock(queue);
  list_head *pos;
  tvax_list_for_each(pos, &queue->head) {
    FSM_EVENT_S *queued = tvax_list_entry(pos, FSM_EVENT_S, item);
    if (queued->eventId != event->eventId) continue;
    fsmLogLongTimeEvent(instance, queued, CM_FSM_LOG_EVENT_STAY_IN_QUEUE);
    // The comparison comes first, so an identical event is dropped as new even under discard-old,
    // and the queued one keeps its place. It also means that contents are read under discard-new,
    // where the result changes only the log.
    if (fsmIsDuplicateEvent(queued, event) || action == FSM_FLOW_CTRL_ACTION_DISCARD_NEW) {
      CmSpinLockListUnLock(queue);
      fsmDiscardNewEvent(event);
      return;
    }
    if (action == FSM_FLOW_CTRL_ACTION_DISCARD_OLD) {
      // The replacement goes to the tail, not to the old place: SWITCH_MASTER(A), START_WORK
      // becomes START_WORK, SWITCH_MASTER(B). Once unlinked under the lock, the old event is out
      // of reach of others and can be freed after the unlock. The walk must end here, as its
      // position is no longer in the list.
      CmSpinLockListDelNoLock(&queued->item, queue);
      fsmAddNewEvent(instance, event);
      CmSpinLockListUnLock(queue);
      fsmDiscardOldEvent(queued);
      return;
    }
  }
  // Reached when no event of this id is queued, or under add-new when all queued ones differ in
  // content.
  fsmAddNewEvent(instance, event);
  CmSpinLockListUnLock(queue);
}

}  // namespace

// Resets each entry, then fills those that have a row. It clears the statistics and initialises
// their locks anew, so it must not run while events are being posted or executed. On -1 the rows
// before the bad one stay filled.
s32 fsmRegEvent(void) {
  for (u32 id = 0; id < FSM_EVENT_BUTT; ++id) {
    FSM_FLOW_CTRL_S &e = g_fsmFlowCtrlTbl[id];
    // Marks an entry without a row; fsmDbgEventShow skips it by this value, while fsmAddQueueTail
    // goes by the null function.
    e.eventId = FSM_EVENT_BUTT;
    e.eventName = nullptr;
    e.flowCtrlFunc = nullptr;
    e.flowCtrlStat.total = e.flowCtrlStat.drop = e.flowCtrlStat.burst = e.flowCtrlStat.burstMax = 0;
    tvax_spinlock_init(&e.flowCtrlStat.lock);
  }
  for (u32 i = 0; i < g_fsmFlowCtrlRegNum; ++i) {
    const FSM_FLOW_CTRL_REG_S &row = g_fsmFlowCtrlRegTbl[i];
    // The table has FSM_EVENT_BUTT entries, so 235 is the last valid index.
    if (row.eventId >= FSM_EVENT_BUTT) {
      CM_LOG(CM_LOG_ERR, "Invalid eventId=%u", row.eventId);
      return -1;
    }
    FSM_FLOW_CTRL_S &e = g_fsmFlowCtrlTbl[row.eventId];
    e.eventId = row.eventId;
    e.eventName = row.eventName;
    e.flowCtrlFunc = row.flowCtrlFunc;
    e.flowCtrlStat.total = 0;
    e.flowCtrlStat.drop = 0;
  }
  return 0;
}

// Takes ownership of the event: on each path it is queued or freed, so the caller must not touch
// it afterwards. A refusal is only logged, and it does not appear in the statistics.
void fsmAddQueueTail(FSM_INSTANCE_S *instance, FSM_EVENT_S *event) {
  const u32 id = event->eventId;
  // Must come before the table is indexed with the id.
  if (id >= FSM_EVENT_BUTT) {
    CM_LOG(CM_LOG_ERR, "Invalid eventId=%u", id);
    fsmFreeEventBlock(event);
    return;
  }
  // Catches ids in range that have no row, such as 19.
  if (g_fsmFlowCtrlTbl[id].flowCtrlFunc == nullptr) {
    CM_LOG(CM_LOG_ERR, "Invalid eventId=%u", id);
    fsmFreeEventBlock(event);
    return;
  }
  // From here on the event may already be freed, either by the policy or after its execution, so
  // nothing below reads it.
  g_fsmFlowCtrlTbl[id].flowCtrlFunc(instance, event);
  // When this trace point fires, the event stays queued but the scheduler is not woken for it.
  if (CM_TRACEPOINT("CM_STOP_FSM_SCHED_392_1", CM_TP_NOTICES)) return;
  // Posted after queuing: a wake-up sent earlier could be used up by a sweep that finds the queue
  // still empty, leaving the event to wait for the next post. It is also posted when the policy
  // dropped the event, which costs at most an idle sweep.
  fsmBinarySemaPost(&g_fsmSchedSema);
}

// Queues without comparison or limit. The event is counted before it is linked, because once in
// the queue it can be run and freed: reading its id would then be too late, and its execution
// could be recorded before its arrival.
void fsmFlowCtrlNone(FSM_INSTANCE_S *instance, FSM_EVENT_S *event) {
  fsmRecordAddEvent(event->eventId);
  CmSpinLockListAddTail(&event->item, &instance->eventQueue);
}

// Keeps the queued event and its place, so a burst of one id leaves a single event per instance,
// the oldest.
void fsmFlowCtrlDiscardNewEvent(FSM_INSTANCE_S *instance, FSM_EVENT_S *event) {
  fsmFlowCtrlDefault(instance, event, FSM_FLOW_CTRL_ACTION_DISCARD_NEW);
}

// Keeps the latest contents: a queued event of this id with other data gives way to the new one.
void fsmFlowCtrlDiscardOldEvent(FSM_INSTANCE_S *instance, FSM_EVENT_S *event) {
  fsmFlowCtrlDefault(instance, event, FSM_FLOW_CTRL_ACTION_DISCARD_OLD);
}

// Lets up to 21 events of one id wait per instance, as long as their contents differ. With 20
// queued the new one may become the 21st; with 21 queued it is dropped unseen. Count and insert
// lock the queue separately, so the limit is exact only while posters hold the big lock.
void fsmFlowCtrlElectEvent(FSM_INSTANCE_S *instance, FSM_EVENT_S *event) {
  const u32 id = event->eventId;
  const u32 num = CmSpinLockListCountIf(&instance->eventQueue, fsmIsEventIdSame, &id);
  if (num < FSM_ELECT_EVENT_MAX) {
    fsmFlowCtrlDefault(instance, event, FSM_FLOW_CTRL_ACTION_ADD_NEW);
    return;
  }
  CM_LOG(CM_LOG_ERR, "event num is %u", num);
  fsmDiscardNewEvent(event);
}

// A new role change replaces all queued ones of both ids, whatever their contents, because only
// the latest still matters: CHANGE_MASTER, VOTE plus a new CHANGE_SLAVE leaves VOTE, CHANGE_SLAVE.
void fsmFlowCtrlResumeNew(FSM_INSTANCE_S *instance, FSM_EVENT_S *event) {
  cm_spinlock_list_t *queue = &instance->eventQueue;
  CmSpinLockListLock(queue);
  list_head *pos, *n;
  // The walk frees entries as it goes, so it needs the form that saves the next node beforehand.
  tvax_list_for_each_safe(pos, n, &queue->head) {
    FSM_EVENT_S *queued = tvax_list_entry(pos, FSM_EVENT_S, item);
    if (queued->eventId != FSM_EVENT_CHANGE_MASTER && queued->eventId != FSM_EVENT_CHANGE_SLAVE) continue;
    CmSpinLockListDelNoLock(&queued->item, queue);
    // Must precede the discard, which frees the event that this call reads.
    fsmLogLongTimeEvent(instance, queued, CM_FSM_LOG_EVENT_DISCARD);
    fsmDiscardOldEvent(queued);
  }
  fsmAddNewEvent(instance, event);
  CmSpinLockListUnLock(queue);
}

// Keeps burst equal to total minus drop minus executed events. With 5 posted, 1 of them dropped
// and 3 run, total is 5, drop 1 and burst 1. An unknown record type is logged and changes nothing.
void fsmRecordEvent(u32 eventId, u32 type) {
  if (eventId >= FSM_EVENT_BUTT) {
    CM_LOG(CM_LOG_ERR, "Invalid eventId=%u", eventId);
    return;
  }
  FSM_FLOW_CTRL_STAT_S &st = g_fsmFlowCtrlTbl[eventId].flowCtrlStat;
  do_tvax_spinlock_lock(&st.lock, __func__, __LINE__);
  switch (type) {
    case FSM_RECORD_TYPE_ADD:
      st.total += 1;
      st.burst += 1;
      // The peak over all instances since fsmRegEvent last cleared it; it never falls in between.
      if (st.burst > st.burstMax) st.burstMax = st.burst;
      break;
    case FSM_RECORD_TYPE_DISCARD:
      st.drop += 1;
      // burst is unsigned: taking 1 from 0 would wrap to a huge value, which the next add could
      // carry into burstMax. An unmatched record is logged instead.
      if (st.burst == 0) {
        CM_LOG(CM_LOG_ERR, "eventId=%u burst=%llu", eventId, static_cast<unsigned long long>(st.burst));
      } else {
        st.burst -= 1;
      }
      break;
    case FSM_RECORD_TYPE_EXECUTE:
      if (st.burst == 0) {
        CM_LOG(CM_LOG_ERR, "eventId=%u burst=%llu", eventId, static_cast<unsigned long long>(st.burst));
      } else {
        st.burst -= 1;
      }
      break;
    default:
      CM_LOG(CM_LOG_ERR, "Invalid record type=%d, eventId=%u", static_cast<s32>(type), eventId);
      break;
  }
  do_tvax_spinlock_unlock(&st.lock, __func__, __LINE__);
}

void fsmRecordExecuteEvent(u32 eventId) { fsmRecordEvent(eventId, FSM_RECORD_TYPE_EXECUTE); }
void fsmRecordDiscardEvent(u32 eventId) { fsmRecordEvent(eventId, FSM_RECORD_TYPE_DISCARD); }
void fsmRecordAddEvent(u32 eventId) { fsmRecordEvent(eventId, FSM_RECORD_TYPE_ADD); }

// The event must already be out of its queue. The id is read for the record before the block is
// freed.
void fsmFreeEventAfterExecute(FSM_EVENT_S *event) {
  fsmRecordExecuteEvent(event->eventId);
  fsmFreeEventBlock(event);
}

// Empties the queue without running anything. The events are recorded as executed, so burst falls
// back but drop does not rise. The loop ends when the queue yields no node, so nothing may be
// posted to the instance afterwards.
void fsmFreeEventQueue(FSM_INSTANCE_S *instance) {
  while (list_head *node = CmSpinLockListDelFirst(&instance->eventQueue)) {
    fsmFreeEventAfterExecute(tvax_list_entry(node, FSM_EVENT_S, item));
  }
}

void fsmDbgEventShow(void) {
  DBG_Print("\neventId    eventName                                total      drop       burst      burstMax  \n");
  for (const FSM_FLOW_CTRL_S &e : g_fsmFlowCtrlTbl) {
    // Entries without a row also have a null name, so this skip keeps a null pointer away from the
    // %s below.
    if (e.eventId >= FSM_EVENT_BUTT) continue;
    DBG_PrintBuf("%-10d %-40s %-10lu %-10lu %-10lu %-10lu\n", static_cast<s32>(e.eventId), e.eventName,
                 e.flowCtrlStat.total, e.flowCtrlStat.drop, e.flowCtrlStat.burst, e.flowCtrlStat.burstMax);
  }
  DBG_Print("\n");
}
