// Calls of the framework's core into services that a process starts later in its start-up (the attribute
// store, the system information, the OM module with its alarm unit, log buffers and debug commands, the
// memory module). Each is one hook, set by the service that answers it when it starts (before other
// threads run); until then the hook is empty and answers as the framework does before start-up, which
// is what the core needs before the memory module gives blocks or after the log buffers are released.
// Unit tests set their own answers through the same setters.
#pragma once

#include "nrv_message_block.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

// The global attribute cluster_id. Empty: 0.
typedef nrv_u32 (*nrv_cluster_id_hook_t)(void);
// 1 when the process runs in a container. Empty: 0.
typedef nrv_int (*nrv_docker_mode_hook_t)(void);
// 1 once the system initialisation has finished (the OM module's flag). Empty: 0.
typedef nrv_bool (*nrv_sys_init_finished_hook_t)(void);
// The alarm unit, as the fatal assertion uses it: the number of queued alarms, and the scan in exit
// mode that hands every queued alarm over. Empty: none queued, nothing handed over.
typedef struct nrv_alarm_drain_hook {
  nrv_u32 (*pending)(void);
  void (*drain_on_exit)(void);
} nrv_alarm_drain_hook_t;
// The full flush of the OM log. Empty: nothing to flush.
typedef void (*nrv_om_log_flush_hook_t)(void);
// The user logs take a new maximum file size in bytes. Empty: only the recorded size changes.
typedef void (*nrv_log_file_size_hook_t)(nrv_u64 bytes);
// A module's memory, once the memory module runs: a zero-filled block of module mid's normal pool
// (alloc), a block of its heap (get_heap), and the return of either (free). Empty: no block.
typedef struct nrv_module_mem_hook {
  void *(*alloc)(nrv_u8 mid, nrv_u32 size);
  void *(*get_heap)(nrv_u8 mid, nrv_u32 size);
  void (*free)(void *unit);
} nrv_module_mem_hook_t;

// The OM debug command handler (message type 15); it does not release the message. Empty: ignored.
typedef void (*nrv_om_debug_hook_t)(nrv_message_block_t *msg);
// The build of the message command-type lists, which the timer module runs in its phase 0. Empty: 0.
typedef nrv_int (*nrv_msg_cmdtype_lists_hook_t)(void);
// The start of the memory pools' exhaustion check, run in the same phase. Empty: 0.
typedef nrv_int (*nrv_pool_exhaust_check_hook_t)(void);

void nrv_frm_set_cluster_id_hook(nrv_cluster_id_hook_t hook);
void nrv_frm_set_docker_mode_hook(nrv_docker_mode_hook_t hook);
void nrv_frm_set_sys_init_finished_hook(nrv_sys_init_finished_hook_t hook);
void nrv_frm_set_alarm_drain_hook(const nrv_alarm_drain_hook_t *hook);  // null: empty
void nrv_frm_set_om_log_flush_hook(nrv_om_log_flush_hook_t hook);
// Also makes the hook's free the message library's release of segment buffers, and its alloc the
// allocation of segments received from the network.
void nrv_frm_set_module_mem_hook(const nrv_module_mem_hook_t *hook);  // null: empty
void nrv_frm_set_om_debug_hook(nrv_om_debug_hook_t hook);
void nrv_frm_set_msg_cmdtype_lists_hook(nrv_msg_cmdtype_lists_hook_t hook);
void nrv_frm_set_pool_exhaust_check_hook(nrv_pool_exhaust_check_hook_t hook);
void nrv_frm_set_log_file_size_hook(nrv_log_file_size_hook_t hook);

// The answers, through the hooks.
nrv_u32 nrv_frm_cluster_id(void);
nrv_int nrv_frm_is_docker_mode(void);
nrv_bool nrv_frm_is_sys_init_finished(void);
nrv_u32 nrv_frm_alarm_pending(void);
void nrv_frm_alarm_drain_on_exit(void);
void nrv_frm_om_log_flush(void);
// Null while the hook is empty or the module has no memory to give.
void *nrv_frm_module_mem_alloc(nrv_u8 mid, nrv_u32 size);
void *nrv_frm_module_mem_get_heap(nrv_u8 mid, nrv_u32 size);
void nrv_frm_module_mem_free(void *unit);
void nrv_frm_om_debug(nrv_message_block_t *msg);
nrv_int nrv_frm_msg_cmdtype_lists(void);
nrv_int nrv_frm_pool_exhaust_check(void);


// The framework log's maximum file size in bytes (0 until set), and its setter from a size in MiB,
// which passes the bytes to the user logs through their hook.
extern nrv_u64 log_file_max_size_bytes;
void tansfer_log_file_max_size_to_bytes(nrv_u32 file_size_mb);

}  // namespace nrv_frm
