// Sending and forwarding: the fills that write the header into the transport buffer, the route, the
// completion callback and the delay monitor.
#include <string.h>

#include "cm_communicate.h"
#include "common/cm_log.h"
#include "common/cm_tracepoint.h"

// While either pointer is null there is no forwarding, and cm_send_forward_msg goes straight to
// the destination.
CM_ROUTE_GET_S g_get_route = {nullptr, nullptr};
// The slowest send of the current window. The lock guards the fields, and valid is 1 while a
// report timer is pending.
cm_msg_delay_time_s g_cmMsgDelayMonitor = {0, 0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, {},
                                           {0, TVAX_SPINLOCK_MAGIC, 0xFFFFFFFFu, ~0ull}};

namespace {

constexpr u32 kNoLsid = 0xFFFFFFFFu;

// The forward CM server and the forward switch; the switch is off unless cmc_set_forward_switch is called.
volatile u32 g_cmcForwardLsid = kNoLsid;
volatile bool g_cmcForwardSwitch = false;

cm_msg_get_send_info_fn g_sendInfoFn = nullptr;
void *g_uvoMsgObj = nullptr;

// Without a registered function the four fields are sent as 0; a version of 0 passes
// cm_msg_is_compatible whatever the software version is.
void FillSession(u32 src_ls_id, u32 dst_ls_id, cm_msg_head_s *head) {
  u64 session = 0;
  u64 snd = 0;
  u64 ack = 0;
  u64 version = 0;
  cm_msg_get_send_info_fn fn = g_sendInfoFn;
  if (fn != nullptr) {
    fn(src_ls_id, dst_ls_id, &session, &snd, &ack, &version);
  }
  head->sessionId = session;
  head->sndNo = snd;
  head->ackNo = ack;
  head->version = version;
}

}  // namespace

void cm_msg_set_send_info_fn(cm_msg_get_send_info_fn fn) { g_sendInfoFn = fn; }
cm_msg_get_send_info_fn cm_msg_get_send_info(void) { return g_sendInfoFn; }
void cm_msg_set_uvo_msg_obj(void *pMsgObj) { g_uvoMsgObj = pMsgObj; }
void *cm_msg_get_uvo_msg_obj(void) { return g_uvoMsgObj; }

// buf_len grows from payload length to block length: 3 payload bytes and the 72-byte header make
// 75. The payload pointer is copied, not the bytes, so the buffer must live until the fill
// function has read it. Callback, fill function and context are left for the caller to set.
void cm_copy_msg_send_param(cm_msg_send_param_s *src, CM_MSG_SEND_PARAM_S *dst) {
  dst->buf_len = src->buf_len + CM_MSG_HEAD_LEN;
  dst->cmd_type = src->cmd_type;
  memcpy(dst->dstIp, src->dstIp, sizeof(dst->dstIp));
  dst->dstIp[sizeof(dst->dstIp) - 1] = '\0';
  dst->pMsg_buf = src->pMsg_buf;
  dst->ls_id = src->dst_ls_id;
  dst->srcLsid = src->src_ls_id;
  dst->sessionId = src->sessionId;
  dst->isForwardMsg = src->isForwardMsg;
  dst->mid = src->dst_mid;
  dst->sub_mid = src->dst_sub_mid;
  dst->send_time = src->send_time;
  dst->isBackEndMsg = src->isBackEndMsg;
}

void cm_fill_block_common(u32 src_ls_id, void *block, CM_MSG_SEND_PARAM_S *param) {
  if (block == nullptr || param == nullptr) {
    CM_LOG(CM_LOG_ERR, "input param is NULL, pMsg_block=%p, pMsg_send_param=%p.", block, static_cast<void *>(param));
    return;
  }
  auto *b = static_cast<cm_msg_block_s *>(block);
  b->head.magic = CM_MSG_MAGIC;
  b->head.padding1 = 0;
  FillSession(src_ls_id, param->ls_id, &b->head);
  b->head.opCode = param->cmd_type;
  // Takes off the header size that cm_copy_msg_send_param added, 75 - 72 = 3. So buf_len must be
  // at least the header length, and the block must have room for buf_len bytes.
  b->head.length = param->buf_len - CM_MSG_HEAD_LEN;
  b->head.isBackEndMsg = param->isBackEndMsg;
  b->head.send_time = param->send_time;
  b->head.srcLsid = src_ls_id;
  memset(b->head.reserve, 0, sizeof(b->head.reserve));
  (void)CM_TRACEPOINT("CM_SEND_RISE_DROP_OUT_ORDER_392_0_1", CM_TP_QUIET, block);
  if (b->head.length != 0) {
    if (param->pMsg_buf != nullptr) {
      memcpy(b->buf, param->pMsg_buf, b->head.length);
    } else {
      CM_LOG(CM_LOG_ERR, "memcpy_s buf failed.");
    }
  }
  // Not a forwarded block: the addressed destination fields stay clear too.
  b->head.isDstLsidValid = 0;
  b->head.isForwardMsg = 0;
  b->head.midType = 0;
  b->head.subMid = 0;
  b->head.dstLsid = 0;
}

// For a forwarded message the LS id and session from the parameters replace those of this hop. The
// common fill writes both fields, so the replacement has to come after it.
void cm_msg_send_fill_block(u32 src_ls_id, void *block, CM_MSG_SEND_PARAM_S *param) {
  cm_fill_block_common(src_ls_id, block, param);
  if (block != nullptr && param != nullptr && param->isForwardMsg == 1) {
    auto *b = static_cast<cm_msg_block_s *>(block);
    b->head.srcLsid = param->srcLsid;
    b->head.sessionId = param->sessionId;
  }
}

// A message that is not forwarded keeps the cleared fields of the common fill. A forwarded one
// carries its final destination in the header, since its EID names the forward server. midType
// keeps 2 bits and subMid 4, so a sub_mid of 0x12 would go out as 2.
void cm_forward_msg_fill_block(u32 src_ls_id, void *block, CM_MSG_SEND_PARAM_S *param) {
  cm_fill_block_common(src_ls_id, block, param);
  if (block != nullptr && param != nullptr && param->isForwardMsg != 0) {
    auto *b = static_cast<cm_msg_block_s *>(block);
    b->head.isDstLsidValid = 1;
    b->head.isForwardMsg = 1;
    b->head.dstLsid = param->ls_id;
    b->head.midType = static_cast<u8>(cmMidToType(static_cast<u16>(param->mid)) & 0x3);
    b->head.subMid = static_cast<u8>(param->sub_mid & 0xF);
  }
}

// A null parameter is passed on as null, so that cm_sendPostMsg decides the result and no zeroed
// message is posted.
s32 cm_msg_send(cm_msg_send_param_s *pMsg_send_param, u32 msg_type, const void *pMsgObj) {
  CM_MSG_SEND_PARAM_S param{};
  if (pMsg_send_param != nullptr) {
    cm_copy_msg_send_param(pMsg_send_param, &param);
  }
  param.pCb = cm_msg_send_cb;
  param.pfill_block_func = cm_msg_send_fill_block;
  param.pCtx = reinterpret_cast<void *>(static_cast<uintptr_t>(cm_get_cur_time()));
  return cm_sendPostMsg(pMsg_send_param != nullptr ? &param : nullptr, msg_type, pMsgObj);
}

s32 cm_sendPostMsgComm(u32 srcLsId, u32 dstLsId, s32 cmdType, void *msgBuf, u32 msgLen, u32 msgType,
                       const void *msgObj, u32, cm_msg_sub_mid_e dstSubMid) {
  cm_msg_send_param_s param{};
  param.pMsg_buf = static_cast<char *>(msgBuf);
  param.buf_len = msgLen;
  param.src_ls_id = srcLsId;
  param.dst_ls_id = dstLsId;
  param.cmd_type = static_cast<u32>(cmdType);
  param.dst_sub_mid = static_cast<u8>(dstSubMid);
  param.dst_mid = PID_INFRASTRUCTURE_CM;
  return cm_msg_send(&param, msgType, msgObj);
}

void cmc_set_forward_lsid(u32 ls_id) { g_cmcForwardLsid = ls_id; }
u32 cmc_get_forward_lsid(void) { return g_cmcForwardLsid; }
void cmc_set_forward_switch(bool on) { g_cmcForwardSwitch = on; }

// With the switch on and forward server 50, LS 9 gives {50, 1} and LS 50 gives {50, 0}. While no
// server is set the result is {0xFFFFFFFF, 1}, which cm_send_forward_msg turns down by its id
// test.
cm_route_s cmc_route_get(u32 ls_id) {
  if (!g_cmcForwardSwitch) {
    return {ls_id, 0};
  }
  const u32 forward = g_cmcForwardLsid;
  return {forward, ls_id == forward ? 0u : 1u};
}

bool cm_check_can_forward(u32, u8 sub_mid) {
  return sub_mid == CM_MSG_SUB_MID_CM_CLIENT || sub_mid == CM_MSG_SUB_MID_UVO;
}

// ls_id is left alone, so it still names the final destination for the header. The address is
// emptied because it belongs to that destination, not to the forward server.
void cm_set_forward_param(CM_MSG_SEND_PARAM_S *sendParam, u32) {
  sendParam->isForwardMsg = 1;
  sendParam->dstIp[0] = '\0';
}

void cm_reg_get_route_func(cm_get_route_func func, cm_forward_check_func check_fn) {
  g_get_route.func = func;
  g_get_route.check_fn = check_fn;
}

s32 cm_send_forward_msg(cm_msg_send_param_s *pMsg_send_param, u32 msg_type, const void *pMsgObj) {
  if (pMsg_send_param == nullptr) {
    return cm_sendPostMsgByContext(nullptr, nullptr, pMsgObj);
  }
  CM_MSG_SEND_PARAM_S param{};
  cm_copy_msg_send_param(pMsg_send_param, &param);
  CM_ADAPTER_MSG_CONTEX_S ctx{0, 0, 0};
  (void)tvuc_eid_make(cm_msgGetMsgType(msg_type), param.mid & 0xFFFF, param.sub_mid, param.ls_id, &ctx.eid);
  const CM_ROUTE_GET_S route = g_get_route;
  if (route.func != nullptr && route.check_fn != nullptr && route.check_fn(param.ls_id, param.sub_mid)) {
    const cm_route_s r = route.func(param.ls_id);
    if (r.forward_ls_id != kNoLsid && r.forward_times != 0) {
      cm_set_forward_param(&param, r.forward_ls_id);
      (void)tvuc_eid_make(TVUC_NORMAL_TYPE, PID_INFRASTRUCTURE_CM, CM_MSG_SUB_MID_SERVER, r.forward_ls_id, &ctx.eid);
      // This changes the caller's own structure: after a forwarded send its dstIp is empty.
      pMsg_send_param->dstIp[0] = '\0';
    }
  }
  param.pCb = cm_msg_send_cb;
  param.pfill_block_func = cm_forward_msg_fill_block;
  param.pCtx = reinterpret_cast<void *>(static_cast<uintptr_t>(cm_get_cur_time()));
  return cm_sendPostMsgByContext(&param, &ctx, pMsgObj);
}

// Takes over the message: it is freed after success and failure alike, once the log or the monitor
// has read the parameters. Failed sends are logged and stay out of the delay monitor.
s32 cm_msg_send_cb(s32 siResult, tvuc_msg_param_s *pstMsgParam, void *pstContext) {
  u64 now = cm_get_cur_time();
  // The tracepoint gets a pointer to this value and may change it, so the latency is worked out
  // after it.
  u64 sendTime = static_cast<u64>(reinterpret_cast<uintptr_t>(pstContext));
  (void)CM_TRACEPOINT("CM_SEND_MSG_DELAY_TIME_392_1", CM_TP_QUIET, &sendTime);
  const u64 latency = now > sendTime ? now - sendTime : 0;
  if (pstMsgParam == nullptr) {
    return 0;
  }
  if (siResult != 0) {
    CM_LOG_CONT(CM_LOG_ERR, 60, 2,
                "send msg failed: ret=%d, srcNid=%u, dstNid=%u, sendEid=0x%llx,recvEid=0x%llx, srcSid=%u, dstSid=%u, "
                "opcode=%u, pMsg=%p",
                siResult, pstMsgParam->srcNid, pstMsgParam->dstNid,
                static_cast<unsigned long long>(pstMsgParam->sendEid),
                static_cast<unsigned long long>(pstMsgParam->recvEid), pstMsgParam->srcSid, pstMsgParam->dstSid,
                pstMsgParam->opcode, static_cast<void *>(pstMsgParam->msg));
  } else if (latency > CM_MSG_DELAY_SLOW_US) {
    cm_updateMsgDelayMonitor(pstMsgParam, latency, sendTime, now);
  }
  tvuc_msg_free(pstMsgParam->msg);
  return 0;
}

// Takes no lock itself: cm_updateMsgDelayMonitor and cm_printMsgDelayMonitor call it with the lock
// already held.
void cm_clearMsgDelayMonitor(void) {
  g_cmMsgDelayMonitor.intvalTime = 0;
  g_cmMsgDelayMonitor.sendTime = 0;
  g_cmMsgDelayMonitor.recvTime = 0;
  g_cmMsgDelayMonitor.sendLsid = kNoLsid;
  g_cmMsgDelayMonitor.recvLsid = kNoLsid;
  g_cmMsgDelayMonitor.valid = 0;
}

// Keeps the maximum of a window: delays of 600000, 900000 and 700000 us leave 900000 with its LS
// ids, and all three share the timer made by the first. An equal delay does not replace the
// earlier one.
void cm_updateMsgDelayMonitor(tvuc_msg_param_s *pstMsgParam, u64 intval, u64 sendTime, u64 recvTime) {
  if (pstMsgParam == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "input param null.");
    return;
  }
  const u32 sendLsid = tvuc_get_serviceid_from_eid(pstMsgParam->sendEid);
  const u32 recvLsid = tvuc_get_serviceid_from_eid(pstMsgParam->recvEid);
  cm_msg_delay_time_s &m = g_cmMsgDelayMonitor;
  tvax_spinlock_lock(&m.lock);
  if (intval > m.intvalTime) {
    m.intvalTime = intval;
    m.sendTime = sendTime;
    m.recvTime = recvTime;
    m.sendLsid = sendLsid;
    m.recvLsid = recvLsid;
  }
  if (m.valid == 0) {
    if (cm_timer_create(&m.printDelayTimer, "cmMsgDelayMonitor", cm_printMsgDelayMonitor, &m, CM_TIMER_ONE_SHOT,
                        CM_MSG_DELAY_REPORT_US) == 0) {
      m.valid = 1;
    } else {
      // Without a timer nothing would report this window, so the sample is dropped and the next
      // slow send tries again.
      cm_clearMsgDelayMonitor();
    }
  }
  tvax_spinlock_unlock(&m.lock);
}

void cm_printMsgDelayMonitor(void *) {
  cm_msg_delay_time_s &m = g_cmMsgDelayMonitor;
  tvax_spinlock_lock(&m.lock);
  if (m.valid == 1) {
    CM_LOG_NOLIMIT(CM_LOG_WARN,
                   "CM: recv msg by tvuc too late (%lu)us, cur=%lu, send=%lu, recv=%lu, sendLsid=%u, recvLsid=%u",
                   m.intvalTime, cm_get_cur_time(), m.sendTime, m.recvTime, m.sendLsid, m.recvLsid);
  }
  // Report and reset share one hold of the lock, so a slow send arriving in between is not lost.
  // With valid back at 0, the next one makes a new one-shot timer.
  cm_clearMsgDelayMonitor();
  tvax_spinlock_unlock(&m.lock);
}
