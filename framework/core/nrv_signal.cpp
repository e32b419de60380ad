/*
 * Turns signals and exit requests into one-time records and carries out the orderly end of the
 * process. The capture functions set a latch or a global and then return, or leave with _exit
 * while start-up is still running. The longer work is done by om_safe_exit_signal_proc, which
 * deals with the queued messages, sends the notices and passes control to om_wait_exit_ack, which
 * does not return. The two notice counters link these steps, so the notices have to be sent before
 * the wait begins. The sleep and the final exit go through replaceable hooks.
 */
#include "core/nrv_signal.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "core/nrv_agent_channel.h"
#include "core/nrv_frm_hooks.h"
#include "core/nrv_module.h"
#include "core/nrv_node.h"
#include "nrv_message_local.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_backtrace.h"
#include "om/nrv_om_log_file.h"
#include "om/nrv_om_loop.h"
#include "om/nrv_om_module.h"
#include "tvlog.h"
#include "utility/oru_list.h"

namespace nrv_frm {

nrv_int g_all_safe_exit_signals[NRV_SAFE_EXIT_SIG_MAX] = {SIGHUP, SIGINT, SIGTERM, SIGUSR2, SIGTERM};
nrv_int g_all_exp_exit_signals[NRV_EXP_EXIT_SIG_MAX] = {SIGQUIT, SIGILL, SIGABRT, SIGBUS, SIGFPE,
                                                       SIGSEGV, SIGXCPU, SIGXFSZ, SIGSYS};
// -1 means that no signal has been recorded; the capture swaps in a number only while it still
// finds -1.
volatile nrv_int g_safe_exit_sig_received_single = -1;
volatile nrv_int g_flush_nvdimm_sig_received_single = 0;
nrv_int g_om_exit_notify_num_single = 0;
nrv_int g_om_exit_notify_ack_num_single = 0;
void (*nrv_exit_by_user_process)(void) = nullptr;

namespace {

nrv_bool g_nrv_om_signal_catchable = 0;
std::atomic<nrv_u32> g_signal_atomic{0};
tvax_notifier_block_t g_nrv_signal_notifier = {nrv_om_signal_handle, nullptr, 1024};
std::atomic<nrv_bool> g_hb_runing_single{1};
// Latch for the first fatal signal; nothing here resets it, so it holds for the life of the
// process.
std::atomic<int> g_exp_signal_handled{0};
std::atomic<int> g_flush_notice_handled{0};
void (*g_sleep_one)(void) = nullptr;
void (*g_exit_fn)(int) = nullptr;

void sleep_one(void) {
  if (g_sleep_one != nullptr) {
    g_sleep_one();
  } else {
    sleep(1);
  }
}

// A hook that returns does not break the noreturn promise, because exit() follows it.
[[noreturn]] void leave(int code) {
  if (g_exit_fn != nullptr) g_exit_fn(code);
  exit(code);
}

void scan_alarms(void) { nrv_frm_alarm_drain_on_exit(); }

}  // namespace

void nrv_signal_set_sleep_hook(void (*fn)(void)) { g_sleep_one = fn; }
void nrv_signal_set_exit_hook(void (*fn)(int)) { g_exit_fn = fn; }

// The permit is tested before the latch is touched, so a call refused for lack of a permit uses
// nothing up: after nrv_om_permit_sigaction a later call can still register. Both the refusal and
// a repeated call answer 0.
nrv_int nrv_om_signal_init(void) {
  if (!g_nrv_om_signal_catchable) {
    NRV_FRM_LOG(NRV_FRM_INFO, "not support catching signal.");
    return 0;
  }
  nrv_u32 expected = 0;
  // Only the caller that turns 0 into 1 goes on, so two threads starting at once cannot both put
  // the notifier on the chain.
  if (!g_signal_atomic.compare_exchange_strong(expected, 1)) {
    NRV_FRM_LOG(NRV_FRM_INFO, "NRV_SIGNAL is already init.");
    return 0;
  }
  if (tvax_exception_chain_register__(&g_nrv_signal_notifier, __FILE__, __LINE__) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Nrv om signal init failed.");
    return -1;
  }
  NRV_FRM_LOG(NRV_FRM_INFO, "Nrv om signal init success.");
  return 0;
}

void nrv_om_forbid_sigaction(void) {
  g_nrv_om_signal_catchable = 0;
  NRV_FRM_LOG(NRV_FRM_INFO, "user forbid catching signal.");
}

void nrv_om_permit_sigaction(void) {
  g_nrv_om_signal_catchable = 1;
  NRV_FRM_LOG(NRV_FRM_INFO, "Nrv user permit catching signal.");
}

// Called through the exception chain with the signal number inside data. The answer is 0 without
// data and 1 otherwise, whether or not the signal is one of the fatal ones.
nrv_int nrv_om_signal_handle(tvax_notifier_block_t *, nrv_u64, void *data) {
  if (data == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Nrv om signal handle args is NULL.");
    return 0;
  }
  const int signo = static_cast<tvax_exception_args_t *>(data)->signr;
  NRV_FRM_LOG(NRV_FRM_INFO, "Nrv om signal handle, SIG(%d).", signo);
  for (nrv_int s : g_all_exp_exit_signals) {
    if (s == signo) {
      NRV_FRM_LOG(NRV_FRM_INFO, "Nrv find exp SIG(%d).", signo);
      om_exp_exit_signal_captured_function(signo);
    }
  }
  return 1;
}

// The latch is taken before the signal is looked at, so the first fatal signal decides for good:
// SIGQUIT followed by SIGSEGV leaves the heartbeat flag at 1, while SIGSEGV first clears it.
void om_exp_exit_signal_captured_function(nrv_int signo) {
  if (g_exp_signal_handled.exchange(1) != 0) return;
  if (signo != SIGQUIT) nrv_set_hb_running_flag(0);
}

void om_safe_exit_signal_captured_function(nrv_int signo) {
  // Atomic because two threads may take signals at the same moment; the loser returns and leaves
  // the recorded number as it was.
  if (!__sync_bool_compare_and_swap(&g_safe_exit_sig_received_single, -1, signo)) return;
  // Once start-up is over the record alone is enough, and the slow exit work stays out of the
  // signal context.
  if (nrv_om_is_sys_init_finished()) return;
  nrv_om_log_flush_in_signal_handler();
  nrv_om_log_in_signal_handler(signo);
  tvlog_flush_signal_safe();
  // _exit skips the exit handlers and static destructors, which must not run inside a signal
  // handler.
  _exit(nrv_get_exit_code());
}

// The latch is separate from the flag, so even if a reader sets the flag back to 0, a second
// signal does not raise it again.
void om_notify_flush_nvdimm(nrv_int signo) {
  if (g_flush_notice_handled.exchange(1) != 0) return;
  NRV_FRM_LOG(NRV_FRM_INFO, "Nrv om notify flush nvdimm, SIG(%d).", static_cast<int>(signo));
  g_flush_nvdimm_sig_received_single = 1;
}

nrv_int nrv_get_safe_exit_signal(void) { return g_safe_exit_sig_received_single; }

// Answers -1 only when no message block could be allocated; the result of the send itself is
// dropped.
nrv_int om_send_exit_msg(nrv_u8 mid) {
  nrv_message_block_t *msg = __nrv_message_alloc_dynamic_func(19, 1, 0xFFFF, __func__, __LINE__);
  if (msg == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Fail to allocate memory.");
    return -1;
  }
  const nrv_u32 nid = nrv_node_get_current_nid();
  msg->head.cmd_type = NRV_CMD_EXIT;
  msg->head.src_mid = 19;
  msg->head.src_nid = nid;
  msg->head.dst_mid = mid;
  msg->head.dst_nid = nid;
  (void)nrv_message_send(msg);
  // Gives up the sender's own hold on the block, whatever the send returned.
  __nrv_message_free_func(msg, __func__, __LINE__);
  return 0;
}

// Both counters start from 0 here, so this must run before the first turn of the wait, or
// acknowledgements already counted would be lost.
void om_safe_exit_notify(void) {
  g_om_exit_notify_num_single = 0;
  g_om_exit_notify_ack_num_single = 0;
  for (nrv_u32 mid = 0; mid <= NRV_MODULE_MAX_MID; mid++) {
    // Module 19 is the sender of the notices and takes in the acknowledgements, so it does not
    // notify itself.
    if (!g_nrv_module_single[mid].enable || mid == 1 || mid == 2 || mid == 5 || mid == 19) continue;
    if (om_send_exit_msg(static_cast<nrv_u8>(mid)) != 0) {
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "Fail to send exit message to module %u.", mid);
      continue;
    }
    // Counted only after om_send_exit_msg succeeded, so the wait does not expect an answer to a
    // notice that was never built.
    g_om_exit_notify_num_single++;
  }
}

void om_wait_exit_ack_turn(void) {
  list_head_t batch;
  nrv_om_msg_queue_take(&batch);
  while (!list_is_empty(&batch)) {
    // The node is unlinked before its block is freed, since the link lies inside the block.
    nrv_message_block_t *msg = list_entry(list_del_first_node(&batch), nrv_message_block_t, msg_node);
    if (msg->head.cmd_type == NRV_CMD_EXIT_ACK) {
      g_om_exit_notify_ack_num_single++;
      NRV_FRM_LOG_PLAIN(NRV_FRM_INFO, "Received safe exit ACK from mid(%d).", static_cast<int>(msg->head.src_mid));
    }
    __nrv_message_free_func(msg, __func__, __LINE__);
  }
}

// The error is held unsigned, so it is cast back to signed before it is compared with the error
// code.
nrv_bool om_exit_start_state_check(void) {
  return static_cast<nrv_s32>(nrv_error_get()) == NRV_ERROR_MDC_NOT_IN_CLUSTER ? 1 : 0;
}
nrv_bool om_exit_stop_state_check(void) { return nrv_error_is_osd_subhealth(static_cast<nrv_s32>(nrv_error_get())); }

// Does at least one turn, even with nothing to wait for. With two notices and one answer per turn
// it stops after the second turn; with an answer missing it stops after timeout turns and goes on
// with the exit all the same.
void om_wait_exit_ack(nrv_int timeout) {
  const nrv_u32 nid = nrv_node_get_current_nid();
  nrv_int turns = 0;
  do {
    sleep_one();
    turns++;
    scan_alarms();
    om_wait_exit_ack_turn();
  } while (turns < timeout && g_om_exit_notify_ack_num_single < g_om_exit_notify_num_single);
  NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "Exit for safe exit signal[%d]. current nid is %u.",
                      static_cast<int>(g_safe_exit_sig_received_single), nid);
  if (g_safe_exit_sig_received_single == g_all_safe_exit_signals[NRV_SIGUSR1]) {
    nrv_om_log_flush_and_rename();
  } else {
    nrv_om_log_flush_both();
  }
  scan_alarms();
  const nrv_u32 error = nrv_error_get();
  const nrv_u32 code = nrv_get_exit_code();
  // The start check comes first and at most one report is sent. NRV_ERROR_MDC_NOT_IN_CLUSTER
  // reports state 0, a subhealth error state 2, and other errors send nothing.
  if (om_exit_start_state_check()) {
    nrv_exit_snd_state_to_agent(0, code, error);
  } else if (om_exit_stop_state_check()) {
    nrv_exit_snd_state_to_agent(2, code, error);
  }
  nrv_om_log_flush_wait();
  leave(static_cast<int>(code));
}

// Queued messages are handled before the notices go out, because the turns of the wait count
// acknowledgements and free everything else unhandled.
void om_safe_exit_signal_proc(nrv_int signo) {
  list_head_t rest;
  nrv_om_msg_queue_take(&rest);
  om_msg_proc(&rest);
  NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "Signal captured: %d", static_cast<int>(signo));
  scan_alarms();
  om_safe_exit_notify();
  om_wait_exit_ack(NRV_SAFE_EXIT_WAIT_SEC);
}

void nrv_om_set_exit_processor(void (*process)(void)) { nrv_exit_by_user_process = process; }

// An installed processor replaces the whole default path. Without one, the call takes the same way
// as a captured signal: during start-up it ends the process inside the capture, afterwards it
// returns and the woken OM loop finds the record.
nrv_int nrv_om_exit_by_user(void) {
  if (nrv_exit_by_user_process != nullptr) {
    nrv_exit_by_user_process();
    return 0;
  }
  nrv_set_hb_running_flag(0);
  nrv_log_print_backtrace();
  om_safe_exit_signal_captured_function(10);
  nrv_om_msg_queue_wake();
  return 0;
}

// Alarms and backtrace come before raise, since the default action of SIGABRT ends the process.
// The caller sees a return value only if the signal is handled and control comes back.
nrv_int nrv_om_exp_exit_by_user(void) {
  NRV_FRM_LOG(NRV_FRM_ERROR, "Send alarm before abort, fml node num: %u", nrv_frm_alarm_pending());
  scan_alarms();
  nrv_log_print_backtrace();
  return raise(g_all_exp_exit_signals[NRV_SIGABRT]);
}

void nrv_om_exit_self(void) { pthread_exit(nullptr); }

void nrv_safe_exit_snd_mdc_state_to_agent(nrv_u32 retcode, nrv_u32 detail_ret) {
  core_agent_msg_t rec;
  // Zeroing the record gives the fields not set below a defined value before the whole structure
  // is written out.
  memset(&rec, 0, sizeof rec);
  rec.pid = getpid();
  rec.retcode = retcode;
  rec.detail_retcode = detail_ret;
  memcpy(rec.name, "MDC", 4);
  char path[1024];
  snprintf(path, sizeof path, "%s%s_MDC", nrv_get_fifo_dir(), rec.para);
  // With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of blocking, so a
  // missing agent cannot hold up the exit.
  const int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "open fifo [%s] error[%d].", path, errno);
    return;
  }
  if (write(fd, &rec, sizeof rec) != static_cast<ssize_t>(sizeof rec)) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "write fifo[%s] error!%d %d", path, static_cast<int>(sizeof rec), errno);
  }
  NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "exit state send to agent, pid[%d],retcode[%d],detail_retcode[%d],name[%s],para[%s]",
                      static_cast<int>(rec.pid), static_cast<int>(rec.retcode), static_cast<int>(rec.detail_retcode),
                      rec.name, rec.para);
  close(fd);
}

nrv_bool nrv_get_hb_running_flag(void) { return g_hb_runing_single.load(); }
void nrv_set_hb_running_flag(nrv_bool hb_flag) { g_hb_runing_single.exchange(hb_flag); }

}  // namespace nrv_frm
