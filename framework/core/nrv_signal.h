// Signals and the safe exit of a framework process. A safe-exit signal is recorded once in signal
// context: before the system initialisation has finished the process flushes signal-safely and leaves
// with its exit code; afterwards the OM loop sees the record, drains its queue, sends the pending
// alarms and an exit notice (type 9) to every enabled module but 1, 2, 5 and 19, waits up to 10
// one-second turns for their acknowledgements (type 10), flushes, reports the exit state for the two
// error states that ask for it and exits with the exit code. Fatal signals reach the framework through
// the platform library's exception chain and clear the heartbeat running flag (but SIGQUIT).
#pragma once

#include "tvax_exception.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

#define NRV_CMD_EXIT 9u
#define NRV_CMD_EXIT_ACK 10u
#define NRV_SAFE_EXIT_WAIT_SEC 10

enum en_safe_exit_signal { NRV_SIGHUP, NRV_SIGINT, NRV_SIGUSR1, NRV_SIGUSR2, NRV_SIGTERM, NRV_SAFE_EXIT_SIG_MAX };
enum en_exp_exit_signal {
  NRV_SIGQUIT, NRV_SIGILL, NRV_SIGABRT, NRV_SIGBUS, NRV_SIGFPE, NRV_SIGSEGV, NRV_SIGXCPU, NRV_SIGXFSZ, NRV_SIGSYS,
  NRV_EXP_EXIT_SIG_MAX
};

extern nrv_int g_all_safe_exit_signals[NRV_SAFE_EXIT_SIG_MAX];
extern nrv_int g_all_exp_exit_signals[NRV_EXP_EXIT_SIG_MAX];
extern volatile nrv_int g_safe_exit_sig_received_single;
extern volatile nrv_int g_flush_nvdimm_sig_received_single;
extern nrv_int g_om_exit_notify_num_single;
extern nrv_int g_om_exit_notify_ack_num_single;
extern void (*nrv_exit_by_user_process)(void);

nrv_int nrv_om_signal_init(void);
void nrv_om_forbid_sigaction(void);
void nrv_om_permit_sigaction(void);
nrv_int nrv_om_signal_handle(tvax_notifier_block_t *nb, nrv_u64 action, void *data);
void om_safe_exit_signal_captured_function(nrv_int signo);
void om_exp_exit_signal_captured_function(nrv_int signo);
void om_notify_flush_nvdimm(nrv_int signo);
nrv_int nrv_get_safe_exit_signal(void);
[[noreturn]] void om_safe_exit_signal_proc(nrv_int signo);
void om_safe_exit_notify(void);
nrv_int om_send_exit_msg(nrv_u8 mid);
[[noreturn]] void om_wait_exit_ack(nrv_int timeout);
// One turn of the wait: counts the acknowledgements in the OM queue and frees every message.
void om_wait_exit_ack_turn(void);
nrv_bool om_exit_start_state_check(void);
nrv_bool om_exit_stop_state_check(void);
void nrv_om_set_exit_processor(void (*process)(void));
nrv_int nrv_om_exit_by_user(void);
nrv_int nrv_om_exp_exit_by_user(void);
[[noreturn]] void nrv_om_exit_self(void);
void nrv_safe_exit_snd_mdc_state_to_agent(nrv_u32 retcode, nrv_u32 detail_ret);
nrv_bool nrv_get_hb_running_flag(void);
void nrv_set_hb_running_flag(nrv_bool hb_flag);

// The seam the wait sleeps through (one second a turn); tests replace it. Null: sleep(1).
void nrv_signal_set_sleep_hook(void (*sleep_one)(void));
// The seam the safe exit ends through; tests replace it. Null: exit(code).
void nrv_signal_set_exit_hook(void (*exit_fn)(int code));

}  // namespace nrv_frm
