// The inner heartbeat: dead-loop detection of the process's own threads. A thread registers (kernel
// thread id, module, ping interval and time-out in seconds) by a message to module 19; the OM timer,
// once a framework second, pings each watched thread's module, counts down the lives of threads that
// did not answer, logs their life bars (with the kernel stack each tenth of the time-out) and, when a
// life reaches 0, ends the process by SIGKILL (mode 1: notice 271 to module 20 and the life restarts).
// The same pass sends the agent heartbeat every fifth framework second (third in a DGW).
// All detection state is changed on the OM loop's thread only; watched threads only send messages.
#pragma once

#include <string>

#include "nrv_message_block.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

#define NRV_CMD_INNER_HB_SWITCH 23u
#define NRV_CMD_INNER_HB_REGISTER 24u
#define NRV_CMD_INNER_HB_SET_TIMEINTERVAL 25u
#define NRV_CMD_INNER_HB_OP_MODE 271u
#define NRV_MID_VBSHB 20u
#define NRV_INNER_HB_ANSWERED 0x2222222BLL
#define NRV_INNER_HB_POOL 6432u
#define NRV_INNER_HB_WAIT_SEC 20u

enum nrv_inner_hb_op_mode { NRV_INNER_HB_DEFAULT_MODE = 0, NRV_INNER_HB_ATTACH_VOL_MODE = 1 };
enum endless_enable_or_disable { NRV_LOOP_DE_OFF = 0, NRV_LOOP_DE_ON = 1 };

#pragma pack(push, 1)
typedef struct nrv_inner_hb_req {
  nrv_u32 pid;
  nrv_u32 time_interval;
  nrv_u32 time_out;
  nrv_int on_or_off;
  nrv_int op_mode;
} nrv_inner_hb_req_t;
#pragma pack(pop)
static_assert(sizeof(nrv_inner_hb_req_t) == 20, "inner heartbeat request body is 20 bytes");

typedef struct nrv_inner_hb_thread {
  nrv_int pid;
  nrv_u8 mid;
  nrv_u64 hb_ticks;
  nrv_int init_under_ctrl;
  nrv_int under_ctrl;
  nrv_u32 hb_interval;
  nrv_int op_mode;
  nrv_s64 remaining_life;
  nrv_u64 dead_line;
  const char *name;
} nrv_inner_hb_thread_t;

extern volatile nrv_u32 g_debug_inject_dead_mid_single;  // set by the debug command (om)
extern nrv_u64 last_ticks_single;

// Module side.
void nrv_om_regsiter_inner_hb_info(nrv_int is_need_detected, nrv_u32 time_interval, nrv_u32 time_out, nrv_u8 mid);
nrv_int nrv_om_inner_hb_ack(nrv_message_block_t *msg, nrv_u8 mid);
void nrv_om_set_inner_hb_status(nrv_int enable_or_disable, nrv_u8 mid);
void nrv_om_set_inner_hb_interval_time(nrv_u32 interval_time, nrv_u8 mid);
void nrv_om_set_inner_hb_time_out(nrv_u32 time_out, nrv_u8 mid);
void nrv_om_set_inner_hb_op_mode_and_tmout(nrv_u8 mid, nrv_u32 timeout, nrv_u32 op_type);
nrv_u32 nrv_om_get_inner_hb_interval_time(nrv_u8 mid);
nrv_u64 nrv_om_get_inner_time_out(nrv_u8 mid);
nrv_int nrv_om_get_inner_hb_status(nrv_u8 mid);

// OM side.
nrv_int nrv_om_init_thread_inner_hb(void);
nrv_int nrv_om_inner_hb_proc_msg(nrv_message_block_t *msg);
nrv_int nrv_om_inner_hb_redirect(nrv_message_block_t *msg);
void nrv_inner_hb_handle_timer(void *arg);
nrv_int nrv_om_inner_hb_stop_all(void);
void nrv_om_kernel_backtrace_in_signal_handler(int tid);
void nrv_start_to_suicide(nrv_inner_hb_thread_t *thread, nrv_u64 ticks);
nrv_message_block_t *nrv_om_inner_hb_clone_msg(nrv_message_block_t *src_msg);
void nrv_inner_hb_print_under_dect_list(void);
// The 26-character life bar of a life out of dead_line.
std::string inner_hb_life_bar(nrv_s32 life, nrv_s32 dead_line);

// The end of a hung process; tests replace it with a recorder. Null: kill(tid, sig).
void nrv_inner_hb_set_kill_hook(int (*kill_fn)(int tid, int sig));

}  // namespace nrv_frm
