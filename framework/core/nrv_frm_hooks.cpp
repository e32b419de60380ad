// The hooks into the services started later; each read once per call, so a service may set its hook
// when it starts.
#include "core/nrv_frm_hooks.h"

#include <atomic>

#include "nrv_message_local.h"
#include "nrv_message_net.h"

namespace nrv_frm {

namespace {

// The hooks are atomics with a constant null start value, so a read is valid even from another
// static's constructor, and a set in one thread may overlap a call in another.
std::atomic<nrv_cluster_id_hook_t> g_cluster_id_hook{nullptr};
std::atomic<nrv_docker_mode_hook_t> g_docker_mode_hook{nullptr};
std::atomic<nrv_sys_init_finished_hook_t> g_sys_init_finished_hook{nullptr};
std::atomic<nrv_u32 (*)(void)> g_alarm_pending_hook{nullptr};
std::atomic<void (*)(void)> g_alarm_drain_hook{nullptr};
std::atomic<nrv_om_log_flush_hook_t> g_om_log_flush_hook{nullptr};
std::atomic<nrv_log_file_size_hook_t> g_log_file_size_hook{nullptr};
std::atomic<void *(*)(nrv_u8, nrv_u32)> g_mem_alloc_hook{nullptr};
std::atomic<void *(*)(nrv_u8, nrv_u32)> g_mem_get_heap_hook{nullptr};
std::atomic<void (*)(void *)> g_mem_free_hook{nullptr};
std::atomic<nrv_om_debug_hook_t> g_om_debug_hook{nullptr};
std::atomic<nrv_msg_cmdtype_lists_hook_t> g_cmdtype_lists_hook{nullptr};
std::atomic<nrv_pool_exhaust_check_hook_t> g_pool_exhaust_hook{nullptr};

}  // namespace

void nrv_frm_set_cluster_id_hook(nrv_cluster_id_hook_t hook) { g_cluster_id_hook = hook; }
void nrv_frm_set_docker_mode_hook(nrv_docker_mode_hook_t hook) { g_docker_mode_hook = hook; }
void nrv_frm_set_sys_init_finished_hook(nrv_sys_init_finished_hook_t hook) { g_sys_init_finished_hook = hook; }
void nrv_frm_set_om_log_flush_hook(nrv_om_log_flush_hook_t hook) { g_om_log_flush_hook = hook; }
void nrv_frm_set_log_file_size_hook(nrv_log_file_size_hook_t hook) { g_log_file_size_hook = hook; }

// The two pointers are copied out, so the caller's struct need not outlive the call, and a null
// member empties just its own hook. They are two separate stores: a reader in between can see the
// new pending with the old drain_on_exit.
void nrv_frm_set_alarm_drain_hook(const nrv_alarm_drain_hook_t *hook) {
  g_alarm_pending_hook = hook != nullptr ? hook->pending : nullptr;
  g_alarm_drain_hook = hook != nullptr ? hook->drain_on_exit : nullptr;
}

void nrv_frm_set_module_mem_hook(const nrv_module_mem_hook_t *hook) {
  g_mem_alloc_hook = hook != nullptr ? hook->alloc : nullptr;
  g_mem_get_heap_hook = hook != nullptr ? hook->get_heap : nullptr;
  g_mem_free_hook = hook != nullptr ? hook->free : nullptr;
  // Segment buffers can come from nrv_frm_module_mem_alloc, as in snd_msg_to_om in
  // nrv_inner_hb.cpp, so the message library gets the same free as g_mem_free_hook and the same
  // alloc as g_mem_alloc_hook. A mismatch would return a block to an allocator that did not give
  // it.
  nrv_message_set_segment_release(hook != nullptr ? hook->free : nullptr);
  nrv_message_net_set_segment_alloc(hook != nullptr ? hook->alloc : nullptr);
}

void nrv_frm_set_om_debug_hook(nrv_om_debug_hook_t hook) { g_om_debug_hook = hook; }
void nrv_frm_set_msg_cmdtype_lists_hook(nrv_msg_cmdtype_lists_hook_t hook) { g_cmdtype_lists_hook = hook; }
void nrv_frm_set_pool_exhaust_check_hook(nrv_pool_exhaust_check_hook_t hook) { g_pool_exhaust_hook = hook; }

void nrv_frm_om_debug(nrv_message_block_t *msg) {
  // The pointer is loaded once into h, and both the test and the call use that copy. Reading the
  // atomic twice would let a hook cleared in between be called as null. The other wrappers below
  // follow the same pattern.
  nrv_om_debug_hook_t h = g_om_debug_hook;
  if (h != nullptr) h(msg);
}

nrv_int nrv_frm_msg_cmdtype_lists(void) {
  nrv_msg_cmdtype_lists_hook_t h = g_cmdtype_lists_hook;
  return h != nullptr ? h() : 0;
}

nrv_int nrv_frm_pool_exhaust_check(void) {
  nrv_pool_exhaust_check_hook_t h = g_pool_exhaust_hook;
  return h != nullptr ? h() : 0;
}

nrv_u32 nrv_frm_cluster_id(void) {
  nrv_cluster_id_hook_t h = g_cluster_id_hook;
  return h != nullptr ? h() : 0;
}

nrv_int nrv_frm_is_docker_mode(void) {
  nrv_docker_mode_hook_t h = g_docker_mode_hook;
  return h != nullptr ? h() : 0;
}

nrv_bool nrv_frm_is_sys_init_finished(void) {
  nrv_sys_init_finished_hook_t h = g_sys_init_finished_hook;
  return h != nullptr ? h() : 0;
}

nrv_u32 nrv_frm_alarm_pending(void) {
  nrv_u32 (*h)(void) = g_alarm_pending_hook;
  return h != nullptr ? h() : 0;
}

void nrv_frm_alarm_drain_on_exit(void) {
  void (*h)(void) = g_alarm_drain_hook;
  if (h != nullptr) h();
}

void nrv_frm_om_log_flush(void) {
  nrv_om_log_flush_hook_t h = g_om_log_flush_hook;
  if (h != nullptr) h();
}

void *nrv_frm_module_mem_alloc(nrv_u8 mid, nrv_u32 size) {
  void *(*h)(nrv_u8, nrv_u32) = g_mem_alloc_hook;
  return h != nullptr ? h(mid, size) : nullptr;
}

void *nrv_frm_module_mem_get_heap(nrv_u8 mid, nrv_u32 size) {
  void *(*h)(nrv_u8, nrv_u32) = g_mem_get_heap_hook;
  return h != nullptr ? h(mid, size) : nullptr;
}

void nrv_frm_module_mem_free(void *unit) {
  void (*h)(void *) = g_mem_free_hook;
  if (h != nullptr) h(unit);
}

nrv_u64 log_file_max_size_bytes = 0;

void tansfer_log_file_max_size_to_bytes(nrv_u32 file_size_mb) {
  // Widened before the shift: 4096 MiB gives 4294967296 bytes, which would wrap to 0 in 32 bits.
  log_file_max_size_bytes = static_cast<nrv_u64>(file_size_mb) << 20;
  // The size is recorded first and stays if the hook is empty. Setting the hook later does not
  // replay it, so the user logs learn a size from the next call here.
  nrv_log_file_size_hook_t h = g_log_file_size_hook;
  if (h != nullptr) h(log_file_max_size_bytes);
}

}  // namespace nrv_frm
