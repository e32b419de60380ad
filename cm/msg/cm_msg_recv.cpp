// The receive path: the transport's callbacks sort CM messages into three receive queues (each drained
// by its own thread, which identifies the sender, runs the command's check function under the big lock
// and queues the record to its manager) and convert agent requests into CM blocks at once.
#include <string.h>

#include "cm_communicate.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "common/cm_thread.h"
#include "common/cm_tracepoint.h"
#include "common/cm_util.h"

// Takes messages from the transport to the managers on two paths. A CM message enters through
// cm_req_msg_recv_callback, waits in one of these queues and is picked up by cm_deal_recv_msg,
// which checks it and wraps it in a cm_msg_sch_s record for cm_msg_add_to_queue. An agent message
// skips these queues: cm_msg_uvo_msg_handle copies it behind a CM header into a new message and
// queues a record for the copy. Until a queue accepts a message or record, the code here still
// owns it and frees it on failure. Puts are accepted only between cm_msg_q_init and cm_msg_q_fini.
CM_BLOCKING_QUEUE_S g_cm_blocking_queue[CM_MSG_Q_TYPE_BUTT] = {};

namespace {

// The receive queues' life: the transport's threads put under the read lock and find them running or
// not; their stop takes the write lock, so no put meets a queue being taken down.
pthread_rwlock_t g_cmRecvQLife = PTHREAD_RWLOCK_INITIALIZER;
// Written under the write lock and read under the read lock; while it is false,
// CmMsgScheduleAddMsg fails without touching a queue.
bool g_cmRecvQRunning = false;

// These commands get a queue and thread of their own, so they do not wait in line behind normal
// commands.
bool IsHeartbeatClass(u64 cmd) {
  switch (cmd) {
    case CM_MSG_TYPE_HB_EX:
    case CM_MSG_TYPE_HB_EX_ACK:
    case CM_MSG_TYPE_SERVER_HB_REQ:
    case CM_MSG_TYPE_SERVER_HB_RSP:
    case CM_MSG_TYPE_SERVER_HB_REQ_EX:
    case CM_MSG_TYPE_SERVER_HB_RSP_EX:
    case CM_MSG_TYPE_HB_MD:
      return true;
    default:
      return false;
  }
}

// Commands received without a per-message debug line.
bool QuietOnReceipt(u64 cmd) {
  // Not the same set as IsHeartbeatClass: the two server _EX heartbeats and CM_MSG_TYPE_HB_MD are
  // logged, while the role switch and the rise report are quiet although they travel in the normal
  // queue.
  return cmd == CM_MSG_TYPE_HB_EX || cmd == CM_MSG_TYPE_HB_EX_ACK || cmd == CM_MSG_TYPE_SERVER_HB_REQ ||
         cmd == CM_MSG_TYPE_SERVER_HB_RSP || cmd == CM_MSG_TYPE_ROLE_SWITCH_TO_MASTER ||
         cmd == CM_MSG_TYPE_CMC_REPORT_RISE;
}

// For messages of the CM channel only; agent messages are freed with CM_MSG_CHANNEL_UVO.
void FreeCm(void *msg) { (void)cm_netAdapterFreeMem(msg, CM_MSG_CHANNEL_CM); }

// Marks the record as being on neither list, so its links do not keep what the allocated memory
// happened to hold.
void UnlinkedRecord(cm_msg_sch_s *r) {
  r->list_wait.next = TVAX_LIST_POISON1;
  r->list_wait.prev = TVAX_LIST_POISON2;
  r->list_flow.next = TVAX_LIST_POISON1;
  r->list_flow.prev = TVAX_LIST_POISON2;
}

}  // namespace

// CM endpoints answer with posted messages (command 199), not transport responses: the response callback
// every endpoint registers has nothing to deliver.
s32 cm_msg_handle_rsp_callback(int, void *, void *) { return 0; }

// A command not known here also goes to the normal queue; it is refused later, when
// cm_msg_handle_check finds no entry for it.
CM_MSG_Q_TYPE_E CmDeliverMsgToQueue(u64 msgType) {
  if (IsHeartbeatClass(msgType)) return CM_MSG_Q_TYPE_HB;
  if (msgType == MA_CMD_TYPE_QUERY_PTVIEW_REQ) return CM_MSG_Q_TYPE_PTVIEW;
  return CM_MSG_Q_TYPE_NORMAL;
}

// A nonzero result means the message was not queued and still belongs to the caller.
s32 CmMsgScheduleAddMsg(void *pMsg) {
  auto *block = static_cast<cm_msg_block_s *>(cm_netAdapterGetDataAddr(pMsg, CM_MSG_CHANNEL_CM));
  if (block == nullptr) return -1;
  // The class needs the command: a message shorter than a header has none.
  const u32 len = cm_netAdapterGetMsgLen(pMsg, CM_MSG_CHANNEL_CM);
  if (len < CM_MSG_HEAD_LEN) {
    CM_LOG(CM_LOG_ERR, "Receive msg len(%u) less than the msg head len(%u).", len, CM_MSG_HEAD_LEN);
    return -1;
  }
  // The first read of the header, which is why the length test has to come before it.
  const u32 q = CmDeliverMsgToQueue(block->head.opCode);
  s32 ret = 0;
  if (CM_TRACEPOINT("CM_PUT_BQUEUE_FAILED_392", CM_TP_QUIET, &ret)) return ret;
  pthread_rwlock_rdlock(&g_cmRecvQLife);
  // The flag is tested under the same lock as the put, so it cannot change in between. Transport
  // threads share the read lock and do not shut each other out here.
  ret = g_cmRecvQRunning ? cm_blocking_queue_put(&g_cm_blocking_queue[q], pMsg) : -1;
  pthread_rwlock_unlock(&g_cmRecvQLife);
  if (ret != 0) {
    CM_LOG(CM_LOG_INFO, "CM: put msg to queue[%u] failed.", q);
  }
  return ret;
}

// After 0 the queue holds the message. When queueing fails the message is freed here and the
// result is -1, whatever code the put gave.
s32 cm_req_msg_recv_callback(void *pMsg, void *, void *) {
  if (pMsg == nullptr) {
    CM_LOG(CM_LOG_ERR, "Parameter is null:msg=%p", pMsg);
    return CM_ERR_INVALID_ARG;
  }
  s32 ret = 0;
  if (!CM_TRACEPOINT("CM_PUT_MSGGAGE_TO_BLOCKING_QUEUE_FAILED_392", CM_TP_QUIET, &ret)) {
    ret = CmMsgScheduleAddMsg(pMsg);
  }
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM: put pMsgBlock into queue failed");
    FreeCm(pMsg);
    return -1;
  }
  return 0;
}

void cm_free_recv_msg(void *pMsg, void *) {
  if (pMsg != nullptr) FreeCm(pMsg);
}

s32 cm_msg_q_init(void) {
  pthread_rwlock_wrlock(&g_cmRecvQLife);
  g_cmRecvQRunning = true;
  pthread_rwlock_unlock(&g_cmRecvQLife);
  // Stops at the first queue that fails and leaves the earlier ones started; cm_msg_q_fini is what
  // stops them.
  for (u32 i = 0; i < CM_MSG_Q_TYPE_BUTT; ++i) {
    if (cm_blocking_queue_init(&g_cm_blocking_queue[i], cm_deal_recv_msg, cm_free_recv_msg) != 0) {
      CM_LOG(CM_LOG_ERR, "CM: init blockQ[%u] failed.", i);
      return -1;
    }
    if (cm_blocking_queue_start(&g_cm_blocking_queue[i], CM_THREAD_CREATE_SCHED_RR) != 0) {
      CM_LOG(CM_LOG_ERR, "CM: start blockQ[%u] failed.", i);
      return -1;
    }
  }
  return 0;
}

void cm_msg_q_fini(void) {
  pthread_rwlock_wrlock(&g_cmRecvQLife);
  g_cmRecvQRunning = false;
  for (CM_BLOCKING_QUEUE_S &q : g_cm_blocking_queue) {
    // A queue that is still all zero has no handle_fn and is skipped. The memset below brings a
    // stopped queue back to that state, so a second call passes over it.
    if (q.handle_fn != nullptr) {
      cm_blocking_queue_stop(&q);
      memset(static_cast<void *>(&q), 0, sizeof(q));
    }
  }
  pthread_rwlock_unlock(&g_cmRecvQLife);
}

s32 cm_msgCommGetIdInfoByMsg(void *pMsg, u32 msgChannel, CM_COMM_ID_INFO_S *idInfo) {
  return cm_netAdapterGetIdInfoByMsg(pMsg, msgChannel, idInfo);
}

// The record must go back to this same pool; callers test for null.
void cm_msg_malloc_sch(void **msg_sch) { *msg_sch = cm_mem_malloc(CM_MPOOL_cm_msg_sch_s, sizeof(cm_msg_sch_s)); }

// Decides whether a message may go on: 0 accepts it, anything else makes cm_deal_recv_msg free it.
// The message itself is not freed here.
s32 cm_msg_handle_check(TvucMsg *pMsg) {
  auto *block = static_cast<cm_msg_block_s *>(cm_netAdapterGetDataAddr(pMsg, CM_MSG_CHANNEL_CM));
  if (block == nullptr) {
    CM_LOG(CM_LOG_ERR, "pMsg_block is NULL.");
    return -1;
  }
  CM_COMM_ID_INFO_S id{};
  if (cm_msgCommGetIdInfoByMsg(pMsg, CM_MSG_CHANNEL_CM, &id) != 0) {
    CM_LOG(CM_LOG_ERR, "Can not find idinfo.");
    return -1;
  }
  const cm_msg_head_s &h = block->head;
  // The header's LS counts for CM_MSG_TYPE_HB_EX or when the flag is set, otherwise the
  // transport's. With 7 in the header and 3 from the transport, HB_EX gives 7, and another command
  // with the flag at 0 gives 3.
  const u32 src = (h.opCode == CM_MSG_TYPE_HB_EX || h.isDstLsidValid) ? h.srcLsid : id.srcLsid;
  cm_msg_check_fn check = nullptr;
  s32 lookup = cm_get_msg_check_fn_by_cmdtype(h.opCode, &check);
  (void)CM_TRACEPOINT("CM_IGNORE_CLIENT_REQ_392_1", CM_TP_QUIET, &lookup, id.srcEid);
  if (lookup != 0) {
    CM_LOG(CM_LOG_ERR, "get checkFn failed, cmd_type=%llu.", static_cast<unsigned long long>(h.opCode));
    return -1;
  }
  // The command is known but has no check function, so it is accepted without taking the big lock.
  // An unknown command has already failed above.
  if (check == nullptr) {
    return 0;
  }
  // The queues are drained by separate threads; the lock keeps their check functions from running
  // at the same time.
  CM_BIG_LOCK();
  (void)CM_TRACEPOINT("CM_BIG_LOCK_SLEEP_20MS_392_0", CM_TP_QUIET);
  const s32 ret = check(src, id.dstLsid, h.sessionId, h.sndNo, h.opCode, h.send_time, id.srcEid, h.isBackEndMsg);
  CM_BIG_UNLOCK();
  if (ret != 0) {
    CM_LOG_NOLIMIT(CM_LOG_DEBUG, "Cm msg check failed:cmdtype=%lu,snd_no=0x%lx, ack_no=0x%lx, session_id=%lu, send_time=%lu",
                   h.opCode, h.sndNo, h.ackNo, h.sessionId, h.send_time);
  }
  return ret;
}

// Owns pMsg from entry: each failing return frees it, and the successful one leaves it to the
// record.
s32 cm_deal_recv_msg(void *pMsg, void *) {
  CM_COMM_ID_INFO_S id{};
  if (cm_msgCommGetIdInfoByMsg(pMsg, CM_MSG_CHANNEL_CM, &id) != 0) {
    CM_LOG(CM_LOG_ERR, "Can not find idinfo.");
    FreeCm(pMsg);
    return -1;
  }
  auto *block = static_cast<cm_msg_block_s *>(cm_netAdapterGetDataAddr(pMsg, CM_MSG_CHANNEL_CM));
  if (block == nullptr) {
    CM_LOG(CM_LOG_ERR, "Receive message data null:cm_nid=0x%lx", id.srcEid);
    FreeCm(pMsg);
    return CM_ERR_INVALID_ARG;
  }
  const u64 cmd = block->head.opCode;
  if (!QuietOnReceipt(cmd)) {
    CM_LOG_NOLIMIT(CM_LOG_DEBUG, "Receive msg,ls_id=%u, eid=0x%lx, cmd_type=%lu", id.srcLsid, id.srcEid, cmd);
  }
  s32 isHbAck = 0;
  if (cmd == CM_MSG_TYPE_HB_EX_ACK) {
    isHbAck = 1;
    cm_schedStat(CM_SCHED_STAT_MSG_HB_ACK);
  }
  // Checked before a record is allocated, so a refused message needs only its own free.
  if (cm_msg_handle_check(static_cast<TvucMsg *>(pMsg)) != 0) {
    FreeCm(pMsg);
    return -1;
  }
  void *mem = nullptr;
  // The tracepoint is evaluated for heartbeat acks alone. A hit skips the allocation, and if mem
  // is still null the failure branch below runs.
  if (isHbAck == 0 || !CM_TRACEPOINT("CM_HB_ALLOC_SCH_MSG_392_1", CM_TP_QUIET, isHbAck, &mem)) {
    cm_msg_malloc_sch(&mem);
  }
  auto *record = static_cast<cm_msg_sch_s *>(mem);
  if (record == nullptr) {
    CM_LOG(CM_LOG_ERR, "allocate memory for message_sch_t failed:cmdtype=0x%lx, is_hb_ack: %d.", cmd, isHbAck);
    FreeCm(pMsg);
    return CM_ERR_MALLOC_FAIL;
  }
  record->pMsg = pMsg;
  record->request_id = 0;
  record->cmd_type = cmd;
  // Here the flag alone decides; the HB_EX exception of cm_msg_handle_check does not apply.
  record->src_lsid = block->head.isDstLsidValid ? block->head.srcLsid : id.srcLsid;
  record->handlefn = nullptr;
  record->recvMsgTime = cm_get_cur_time();
  // 0 marks pMsg as a transport message; cm_msg_send_to_thread sets 1, where pMsg is a bare block.
  record->isThreadMsg = 0;
  UnlinkedRecord(record);
  record->channel_type = CM_MSG_CHANNEL_CM;
  if (cm_msg_add_to_queue(record) != 0) {
    FreeCm(pMsg);
    cm_mem_free(CM_MPOOL_cm_msg_sch_s, record);
    return -1;
  }
  return 0;
}

// Never frees pMsg: the record gets a copy, and cm_msg_uvo_msg_handle releases the original on
// success and failure alike.
s32 cm_msg_inner_handle_uvo_msg(void *pMsg, void *pData) {
  const u64 requestId = tvuc_requestid_get(static_cast<TvucMsg *>(pMsg));
  if (pData == nullptr) {
    CM_LOG(CM_LOG_ERR, "get uvo msg head failed.");
    return -1;
  }
  u64 opcode = 0;
  u32 recordLen = 0;
  const u32 len = cm_netAdapterGetMsgLen(pMsg, CM_MSG_CHANNEL_UVO);
  // Must come before the copy below, which relies on recordLen having been checked against the
  // received length.
  if (cm_msg_uvo_frame_check(pData, len, &opcode, &recordLen) != 0) {
    CM_LOG(CM_LOG_ERR, "Invalid uvo msg len=%u, request_id=%lu: shorter than its header, opcode and record.", len,
           requestId);
    return -1;
  }
  u64 cmd = 0;
  if (cm_msg_get_cmd_from_opcode(opcode, &cmd) != 0) {
    CM_LOG(CM_LOG_ERR, "Invalid uvo opcode=%lu", opcode);
    return -1;
  }
  CM_LOG(CM_LOG_INFO, "Receive uvo opcode=%lu, cmd_type=%lu, request_id=%lu", opcode, cmd, requestId);
  void *mem = nullptr;
  cm_msg_malloc_sch(&mem);
  auto *record = static_cast<cm_msg_sch_s *>(mem);
  if (record == nullptr) {
    CM_LOG(CM_LOG_ERR, "allocate memory for message_sch_t failed:opcode=%lu, cmd_type=%lu, request_id=%lu", opcode,
           cmd, requestId);
    return CM_ERR_MALLOC_FAIL;
  }
  const u32 total = recordLen + CM_MSG_UVO_HEAD_LEN;
  void *newMsg = nullptr;
  void *data = nullptr;
  // Catches a wrapped u32 sum before allocating: a recordLen of 0xFFFFFFF0 plus a head of, say,
  // 0x20 would give 0x10, far too small for the copy.
  if (total < recordLen ||
      cm_allocNewMsg(pMsg, total, &newMsg, &data, cm_msg_get_uvo_msg_obj()) != 0) {
    cm_mem_free(CM_MPOOL_cm_msg_sch_s, record);
    return -1;
  }
  // The header the agent's framing lacks: every field written, what it does not carry 0.
  auto *block = static_cast<cm_msg_block_s *>(data);
  memset(&block->head, 0, sizeof(block->head));
  block->head.magic = CM_MSG_MAGIC;
  block->head.opCode = cmd;
  // Counts what follows the CM header, not the header itself.
  block->head.length = total - CM_MSG_HEAD_LEN;
  // The agent's own header is copied along, so the record starts NRV_DR_MSG_HEAD_LEN bytes into
  // buf.
  memcpy(block->buf, pData, NRV_DR_MSG_HEAD_LEN + recordLen);
  UnlinkedRecord(record);
  record->pMsg = newMsg;
  // Kept because an answer through cm_msg_send_to_uvo needs the request id; CM messages carry 0
  // here.
  record->request_id = requestId;
  record->cmd_type = cmd;
  record->handlefn = nullptr;
  record->recvMsgTime = cm_get_cur_time();
  record->isThreadMsg = 0;
  record->src_lsid = 0;
  // Tells later users that pMsg belongs to the agent channel, the one it must be freed on.
  record->channel_type = CM_MSG_CHANNEL_UVO;
  if (cm_msg_add_to_queue(record) != 0) {
    (void)cm_netAdapterFreeMem(newMsg, CM_MSG_CHANNEL_UVO);
    cm_mem_free(CM_MPOOL_cm_msg_sch_s, record);
    return -1;
  }
  return 0;
}

// Consumes pMsg whenever it is not null, also when the type is wrong or the conversion fails, so
// the caller must not use it afterwards.
s32 cm_msg_uvo_msg_handle(void *pMsg, void *pData, void *) {
  if (pMsg == nullptr) {
    CM_LOG(CM_LOG_ERR, "Parameter is null:msg=%p", pMsg);
    return CM_ERR_INVALID_ARG;
  }
  auto *msg = static_cast<TvucMsg *>(pMsg);
  const u32 type = tvuc_msgtype_get(msg);
  if (type != TVUC_MSG_REQUEST) {
    CM_LOG(CM_LOG_ERR, "Msg type error eid:0x%lx, msg_type=%u", tvuc_dst_eid_get(msg), type);
    (void)cm_netAdapterFreeMem(pMsg, CM_MSG_CHANNEL_UVO);
    return CM_ERR_INVALID_ARG;
  }
  const s32 ret = cm_msg_inner_handle_uvo_msg(pMsg, pData);
  (void)cm_netAdapterFreeMem(pMsg, CM_MSG_CHANNEL_UVO);
  return ret;
}
