// Inner messages: their registration and the two merge functions that stand in the flow-control slot,
// queueing an in-process message or dropping it when an equivalent one already waits. They run with the
// manager's mutex held (cm_msg_add_to_queue).
#include <string.h>

#include "cm_communicate.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "common/cm_tracepoint.h"

namespace {

// The answer of cm_getLastMergeMsg when nothing listed is waiting, so it must stay different from
// every type placed in such a list.
constexpr u64 kNoneWaiting = CM_CMD_TYPE_BUTT;

void cm_recordAdd(cm_flow_ctrl_cmd_record_s *r) {
  const s64 burst = tvax_atomic64_read(&r->num_burst);
  const s64 max = tvax_atomic64_read(&r->num_burst_max);
  tvax_atomic64_inc(&r->num_total);
  tvax_atomic64_inc(&r->num_burst);
  tvax_atomic64_set(&r->num_burst_max, burst > max ? burst : max);
}

// Takes back the burst that cm_recordAdd counted while num_total stays, so a discard needs an add
// recorded before it.
void cm_recordDiscard(cm_flow_ctrl_cmd_record_s *r) {
  tvax_atomic64_dec(&r->num_burst);
  tvax_atomic64_inc(&r->num_drop);
}

void cm_recordAddMsg(u64 msgType) { cm_recordMsg(msgType, CM_RECORD_MSG_TYPE_ADD); }

void cm_recordDiscardMsg(u64 msgType) {
  CM_LOG(CM_LOG_INFO, "discard msgType=%u", static_cast<u32>(msgType));
  cm_recordMsg(msgType, CM_RECORD_MSG_TYPE_DISCARD);
}

void ReleaseInner(cm_msg_sch_s *msgSch) {
  // The payload goes first: its pointer and the type needed to free it are both read from the
  // element.
  if (msgSch->pMsg != nullptr) free_msg_block(msgSch->pMsg, static_cast<u32>(msgSch->cmd_type));
  cm_mem_free(CM_MPOOL_cm_inner_msg_sch_s, msgSch);
}

// Takes over msgSch by linking it at the tail, so the list runs from oldest to newest. msg_count
// must change together with the list, as cm_getLastMergeMsg compares the two. The type can still
// be read after the signal because the caller's mutex keeps a woken thread from taking the
// element.
void cm_addNewMsg(cm_msg_schedule_mgr_s *mgr, cm_msg_sch_s *msgSch) {
  tvax_list_add_tail(&msgSch->list_wait, &mgr->wait_list);
  mgr->msg_count = mgr->msg_count + 1;
  // Replacing form: an armed hook other than a pause leaves the manager asleep.
  if (!CM_TRACEPOINT("CM_BLOCK_INNER_MSG_392_1", CM_TP_QUIET)) {
    pthread_cond_signal(&mgr->cond);
  }
  cm_recordAddMsg(msgSch->cmd_type);
}

// The message was never queued, but an add is recorded first so that the discard has something to
// take back: with a burst of 5 it goes to 6 and back to 5, while num_total and num_drop each grow
// by 1.
void cm_discardNewMsg(cm_msg_sch_s *msgSch) {
  cm_recordAddMsg(msgSch->cmd_type);
  cm_recordDiscardMsg(msgSch->cmd_type);
  ReleaseInner(msgSch);
}

// The add was recorded when this message was queued, so only the discard is recorded here. The
// element must already be off the wait list, since its memory is released.
void cm_discardOldMsg(cm_msg_sch_s *msgSch) {
  cm_recordDiscardMsg(msgSch->cmd_type);
  ReleaseInner(msgSch);
}

bool Listed(u64 type, const u64 *types, u32 num) {
  for (u32 i = 0; i < num; ++i) {
    if (types[i] == type) return true;
  }
  return false;
}

void cm_discardAllOldMsg(cm_msg_schedule_mgr_s *mgr, const u64 *types, u32 num) {
  list_head *pos = nullptr;
  list_head *next = nullptr;
  // The safe form fetches the next node in advance, because the loop body frees the current one.
  tvax_list_for_each_safe(pos, next, &mgr->wait_list) {
    cm_msg_sch_s *s = tvax_list_entry(pos, cm_msg_sch_s, list_wait);
    if (!Listed(s->cmd_type, types, num)) continue;
    tvax_list_del(&s->list_wait);
    // The count is unsigned: taking 1 from 0 would wrap to a huge value, so it stays at 0 and the
    // mismatch is logged.
    if (mgr->msg_count == 0) {
      CM_LOG(CM_LOG_ERR, "mgr->msg_count = 0");
    } else {
      mgr->msg_count = mgr->msg_count - 1;
    }
    cm_discardOldMsg(s);
  }
}

// Walks the whole list and overwrites the result at each match, so the newest waiting message of
// the listed types wins. The full walk also gives the real length to hold against msg_count; a
// difference is logged but does not change the result.
u64 cm_getLastMergeMsg(cm_msg_schedule_mgr_s *mgr, const u64 *types, u32 num) {
  u64 last = kNoneWaiting;
  u32 count = 0;
  list_head *pos = nullptr;
  tvax_list_for_each(pos, &mgr->wait_list) {
    const cm_msg_sch_s *s = tvax_list_entry(pos, cm_msg_sch_s, list_wait);
    ++count;
    if (Listed(s->cmd_type, types, num)) last = s->cmd_type;
  }
  if (count != mgr->msg_count) {
    CM_LOG(CM_LOG_ERR, "mgr=%s, msg_count=%u, actual count=%u", mgr->name, mgr->msg_count, count);
  }
  return last;
}

bool SamePayload(const cm_msg_sch_s *a, const cm_msg_sch_s *b) {
  // Two missing payloads count as equal, a missing one and a present one do not.
  if (a->pMsg == nullptr || b->pMsg == nullptr) return a->pMsg == nullptr && b->pMsg == nullptr;
  const auto *ba = static_cast<const cm_msg_block_s *>(a->pMsg);
  const auto *bb = static_cast<const cm_msg_block_s *>(b->pMsg);
  // Lengths are compared first so that memcmp never reads past the shorter payload.
  if (ba->head.length != bb->head.length) return false;
  return ba->head.length == 0 || memcmp(ba->buf, bb->buf, ba->head.length) == 0;
}

bool cm_filterDuplicateMsg(cm_msg_schedule_mgr_s *mgr, const cm_msg_sch_s *msgSch) {
  list_head *pos = nullptr;
  tvax_list_for_each(pos, &mgr->wait_list) {
    const cm_msg_sch_s *s = tvax_list_entry(pos, cm_msg_sch_s, list_wait);
    if (s->cmd_type == msgSch->cmd_type && SamePayload(s, msgSch)) return true;
  }
  return false;
}

// The manager of an inner message, or null after the line. An element without one cannot be queued, so
// it is released here rather than left to no one.
cm_msg_schedule_mgr_s *InnerMgr(cm_msg_sch_s *msgSch) {
  if (msgSch == nullptr) {
    CM_LOG(CM_LOG_ERR, "Null pointer");
    return nullptr;
  }
  cm_msg_schedule_mgr_s *mgr = CmGetMgrByMsgType(msgSch->cmd_type);
  if (mgr == nullptr) {
    CM_LOG(CM_LOG_ERR, "get_cm_msg_mgr failed.");
    ReleaseInner(msgSch);
  }
  return mgr;
}

}  // namespace

// Books one event twice, on the record of the manager and on that of the message type, so the two
// stay in step.
void cm_recordMsg(u64 msgType, s32 recordType) {
  cm_msg_schedule_mgr_s *mgr = CmGetMgrByMsgType(msgType);
  if (mgr == nullptr) {
    CM_LOG(CM_LOG_ERR, "Invalid msgType=%u", static_cast<u32>(msgType));
    return;
  }
  cm_flow_ctrl_cmd_record_s *type = CmGetFlowRecordByMsgType(msgType);
  switch (recordType) {
    case CM_RECORD_MSG_TYPE_ADD:
      cm_recordAdd(&mgr->flow.mgr_record);
      cm_recordAdd(type);
      break;
    case CM_RECORD_MSG_TYPE_DISCARD:
      cm_recordDiscard(&mgr->flow.mgr_record);
      cm_recordDiscard(type);
      break;
    default:
      CM_LOG(CM_LOG_ERR, "Invalid recordType=%d", recordType);
      break;
  }
}

s32 cm_regInnerMsg(CM_INNER_MSG_INFO_S *array, u32 num) {
  for (u32 i = 0; i < num; ++i) {
    const s32 ret = cm_msg_reg_handle_tbl(array[i].msgType, array[i].msgName, array[i].handleFunc, array[i].mgrType,
                                          nullptr, array[i].flowCtrlFunc, nullptr);
    // Stops at the first refusal and returns its code; entries registered before it are not taken
    // back.
    if (ret != 0) return ret;
  }
  return 0;
}

// Takes ownership of msgSch: on return it is queued or already freed, so the caller must not touch
// it again. Type and payload must both match for it to count as a duplicate.
void cm_mergeDuplicateMsg(void *, cm_msg_sch_s *msgSch) {
  cm_msg_schedule_mgr_s *mgr = InnerMgr(msgSch);
  if (mgr == nullptr) return;
  if (cm_filterDuplicateMsg(mgr, msgSch)) {
    cm_discardNewMsg(msgSch);
  } else {
    cm_addNewMsg(mgr, msgSch);
  }
}

// Keeps at most one session event waiting, as long as these types are queued only through here.
// With CONNECTING waiting, an arriving CONNECTED replaces it, and an arriving EXPIRED would do the
// same.
void cm_mergeZkEvent(void *, cm_msg_sch_s *msgSch) {
  cm_msg_schedule_mgr_s *mgr = InnerMgr(msgSch);
  if (mgr == nullptr) return;
  static const u64 session[] = {CM_MSG_TYPE_ZK_EVENT_EXPIRED, CM_MSG_TYPE_ZK_EVENT_CONNECTED,
                                CM_MSG_TYPE_ZK_EVENT_CONNECTING};
  static const u64 connects[] = {CM_MSG_TYPE_ZK_EVENT_CONNECTED, CM_MSG_TYPE_ZK_EVENT_CONNECTING};
  const u64 last = cm_getLastMergeMsg(mgr, session, 3);
  if (last == kNoneWaiting) {
    cm_addNewMsg(mgr, msgSch);
  } else if (last == msgSch->cmd_type || last == CM_MSG_TYPE_ZK_EVENT_EXPIRED) {
    // A repeat adds nothing, and a waiting expiry is kept in favour of whatever arrives after it.
    cm_discardNewMsg(msgSch);
  } else {
    // The last one is a connect event of another type than the new one. The old ones go before the
    // new one is added, otherwise a new connect event would be discarded along with them.
    cm_discardAllOldMsg(mgr, connects, 2);
    cm_addNewMsg(mgr, msgSch);
  }
}
