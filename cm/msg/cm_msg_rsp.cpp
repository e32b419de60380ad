// Responses, replies to the agent's requests and in-process messages to the process's own managers.
#include <string.h>

#include "cm_communicate.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"

// Builds and sends outgoing messages by several routes. Responses to CM endpoints meet in SendRsp,
// which posts them with a CM header, while replies to the agent go out as transport responses tied
// to a request id. cm_msg_send_to_thread stays inside the process: it copies the payload into a
// block and hands a record to cm_dispatch_normal_msg. The pool table serves that last route,
// deciding where a block is allocated and where it must be returned. The timed sends share this
// one statistic.
CM_SEND_STAT_S g_send_stat = {};

namespace {

struct PoolRow {
  u32 cmd;
  u32 pool;
};

// Maps an in-process command to the pool of its block. Commands may share a pool, as the three ZK
// events do. A command without a row gets its block from the lv allocator and an error line in the
// log, so a new in-process command needs a row here.
constexpr PoolRow kInnerBlockPools[] = {
    {CM_MSG_TYPE_ZK_CB, CM_MPOOL_cm_syn_op_queue_zk_cb_msg_event_t},
    {CM_MSG_TYPE_MASTER_CHANGE, CM_MPOOL_cm_server_change_master_event_t},
    {CM_MSG_TYPE_MDMASTER_CHANGE, CM_MPOOL_cm_mdmaster_change_master_event_t},
    {CM_MSG_TYPE_PUBLISH_LS_VIEW, CM_MPOOL_cm_publish_lsview_event_t},
    {CM_MSG_TYPE_REDO_PUB_ALL_LSVIEW, CM_MPOOL_cm_redo_pub_all_lsview_t},
    {CM_MSG_TYPE_ZK_EVENT_EXPIRED, CM_MPOOL_cm_send_zk_event_t},
    {CM_MSG_TYPE_ZK_EVENT_CONNECTING, CM_MPOOL_cm_send_zk_event_t},
    {CM_MSG_TYPE_ZK_EVENT_CONNECTED, CM_MPOOL_cm_send_zk_event_t},
    {CM_MSG_TYPE_SEND_EVENT_TO_LS, CM_MPOOL_cm_send_event_to_ls},
    {CM_MSG_TYPE_REPORT_LS_STATE_HB_TRIGGERED, CM_MPOOL_cm_report_ls_state_triggered_by_hb},
    {CM_MSG_TYPE_SEND_RESULT_CB_TO_LS, CM_MPOOL_cm_send_resultcb_to_ls},
    {CM_MSG_TYPE_SET_LS_TO_RISE, CM_MPOOL_cm_set_ls_to_rise_drop},
    {CM_MSG_TYPE_SET_LS_TO_DROP, CM_MPOOL_cm_set_ls_to_rise_drop},
    {CM_MSG_TYPE_DBG_HANG_MSG_PTHREAD, CM_MPOOL_cm_dbg_hang_thread},
    {CM_MSG_TYPE_MSG_WATCH_DOG, CM_MPOOL_cm_watch_dog},
    {CM_MSG_TYPE_ELECT_WATCH_DOG, CM_MPOOL_cm_watch_dog},
    {CM_MSG_TYPE_PUBLISH_NS_DATA, CM_MPOOL_cm_publish_ns_data_s},
    {CM_MSG_TYPE_HANDLE_COMMAND_RESULT, CM_MPOOL_cm_handle_command_result},
    {CM_MSG_TYPE_SUBSCRIBE_VIEW_INNER, CM_MPOOL_cm_send_subscribe_event_t},
    {CMSROOT_MSG_TYPE_PUBLISH_PTVIEW, CM_MPOOL_cms_root_publish_ptview_t},
    {CMSROOT_MSG_TYPE_WORKER_VIEW_EVENT, CM_MPOOL_cms_root_worker_view_event_t},
    {CMSROOT_MSG_TYPE_MDOMAIN_FSM_LOOK_EVENT, CM_MPOOL_cms_root_mdomain_fsm_look_event_t},
    {CMSROOT_MSG_TYPE_MDOMAIN_FSM_DROP_SUCC_EVENT, CM_MPOOL_cms_root_mdomain_fsm_drop_succ_event_t},
};
// Adding or removing a row fails to compile until this count is changed too.
static_assert(sizeof(kInnerBlockPools) / sizeof(kInnerBlockPools[0]) == 23);

// Means "no row found"; it must never equal a real pool id.
constexpr u32 kNoPool = 0xFFFFFFFFu;

// Carries the current time in the pointer value itself. It is not an address, so it must not be
// dereferenced or freed.
void *NowCtx() { return reinterpret_cast<void *>(static_cast<uintptr_t>(cm_get_cur_time())); }

// A response to the destination context ctx; srcLsid names the LS that answers.
s32 SendRsp(u32 cmd_type, char *buf, u32 buf_len, u32 dstLsid, u32 srcLsid, CM_ADAPTER_MSG_CONTEX_S *ctx,
            const void *pMsgObj) {
  // Zeroed first, so that fields not set below are 0.
  CM_MSG_SEND_PARAM_S param{};
  param.cmd_type = cmd_type;
  // Callers pass the payload length alone; a payload of 100 bytes is sent as 100 +
  // CM_MSG_HEAD_LEN.
  param.buf_len = buf_len + CM_MSG_HEAD_LEN;
  param.pMsg_buf = buf;
  param.ls_id = dstLsid;
  param.srcLsid = srcLsid;
  param.pCb = cm_msg_send_cb;
  param.pfill_block_func = cm_msg_send_rsp_fill_block;
  param.pCtx = NowCtx();
  return cm_sendPostMsgByContext(&param, ctx, pMsgObj);
}

// Times send in g_send_stat; the two timed forms differ only in how they log.
template <typename Send, typename Slow, typename Avg>
s32 Timed(Send send, Slow slow, Avg avg) {
  // The statistic is shared and no lock is taken here, so timed sends must not overlap.
  // cm_send_rsp_msg_withlock holds the big lock around its send for the whole update.
  g_send_stat.start = cm_get_cur_time();
  const s32 ret = send();
  g_send_stat.end = cm_get_cur_time();
  // If the clock steps back, say from 500 to 480, the send counts as 0 instead of a wrapped, huge
  // interval.
  g_send_stat.interval = g_send_stat.end > g_send_stat.start ? g_send_stat.end - g_send_stat.start : 0;
  if (g_send_stat.interval > CM_SEND_STAT_SLOW_US) slow(g_send_stat.interval);
  // Failed sends count as well. Raising the count before the division below also keeps the divisor
  // above 0.
  g_send_stat.count += 1;
  g_send_stat.consumTime += g_send_stat.interval;
  // Logs one average per full batch and starts over. The division drops the remainder: 1050 us
  // over 100 sends logs 10.
  if (g_send_stat.count >= CM_SEND_STAT_AVG_COUNT) {
    avg(g_send_stat.consumTime / g_send_stat.count);
    g_send_stat.count = 0;
    g_send_stat.consumTime = 0;
  }
  return ret;
}

}  // namespace

// Splits the destination eid into its service id, pid and sub-pid. The buffer is referenced, not
// copied, so it must stay valid while the result is in use.
cm_msg_send_param_s cm_fill_msg_send_param(tvuc_eid_t dst_eid, u32 cmd_type, char *buf, u32 buf_len) {
  cm_msg_send_param_s p{};
  p.pMsg_buf = buf;
  p.buf_len = buf_len;
  p.cmd_type = cmd_type;
  p.dst_ls_id = tvuc_get_serviceid_from_eid(dst_eid);
  p.dst_mid = tvuc_get_pid_from_eid(dst_eid);
  p.dst_sub_mid = static_cast<u8>(tvuc_get_subpid_from_eid(dst_eid));
  return p;
}

// The callback argument is ignored, as it is in the two untimed response functions below.
s32 cm_forward_rsp(tvuc_eid_t dst_eid, u32 cmd_type, char *buf, u32 buf_len, cm_msg_rsp_cb_s *, const void *pMsgObj) {
  cm_msg_send_param_s p = cm_fill_msg_send_param(dst_eid, cmd_type, buf, buf_len);
  return cm_send_forward_msg(&p, CM_MSG_TYPE_NORMAL, pMsgObj);
}

// Knows the destination only by its eid: the LS is taken from it, and the answering LS, request id
// and node id are 0.
s32 cm_msg_send_rsp(tvuc_eid_t dst_eid, u32 cmd_type, char *buf, u32 buf_len, cm_msg_rsp_cb_s *, const void *pMsgObj) {
  CM_ADAPTER_MSG_CONTEX_S ctx{dst_eid, 0, 0};
  return SendRsp(cmd_type, buf, buf_len, tvuc_get_serviceid_from_eid(dst_eid), 0, &ctx, pMsgObj);
}

// Answers a handled request by swapping its ends: a request from LS 3 to LS 8 goes back with
// destination 3 and source 8. Unlike cm_msg_send_rsp it can also name the source node.
s32 cm_msg_send_rsp_with_ctx(CM_MSG_HANDLE_CTX_S *pCtx, u32 cmd_type, char *buf, u32 buf_len, cm_msg_rsp_cb_s *,
                             const void *pMsgObj) {
  if (pCtx == nullptr) {
    // A missing context is left to cm_sendPostMsgByContext, whose result is returned.
    return cm_sendPostMsgByContext(nullptr, nullptr, pMsgObj);
  }
  CM_ADAPTER_MSG_CONTEX_S ctx{pCtx->commCtx.srcEid, 0, pCtx->commCtx.srcNodeId};
  return SendRsp(cmd_type, buf, buf_len, pCtx->srcLsid, pCtx->dstLsid, &ctx, pMsgObj);
}

// func and line serve the slow-send log line, where they name the place that asked for the send.
s32 cm_msg_send_rsp_with_stat(tvuc_eid_t dst_eid, u32 cmd_type, char *buf, u32 buf_len, cm_msg_rsp_cb_s *pSendCb,
                              const void *pMsgObj, const char *func, u32 line) {
  return Timed([&] { return cm_msg_send_rsp(dst_eid, cmd_type, buf, buf_len, pSendCb, pMsgObj); },
               [&](u64 us) { CM_LOG_NOLIMIT(CM_LOG_DEBUG, "SEND_MSG:%s, %u, time=%llu us.", func, line,
                                            static_cast<unsigned long long>(us)); },
               [](u64 avg) { CM_LOG_NOLIMIT(CM_LOG_DEBUG, "SEND_MSG:avg=%lu", avg); });
}

// Feeds the same counters as cm_msg_send_rsp_with_stat, so an average can mix sends of both forms
// and is logged by whichever completes the batch.
s32 cm_msg_send_rsp_with_stat_with_ctx(CM_MSG_HANDLE_CTX_S *pCtx, u32 cmd_type, char *buf, u32 buf_len,
                                       cm_msg_rsp_cb_s *pSendCb, const void *pMsgObj, const char *func, u32 line) {
  return Timed([&] { return cm_msg_send_rsp_with_ctx(pCtx, cmd_type, buf, buf_len, pSendCb, pMsgObj); },
               [&](u64 us) { CM_LOG(CM_LOG_INFO, "SEND_MSG:%s, %u, time=%llu us.", func, line,
                                    static_cast<unsigned long long>(us)); },
               [](u64 avg) { CM_LOG(CM_LOG_INFO, "SEND_MSG:avg=%lu", avg); });
}

s32 cm_send_rsp_msg_withlock(tvuc_eid_t dst_eid, u32 cmd_type, char *buf, u32 buf_len, cm_msg_rsp_cb_s *pSendCb,
                             const void *pMsgObj) {
  CM_BIG_LOCK();
  const s32 ret = cm_msg_send_rsp_with_stat(dst_eid, cmd_type, buf, buf_len, pSendCb, pMsgObj,
                                            "cm_send_rsp_msg_withlock", 501);
  CM_BIG_UNLOCK();
  return ret;
}

void cm_msg_send_rsp_fill_block(u32 src_ls_id, void *pMsgBlock, CM_MSG_SEND_PARAM_S *pSendParam) {
  if (pMsgBlock == nullptr || pSendParam == nullptr) {
    CM_LOG(CM_LOG_ERR, "input param is NULL, pMsg_block=%p, pSendParam=%p.", pMsgBlock,
           static_cast<void *>(pSendParam));
    return;
  }
  // Every field the normal fill writes: the answering LS, send time and back-end flag from the
  // parameters, the rest 0, so no buffer leftovers reach the receiver.
  cm_fill_block_common(src_ls_id, pMsgBlock, pSendParam);
}

// Runs with the result of a send to the agent and releases the message whether or not the send
// worked.
s32 cm_msg_send_to_uvo_cb(s32 siResult, tvuc_msg_param_s *pstMsgParam, void *) {
  if (pstMsgParam == nullptr) return 0;
  const void *data = tvuc_data_addr_get(pstMsgParam->msg);
  // The header is read only if the message is long enough to hold one; otherwise just the log line
  // is left out and the message is still freed.
  if (data != nullptr && tvuc_msglen_get(pstMsgParam->msg) >= NRV_DR_MSG_HEAD_LEN) {
    NRV_DR_MSG_H head;
    memcpy(&head, data, sizeof(head));
    CM_LOG(CM_LOG_INFO, "Send rsp msg{serialId=0x%x, dst_eid=0x%lx, ret=%u}", head.serialId, pstMsgParam->recvEid,
           static_cast<u32>(siResult));
  }
  tvuc_msg_free(pstMsgParam->msg);
  return 0;
}

// Sent as a transport response, with request_id tying it to the agent's request. buf_len goes in
// unchanged, without the CM_MSG_HEAD_LEN that SendRsp adds, because the agent's framing has no CM
// header.
s32 cm_msg_send_to_uvo(tvuc_eid_t dst_eid, tvuc_request_id request_id, char *buf, u32 buf_len) {
  CM_MSG_SEND_PARAM_S param{};
  param.buf_len = buf_len;
  param.pMsg_buf = buf;
  param.pCb = cm_msg_send_to_uvo_cb;
  CM_ADAPTER_MSG_CONTEX_S ctx{dst_eid, request_id, 0};
  return cm_sendRspMsgByContext(&param, &ctx, cm_msg_get_uvo_msg_obj());
}

// Both alloc_msg_block and free_msg_block ask here, which is what makes a block return to the
// allocator it came from.
u32 get_poolId_by_cmdType(u32 cmd_type) {
  for (const PoolRow &row : kInnerBlockPools) {
    if (row.cmd == cmd_type) return row.pool;
  }
  return kNoPool;
}

void *alloc_msg_block(u32 cmd_type, u32 msg_len) {
  const u32 pool = get_poolId_by_cmdType(cmd_type);
  // The log line does not mean failure: the block is still allocated, from lv memory.
  if (pool == kNoPool) {
    CM_LOG(CM_LOG_ERR, "cmd_type=%u should not be lv mem", cmd_type);
    return __cm_mem_malloc_lv("alloc_msg_block", __LINE__, msg_len);
  }
  return __cm_mem_malloc("alloc_msg_block", __LINE__, pool, msg_len);
}

// cmd_type must be the one the block was allocated with. A CM_MSG_TYPE_SET_LS_TO_RISE block freed
// under a command without a row would go to the lv allocator instead of its pool.
void free_msg_block(void *msg_block, u32 cmd_type) {
  const u32 pool = get_poolId_by_cmdType(cmd_type);
  if (pool == kNoPool) {
    cm_mem_free_lv(msg_block);
  } else {
    cm_mem_free(pool, msg_block);
  }
}

// The same record type as in cm_msg_malloc_sch but from another pool, so the two must not be freed
// alike.
void cm_inner_msg_malloc_sch(void **msg_sch) {
  *msg_sch = cm_mem_malloc(CM_MPOOL_cm_inner_msg_sch_s, sizeof(cm_msg_sch_s));
}

// Copies the payload, so the caller keeps buf and may reuse it on return. Success means the
// message was dispatched, not that it was handled.
s32 cm_msg_send_to_thread(u32 cmd_type, char *buf, u32 buf_len) {
  auto *block = static_cast<cm_msg_block_s *>(alloc_msg_block(cmd_type, buf_len + CM_MSG_HEAD_LEN));
  if (block == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc for pMsg_block failed, cmd_type=%u, msg_len=%u.", cmd_type, buf_len);
    return CM_ERR_MALLOC_FAIL;
  }
  block->head.magic = CM_MSG_MAGIC;
  block->head.version = 0;
  block->head.sessionId = 0;
  block->head.sndNo = 0;
  block->head.ackNo = 0;
  block->head.opCode = cmd_type;
  // The payload length alone, although the block was allocated with room for the header too.
  block->head.length = buf_len;
  block->head.isDstLsidValid = 0;
  if (buf_len != 0 && buf != nullptr) memcpy(block->buf, buf, buf_len);
  void *mem = nullptr;
  cm_inner_msg_malloc_sch(&mem);
  auto *record = static_cast<cm_msg_sch_s *>(mem);
  if (record == nullptr) {
    CM_LOG(CM_LOG_ERR, "allocate memory for message_sch_t failed:cmdtype=%u", cmd_type);
    // The block has no other owner yet and would leak without this.
    free_msg_block(block, cmd_type);
    return CM_ERR_MALLOC_FAIL;
  }
  // Here pMsg is the block itself, not a transport message, so it has to be released with
  // free_msg_block; isThreadMsg tells the two apart.
  record->pMsg = block;
  record->cmd_type = cmd_type;
  record->handlefn = nullptr;
  record->recvMsgTime = cm_get_cur_time();
  record->isThreadMsg = 1;
  record->channel_type = CM_MSG_CHANNEL_CM;
  // On success block and record pass to the receiving side and must not be touched here again. A
  // refused dispatch returns CM_ERR_MALLOC_FAIL as well, so that code does not always mean memory
  // ran out.
  if (cm_dispatch_normal_msg(record) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_dispatch_normal_msg failed:cmdtype=%u", cmd_type);
    free_msg_block(block, cmd_type);
    cm_mem_free(CM_MPOOL_cm_inner_msg_sch_s, record);
    return CM_ERR_MALLOC_FAIL;
  }
  return 0;
}
