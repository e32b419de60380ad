// The master a client follows, the back-end record, an LS's fault reason and the node-fault broadcast.
#include "cm_client_master_info.h"

#include <string.h>

#include <mutex>

#include "cm_client.h"
#include "cm_client_adapter_send.h"
#include "cm_client_bootstrap.h"
#include "cm_client_instance.h"
#include "cm_client_manager.h"
#include "cm_client_report.h"
#include "cm_host_list.h"
#include "cm_local_service.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/cpp/cm_scope_guard.h"
#include "msg/cm_msg_head.h"
#include "msg/cm_pb_msg.h"
#include "msg/cmc_report_codec.h"

using torvo::cm::client::cm_client;
using torvo::cm::client::cm_client_manager;
using torvo::cm::client::local_service;

namespace {

// Built aside and published whole: the heartbeat and the session answer never see half a list.
std::mutex g_back_end_lock;
// Reads the master of a client's LS, publishes the back-end server list, and sends a node fault to
// the CM servers. A broadcast passes through three layers: CM_broadcastNodeFault checks the
// address and takes the big lock, broadcast_node_fault_locked finds the LS and encodes the body,
// and cmc_broadcast_msg_asyn sends one request per server. The back-end record has its own mutex,
// independent of the big lock, and is read by copy through cm_get_back_end_info.
cm_client_back_end_info_t g_cm_client_back_end_info{};

}  // namespace

int32 CM_get_master_info(u32 client_id, cm_server_master_info_t *master_info) {
  if (master_info == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM:input param error, master_info=%p", static_cast<void *>(master_info));
    return -1;
  }
  std::shared_ptr<cm_client> client = cm_client_manager::get_instance()->get_client(client_id);
  if (client == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM:get client by client id failed, client_id=%u", client_id);
    return -1;
  }
  std::shared_ptr<local_service> ls = client->get_local_service();
  if (ls == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM:get pClient_instance failed");
    return -1;
  }
  // Fetched into a local, so that a failure here returns before anything is written to the
  // caller's record.
  cm_server_ip_info_s master{};
  if (ls->get_master_address(&master) != 0) {
    CM_LOG(CM_LOG_ERR, "WORKER_KV:get master addr failed.");
    return -1;
  }
  const u64 version = ls->get_master_version();
  // Clearing the field and copying at most one byte less than its size keeps the address
  // zero-terminated, even if the source fills its own field.
  memset(master_info->ip, 0, sizeof master_info->ip);
  memcpy(master_info->ip, master.ip, strnlen(master.ip, sizeof master_info->ip - 1));
  master_info->ls_id = master.ls_id;
  master_info->masterVersion = version;
  CM_LOG(CM_LOG_DEBUG, "Master lsid: %u, master version: %lu", master.ls_id, version);
  return 0;
}

int32 CM_setBackEndInfo(const char *cmIpList) {
  cm_client_back_end_info_t next{};
  // A null list never reaches the parser; it takes the same failure path with -1.
  const s32 ret = cmIpList != nullptr ? cm_get_ip_info(cmIpList, next.server_ip, &next.server_num) : -1;
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM: cm_get_ip_info failed, cmIpList=%s, ret=%d", cmIpList != nullptr ? cmIpList : "(null)",
           ret);
    return CM_ERROR_CODE_FAIL;
  }
  next.is_back_end = 1;
  {
    // The parsing is done by now, so the lock covers just the assignment and readers wait only
    // that long.
    std::lock_guard<std::mutex> g(g_back_end_lock);
    g_cm_client_back_end_info = next;
  }
  // Raised last, so the flag does not announce a back end before its server list is in place.
  cm_client_set_is_back_end(1);
  return 0;
}

void cm_get_back_end_info(cm_client_back_end_info_t *out) {
  std::lock_guard<std::mutex> g(g_back_end_lock);
  *out = g_cm_client_back_end_info;
}

CM_LS_FAULT_REASON_E CM_getLsFaultReason(CM_LS_S *ls) { return cm_getLsFaultReason(ls); }

// The adapter always calls cmc_report_state_async_cb; the user's callback and ctx travel in the
// record passed as pCtx. One req is reused for all servers, with only the destination and the
// record changing per round.
s32 cmc_broadcast_msg_asyn(void *buf, u64 size, u32 ma_cmd_type, CM_RESULT_CALLBACK callback, void *ctx,
                           const std::shared_ptr<local_service> &ls) {
  msg_adapter_send_req_s req{};
  req.pMsg_buf = static_cast<char *>(buf);
  req.buf_len = static_cast<u32>(size);
  req.ma_cmd_type = ma_cmd_type;
  req.dst_mid = CM_MODULE_ID;
  req.dst_sub_mid = CM_MSG_SUB_MID_SERVER;
  req.pCb = cmc_report_state_async_cb;
  s32 sum = 0;
  for (const cm_server_ip_info_s &server : ls->get_cm_server_address()) {
    // One record per server, because each request ends in its own callback: three servers need
    // three records.
    void *rec = cmc_report_async_new(callback, ctx);
    if (rec == nullptr) continue;
    req.dst_ls_id = server.ls_id;
    memset(req.dstIp, 0, sizeof req.dstIp);
    memcpy(req.dstIp, server.ip, strnlen(server.ip, sizeof req.dstIp - 1));
    req.pCtx = rec;
    const s32 ret = cmc_adapter_send_resend(&req, ls->get_communicate_msg_obj());
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "cmc_broadcast_msg_asyn failed,ret:%d", ret);
      // A refused send gets no callback, so its record is freed here, while that of an accepted
      // send is left to the callback. The loop goes on: if the second of three sends returns -7,
      // the other two still go out and the sum is -7.
      cmc_report_async_free(rec);
      sum += ret;
    }
  }
  return sum;
}

namespace {

// Expects the big lock to be held and an address that CM_broadcastNodeFault has already measured.
s32 broadcast_node_fault_locked(u32 clientId, const char *node_fault_ip, CM_RESULT_CALLBACK callback, void *ctx) {
  std::shared_ptr<local_service> ls;
  std::shared_ptr<cm_client> client;
  if (cm_client_get_main_valid_instance(clientId, &ls, &client) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_get_connected_client_instance_by_client_id faild, client_id=%u.", clientId);
    return -1;
  }
  cmc_broadcast_node_fault_t fault{};
  // The terminator is not copied: fault starts zeroed and the address has at most 255 characters,
  // so a zero always follows it.
  memcpy(fault.node_fault_ip, node_fault_ip, strlen(node_fault_ip));
  void *body = nullptr;
  uint32_t len = 0;
  s32 ret = encodeBroadcastNodeFault(&fault, &body, &len);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "encodeBroadcastNodeFault faild.");
    return ret;
  }
  ret = cmc_broadcast_msg_asyn(body, len, MA_CMD_CMC_BROADCAST_NODE_FAULT, callback, ctx, ls);
  if (ret != 0) CM_LOG(CM_LOG_ERR, "cmc_broadcast_msg_asyn faild, ret=%d.", ret);
  // The body is freed whether or not the sends succeeded, so no request may depend on it after
  // this point.
  freePbMsg(&body);
  return ret;
}

}  // namespace

int32 CM_broadcastNodeFault(u32 clientId, const char *node_fault_ip, CM_RESULT_CALLBACK callback, void *ctx) {
  // The record holds 255 characters and its zero: a longer or missing address is refused, not cut.
  if (node_fault_ip == nullptr || strnlen(node_fault_ip, sizeof(cmc_broadcast_node_fault_t::node_fault_ip)) >=
                                      sizeof(cmc_broadcast_node_fault_t::node_fault_ip)) {
    CM_LOG(CM_LOG_ERR, "Bad node fault address, client_id=%u.", clientId);
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  s32 ret = 0;
  {
    CM_BIG_LOCK();
    // The guard releases the lock on every way out of the block.
    torvo::scope_guard unlock([] { CM_BIG_UNLOCK(); });
    ret = broadcast_node_fault_locked(clientId, node_fault_ip, callback, ctx);
  }
  // Called after the block because it is given the user's callback, which must not run under the
  // big lock.
  ret = cm_client_deal_err_code(callback, ctx, ret);
  CM_LOG(CM_LOG_INFO, "Client broadcast node fault, client_id=%u, node_fault_ip=%s, ret=%d.", clientId,
         node_fault_ip, ret);
  return ret;
}
