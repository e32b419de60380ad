// A framework process's debug command (type 15) on arbitrary bytes: the first input byte picks the
// destination module (19, the timer module or another), the rest is the request's body, an exact copy
// so that any read past it is caught. Run-time attribute changes (sub-command 41) reach the real
// attribute tables; a change callback answers by the first character of its value ('p' later, 'f'
// failed, else done), and every pair left waiting is completed by a callback message afterwards.
// Beyond the sanitizers it checks that every answer goes to the requester from module 19, that its
// body is the length its descriptor says, that no answer is sent for a body shorter than four bytes,
// and that no request is left waiting once its callbacks came.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "attrib/nrv_attrib_dmp.h"
#include "attrib/nrv_attrib_store.h"
#include "core/nrv_module.h"
#include "core/nrv_node.h"
#include "core/nrv_trace.h"
#include "nrv_message_local.h"
#include "nrv_message_net.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_io_trace.h"
#include "om/nrv_om_debug.h"
#include "om/nrv_om_dmp.h"
#include "om/nrv_om_loop.h"

namespace nrv_frm {

// The memory module: heap blocks with a reference count in front (an answer may share the request's
// body), no format lists.
void *__nrv_mem_palloc(nrv_u16, nrv_u8, nrv_u8, nrv_u32 size, const char *, nrv_u32) {
  auto *p = static_cast<char *>(malloc(size + 16));
  *reinterpret_cast<int *>(p) = 1;
  return p + 16;
}
nrv_s32 __nrv_mem_free(void *unit, const char *, nrv_u32) {
  if (unit == nullptr) return -1;
  char *p = static_cast<char *>(unit) - 16;
  if (--*reinterpret_cast<int *>(p) == 0) free(p);
  return 0;
}
nrv_s32 __nrv_mem_inc_ref(void *unit, const char *, nrv_u32) {
  ++*reinterpret_cast<int *>(static_cast<char *>(unit) - 16);
  return 0;
}
// The IO trace behind sub-commands 6 to 10: a switch, no handles, a statistics countdown.
nrv_u16 g_nrv_io_trace_root_handle_nums_single = 8;
static int g_switch = 0, g_count = 0;
void nrv_io_trace_set_switch_on(void) { g_switch = 1; }
void nrv_io_trace_set_switch_off(void) { g_switch = 0; }
int nrv_io_trace_get_switch(void) { return g_switch; }
int nrv_io_trace_print_cmd_process(nrv_u16, const char *, int, int) { return -1; }
int get_using_handle_id_by_difftime(nrv_u16 *idle, nrv_u16 *used, nrv_u32, nrv_u32, nrv_u16 *ids) {
  *idle = 7;
  *used = 1;
  ids[0] = 3;
  return 0;
}
void nrv_io_trace_set_staic_count(int n) {
  if (g_count == 0) g_count = n < 0 ? 1000000 : n;
}
int nrv_io_trace_get_static_count(void) { return g_count; }
nrv_u32 mem_get_used_unit_count(nrv_u8, nrv_u8, nrv_u32) { return 0; }
void *mem_get_fmt_list(nrv_u8, nrv_u8, nrv_u32) { return nullptr; }
void *mem_display_get_fmt_list_of_pool(nrv_u8, nrv_u8) { return nullptr; }
nrv_bool mem_mgr_unit_addr_is_valid(nrv_u8, void *) { return 0; }
nrv_int nrv_mem_debug_scrabble_fmt_list(void) { return -1; }
nrv_int nrv_mem_debug_scrabble_pool_list(void) { return -1; }
nrv_int nrv_mem_debug_scrabble_fmt_trace(void *) { return 1; }
void nrv_om_log_flush_both(void) {}
nrv_u32 nrv_node_get_current_nid(void) { return 0x10002; }
nrv_u8 nrv_node_get_node_type(void) { return 2; }
nrv_om_loop_hooks_t nrv_om_get_loop_hooks(void) { return {}; }
void nrv_om_set_loop_hooks(const nrv_om_loop_hooks_t *) {}
int g_log_level = 1;
void om_fml_query_info_ack(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid) {
  nrv_message_block_t *ack = nrv_om_debug_ack_alloc(frm_msg, net_point);
  if (ack != nullptr) nrv_om_debug_ack_send(ack, nullptr, 0, net_host_mid);
}

}  // namespace nrv_frm

namespace {

using namespace nrv_frm;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr uint32_t kToolNid = 0x30005;
constexpr uint8_t kToolMid = 83;
int g_sent = 0;

int record(uint8_t, nrv_message_block_t *msg) {
  ++g_sent;
  const nrv_message_head_t h = msg->head;
  check(h.dst_nid == kToolNid && h.dst_mid == kToolMid && h.src_mid == NRV_MID_OM);
  check(h.cmd_type == 16 || h.cmd_type == 27);
  check(h.seg_num <= 2);
  for (uint8_t i = 0; i < h.seg_num; ++i) {
    check(msg->seg_buf[i] != nullptr);
    volatile char last = msg->seg_buf[i][h.seg_desc[i].length - 1];  // the whole body is there
    (void)last;
  }
  return 0;
}

nrv_int change_hook(nrv_message_block_t *msg, nrv_s32 idx) {
  const auto *r = reinterpret_cast<const dynamic_mod_para_t *>(msg->seg_buf[0]);
  const char c = r->pairs[idx].value[0];
  return c == 'p' ? 128 : c == 'f' ? 2 : 0;
}

void complete_pending(nrv_message_block_t *req) {
  for (int32_t i = 0; i < 8 && nrv_om_dmp_pending() > 0; ++i) {
    nrv_message_block_t *cb = nrv_message_alloc(NRV_MID_VBS);
    dmp_cb_t body{reinterpret_cast<uintptr_t>(req), i, 0};
    cb->seg_buf[0] = static_cast<char *>(__nrv_mem_palloc(0, 19, 1, sizeof(body), "fuzz", 0));
    memcpy(cb->seg_buf[0], &body, sizeof(body));
    cb->head.seg_num = 1;
    cb->head.seg_desc[0] = {1, sizeof(body)};
    _om_dynamic_mod_para_cb(cb);
    nrv_message_free(cb);
  }
  check(nrv_om_dmp_pending() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  static bool ready = [] {
    nrv_message_net_set_transport(record);
    nrv_message_set_segment_release([](void *seg) { (void)__nrv_mem_free(seg, "fuzz", 0); });
    nrv_module_init();
    check(nrv_attrib_init() == 0);
    dynamic_mod_functions.dmp_g_iops_limit_per_vbs = change_hook;
    dynamic_mod_functions.dmp_g_iobw_limit_per_vbs = change_hook;
    dynamic_mod_functions.dmp_p_cache_high_waterlevel = change_hook;
    return true;
  }();
  (void)ready;
  const uint8_t dst_choice[] = {NRV_MID_OM, NRV_MID_TIMER, 57};
  nrv_message_block_t *req = nrv_message_alloc(kToolMid);
  req->head.cmd_type = 15;
  req->head.src_nid = kToolNid;
  req->head.dst_mid = dst_choice[data[0] % 3];
  const uint32_t len = static_cast<uint32_t>(size - 1);
  if (len > 0) {
    char *body = static_cast<char *>(__nrv_mem_palloc(0, 19, 1, len, "fuzz", 0));
    memcpy(body, data + 1, len);
    req->seg_buf[0] = body;
    req->head.seg_num = 1;
    req->head.seg_desc[0] = {1, len};
  }
  g_sent = 0;
  nrv_om_debug_proc(req);
  if (len < 4) check(g_sent == 0);
  nrv_message_free(req);
  complete_pending(req);
  g_log_level = 1;
  return 0;
}
