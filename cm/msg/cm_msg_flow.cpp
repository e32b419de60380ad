// Message flow control: how many records of one command may wait in a manager, in total and per LS.
#include "cm_communicate.h"
#include "common/cm_log.h"
#include "dbg.h"
#include "tvax_time.h"

namespace {

// The commands whose queueing and leaving are not logged.
bool QuietCmd(u64 cmd) { return cmd == 44 || cmd == 48 || cmd == 53 || cmd == 54 || cmd == 62 || cmd == 63; }

// Adds one waiting record and lifts the peak if the new count is higher: with 4 waiting and a peak
// of 4, both become 5. The peak never comes down here, while num_burst falls again as records
// leave.
void RaiseMax(cm_flow_ctrl_cmd_record_s *r) {
  const s64 burst = tvax_atomic64_inc_return(&r->num_burst);
  if (burst > tvax_atomic64_read(&r->num_burst_max)) tvax_atomic64_set(&r->num_burst_max, burst);
}

void DropNewLine(const cm_msg_schedule_mgr_s *mgr, u64 cmd, u32 lsid, s64 typeBurst, u32 lsBurst, s64 totalDrop,
                 s64 typeDrop) {
#define CM_FLOW_DROP_NEW_LINE(I, R)                                                                              \
  CM_LOG_CONT(CM_LOG_WARN, I, R,                                                                                 \
              "drop new: msgr %s, type %lu, lsid %u, type burst %lld, ls burst %u, total drop %lld, type drop %lld.", \
              mgr->name, cmd, lsid, static_cast<long long>(typeBurst), lsBurst, static_cast<long long>(totalDrop),   \
              static_cast<long long>(typeDrop))
  switch (cmd) {
    case CM_CMD_TYPE_RESPONCE:
      CM_FLOW_DROP_NEW_LINE(60, 2);
      break;
    case MA_CMD_TYPE_PRUV:
      CM_FLOW_DROP_NEW_LINE(60, 2);
      break;
    case MA_CMD_NS_GET:
      CM_FLOW_DROP_NEW_LINE(30, 1);
      break;
    default:
      CM_FLOW_DROP_NEW_LINE(3600, 2);
      break;
  }
#undef CM_FLOW_DROP_NEW_LINE
}

}  // namespace

// Sets up one manager's empty buckets and counters and copies the parameters, so the caller's
// struct is not needed afterwards. The counters per command live in the dispatch table and are not
// touched.
s32 cm_flow_ctrl_init(cm_msg_flow_ctrl_s *flow, cm_flow_ctrl_param_s *param) {
  for (list_head &bucket : flow->list_msg) tvax_list_init(&bucket);
  flow->param = *param;
  tvax_atomic64_set(&flow->mgr_record.num_total, 0);
  tvax_atomic64_set(&flow->mgr_record.num_drop, 0);
  tvax_atomic64_set(&flow->mgr_record.num_burst, 0);
  tvax_atomic64_set(&flow->mgr_record.num_burst_max, 0);
  return 0;
}

// Both fields are compared because a bucket is shared: LS 1 and LS 1 + CM_FLOW_CTRL_BUCKETS fall
// into the same one, and it mixes commands. The cost grows with the length of the bucket.
u32 cm_flow_ctrl_get_num(list_head *list, u32 ls_id, u64 cmd_type) {
  u32 n = 0;
  list_head *pos = nullptr;
  tvax_list_for_each(pos, list) {
    const cm_msg_sch_s *r = tvax_list_entry(pos, cm_msg_sch_s, list_flow);
    if (r->src_lsid == ls_id && r->cmd_type == cmd_type) ++n;
  }
  return n;
}

// The one way flow control gives up a record, both for a refused arrival and for a waiting record
// that has to make room.
void cm_flow_ctrl_free_msg(cm_msg_sch_s *pMsg_sch) { cm_msg_release_sch(pMsg_sch); }

// Makes room by releasing one waiting record of the same LS and command, and returns -1 if there
// is none. Records are appended at the tail and the search starts there, so the one released is
// the latest queued match.
s32 cm_flow_ctrl_drop_old(cm_msg_schedule_mgr_s *msg_mgr, u32 src_lsid, u64 cmd_type) {
  list_head *bucket = &msg_mgr->flow.list_msg[src_lsid % CM_FLOW_CTRL_BUCKETS];
  cm_msg_sch_s *victim = nullptr;
  for (list_head *pos = bucket->prev; pos != bucket; pos = pos->prev) {
    cm_msg_sch_s *r = tvax_list_entry(pos, cm_msg_sch_s, list_flow);
    if (r->src_lsid == src_lsid && r->cmd_type == cmd_type) {
      victim = r;
      break;
    }
  }
  if (victim == nullptr) return -1;
  // A waiting record hangs in two lists, its LS bucket and the manager's wait list, and must leave
  // both before it is released.
  tvax_list_del(&victim->list_flow);
  tvax_list_del(&victim->list_wait);
  // A count already at 0 is logged and left at 0 rather than taken below it.
  if (msg_mgr->msg_count == 0) {
    CM_LOG(CM_LOG_ERR, "msg_count=%u", msg_mgr->msg_count);
  } else {
    msg_mgr->msg_count = msg_mgr->msg_count - 1;
  }
  cm_flow_ctrl_free_msg(victim);
  // Uses the cmd_type argument and not the victim's field, since the victim has just been
  // released.
  tvax_atomic64_dec(&CmGetFlowRecordByMsgType(cmd_type)->num_burst);
  tvax_atomic64_dec(&msg_mgr->flow.mgr_record.num_burst);
  return 0;
}

// Decides whether a record may be queued: 0 means yes, perhaps after dropping a waiting one, and
// -1 means the caller must release it. The limits come from the dispatch row, so cmd_type must be
// a valid index and its row must have a flow_param.
s32 cm_flow_ctrl_proc(cm_msg_schedule_mgr_s *msg_mgr, u32 src_lsid, u64 cmd_type) {
  cm_msg_dispatch_s &row = g_cm_msg_dispatch_tbl[cmd_type];
  const auto *param = static_cast<const cm_flow_ctrl_param_s *>(row.flow_param);
  const s64 typeBurst = tvax_atomic64_read(&row.flow_record.num_burst);
  u32 lsBurst = 0;
  // With burst_cmd 10 and burst_lsid_cmd 3, a record is let in while 9 of its type and 2 from its
  // LS wait; a third one from that LS, or a tenth of the type, closes the door. When the type
  // limit is already reached the LS is not counted, and the log shows an ls burst of 0.
  if (typeBurst < static_cast<s64>(param->burst_cmd)) {
    lsBurst = cm_flow_ctrl_get_num(&msg_mgr->flow.list_msg[src_lsid % CM_FLOW_CTRL_BUCKETS], src_lsid, cmd_type);
    if (lsBurst < param->burst_lsid_cmd) return 0;
  }
  // Counted before the choice of victim, so a drop is recorded whether the new record or a waiting
  // one goes.
  const s64 totalDrop = tvax_atomic64_inc_return(&msg_mgr->flow.mgr_record.num_drop);
  const s64 typeDrop = tvax_atomic64_inc_return(&row.flow_record.num_drop);
  if (param->drop_type == CM_MSG_DROP_NEW) {
    DropNewLine(msg_mgr, cmd_type, src_lsid, typeBurst, lsBurst, totalDrop, typeDrop);
    return -1;
  }
  // Only a record of the same LS can make room. If ten records from LS 3 fill a type limit of 10,
  // an arrival from LS 4 finds no victim and is refused itself.
  if (cm_flow_ctrl_drop_old(msg_mgr, src_lsid, cmd_type) == 0) {
    // Drops of these two commands are counted but not logged.
    if (cmd_type != CM_MSG_TYPE_HB_EX && cmd_type != CM_MSG_TYPE_HB_EX_ACK) {
      CM_LOG(CM_LOG_WARN, "dropOk:msg %s,type %lu,lsid %u,typeBrst %lld,lsBrst %u,totalDrop %lld,typeDrop %lld.",
             msg_mgr->name, cmd_type, src_lsid, static_cast<long long>(typeBurst), lsBurst,
             static_cast<long long>(totalDrop), static_cast<long long>(typeDrop));
    }
    return 0;
  }
  CM_LOG(CM_LOG_WARN, "dropErr:msg %s,type %lu,lsid %u,typeBurst %lld,lsBurst %u,totalDrop %lld,typeDrop %lld.",
         msg_mgr->name, cmd_type, src_lsid, static_cast<long long>(typeBurst), lsBurst,
         static_cast<long long>(totalDrop), static_cast<long long>(typeDrop));
  return -1;
}

// Called once the record is accepted. After a waiting record was dropped for it, the count goes
// from 10 to 9 and back to 10.
void cm_flow_ctrl_rec_burst(cm_msg_schedule_mgr_s *msg_mgr, cm_flow_ctrl_cmd_record_s *flow_record) {
  RaiseMax(&msg_mgr->flow.mgr_record);
  RaiseMax(flow_record);
}

// Links the record into its LS bucket, for counting and dropping, and into the wait list, then
// wakes one waiter. index must be src_lsid % CM_FLOW_CTRL_BUCKETS, or the limit checks will not
// find the record. No lock is taken here.
void cm_flow_ctrl_add_list(cm_msg_schedule_mgr_s *msg_mgr, cm_msg_sch_s *msg_sch, u32 index) {
  // Tells cm_flow_ctrl_del that list_flow has been linked.
  msg_sch->add_flow = 1;
  tvax_list_add_tail(&msg_sch->list_flow, &msg_mgr->flow.list_msg[index]);
  if (!QuietCmd(msg_sch->cmd_type)) {
    CM_LOG_NOLIMIT(CM_LOG_DEBUG, "add ok: mgr %s, type %lu, lsid %u", msg_mgr->name, msg_sch->cmd_type,
                   msg_sch->src_lsid);
  }
  tvax_list_add_tail(&msg_sch->list_wait, &msg_mgr->wait_list);
  msg_mgr->msg_count = msg_mgr->msg_count + 1;
  // The time and the count are set before the signal, so they are current when a waiter wakes.
  msg_mgr->add_time = tvax_time_getmillisec();
  pthread_cond_signal(&msg_mgr->cond);
}

// The way in: finds the manager for the command, applies the limits and queues the record. Nothing
// is returned, so a caller cannot tell a queued record from a refused one and must not use msg_sch
// after either.
void cm_flow_ctrl_add(void *flow_param, cm_msg_sch_s *msg_sch) {
  if (msg_sch == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "%s is NULL.", "msg_sch");
    return;
  }
  if (msg_sch->cmd_type >= CM_CMD_TYPE_MAX_ROWS) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "%s is false.", "cmd_type < CM_CMD_TYPE_MAX");
    return;
  }
  cm_msg_dispatch_s &row = g_cm_msg_dispatch_tbl[msg_sch->cmd_type];
  cm_msg_schedule_mgr_s *mgr = row.mgr_type < CM_MSG_BUTT ? get_cm_msg_mgr(row.mgr_type) : nullptr;
  if (mgr == nullptr) {
    CM_LOG(CM_LOG_ERR, "get_cm_msg_mgr failed, mgr_type = %d.", static_cast<int>(row.mgr_type));
    return;
  }
  // Counts arrivals, not accepted records: those refused below are part of the total as well.
  tvax_atomic64_inc(&row.flow_record.num_total);
  tvax_atomic64_inc(&mgr->flow.mgr_record.num_total);
  const auto *param = static_cast<const cm_flow_ctrl_param_s *>(flow_param);
  // Without parameters, or with use_flow_ctrl at 0, the record is queued whatever the counts are.
  // It still raises them, so turning control on later starts from the true number waiting.
  if (param != nullptr && param->use_flow_ctrl != 0 && cm_flow_ctrl_proc(mgr, msg_sch->src_lsid, msg_sch->cmd_type) != 0) {
    cm_flow_ctrl_free_msg(msg_sch);
    return;
  }
  cm_flow_ctrl_rec_burst(mgr, &row.flow_record);
  cm_flow_ctrl_add_list(mgr, msg_sch, msg_sch->src_lsid % CM_FLOW_CTRL_BUCKETS);
}

// Takes a record out of the flow accounting when it leaves: out of its bucket, and off both burst
// counts that cm_flow_ctrl_rec_burst raised. The wait list and msg_count are not changed here.
void cm_flow_ctrl_del(cm_msg_schedule_mgr_s *msg_mgr, cm_msg_sch_s *msg_sch) {
  if (msg_sch == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "%s is NULL.", "msg_sch");
    return;
  }
  // Unlinks only a record that is still linked; a poisoned or null next means there is nothing to
  // take out, and unlinking would follow a bad pointer.
  if (msg_sch->add_flow != 0 && msg_sch->list_flow.next != TVAX_LIST_POISON1 && msg_sch->list_flow.next != nullptr) {
    tvax_list_del(&msg_sch->list_flow);
  }
  if (msg_sch->cmd_type < CM_CMD_TYPE_MAX_ROWS) {
    tvax_atomic64_dec(&g_cm_msg_dispatch_tbl[msg_sch->cmd_type].flow_record.num_burst);
  }
  tvax_atomic64_dec(&msg_mgr->flow.mgr_record.num_burst);
  if (!QuietCmd(msg_sch->cmd_type)) {
    CM_LOG_NOLIMIT(CM_LOG_DEBUG, "del ok: mgr %s, type %lu, lsid %u", msg_mgr->name, msg_sch->cmd_type,
                   msg_sch->src_lsid);
  }
}

// Writes through the row's pointer, so the new limits apply from the next arrival; records already
// waiting are not dropped to fit. A command without parameters is left as it is.
void cm_flow_ctrl_set_param(u32 cmd_type, u32 use, cm_msg_drop_type_enum drop, u32 burst_cmd, u32 burst_lsid) {
  if (cmd_type >= CM_CMD_TYPE_MAX_ROWS) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "%s is false.", "cmd_type < CM_CMD_TYPE_MAX");
    return;
  }
  auto *param = static_cast<cm_flow_ctrl_param_s *>(g_cm_msg_dispatch_tbl[cmd_type].flow_param);
  if (param == nullptr) return;
  param->use_flow_ctrl = use;
  param->drop_type = drop;
  param->burst_cmd = burst_cmd;
  param->burst_lsid_cmd = burst_lsid;
}

void cm_flow_ctrl_show(void) {
  for (u32 i = 0; i < CM_MSG_BUTT; ++i) {
    cm_msg_schedule_mgr_s *mgr = &g_cm_msg_handle_mgr.msg_mgr[i];
    const cm_flow_ctrl_cmd_record_s &r = mgr->flow.mgr_record;
    DBG_PrintBuf("mgr:%u [%15s], burst_lsid_cmd %3u, total %8ld, drop %6ld, burst %2ld, burst_max %ld\n", i,
                 mgr->name != nullptr ? mgr->name : "", mgr->flow.param.burst_lsid_cmd,
                 static_cast<long>(tvax_atomic64_read(&r.num_total)), static_cast<long>(tvax_atomic64_read(&r.num_drop)),
                 static_cast<long>(tvax_atomic64_read(&r.num_burst)),
                 static_cast<long>(tvax_atomic64_read(&r.num_burst_max)));
    // The counters above are printed in either state, but the lists are walked, and the mutex
    // taken, only while the managers are started.
    if (g_cm_msg_handle_mgr.startFlag == 0) continue;
    (void)communicate_thread_mutex_lock(&mgr->mutex);
    u32 n = 0;
    for (list_head &bucket : mgr->flow.list_msg) {
      list_head *pos = nullptr;
      tvax_list_for_each(pos, &bucket) {
        const cm_msg_sch_s *s = tvax_list_entry(pos, cm_msg_sch_s, list_flow);
        DBG_PrintBuf(" --- mgr%u, %u, lsid:%u, type:%lu, thread:%u\n", i, n++, s->src_lsid, s->cmd_type,
                     s->isThreadMsg);
      }
    }
    (void)communicate_thread_mutex_ulock(&mgr->mutex);
  }
  DBG_PrintBuf("\ncmd name                                     mgr flow burst_cmd burst_lsid_cmd drop_type      total  drop  burst  burst_max\n");
  for (u32 t = 0; t < CM_CMD_TYPE_MAX_ROWS; ++t) {
    const cm_msg_dispatch_s &row = g_cm_msg_dispatch_tbl[t];
    // A row with cmd_type 0 is treated as unused and skipped.
    if (row.cmd_type == 0) continue;
    const cm_flow_ctrl_cmd_record_s &r = row.flow_record;
    const long total = static_cast<long>(tvax_atomic64_read(&r.num_total));
    const long drop = static_cast<long>(tvax_atomic64_read(&r.num_drop));
    const long burst = static_cast<long>(tvax_atomic64_read(&r.num_burst));
    const long max = static_cast<long>(tvax_atomic64_read(&r.num_burst_max));
    const char *name = row.cmd_name != nullptr ? row.cmd_name : "";
    // A command without parameters has no limits to show, so dashes fill those four columns and
    // the counters stay aligned.
    if (row.flow_param != nullptr) {
      const auto *p = static_cast<const cm_flow_ctrl_param_s *>(row.flow_param);
      DBG_PrintBuf("%3u [%-38s] %3d,%4u,%9u,%14u,%9u,%10ld,%5ld,%6ld,%8ld\n", t, name, static_cast<int>(row.mgr_type),
                   p->use_flow_ctrl, p->burst_cmd, p->burst_lsid_cmd, static_cast<u32>(p->drop_type), total, drop,
                   burst, max);
    } else {
      DBG_PrintBuf("%3u [%-38s] %3d,%4s,%9s,%14s,%9s,%10ld,%5ld,%6ld,%8ld\n", t, name, static_cast<int>(row.mgr_type),
                   "-", "-", "-", "-", total, drop, burst, max);
    }
  }
}
