// The OM module's queue and loop: producers on any thread queue module 19's messages; the boot thread
// alone drains them, one batch at a time, hands each to the handler of its type and releases it, and
// carries out a pending configuration reload after each batch.
#pragma once

#include "nrv_list_head.h"
#include "nrv_message_block.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

#define NRV_CMD_IO_TRACE_PRINT 14u
#define NRV_CMD_INNER_HB 21u
#define NRV_CMD_INNER_HB_ACK 22u
#define NRV_CMD_INNER_HB_SET_DEADLINE 26u
#define NRV_CMD_INNER_HB_SET_OP_MODE_AND_TMOUT 270u
#define NRV_CMD_VBS_SET_DGW_CONF 0x60000052u
#define NRV_OM_MSG_SLOW_SEC 5

// The rows of the loop that later parts answer (IO trace, inner heartbeat, dynamic-change answers), and
// the process's exit signal, safe exit and reload. Each empty row: the message is only released; an
// empty exit signal is -1 (none), an empty reload or safe exit does nothing.
typedef struct nrv_om_loop_hooks {
  void (*io_trace_print)(nrv_message_block_t *msg);
  void (*inner_hb_redirect)(nrv_message_block_t *msg);
  void (*inner_hb_proc)(nrv_message_block_t *msg);
  void (*dynamic_mod_para_cb)(nrv_message_block_t *msg);
  int (*safe_exit_signal)(void);
  void (*safe_exit)(int signo);
  void (*reload_config_file)(void);
} nrv_om_loop_hooks_t;
void nrv_om_set_loop_hooks(const nrv_om_loop_hooks_t *hooks);  // null: all empty
nrv_om_loop_hooks_t nrv_om_get_loop_hooks(void);
// Moves the whole queue onto out (the queue is left empty), under the queue's lock.
void nrv_om_msg_queue_take(list_head_t *out);
// Wakes the loop from its one-second wait.
void nrv_om_msg_queue_wake(void);

extern void (*nrv_om_update_dgw_conf_func)(nrv_message_block_t *msg);

// Sets up the queue's lock and condition; 0, or -1 ("Fail to initialize cond value.").
nrv_int nrv_om_msg_queue_init(void);
// Queues a message for the loop, which releases it; -1 for null.
nrv_int om_m_msg_handler(nrv_message_block_t *frm_msg);
void nrv_om_do_run(void);
// One turn of the loop: waits up to one second for a message, drains the batch, then the reload.
void nrv_om_run_once(void);
void om_msg_proc(list_head_t *msg_list);
void nrv_om_update_dgw_conf(nrv_message_block_t *frm_msg);
void om_reload_config_file(int signo);
nrv_bool nrv_om_reload_pending(void);

}  // namespace nrv_frm
