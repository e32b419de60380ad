// The IO-trace debug commands (switch, print a handle, handle ids by age, statistics window). Each
// answers with its own request record, updated: the answer shares the request's body through one more
// reference, so the body outlives the loop's release of the request.
#include <string.h>

#include "attrib/nrv_attrib_tables.h"
#include "core/nrv_node.h"
#include "mem/nrv_mem_module.h"
#include "nrv_message_local.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_io_trace.h"
#include "om/nrv_om_debug.h"
#include "nrv_message_net.h"

namespace nrv_frm {

namespace {

// The common opening: one segment with a body of at least size bytes; else logged, no answer.
void *io_trace_record(nrv_message_block_t *frm_msg, size_t size) {
  // The order matters: the head is read only once the message is known to exist, and the body only
  // once its single segment is known to be there.
  if (frm_msg == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para frm_msg is NULL.");
    return nullptr;
  }
  if (frm_msg->head.seg_num != 1) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "segnum is illegal. segnum = %d", frm_msg->head.seg_num);
    return nullptr;
  }
  if (frm_msg->seg_buf[0] == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para frm_msg->seg_buf[0] = NULL.");
    return nullptr;
  }
  // The const is cast away because the handlers write their results into this same body before it
  // goes back.
  return static_cast<void *>(const_cast<void *>(nrv_om_debug_body(frm_msg, size)));
}

// Sends the request's record back as the answer's body, through one more reference on it.
bool ack_with_record(nrv_message_block_t *frm_msg, nrv_u32 len, nrv_u8 net_point, nrv_u8 net_host_mid) {
  // The answer is allocated before the reference is taken, so a failed allocation leaves no extra
  // reference on the body to undo.
  nrv_message_block_t *ack = nrv_om_debug_ack_alloc(frm_msg, net_point);
  if (ack == nullptr) return false;
  (void)__nrv_mem_inc_ref(frm_msg->seg_buf[0], __func__, __LINE__);
  nrv_om_debug_ack_send(ack, frm_msg->seg_buf[0], len, net_host_mid);
  return true;
}

}  // namespace

nrv_s32 get_vbs_multi_thread_num(void) { return g_global_attrib_config_items_single.vbs_multi_thread_num; }

// Works in place on the record, which the caller then sends back. A set leaves swit as it came, so
// the answer echoes it; a get overwrites swit with the current state. A swit other than 0 or 1, or
// an unknown sub command, is only logged and changes nothing, yet om_io_trace_switch still
// answers.
void om_io_trace_switch_proc(nrv_om_io_trace_switch_t *p_swit) {
  if (p_swit == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "parameter p_swit is NULL.");
    return;
  }
  if (p_swit->sub_cmd == NRV_CMD_CORE_IO_TRACE_SET_SWITCH) {
    if (p_swit->swit == 1) {
      nrv_io_trace_set_switch_on();
      NRV_FRM_LOG(NRV_FRM_INFO, "nrv_io_trace_set_switch_on() called by norvane debug sender");
    } else if (p_swit->swit == 0) {
      nrv_io_trace_set_switch_off();
      NRV_FRM_LOG(NRV_FRM_INFO, "nrv_io_trace_set_switch_off() called by norvane debug sender");
    } else {
      NRV_FRM_LOG(NRV_FRM_INFO, "illgal command from debug sender. frm_msg->seg_buf[1] = %d", p_swit->swit);
    }
  } else if (p_swit->sub_cmd == NRV_CMD_CORE_IO_TRACE_GET_SWITCH) {
    p_swit->swit = nrv_io_trace_get_switch();
  } else {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Unknown sub command(%d).", static_cast<int>(p_swit->sub_cmd));
  }
}

void om_io_trace_switch(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid) {
  auto *rec = static_cast<nrv_om_io_trace_switch_t *>(io_trace_record(frm_msg, sizeof(nrv_om_io_trace_switch_t)));
  if (rec == nullptr) return;
  om_io_trace_switch_proc(rec);
  if (ack_with_record(frm_msg, sizeof(*rec), net_point, net_host_mid))
    NRV_FRM_LOG(NRV_FRM_INFO, "Success to send io trace ack...");
}

void om_io_trace_handle_print(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid) {
  auto *rec = static_cast<nrv_om_io_trace_print_t *>(io_trace_record(frm_msg, sizeof(nrv_om_io_trace_print_t)));
  if (rec == nullptr) return;
  // Node type 1 has the single pool 0; other types have one per configured thread, so a setting of
  // 4 searches pools 0 to 3. A setting of 0 searches none and ends in the -1 answer.
  const nrv_u8 pools = nrv_node_get_node_type() == 1 ? 1 : static_cast<nrv_u8>(get_vbs_multi_thread_num());
  bool printed = false;
  // The search ends at the first pool where the print succeeds, so the handle is printed once at
  // most.
  for (nrv_u8 p = 0; p < pools && !printed; ++p)
    printed = nrv_io_trace_print_cmd_process(static_cast<nrv_u16>(rec->handle_id), "NORVANE_DEBUG_SENDER", -1, p) == 0;
  // A handle_id of -1 in the answer tells the sender that no pool could print the handle;
  // otherwise the id comes back unchanged.
  if (!printed) rec->handle_id = -1;
  if (ack_with_record(frm_msg, sizeof(*rec), net_point, net_host_mid))
    NRV_FRM_LOG(NRV_FRM_INFO, "Success to send io trace ack...");
}

// Answers with up to two segments, the updated record and a table of handle ids, which is why it
// fills the answer itself instead of using ack_with_record.
void om_io_trace_handle_query_id(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid) {
  if (frm_msg == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para frm_msg is NULL.");
    return;
  }
  if (frm_msg->head.seg_num != 1) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "segnum is illegal. segnum = %d", frm_msg->head.seg_num);
    return;
  }
  // The length is checked before the body is read as a record, since the difference times are read
  // from it and the counts written to it.
  if (frm_msg->seg_buf[0] == nullptr || frm_msg->head.seg_desc[0].length < sizeof(nrv_om_io_trace_get_ids_t)) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para frm_msg->seg_buf[0] = NULL or size(%d, %d) error.",
                static_cast<int>(frm_msg->head.seg_desc[0].length), static_cast<int>(sizeof(nrv_om_io_trace_get_ids_t)));
    return;
  }
  auto *rec = reinterpret_cast<nrv_om_io_trace_get_ids_t *>(frm_msg->seg_buf[0]);
  // Taken before the id table, so that giving up here leaves nothing to free.
  nrv_message_block_t *ack = nrv_om_debug_ack_alloc(frm_msg, net_point);
  if (ack == nullptr) return;
  // Two bytes for each root handle, the size of one id: 1000 handles need a table of 2000 bytes.
  const nrv_u32 ids_len = 2u * g_nrv_io_trace_root_handle_nums_single;
  // No handles means no table, which is not an error: the check on ids_len below tells this case
  // from a failed allocation.
  nrv_u16 *ids = ids_len == 0 ? nullptr
                              : static_cast<nrv_u16 *>(__nrv_mem_palloc(0, NRV_MID_OM, 1, ids_len, __func__, __LINE__));
  // Both counts stay 0 when there is no table to fill, and the record then reports 0 and 0.
  nrv_u16 idle = 0, used = 0;
  if (ids != nullptr) {
    (void)get_using_handle_id_by_difftime(&idle, &used, rec->diff_time_low, rec->diff_time_high, ids);
  } else if (ids_len != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Fail to allocate memory.");
  }
  rec->idle_handle_num = idle;
  rec->using_handle_num = used;
  (void)__nrv_mem_inc_ref(frm_msg->seg_buf[0], __func__, __LINE__);
  // Without a table the answer still goes out, with the record as its only segment.
  ack->head.seg_num = ids != nullptr ? 2 : 1;
  ack->seg_buf[0] = frm_msg->seg_buf[0];
  ack->head.seg_desc[0].type = 1;
  ack->head.seg_desc[0].length = sizeof(*rec);
  if (ids != nullptr) {
    // The table now travels with the answer and is not freed separately here. The segment length
    // is that of the whole table, not of the ids found.
    ack->seg_buf[1] = reinterpret_cast<char *>(ids);
    ack->head.seg_desc[1].type = 1;
    ack->head.seg_desc[1].length = ids_len;
  }
  (void)nrv_message_net_send(net_host_mid, ack);
  // The answer holds its own reference on the request's body, taken above, so letting the answer
  // go does not take the body from the request.
  __nrv_message_free_func(ack, __func__, __LINE__);
  NRV_FRM_LOG(NRV_FRM_INFO, "Success to send io trace ack...");
}

void om_io_trace_static(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid) {
  auto *rec = static_cast<nrv_om_io_static_req_t *>(io_trace_record(frm_msg, sizeof(nrv_om_io_static_req_t)));
  if (rec == nullptr) return;
  // The count is set and then read back, so the answer and the log line carry the value the trace
  // holds now rather than the one asked for.
  nrv_io_trace_set_staic_count(rec->static_count);
  rec->static_count = nrv_io_trace_get_static_count();
  NRV_FRM_LOG(NRV_FRM_INFO, "start to do IO TRACE STATIC: record count = %d", rec->static_count);
  if (ack_with_record(frm_msg, sizeof(*rec), net_point, net_host_mid))
    NRV_FRM_LOG(NRV_FRM_INFO, "Success to send io trace static ack...");
}

}  // namespace nrv_frm
