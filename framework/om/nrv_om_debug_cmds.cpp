// Handlers of the log, trace, dead-loop and memory debug commands. A body shorter than the command's
// record is logged and not answered; nothing past its end is read.
#include <string.h>

#include "core/nrv_trace.h"
#include "mem/nrv_mem_module.h"
#include "nrv_message_local.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_debug.h"
#include "om/nrv_om_log_file.h"

namespace nrv_frm {

// Carries out the log, trace, dead-loop and memory commands that the dispatcher hands over. A
// typical handler copies the needed part of the body through read_record, answers through the
// shared reply helpers, and only then changes the setting. That order lets a failed body
// allocation leave the setting untouched, while a missing answer block does not stop the command.
// The memory queries change no setting here; they look up lists by the module the request was
// addressed to, and an answer without a body means there was nothing to report.
volatile nrv_u32 g_debug_inject_dead_mid_single = 0;

namespace {

// The leading part of the debug record a command reads: sub_cmd and its first n parameters.
constexpr size_t para_bytes(size_t n) { return sizeof(nrv_u32) + n * sizeof(nrv_s32); }

// Fills out with the first size bytes of the body and zeroes the rest, so parameters beyond those
// requested read as 0. The size must not exceed the 20-byte record; para_bytes(1) gives 8 and
// para_bytes(4) exactly 20.
bool read_record(const nrv_message_block_t *req, size_t size, nrv_om_debug_info_t *out) {
  const void *body = nrv_om_debug_body(req, size);
  if (body == nullptr) return false;
  *out = nrv_om_debug_info_t{};
  memcpy(out, body, size);
  return true;
}

// An answer with no body (none at all when no block could be had).
void ack_empty(const nrv_message_block_t *req, nrv_u8 net_point, nrv_u8 net_host_mid) {
  nrv_message_block_t *ack = nrv_om_debug_ack_alloc(req, net_point);
  if (ack != nullptr) nrv_om_debug_ack_send(ack, nullptr, 0, net_host_mid);
}

// Highest module id the trace command accepts. It lies below 256, so the later narrowing to nrv_u8
// loses nothing.
constexpr nrv_s32 kMaxModuleId = 200;

}  // namespace

// Answers with the level that was in force, then stores the requested one. If the level is 3 and
// para1 is 5, the requester receives 3 and logging continues at 5. Only no_body prevents the
// store; with no_answer the new level still applies.
void om_log_debug_log_level(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid) {
  nrv_om_debug_info_t info;
  if (frm_msg == nullptr || !read_record(frm_msg, para_bytes(1), &info)) return;
  const int was = __atomic_load_n(&g_log_level, __ATOMIC_RELAXED);
  if (nrv_om_debug_ack_u32(frm_msg, static_cast<nrv_u32>(was), net_point, net_host_mid) == nrv_om_ack_result::no_body) {
    return;
  }
  __atomic_store_n(&g_log_level, info.u.para.para1, __ATOMIC_RELAXED);  // every thread logging reads it
}

void om_trace_debug_trace_level(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid) {
  if (frm_msg == nullptr || frm_msg->seg_buf[0] == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para frm_msg = NULL or frm_msg->seg_buf[0] = NULL.");
    return;
  }
  nrv_om_debug_info_t info;
  // The full 20-byte record is required, although only the first two parameters are read.
  if (!read_record(frm_msg, sizeof(nrv_om_debug_info_t), &info)) return;
  const nrv_s32 mid = info.u.para.para1;
  const nrv_u32 level = static_cast<nrv_u32>(info.u.para.para2);
  // Only -1 (all) and the module ids are meant; any other value addresses nothing.
  if (mid < -1 || mid > kMaxModuleId) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Invalid mid = %d", mid);
    return;
  }
  // All modules together have no single previous level to report, so the answer has no body. The
  // new level is set even if no answer could be allocated.
  if (mid == -1) {
    ack_empty(frm_msg, net_point, net_host_mid);
    nrv_trace_set_all_level(level);
    return;
  }
  const nrv_u8 m = static_cast<nrv_u8>(mid);
  // The current level is read while the arguments are built, before the new one is set, so the
  // answer carries the old value.
  if (nrv_om_debug_ack_u32(frm_msg, nrv_trace_get_level(m), net_point, net_host_mid) == nrv_om_ack_result::no_body) {
    return;
  }
  nrv_trace_set_level(m, level);
}

void om_log_debug_flush(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid) {
  if (frm_msg == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para frm_msg = NULL.");
    return;
  }
  NRV_FRM_LOG(NRV_FRM_INFO, "nrv_om_log_flush() called by NORVANE_INSIGHT");
  // Flushing comes before the answer is allocated, so it happens even when no answer can be sent.
  nrv_om_log_flush_both();
  ack_empty(frm_msg, net_point, net_host_mid);
}

void om_debug_thread_dead_loop(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid) {
  nrv_om_debug_info_t info;
  if (frm_msg == nullptr || !read_record(frm_msg, para_bytes(1), &info)) return;
  const nrv_u32 inject_mid = static_cast<nrv_u32>(info.u.para.para1);
  // The answer repeats the requested module id, not the previous one, unlike the log-level
  // command.
  if (nrv_om_debug_ack_u32(frm_msg, inject_mid, net_point, net_host_mid) == nrv_om_ack_result::no_body) return;
  g_debug_inject_dead_mid_single = inject_mid;
  NRV_FRM_LOG(NRV_FRM_INFO, "set inject dead loop mid to %u", inject_mid);
}

void om_mem_debug_fmt_leak_num(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid) {
  nrv_om_debug_info_t info;
  if (frm_msg == nullptr || !read_record(frm_msg, para_bytes(2), &info)) return;
  const nrv_u8 mid = frm_msg->head.dst_mid;
  // Only the low eight bits survive, so a parameter of 257 selects the same list as 1.
  const nrv_u8 lock = static_cast<nrv_u8>(info.u.para.para1);
  const nrv_u32 unit_size = static_cast<nrv_u32>(info.u.para.para2);
  const nrv_u32 used = mem_get_used_unit_count(mid, lock, unit_size);
  // A count of 7 is answered as a four-byte body holding 7. Zero is never sent as a number: it is
  // logged as a missing list and answered with no body.
  if (used != 0) {
    (void)nrv_om_debug_ack_u32(frm_msg, used, net_point, net_host_mid);
    return;
  }
  nrv_message_block_t *ack = nrv_om_debug_ack_alloc(frm_msg, net_point);
  if (ack == nullptr) return;
  NRV_FRM_LOG(NRV_FRM_ERROR, "Can't find the fmt list with mid=%d,lock=%d,u_size=%d", mid, lock, unit_size);
  nrv_om_debug_ack_send(ack, nullptr, 0, net_host_mid);
}

void om_mem_debug_fmt_leak(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid) {
  nrv_om_debug_info_t info;
  if (frm_msg == nullptr || !read_record(frm_msg, para_bytes(4), &info)) return;
  // The block is obtained before the lookup, so without one the command ends with no list
  // searched.
  nrv_message_block_t *ack = nrv_om_debug_ack_alloc(frm_msg, net_point);
  if (ack == nullptr) return;
  const nrv_u8 mid = frm_msg->head.dst_mid;
  const nrv_u8 lock = static_cast<nrv_u8>(info.u.para.para1);
  const nrv_u32 unit_size = static_cast<nrv_u32>(info.u.para.para2);
  void *list = mem_get_fmt_list(mid, lock, unit_size);
  const nrv_u32 used = mem_get_used_unit_count(mid, lock, unit_size);
  // Both checks are needed: a list that exists but has no unit in use also gets the empty answer.
  if (list == nullptr || used == 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Can't find the fmt list with mid=%d,lock=%d,u_size=%d", mid, lock, unit_size);
    nrv_om_debug_ack_send(ack, nullptr, 0, net_host_mid);
    return;
  }
  // The memory module keeps no format lists it could dump: the answer goes unsent.
  if (nrv_mem_debug_scrabble_fmt_list() != 0) __nrv_message_free_func(ack, __func__, __LINE__);
}

namespace {

// Commands 16 and 17: the pool's format list, none for module 19; null when the answer went out.
void *pool_list_or_answer(nrv_message_block_t *frm_msg, nrv_u8 type, nrv_message_block_t *ack, nrv_u8 net_host_mid) {
  const nrv_u8 mid = frm_msg->head.dst_mid;
  // This module gets its empty answer without an error line, unlike a pool whose list is not
  // found.
  if (mid == NRV_MID_OM) {
    nrv_om_debug_ack_send(ack, nullptr, 0, net_host_mid);
    return nullptr;
  }
  void *list = mem_display_get_fmt_list_of_pool(mid, type);
  if (list == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Can't find the fmt list with mid=%d,type=%d", mid, type);
    nrv_om_debug_ack_send(ack, nullptr, 0, net_host_mid);
  }
  // A list returned here leaves ack with the caller, who must still send or free it.
  return list;
}

}  // namespace

void om_mem_debug_pool_leak_num(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid) {
  nrv_om_debug_info_t info;
  if (frm_msg == nullptr || !read_record(frm_msg, para_bytes(1), &info)) return;
  nrv_message_block_t *ack = nrv_om_debug_ack_alloc(frm_msg, net_point);
  if (ack == nullptr) return;
  void *list = pool_list_or_answer(frm_msg, static_cast<nrv_u8>(info.u.para.para1), ack, net_host_mid);
  // The helper has already sent and released ack, so touching it here would be a use after
  // release.
  if (list == nullptr) return;
  struct fmt_counts {
    nrv_u32 max_units;
    nrv_u32 units_num;
  } counts;
  // The list is opaque here; this relies on it beginning with these two counters in this order.
  // With max_units 100 and units_num 30 the answer carries 70.
  memcpy(&counts, list, sizeof(counts));
  auto *body = static_cast<nrv_u32 *>(nrv_om_debug_body_alloc(sizeof(nrv_u32)));
  if (body == nullptr) {
    __nrv_message_free_func(ack, __func__, __LINE__);
    return;
  }
  *body = counts.max_units - counts.units_num;
  nrv_om_debug_ack_send(ack, body, sizeof(*body), net_host_mid);
}

void om_mem_debug_pool_leak(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid) {
  nrv_om_debug_info_t info;
  // Three parameters must be present, though just the first, the pool type, is used.
  if (frm_msg == nullptr || !read_record(frm_msg, para_bytes(3), &info)) return;
  nrv_message_block_t *ack = nrv_om_debug_ack_alloc(frm_msg, net_point);
  if (ack == nullptr) return;
  if (pool_list_or_answer(frm_msg, static_cast<nrv_u8>(info.u.para.para1), ack, net_host_mid) == nullptr) return;
  // A nonzero result frees the block unsent, so the requester hears nothing.
  if (nrv_mem_debug_scrabble_pool_list() != 0) __nrv_message_free_func(ack, __func__, __LINE__);
}

void om_mem_debug_fmt_trace(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid) {
  if (frm_msg == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para frm_msg = NULL.");
    return;
  }
  if (frm_msg->seg_buf[0] == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para frm_msg->seg_buf[1] = NULL.");
    return;
  }
  nrv_om_debug_info_t info;
  // Twelve bytes are needed: the sub-command and the 8-byte address. The record is packed, so the
  // address sits at offset 4 and the copy fills unit exactly.
  if (!read_record(frm_msg, sizeof(nrv_u32) + sizeof(nrv_u64), &info)) return;
  nrv_message_block_t *ack = nrv_om_debug_ack_alloc(frm_msg, net_point);
  if (ack == nullptr) return;
  // The address is only compared with the memory module's units, never followed.
  void *unit = reinterpret_cast<void *>(static_cast<uintptr_t>(info.u.unit));
  // The check is made for the module the request was addressed to, and it must come before unit is
  // passed on below.
  if (!mem_mgr_unit_addr_is_valid(frm_msg->head.dst_mid, unit)) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input mgr_unit addr(%p) invalid.", unit);
    nrv_om_debug_ack_send(ack, nullptr, 0, net_host_mid);
    return;
  }
  if (nrv_mem_debug_scrabble_fmt_trace(unit) != 0) __nrv_message_free_func(ack, __func__, __LINE__);
}

void om_mem_debug_mem_info(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid) {
  if (frm_msg == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para frm_msg = NULL.");
    return;
  }
  // A bare acknowledgement: no memory figures are gathered, and the body is not looked at.
  ack_empty(frm_msg, net_point, net_host_mid);
}

// The commands that this framework accepts and does nothing for: no answer, no line.
void om_mem_debug_leak_threshold(nrv_message_block_t *, nrv_u8, nrv_u8) {}
void om_mem_debug_set_fmt_alloc(nrv_message_block_t *, nrv_u8, nrv_u8) {}
void om_mem_debug_set_pool_alloc(nrv_message_block_t *, nrv_u8, nrv_u8) {}
void om_mem_debug_set_msg_alloc(nrv_message_block_t *, nrv_u8, nrv_u8) {}
void om_mem_debug_get_alloc_para(nrv_message_block_t *, nrv_u8, nrv_u8) {}
// Like the stubs above, it has nothing to release: the request does not belong to the handler.
void om_rename_tmp_file(nrv_message_block_t *, nrv_u8, nrv_u8) {}

}  // namespace nrv_frm
