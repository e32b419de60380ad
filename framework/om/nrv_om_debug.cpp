// The debug command dispatcher, its sub-command table and the answers' reply convention.
#include "om/nrv_om_debug.h"

#include <string.h>

#include "core/nrv_frm_hooks.h"
#include "core/nrv_node.h"
#include "mem/nrv_mem_module.h"
#include "nrv_message_local.h"
#include "nrv_message_net.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_debug_rows.h"

namespace nrv_frm {

namespace {

// Takes a debug request, finds its handler by sub-command and scope, and supplies the steps
// handlers share for answering. Once nrv_om_debug_install has set the hook, nrv_om_debug_proc
// validates the request and calls the matching row's handler. A handler checks its body with
// nrv_om_debug_body, then gets an answer block, optionally a body, and passes both to
// nrv_om_debug_ack_send, which gives up the block. Between allocation and sending, each early exit
// has to free the block itself.
const nrv_om_debug_row_t *find_row(nrv_u32 sub_cmd, nrv_om_debug_scope scope) {
  for (const nrv_om_debug_row_t &row : nrv_om_debug_rows()) {
    if (row.sub_cmd == sub_cmd && row.scope == scope) return &row;
  }
  return nullptr;
}

}  // namespace

void nrv_om_debug_proc(nrv_message_block_t *req_msg) {
  if (req_msg == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "req message is NULL.");
    return;
  }
  const nrv_u32 cmd_type = req_msg->head.cmd_type;
  if (cmd_type != NRV_CMD_CORE_DEBUG) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "cmd_type [%#x] is invalid.", cmd_type);
    return;
  }
  // The length test also guards the copy below, which reads four bytes from the first segment.
  if (req_msg->seg_buf[0] == nullptr || req_msg->head.seg_num < 1 || req_msg->head.seg_desc[0].length < 4) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para req_msg->seg_buf[0] = NULL.");
    return;
  }
  nrv_u32 sub_cmd = 0;
  memcpy(&sub_cmd, req_msg->seg_buf[0], sizeof(sub_cmd));

  bool unsupported = false;
  // A hit in the om scope does not end the search: the any scope is looked up as well. A miss is
  // only remembered, because a memory command sent to this module is found there.
  if (req_msg->head.dst_mid == NRV_MID_OM) {
    const nrv_om_debug_row_t *row = find_row(sub_cmd, nrv_om_debug_scope::om);
    if (row != nullptr) {
      row->handler(req_msg, 0, 0);
    } else {
      unsupported = true;
    }
  }
  const nrv_om_debug_row_t *mem_row = find_row(sub_cmd, nrv_om_debug_scope::any);
  if (mem_row != nullptr) {
    mem_row->handler(req_msg, 0, 0);
    return;
  }
  // Reached only when the any scope had no row either. For a request to another module unsupported
  // stays false, so an unknown sub-command there gets no answer.
  if (unsupported) om_unsupported_cmd_debug_proc(req_msg, 0, 0);
}

void om_unsupported_cmd_debug_proc(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid) {
  if (frm_msg == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para frm_msg = NULL.");
    return;
  }
  NRV_FRM_LOG(NRV_FRM_ERROR, "Received unsupported cmd_type: %u", frm_msg->head.cmd_type);
  nrv_message_block_t *ack = nrv_om_debug_ack_alloc(frm_msg, net_point);
  if (ack == nullptr) return;
  ack->head.cmd_type = NRV_CMD_UNSUPPORTED;
  auto *body = static_cast<nrv_usp_ack_t *>(nrv_om_debug_body_alloc(sizeof(nrv_usp_ack_t)));
  if (body == nullptr) {
    __nrv_message_free_func(ack, __func__, __LINE__);
    return;
  }
  // This echoes the message type, which is 15 for a request from the dispatcher, not the
  // sub-command that had no handler.
  body->req_cmd = frm_msg->head.cmd_type;
  // The segment length covers req_cmd alone, 4 of the 64 bytes allocated; the reserved bytes are
  // not filled in here.
  nrv_om_debug_ack_send(ack, body, sizeof(body->req_cmd), net_host_mid);
}

void nrv_om_debug_install(void) { nrv_frm_set_om_debug_hook(nrv_om_debug_proc); }

nrv_message_block_t *nrv_om_debug_ack_alloc(const nrv_message_block_t *req, nrv_u8 net_point) {
  nrv_message_block_t *ack = __nrv_message_alloc_dynamic_func(NRV_MID_OM, 1, 0xFFFF, __func__, __LINE__);
  if (ack == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Fail to allocate memory.");
    return nullptr;
  }
  ack->head.cmd_type = NRV_CMD_CORE_DEBUG_ACK;
  // The requester's module and node become the destination. The source module is NRV_MID_OM even
  // when the request was addressed to another module.
  ack->head.dst_mid = req->head.src_mid;
  ack->head.dst_nid = req->head.src_nid;
  ack->head.src_mid = NRV_MID_OM;
  ack->head.src_nid = nrv_node_get_current_nid();
  ack->head.net_point = net_point;
  return ack;
}

void *nrv_om_debug_body_alloc(nrv_u32 size) {
  void *body = __nrv_mem_palloc(0, NRV_MID_OM, 1, size, __func__, __LINE__);
  if (body == nullptr) NRV_FRM_LOG(NRV_FRM_ERROR, "Fail to allocate memory.");
  return body;
}

void nrv_om_debug_ack_send(nrv_message_block_t *ack, void *body, nrv_u32 len, nrv_u8 net_host_mid) {
  if (body != nullptr) {
    ack->head.seg_num = 1;
    ack->seg_buf[0] = static_cast<char *>(body);
    ack->head.seg_desc[0].type = 1;
    ack->head.seg_desc[0].length = len;
  }
  (void)nrv_message_net_send(net_host_mid, ack);
  // Runs whatever the send returned, so callers must not touch ack or body after this call.
  __nrv_message_free_func(ack, __func__, __LINE__);
}

nrv_om_ack_result nrv_om_debug_ack_u32(const nrv_message_block_t *req, nrv_u32 value, nrv_u8 net_point,
                                       nrv_u8 net_host_mid) {
  nrv_message_block_t *ack = nrv_om_debug_ack_alloc(req, net_point);
  if (ack == nullptr) return nrv_om_ack_result::no_answer;
  auto *body = static_cast<nrv_u32 *>(nrv_om_debug_body_alloc(sizeof(nrv_u32)));
  if (body == nullptr) {
    // The block was obtained first, so it has to be given back when the body fails.
    __nrv_message_free_func(ack, __func__, __LINE__);
    return nrv_om_ack_result::no_body;
  }
  *body = value;
  nrv_om_debug_ack_send(ack, body, sizeof(*body), net_host_mid);
  return nrv_om_ack_result::sent;
}

const void *nrv_om_debug_body(const nrv_message_block_t *req, size_t size) {
  if (req->seg_buf[0] == nullptr || req->head.seg_num < 1 || req->head.seg_desc[0].length < size) {
    // With no segment counted, the descriptor is not read and the length is logged as 0.
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input size(%u, %zu) error.", req->head.seg_num >= 1 ? req->head.seg_desc[0].length : 0u,
                size);
    return nullptr;
  }
  return req->seg_buf[0];
}

}  // namespace nrv_frm
