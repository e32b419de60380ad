// The ten message managers and the dispatch table; the hang check, the pruv handler and the handler of
// version-mismatch notices.
#include <errno.h>
#include <string.h>

#include "cm_communicate.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "common/cm_tracepoint.h"
#include "tvax_time.h"

// Sorts message records by command type into per-manager queues and hands them out one at a time
// to the dequeuing threads. Global init clears the dispatch table, so commands are registered
// after it and before their first message. Queueing looks up the command's row and lets the row's
// flow function link, merge or drop the record under the manager's mutex; dequeueing unlinks the
// oldest record and undoes its flow accounting under the same mutex. Both hold the life lock first
// and the mutex second. The times and counts kept along the way feed the hang check.
cm_msg_handle_global_s g_cm_msg_handle_mgr = {};
// Indexed by command type; a row is free while its handle_fn is null. A zeroed row has mgr_type 0,
// which is the HB manager.
cm_msg_dispatch_s g_cm_msg_dispatch_tbl[CM_CMD_TYPE_MAX_ROWS] = {};

namespace {

struct MgrRow {
  const char *name;
  cm_flow_ctrl_param_s param;
};

// Looked up by manager type, so the row order must follow cm_msg_mgr_enum. In each parameter set
// the last two numbers are burst_cmd and burst_lsid_cmd: CM_MSG_HB has 0 and 2.
const MgrRow cm_msg_mgr_param[CM_MSG_BUTT] = {
    {"CM_MSG_HB", {1, CM_MSG_DROP_NEW, 0, 2}},       {"CM_MSG_CTRL", {1, CM_MSG_DROP_NEW, 0, 10}},
    {"CM_MSG_ASYNC", {1, CM_MSG_DROP_NEW, 0, 10}},   {"CM_MSG_ZK_ELECT", {1, CM_MSG_DROP_NEW, 0, 10}},
    {"CM_MSG_SERVER", {1, CM_MSG_DROP_NEW, 0, 10}},  {"CM_MSG_CONNECT", {1, CM_MSG_DROP_NEW, 0, 10}},
    {"CM_MSG_REQ", {1, CM_MSG_DROP_NEW, 0, 10}},     {"CM_MSG_INNER", {1, CM_MSG_DROP_NEW, 0, 10}},
    {"CM_MSG_PUB", {1, CM_MSG_DROP_NEW, 0, 10}},     {"CM_MSG_NS", {1, CM_MSG_DROP_NEW, 0, 10}},
};

// A gap must exceed this to be reported: 60000 ms passes, 60001 ms is a hang.
constexpr u64 kHangMs = 60000;

// The managers' life: a queueing thread (transport, receive queue, in-process post) and a dequeue
// hold the read lock while they touch a manager; the global init and fini take the write lock, so a
// late message or dequeue never meets a manager whose mutex is being destroyed or is gone. A dequeue
// waits for a message under it only while the scheduler runs, and the scheduler's stop ends every such
// wait (and joins its threads) before the managers' fini.
pthread_rwlock_t g_cmMsgMgrLife = PTHREAD_RWLOCK_INITIALIZER;

// Global init and fini leave this pointer alone, so a registered handler outlives a restart of the
// managers.
cm_msg_handle_fn g_cm_msg_pruv_handler = nullptr;

}  // namespace

// The bodies under the life lock.
static s32 cm_msg_mgr_global_init_locked(void);
static s32 cm_msg_add_to_queue_locked(cm_msg_sch_s *record);
static cm_msg_sch_s *get_cm_msg_sch_locked(cm_msg_schedule_mgr_s *mgr);

const char *cm_msg_mgr_name(u32 type) { return type < CM_MSG_BUTT ? cm_msg_mgr_param[type].name : nullptr; }

// EDEADLK says that the calling thread already holds the mutex, so it counts as success and the
// caller goes on as the owner.
s32 communicate_thread_mutex_lock(pthread_mutex_t *mutex) {
  const int ret = pthread_mutex_lock(mutex);
  if (ret != 0 && ret != EDEADLK) {
    CM_LOG(CM_LOG_ERR, "mutex_lock failed, because of error = %d.", ret);
    return -1;
  }
  return 0;
}

// EPERM says that the caller does not hold the mutex. It is tolerated to match the lock's EDEADLK:
// after a nested lock the inner unlock frees the mutex and the outer one gets EPERM.
s32 communicate_thread_mutex_ulock(pthread_mutex_t *mutex) {
  const int ret = pthread_mutex_unlock(mutex);
  if (ret != 0 && ret != EPERM) {
    CM_LOG(CM_LOG_ERR, "mutex_unlock failed, because of error = %d.", ret);
    return -1;
  }
  return 0;
}

// The result points into static storage and is non-null for a valid type even while the managers
// are stopped; startFlag tells whether its mutex may be used.
cm_msg_schedule_mgr_s *get_cm_msg_mgr(u32 type) {
  if (type >= CM_MSG_BUTT) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "%s is false.", "type < CM_MSG_BUTT");
    return nullptr;
  }
  return &g_cm_msg_handle_mgr.msg_mgr[type];
}

// isThreadMsg picks both the way the payload is freed and the pool the record returns to, so it
// must match how they were allocated. The record must be off its wait list, and the payload goes
// first because its pointer and channel are read from the record.
void cm_msg_release_sch(cm_msg_sch_s *record) {
  if (record->isThreadMsg != 0) {
    if (record->pMsg != nullptr) free_msg_block(record->pMsg, static_cast<u32>(record->cmd_type));
    cm_mem_free(CM_MPOOL_cm_inner_msg_sch_s, record);
  } else {
    if (record->pMsg != nullptr) (void)cm_netAdapterFreeMem(record->pMsg, record->channel_type);
    cm_mem_free(CM_MPOOL_cm_msg_sch_s, record);
  }
}

// On failure nothing of this manager stays initialised, so the caller rolls back just the managers
// before it.
s32 cm_msg_mgr_init(u32 type) {
  if (type >= CM_MSG_BUTT) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "%s is false.", "type < CM_MSG_BUTT");
    return -1;
  }
  cm_msg_schedule_mgr_s *mgr = &g_cm_msg_handle_mgr.msg_mgr[type];
  // Drops the list head and the counts without releasing records, so a manager that was in use
  // must go through cm_msg_mgr_fini first. The zero sched_time keeps the hang check off until the
  // first dequeue.
  memset(static_cast<void *>(mgr), 0, sizeof(*mgr));
  if (pthread_cond_init(&mgr->cond, nullptr) != 0) {
    CM_LOG(CM_LOG_ERR, "pthread_cond_init failed");
    return -1;
  }
  if (pthread_mutex_init(&mgr->mutex, nullptr) != 0) {
    pthread_cond_destroy(&mgr->cond);
    CM_LOG(CM_LOG_ERR, "pthread_mutex_init failed");
    return -1;
  }
  tvax_list_init(&mgr->wait_list);
  mgr->msg_count = 0;
  mgr->name = cm_msg_mgr_param[type].name;
  cm_flow_ctrl_param_s param = cm_msg_mgr_param[type].param;
  (void)cm_flow_ctrl_init(&mgr->flow, &param);
  return 0;
}

void cm_msg_mgr_fini(u32 type) {
  cm_msg_schedule_mgr_s *mgr = get_cm_msg_mgr(type);
  if (mgr == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "%s is NULL.", "msg_mgr");
    return;
  }
  (void)communicate_thread_mutex_lock(&mgr->mutex);
  // Each step unlinks the node it returns, so the loop ends on an empty list and no record is
  // freed while still linked.
  for (list_head *node = get_first_node_in_list(&mgr->wait_list); node != nullptr;
       node = get_first_node_in_list(&mgr->wait_list)) {
    cm_msg_sch_s *record = tvax_list_entry(node, cm_msg_sch_s, list_wait);
    if (mgr->msg_count > 0) mgr->msg_count = mgr->msg_count - 1;
    // The accounting reads the record, so it comes before the release.
    cm_flow_ctrl_del(mgr, record);
    cm_msg_release_sch(record);
  }
  (void)communicate_thread_mutex_ulock(&mgr->mutex);
  pthread_mutex_destroy(&mgr->mutex);
  pthread_cond_destroy(&mgr->cond);
}

s32 cm_msg_mgr_global_init(void) {
  pthread_rwlock_wrlock(&g_cmMsgMgrLife);
  const s32 ret = cm_msg_mgr_global_init_locked();
  pthread_rwlock_unlock(&g_cmMsgMgrLife);
  return ret;
}

static s32 cm_msg_mgr_global_init_locked(void) {
  // Rows left from an earlier run would make the new registrations fail as repeats. The flow
  // counters inside the rows start again from zero too.
  memset(static_cast<void *>(g_cm_msg_dispatch_tbl), 0, sizeof(g_cm_msg_dispatch_tbl));
  for (u32 i = 0; i < CM_MSG_BUTT; ++i) {
    if (cm_msg_mgr_init(i) != 0) {
      CM_LOG(CM_LOG_ERR, "cm_msg_mgr_init[%d] failed", static_cast<int>(i));
      // Undoes the managers already set up, newest first: a failure at 3 finalises 2, 1, 0. With i
      // at 0 the test fails at once, before the unsigned j could serve as an index.
      for (u32 j = i; j-- > 0;) {
        CM_LOG(CM_LOG_INFO, "call cm_msg_mgr_fini [%d] ...", static_cast<int>(j));
        cm_msg_mgr_fini(j);
      }
      return -1;
    }
  }
  // Raised last, once all managers have a usable mutex and list.
  g_cm_msg_handle_mgr.startFlag = 1;
  CM_LOG(CM_LOG_INFO, "msg_mgr init ok");
  return 0;
}

void cm_msg_mgr_global_fini(void) {
  pthread_rwlock_wrlock(&g_cmMsgMgrLife);
  // A second fini, or one without an init, does nothing; otherwise the mutexes would be destroyed
  // twice.
  if (g_cm_msg_handle_mgr.startFlag != 0) {
    g_cm_msg_handle_mgr.startFlag = 0;
    for (u32 i = 0; i < CM_MSG_BUTT; ++i) {
      cm_msg_mgr_fini(i);
    }
  }
  pthread_rwlock_unlock(&g_cmMsgMgrLife);
}

// The row keeps the flow_param pointer, not a copy, so the parameters must live as long as the
// row. An out-of-range mgrType is accepted here and refused when a record is queued.
s32 cm_msg_reg_handle_tbl(cm_msg_cmd_type_e cmd_type, const char *type_name, cm_msg_handle_fn handle_func,
                          cm_msg_mgr_enum mgrType, void *flow_param, cm_flow_ctrl_fn flow_fn, cm_msg_check_fn check_fn) {
  const u32 type = static_cast<u32>(cmd_type);
  // The range test comes first so that the table is not read past its end; both refusals log the
  // same text.
  if (type >= CM_CMD_TYPE_MAX_ROWS || g_cm_msg_dispatch_tbl[type].handle_fn != nullptr) {
    CM_LOG(CM_LOG_ERR, "Repeat reg type, cmd_type=%u.", type);
    return -1;
  }
  cm_msg_dispatch_s &row = g_cm_msg_dispatch_tbl[type];
  row.cmd_type = type;
  row.cmd_name = type_name;
  row.handle_fn = handle_func;
  row.flow_fn = flow_fn;
  row.mgr_type = mgrType;
  row.flow_param = flow_param;
  row.checkFn = check_fn;
  return 0;
}

// A refused row does not stop the rest: with the second of three already taken, the first and
// third are registered and the result is -1. The rows point into regInfoTable, which must
// therefore stay alive.
s32 cm_regMsgHandleFn(cm_msg_reg_info_s *regInfoTable, u32 num) {
  s32 result = 0;
  for (u32 i = 0; i < num; ++i) {
    cm_msg_reg_info_s &r = regInfoTable[i];
    if (cm_msg_reg_handle_tbl(static_cast<cm_msg_cmd_type_e>(r.cmd_type), r.type_name, r.handle_func, r.mgrType,
                              &r.param, r.flow_fn, r.checkFn) != 0) {
      CM_LOG(CM_LOG_ERR, "reg msg handle error");
      result = -1;
    }
  }
  return result;
}

// The full 64-bit value is checked before indexing, so 0x100000037 is refused rather than cut down
// to 0x37.
cm_msg_dispatch_s *cm_msg_get_dispatch_entry(u64 cmd_type) {
  if (cmd_type >= CM_CMD_TYPE_MAX_ROWS) {
    CM_LOG(CM_LOG_ERR, "bad type, cmd_type(0x%lx)", cmd_type);
    return nullptr;
  }
  if (g_cm_msg_dispatch_tbl[cmd_type].handle_fn == nullptr) {
    CM_LOG(CM_LOG_ERR, "not reg, cmd_type(0x%lx)", cmd_type);
    return nullptr;
  }
  return &g_cm_msg_dispatch_tbl[cmd_type];
}

// A free row also gives a manager, the HB one, so a non-null result does not prove that msgType is
// registered.
cm_msg_schedule_mgr_s *CmGetMgrByMsgType(u64 msgType) {
  if (msgType >= CM_CMD_TYPE_MAX_ROWS) {
    CM_LOG(CM_LOG_ERR, "Invalid msgType=%llu", static_cast<unsigned long long>(msgType));
    return nullptr;
  }
  return get_cm_msg_mgr(g_cm_msg_dispatch_tbl[msgType].mgr_type);
}

// Precondition: msgType is below CM_CMD_TYPE_MAX_ROWS, since the index is used as it comes.
cm_flow_ctrl_cmd_record_s *CmGetFlowRecordByMsgType(u64 msgType) {
  return &g_cm_msg_dispatch_tbl[msgType].flow_record;
}

// A free row gives 0 and a null function, so callers must test the pointer as well. On -1
// *check_fn is left as it was.
s32 cm_get_msg_check_fn_by_cmdtype(u64 cmd_type, cm_msg_check_fn *check_fn) {
  if (cmd_type >= CM_CMD_TYPE_MAX_ROWS) {
    return -1;
  }
  *check_fn = g_cm_msg_dispatch_tbl[cmd_type].checkFn;
  return 0;
}

// On -1 the record still belongs to the caller. On 0 it has passed to the flow function, which may
// have dropped it already, so the caller must not touch it again.
s32 cm_msg_add_to_queue(cm_msg_sch_s *record) {
  pthread_rwlock_rdlock(&g_cmMsgMgrLife);
  const s32 ret = cm_msg_add_to_queue_locked(record);
  pthread_rwlock_unlock(&g_cmMsgMgrLife);
  return ret;
}

static s32 cm_msg_add_to_queue_locked(cm_msg_sch_s *record) {
  if (record == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "%s is NULL.", "msg_sch");
    return -1;
  }
  if (g_cm_msg_handle_mgr.startFlag == 0) {
    CM_LOG(CM_LOG_ERR, "Handle mgr is not start");
    return -1;
  }
  cm_msg_dispatch_s *row = cm_msg_get_dispatch_entry(record->cmd_type);
  if (row == nullptr) {
    CM_LOG(CM_LOG_WARN, "get entry failed: type %lu", record->cmd_type);
    return -1;
  }
  // Stored now so that the dequeuing thread can call the handler without another table lookup.
  record->handlefn = row->handle_fn;
  cm_msg_schedule_mgr_s *mgr = row->mgr_type < CM_MSG_BUTT ? get_cm_msg_mgr(row->mgr_type) : nullptr;
  if (mgr == nullptr) {
    CM_LOG(CM_LOG_WARN, "get mgr failed, mgr_type %d", static_cast<int>(row->mgr_type));
    return -1;
  }
  if (row->flow_fn == nullptr) {
    CM_LOG(CM_LOG_WARN, "flow_fn should not be null");
    return -1;
  }
  (void)CM_TRACEPOINT("CM_ALLOC_SCH_MSG_SLEEP_392_0", CM_TP_QUIET, 1u);  // seconds of the sleeping hook
  (void)communicate_thread_mutex_lock(&mgr->mutex);
  if (g_cm_msg_handle_mgr.startFlag == 0) {
    (void)communicate_thread_mutex_ulock(&mgr->mutex);
    CM_LOG(CM_LOG_ERR, "Handle mgr is not start");
    return -1;
  }
  // The flow function returns nothing, so a record that it drops or merges still counts as queued
  // for the caller.
  row->flow_fn(row->flow_param, record);
  (void)communicate_thread_mutex_ulock(&mgr->mutex);
  return 0;
}

s32 cm_dispatch_normal_msg(cm_msg_sch_s *record) {
  // An early refusal without the life lock; the check that decides is repeated under the lock in
  // cm_msg_add_to_queue.
  if (g_cm_msg_handle_mgr.startFlag == 0) {
    CM_LOG(CM_LOG_ERR, "Handle mgr is not start");
    return -1;
  }
  s32 hooked = 0;
  // When the hook fires, its value becomes the result and the record is not queued.
  if (CM_TRACEPOINT("CM_DISPATH_NORMAL_MSG_FAILED_392", CM_TP_QUIET, &hooked)) {
    return hooked;
  }
  if (cm_msg_add_to_queue(record) != 0) {
    CM_LOG(CM_LOG_ERR, "add queue failed: cmd_type=0x%lx", record != nullptr ? record->cmd_type : 0);
    return -1;
  }
  return 0;
}

// Unlinks the node as well as returning it; null means that the list is empty.
list_head *get_first_node_in_list(list_head *list) { return tvax_list_del_first(list); }

// The caller owns the record returned. Null is a normal result for an empty queue, a wake-up
// without a record or stopped managers.
cm_msg_sch_s *get_cm_msg_sch(u32 type) {
  cm_msg_schedule_mgr_s *mgr = get_cm_msg_mgr(type);
  if (mgr == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "%s is NULL.", "pMessage_mgr");
    return nullptr;
  }
  pthread_rwlock_rdlock(&g_cmMsgMgrLife);
  cm_msg_sch_s *record = get_cm_msg_sch_locked(mgr);
  pthread_rwlock_unlock(&g_cmMsgMgrLife);
  return record;
}

static cm_msg_sch_s *get_cm_msg_sch_locked(cm_msg_schedule_mgr_s *mgr) {
  // Stopped: the manager's mutex is destroyed.
  if (g_cm_msg_handle_mgr.startFlag == 0) {
    CM_LOG(CM_LOG_WARN, "Handle mgr is not start");
    return nullptr;
  }
  (void)communicate_thread_mutex_lock(&mgr->mutex);
  // The scheduler's flag is read under this mutex, so its stop (flag, then a signal under the mutex)
  // never falls between the look and the wait.
  if (mgr->msg_count == 0 && __atomic_load_n(&g_cm_msg_dispatch_mgr.startFlag, __ATOMIC_ACQUIRE) == 1) {
    // Waits once, not in a loop: after a stop or a spurious wake-up the list is simply found empty
    // and null goes back to the caller.
    pthread_cond_wait(&mgr->cond, &mgr->mutex);
  }
  cm_msg_sch_s *record = nullptr;
  list_head *node = get_first_node_in_list(&mgr->wait_list);
  if (node != nullptr) {
    record = tvax_list_entry(node, cm_msg_sch_s, list_wait);
    if (mgr->msg_count > 0) mgr->msg_count = mgr->msg_count - 1;
    cm_flow_ctrl_del(mgr, record);
  }
  // Stamped even when nothing was taken, as a sign that the thread still comes round.
  mgr->sched_time = tvax_time_getmillisec();
  (void)communicate_thread_mutex_ulock(&mgr->mutex);
  return record;
}

// Zero makes the hang check skip this manager until its next dequeue stamps the time again.
void clear_sched_time(u32 type) {
  cm_msg_schedule_mgr_s *mgr = get_cm_msg_mgr(type);
  if (mgr != nullptr) mgr->sched_time = 0;
}

// Stops at the first hung manager, so one call reports at most one.
s32 cm_msg_check_hang(void) {
  const u64 now = tvax_time_getmillisec();
  for (u32 i = 0; i < CM_MSG_BUTT; ++i) {
    cm_msg_schedule_mgr_s *mgr = &g_cm_msg_handle_mgr.msg_mgr[i];
    // Read once into locals so that the decision and the log line use the same figures.
    const u32 count = mgr->msg_count;
    const u64 sched = mgr->sched_time;
    const u64 add = mgr->add_time;
    if (add == 0 || sched == 0 || count == 0) continue;
    // The last take came less than 60 s after the last queueing, so the thread is keeping up,
    // whatever the time is now.
    if (sched >= add && sched - add < kHangMs) continue;
    u64 diff = 0;
    // Records came after the last take: queued 61000 ms later gives a diff of 61000. Otherwise the
    // silence since the last take counts.
    if (add > sched) {
      diff = add - sched;
    } else if (now > sched) {
      diff = now - sched;
    } else {
      // The manager was stamped at or after the reading of now; subtracting could wrap the
      // unsigned difference.
      continue;
    }
    if (diff > kHangMs) {
      CM_LOG(CM_LOG_WARN, "thread [%s] hang %lu ms, msg_count(%u), add_time(%lu), sched_time(%lu), now_time(%lu).",
             mgr->name, diff, count, add, sched, now);
      return -1;
    }
  }
  CM_LOG_NOLIMIT(CM_LOG_DEBUG, "total %d thread not hang", static_cast<int>(CM_MSG_BUTT));
  return 0;
}

void cm_print_msg_sch_num(void) {
  // Before the first init the managers' names are still null, so there is nothing to print.
  if (g_cm_msg_handle_mgr.startFlag == 0) {
    CM_LOG(CM_LOG_WARN, "Handle mgr is not start");
    return;
  }
  for (u32 i = 0; i < CM_MSG_BUTT; ++i) {
    CM_LOG_NOLIMIT(CM_LOG_DEBUG, "%s queue: num =%u.", g_cm_msg_handle_mgr.msg_mgr[i].name,
                   g_cm_msg_handle_mgr.msg_mgr[i].msg_count);
  }
}

// The latest registration wins, and null removes the handler.
s32 cm_msg_mgr_reg_pruv(cm_msg_handle_fn handle_func) {
  g_cm_msg_pruv_handler = handle_func;
  CM_LOG(CM_LOG_INFO, "g_cm_msg_pruv_handler : %p.", reinterpret_cast<void *>(handle_func));
  return 0;
}

// The caller must hold the big lock. A null pCtx is logged as zeros and passed on to the handler
// as it is.
void cm_msg_mgr_handle_pruv(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *pCtx) {
  const u64 src = pCtx != nullptr ? pCtx->commCtx.srcEid : 0;
  const u64 req = pCtx != nullptr ? pCtx->commCtx.requestId : 0;
  // One read, so the pointer tested is the pointer called.
  cm_msg_handle_fn handler = g_cm_msg_pruv_handler;
  if (handler == nullptr) {
    CM_LOG(CM_LOG_ERR, "msg: len %u, src %lu, req_id %lu, handler null", buf_len, src, req);
    return;
  }
  CM_LOG_NOLIMIT(CM_LOG_DEBUG, "msg: len %u, src %lu, req_id %lu ", buf_len, src, req);
  // The registered handler may block: it runs outside the big lock, which the scheduler holds here.
  CM_BIG_UNLOCK();
  handler(pBuf, buf_len, pCtx);
  // Taken again for the caller, whose view of state under the big lock may be out of date after
  // the handler.
  CM_BIG_LOCK();
}

// The notice is logged and nothing else; the payload is not looked at.
void cm_handle_version_dismatch(char *, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx) {
  if (msgCtx == nullptr) {
    CM_LOG(CM_LOG_ERR, "input msgCtx is NULL");
    return;
  }
  CM_LOG(CM_LOG_INFO, "msg: len %u, src %lu, req_id %lu ", buf_len, msgCtx->commCtx.srcEid,
         msgCtx->commCtx.requestId);
}
