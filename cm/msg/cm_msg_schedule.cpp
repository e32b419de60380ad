// Message scheduling: one thread per manager takes its records in queue order, checks each (freshness,
// version, handler, length, adapter prefix), runs the handler under the big lock and releases the record.
#include <string.h>
#include <sys/prctl.h>

#include <mutex>

#include "cm_communicate.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/cm_thread.h"
#include "common/cm_tracepoint.h"

// State shared with the scheduling threads: startFlag keeps them looping while it is 1, and
// msg_schedule_tid holds each thread's id under its manager number, for the join in
// cm_msg_schedule_finit.
cm_msg_dispatch_global_s g_cm_msg_dispatch_mgr = {};
// Copy of the record most recently taken by a scheduling thread. Its pMsg is a bare pointer to a
// message that is released after handling, so do not follow it later.
cm_msg_sch_s g_cm_hang_msg = {};

namespace {

constexpr u64 kSubscribeMaxWaitUs = 6000000;
constexpr u64 kLateSchedUs = 1000000;

// The thread table: managers with a scheduling thread, in start order, and how each is created.
struct ThreadRow {
  cm_msg_mgr_enum mgr;
  u32 createType;
};
// mgr is the thread's argument and also its index into the id and started arrays, so a manager may
// appear once: a second row would overwrite the id that the join needs.
constexpr ThreadRow msg_init_param[] = {
    {CM_MSG_CTRL, CM_THREAD_CREATE_WITH_DEFAULT_SIZE},     {CM_MSG_HB, CM_THREAD_CREATE_SCHED_RR},
    {CM_MSG_ASYNC, CM_THREAD_CREATE_WITH_DEFAULT_SIZE},    {CM_MSG_ZK_ELECT, CM_THREAD_CREATE_WITH_DEFAULT_SIZE},
    {CM_MSG_SERVER, CM_THREAD_CREATE_WITH_DEFAULT_SIZE},   {CM_MSG_CONNECT, CM_THREAD_CREATE_WITH_DEFAULT_SIZE},
    {CM_MSG_REQ, CM_THREAD_CREATE_WITH_DEFAULT_SIZE},      {CM_MSG_INNER, CM_THREAD_CREATE_WITH_DEFAULT_SIZE},
    {CM_MSG_PUB, CM_THREAD_CREATE_WITH_DEFAULT_SIZE},
};

bool gCmMsgSchOnlyReqThread = false;
// Set after a successful create and cleared after the join, so the stop does not join an id that
// was never filled in.
bool g_cmMsgThreadStarted[CM_MSG_BUTT] = {};

// Has to run on the scheduling thread itself, because PR_SET_NAME names the calling thread. The
// priority change depends on the exact text CM_MSG_HB, so renaming that manager would lose it
// without an error.
void cm_set_thread_attr(const char *name) {
  prctl(PR_SET_NAME, name);
  if (strcmp(name, "CM_MSG_HB") == 0) {
    CM_LOG_NOLIMIT(CM_LOG_DEBUG, "thread %s running, set highest prio", name);
    (void)tvax_thrd_setprio(0);
  }
}

s32 cm_msgBlockAndSchIsValid(cm_msg_block_s *pMsg_block, cm_msg_sch_s *pMsg_sch, u64 src_eid) {
  if (pMsg_block == nullptr) {
    CM_LOG(CM_LOG_WARN, "pMsg_block is NULL.");
    return 0;
  }
  if (pMsg_sch->handlefn == nullptr) {
    CM_LOG(CM_LOG_WARN, "Cmd type=%lu from eid(0x%lx) has not reg.", pMsg_sch->cmd_type, src_eid);
    return 0;
  }
  return 1;
}

// The version-mismatch notice for a refused message: to its sender, through the receiving endpoint.
void SendVersionNotice(cm_msg_sch_s *sch) {
  CM_COMM_ID_INFO_S id{};
  if (cm_msgCommGetIdInfoByMsg(sch->pMsg, sch->channel_type, &id) != 0) {
    CM_LOG(CM_LOG_ERR, "Can not find idinfo.");
    return;
  }
  cm_msg_eidobj_ht_data_s *entry = cm_L_netAdapterFindHtByEid(id.dstEid);
  if (entry == nullptr || entry->pMsgObj == nullptr) {
    CM_LOG(CM_LOG_ERR, "Can not find eidobj node.");
    return;
  }
  // Source and destination are swapped to make a reply: a message from LS 9 to LS 3 is answered
  // from 3 to 9. No payload is set, so the notice is a bare header.
  cm_msg_send_param_s p{};
  p.cmd_type = CM_MSG_TYPE_VERSION_DISMATCH;
  p.src_ls_id = id.dstLsid;
  p.dst_ls_id = id.srcLsid;
  p.dst_mid = id.srcMid;
  p.dst_sub_mid = id.srcSubMid;
  // Addressed by the sender's EID: the post takes the connection the refused message came on.
  CM_MSG_SEND_PARAM_S param{};
  cm_copy_msg_send_param(&p, &param);
  param.pCb = cm_msg_send_cb;
  param.pfill_block_func = cm_msg_send_fill_block;
  // The post time travels as the callback context; cm_msg_send_cb turns it back into a number to
  // work out the latency.
  param.pCtx = reinterpret_cast<void *>(static_cast<uintptr_t>(cm_get_cur_time()));
  CM_ADAPTER_MSG_CONTEX_S ctx{id.srcEid, 0, 0};
  if (cm_sendPostMsgByContext(&param, &ctx, entry->pMsgObj) != 0) {
    CM_LOG(CM_LOG_ERR, "Send incompatible response msg failed.");
  }
}

}  // namespace

void cm_print_msg_sched_delay(u64 type, u64 lastTime, const char *func) {
  const u64 now = cm_get_cur_time();
  if (now > lastTime && now - lastTime > kLateSchedUs) {
    CM_LOG(CM_LOG_WARN, "(%s)sched cm_msg(%lld) from queue too late, interval=%lu us, curTime=%lu us, lastTime=%lu us.",
           func, static_cast<long long>(type), now - lastTime, now, lastTime);
  }
}

// Returns 1 when the caller may go on with the record. After 0 the caller must not touch it,
// because the late-subscribe branch has already released it. A subscribe that waited 6000000 us
// still passes, one that waited 6000001 us is dropped.
s32 cm_msgSchIsValid(cm_msg_sch_s *pMsg_sch) {
  if (pMsg_sch == nullptr || pMsg_sch->pMsg == nullptr) return 0;
  if (pMsg_sch->cmd_type == MA_CMD_TYPE_SUBSCRIBE_MD) {
    const u64 now = cm_get_cur_time();
    const u64 waited = now > pMsg_sch->recvMsgTime ? now - pMsg_sch->recvMsgTime : 0;
    if (waited > kSubscribeMaxWaitUs) {
      CM_LOG(CM_LOG_WARN, "sched cm_msg(%lld) from queue too late, interval=%lu us, drop msg.",
             static_cast<long long>(pMsg_sch->cmd_type), waited);
      cm_msg_free_sch_resource(pMsg_sch);
      return 0;
    }
  }
  return 1;
}

void cm_schedule_cpy_cur_msg(cm_msg_sch_s *pMsg_sch) {
  // Every scheduling thread writes the copy: one at a time, so that it always holds one whole record.
  // A mutex, not a spinlock: the heartbeat thread runs at real-time priority.
  static std::mutex copy_mutex;
  std::lock_guard<std::mutex> lock(copy_mutex);
  g_cm_hang_msg = *pMsg_sch;
}

void cm_msg_free_sch_resource(cm_msg_sch_s *pMsg_sch) {
  if (pMsg_sch == nullptr || pMsg_sch->pMsg == nullptr) return;
  cm_msg_release_sch(pMsg_sch);
}

// Returns 0 to go on and -1 to refuse. With software version 5, messages of version 4 or 5 pass,
// and version 6 is refused with a notice. A missing block also gives 0; CmMsgRoutineCheckMsg
// refuses it afterwards.
s32 cm_msg_is_compatible(cm_msg_sch_s *pMsg_sch) {
  const u64 local = cm_get_software_version();
  auto *block = static_cast<cm_msg_block_s *>(cm_netAdapterGetDataAddr(pMsg_sch->pMsg, pMsg_sch->channel_type));
  if (block == nullptr) {
    CM_LOG(CM_LOG_INFO, "pMsg_block is NULL.");
    return 0;
  }
  if (block->head.version <= local) return 0;
  CM_LOG(CM_LOG_ERR, "Msg version(%lu) greater than software version(%lu), cmd_type(%lu)", block->head.version, local,
         block->head.opCode);
  SendVersionNotice(pMsg_sch);
  return -1;
}

// Finds the block and the sender's identity. An in-process record has its block directly in pMsg
// and skips the identity lookup and the version check; a network record needs both. After -1 the
// block must not be used.
s32 CmMsgRoutineGetMsgBlock(cm_msg_sch_s *pMsg_sch, cm_msg_block_s **pMsg_block, CM_COMM_ID_INFO_S *idInfo) {
  if (pMsg_sch->isThreadMsg != 0) {
    *pMsg_block = static_cast<cm_msg_block_s *>(pMsg_sch->pMsg);
    pMsg_sch->request_id = 0;
    idInfo->srcEid = 0;
    return 0;
  }
  if (cm_msgCommGetIdInfoByMsg(pMsg_sch->pMsg, pMsg_sch->channel_type, idInfo) != 0) {
    CM_LOG(CM_LOG_WARN, "Can not find idinfo.");
    return -1;
  }
  *pMsg_block = static_cast<cm_msg_block_s *>(cm_netAdapterGetDataAddr(pMsg_sch->pMsg, pMsg_sch->channel_type));
  if (cm_msg_is_compatible(pMsg_sch) != 0) {
    CM_LOG(CM_LOG_WARN, "version incompatible.");
    return -1;
  }
  return 0;
}

s32 CmMsgRoutineCheckMsg(cm_msg_sch_s *pMsg_sch, cm_msg_block_s *pMsg_block, CM_COMM_ID_INFO_S *idInfo) {
  if (cm_msgBlockAndSchIsValid(pMsg_block, pMsg_sch, idInfo->srcEid) != 1) return -1;
  const bool network = pMsg_sch->isThreadMsg == 0;
  // A network message has a received length to hold against head.length. An in-process one has
  // none, so it passes 0 together with network false.
  const u64 dataLen = network ? cm_netAdapterGetMsgLen(pMsg_sch->pMsg, pMsg_sch->channel_type) : 0;
  const char *payload = nullptr;
  u32 payloadLen = 0;
  u64 reqId = 0;
  // Called here for its verdict alone: the three outputs are dropped, and
  // CmMsgRoutineDoMsgHandleFn works them out again once the message is accepted.
  const s32 ret = cm_msg_block_payload(pMsg_block, dataLen, network, &payload, &payloadLen, &reqId);
  if (ret == -1) {
    CM_LOG(CM_LOG_ERR, "pMsg buf len(%lu) less than pMsg head len(%lu)", dataLen, u64{pMsg_block->head.length});
    return -1;
  }
  if (ret != 0) {
    // A handler is never given more bytes than the payload holds behind the prefix.
    CM_LOG(CM_LOG_ERR, "Adapter prefix of cmd_type(%lu) does not fit its payload, length(%u).",
           pMsg_block->head.opCode, pMsg_block->head.length);
    return -1;
  }
  return 0;
}

void CmMsgRoutinePopulateHandleCtx(const cm_msg_sch_s *sch, const cm_msg_block_s *block,
                                   const CM_COMM_ID_INFO_S *idInfo, CM_MSG_HANDLE_CTX_S *ctx) {
  ctx->srcLsid = block->head.srcLsid;
  // dstLsid counts only with its flag, which cm_forward_msg_fill_block sets for a forwarded
  // message and cm_fill_block_common clears. Without the flag the handler gets 0.
  ctx->dstLsid = block->head.isDstLsidValid ? block->head.dstLsid : 0;
  ctx->sessionId = 0;
  ctx->commCtx.srcEid = idInfo->srcEid;
  ctx->commCtx.requestId = sch->request_id;
  ctx->commCtx.srcNodeId = 0;
}

// CM_MSG_TYPE_HB_EX_ACK is the one command handled outside the big lock: it does not wait behind a
// slow handler, but its own handler cannot rely on that lock for shared state.
bool cm_msg_need_handle_in_lock(u64 opCode) { return opCode != CM_MSG_TYPE_HB_EX_ACK; }

void CmMsgRoutineDoMsgHandleFn(cm_msg_sch_s *sch, cm_msg_block_s *block, CM_MSG_HANDLE_CTX_S *ctx) {
  const char *payload = nullptr;
  u32 payloadLen = 0;
  u64 reqId = ctx->commCtx.requestId;
  // The check step has made sure the payload and any prefix lie within the message.
  (void)cm_msg_block_payload(block, 0, false, &payload, &payloadLen, &reqId);
  ctx->commCtx.requestId = reqId;
  sch->handlefn(const_cast<char *>(payload), payloadLen, ctx);
}

// Logs a handler that took more than 500 ms: 500000 us is silent, 500001 us is logged. An end time
// before the start counts as 0.
void cm_print_schedule_log(cm_msg_head_s *head, u64 startTimeUs, u64 endTimeUs) {
  const u64 used = endTimeUs > startTimeUs ? endTimeUs - startTimeUs : 0;
#define CM_SCHED_SLOW_LINE                                                                                       \
  CM_LOG(CM_LOG_WARN, "Handle MSG:{cmd_type=%llu, session_id=0x%llx, snd_no=0x%llx, ack_no=0x%llx}, used %llu us.", \
         static_cast<unsigned long long>(head->opCode), static_cast<unsigned long long>(head->sessionId),          \
         static_cast<unsigned long long>(head->sndNo), static_cast<unsigned long long>(head->ackNo),               \
         static_cast<unsigned long long>(used))
  if (used > 4000000) {
    CM_SCHED_SLOW_LINE;
  } else if (used > 2000000) {
    CM_SCHED_SLOW_LINE;
  } else if (used > 1000000) {
    CM_SCHED_SLOW_LINE;
  } else if (used > 500000) {
    CM_SCHED_SLOW_LINE;
  }
#undef CM_SCHED_SLOW_LINE
}

// arg is the manager number packed into a pointer; it is checked against CM_MSG_BUTT before it is
// used for the lookup.
s32 cm_msg_routine(void *arg) {
  const u32 type = static_cast<u32>(reinterpret_cast<uintptr_t>(arg));
  cm_msg_schedule_mgr_s *mgr = type < CM_MSG_BUTT ? get_cm_msg_mgr(type) : nullptr;
  if (mgr == nullptr) {
    CM_LOG(CM_LOG_ERR, "msg_mgr is NULL, type=%d", static_cast<int>(type));
    return -1;
  }
  cm_set_thread_attr(mgr->name);
  while (__atomic_load_n(&g_cm_msg_dispatch_mgr.startFlag, __ATOMIC_ACQUIRE) == 1) {
    cm_msg_sch_s *record = get_cm_msg_sch(type);
    // No release on this path, since cm_msgSchIsValid has released what it dropped. A null record
    // leads back to the flag test, where a stopping thread leaves.
    if (cm_msgSchIsValid(record) != 1) continue;
    cm_print_msg_sched_delay(record->cmd_type, record->recvMsgTime, "cm_msg_routine");
    cm_schedule_cpy_cur_msg(record);
    CM_COMM_ID_INFO_S id{};
    cm_msg_block_s *block = nullptr;
    // The check runs only if the block was found, and the handler only if both steps succeed. A
    // refused record still falls through to the release below.
    if (CmMsgRoutineGetMsgBlock(record, &block, &id) == 0 && CmMsgRoutineCheckMsg(record, block, &id) == 0) {
      CM_MSG_HANDLE_CTX_S ctx{};
      CmMsgRoutinePopulateHandleCtx(record, block, &id, &ctx);
      const u64 start = cm_get_cur_time();
      if (cm_msg_need_handle_in_lock(block->head.opCode)) {
        CM_BIG_LOCK();
        CmMsgRoutineDoMsgHandleFn(record, block, &ctx);
        CM_BIG_UNLOCK();
      } else {
        CmMsgRoutineDoMsgHandleFn(record, block, &ctx);
      }
      // Reads the block header, so it has to come before the release. The start time was taken
      // before the big lock, so waiting for the lock counts as handling time.
      cm_print_schedule_log(&block->head, start, cm_get_cur_time());
    }
    cm_msg_free_sch_resource(record);
    clear_sched_time(type);
  }
  return 0;
}

// Call it with the scheduler stopped: the clearing wipes the flag and the thread ids that a stop
// needs for its joins. A failure at any step takes down what was set up and returns a non-zero
// value.
s32 cm_msg_schedule_init(bool isOnlyReqThread) {
  gCmMsgSchOnlyReqThread = isOnlyReqThread;
  memset(static_cast<void *>(&g_cm_msg_dispatch_mgr), 0, sizeof(g_cm_msg_dispatch_mgr));
  memset(static_cast<void *>(&g_cm_hang_msg), 0, sizeof(g_cm_hang_msg));
  memset(g_cmMsgThreadStarted, 0, sizeof(g_cmMsgThreadStarted));
  // Made again at every start: a stop takes them down.
  if (cm_msg_q_init() != 0) {
    CM_LOG(CM_LOG_ERR, "CM: init blocking queue failed");
    cm_msg_q_fini();
    return -1;
  }
  const s32 ret = cm_netAdapterCreateHt();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_hash_create failed");
    cm_msg_q_fini();
    return ret;
  }
  // Has to be set before the first thread is made: a thread that read 0 would leave its loop at
  // once.
  __atomic_store_n(&g_cm_msg_dispatch_mgr.startFlag, 1, __ATOMIC_RELEASE);
  for (u32 i = 0; i < sizeof(msg_init_param) / sizeof(msg_init_param[0]); ++i) {
    const ThreadRow &row = msg_init_param[i];
    if (isOnlyReqThread && row.mgr != CM_MSG_REQ) continue;
    s32 created = 0;
    if (!CM_TRACEPOINT("CM_CREATE_THREAD_FAIL_392_1", CM_TP_QUIET, &created)) {
      created = cm_pthreadCreate(&g_cm_msg_dispatch_mgr.msg_schedule_tid[row.mgr], cm_msg_routine,
                                 reinterpret_cast<void *>(static_cast<uintptr_t>(row.mgr)), row.createType);
    }
    if (created != 0) {
      CM_LOG(CM_LOG_ERR, "pthread_create %d failed", static_cast<int>(i));
      // The threads made so far leave their loops; the stop joins them.
      cm_msg_schedule_finit();
      return created;
    }
    g_cmMsgThreadStarted[row.mgr] = true;
  }
  CM_LOG(CM_LOG_INFO, "schedule_init ok");
  return 0;
}

// Clears the flag, wakes and joins the threads, then takes down the queues and the table they use.
// A second call finds the flag at 0 and returns. The caller must not be a scheduling thread, which
// would join itself, nor hold the big lock, or a handler waiting for it would keep the join from
// ending.
void cm_msg_schedule_finit(void) {
  if (__atomic_load_n(&g_cm_msg_dispatch_mgr.startFlag, __ATOMIC_ACQUIRE) == 0) {
    return;
  }
  __atomic_store_n(&g_cm_msg_dispatch_mgr.startFlag, 0, __ATOMIC_RELEASE);
  (void)CM_TRACEPOINT("CM_SERVER_SCHE_FINIT_TIMEOUT_392_0", CM_TP_QUIET, 0u);  // no seconds: no delay
  const u32 last = gCmMsgSchOnlyReqThread ? CM_MSG_REQ : CM_MSG_BUTT - 1;
  const u32 first = gCmMsgSchOnlyReqThread ? CM_MSG_REQ : 0;
  // A dequeue reads the flag under its manager's mutex before it waits, so one signal under that mutex
  // reaches every thread; each is joined, so none touches a manager once this returns.
  for (u32 t = first; t <= last; ++t) {
    cm_msg_schedule_mgr_s *mgr = get_cm_msg_mgr(t);
    (void)communicate_thread_mutex_lock(&mgr->mutex);
    pthread_cond_broadcast(&mgr->cond);
    (void)communicate_thread_mutex_ulock(&mgr->mutex);
  }
  for (u32 t = first; t <= last; ++t) {
    if (!g_cmMsgThreadStarted[t]) continue;
    (void)tvax_thrd_join(g_cm_msg_dispatch_mgr.msg_schedule_tid[t], nullptr);
    g_cmMsgThreadStarted[t] = false;
  }
  for (u32 t = first; t <= last; ++t) {
    CM_LOG(CM_LOG_INFO, "scheduler leave out success, type=%i", static_cast<int>(t));
  }
  // The receive queues stop with the scheduler (their leftovers are freed) and are made again at its
  // next start.
  cm_msg_q_fini();
  cm_netAdapterFinitHt();
  CM_LOG(CM_LOG_INFO, "cm msg schedule finit done");
}
