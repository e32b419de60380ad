/*
 * Registers module 19, brings it up in phase 0 and runs its log flush task. Phase 0 builds the
 * queue, the timer, the log and the services, then points the loop's hooks at their handlers. Two
 * early start-ups share om_init_log_base and differ in the steps after it. Each pass of the flush
 * task waits for a request, flushes the log and then answers the heartbeat probes that
 * nrv_om_log_msg_add listed under g_om_log_hb_mutex. Because one thread does both, a flush that
 * hangs also stops the answers.
 */
#include "om/nrv_om_module.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/nrv_agent_channel.h"
#include "core/nrv_boot.h"
#include "core/nrv_frm_hooks.h"
#include "core/nrv_inner_hb.h"
#include "core/nrv_module.h"
#include "core/nrv_node.h"
#include "core/nrv_signal.h"
#include "core/nrv_sys_init.h"
#include "core/nrv_task.h"
#include "core/nrv_timer.h"
#include "core/nrv_tlv.h"
#include "nrv_message_local.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_io_trace.h"
#include "om/nrv_om_file_id.h"
#include "om/nrv_om_log_buf.h"
#include "om/nrv_om_log_file.h"
#include "om/nrv_om_loop.h"
#include "om/nrv_om_services.h"
#include "tvax_time.h"
#include "utility/oru_list.h"

namespace nrv_frm {

extern volatile int log_flush_flag;
extern std::mutex &g_om_log_flush_mutex;
extern std::condition_variable &g_om_log_flush_cond;

namespace {

std::atomic<nrv_bool> g_om_sys_init_finished_single{0};
std::atomic<nrv_bool> g_om_log_init_finished{0};
nrv_u32 g_om_log_check_timer_id = 0;

std::mutex g_om_log_hb_mutex;
list_head_t g_om_log_hb_list = {&g_om_log_hb_list, &g_om_log_hb_list};
// In monotonic seconds. nrv_om_init_for_norvane seeds it, so silence is measured from start-up;
// from 0, a machine up for more than 10 seconds would look silent at once.
nrv_u64 s_last_ack_hb_time = 0;

nrv_bool sys_init_finished_answer(void) { return g_om_sys_init_finished_single.load(); }

nrv_u64 monotonic_seconds(void) {
  struct timespec ts = {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<nrv_u64>(ts.tv_sec);
}

// A hash map of c buckets: its header and c bucket pointers, 8-byte rounded.
nrv_u32 map_size(nrv_u32 buckets) {
  if (buckets == 0 || buckets > 0x3FFFFFFFu) return 0;
  // For 1000 buckets: 128 + 8000 = 8128 bytes, already a multiple of 8.
  return (128u + buckets * 8u + 7u) & ~7u;
}

// The steps both early start-ups begin with: signals, the file-id map, the log buffers.
nrv_int om_init_log_base(void) {
  // The hook answers 0 until nrv_om_sys_init_finish raises the flag.
  nrv_frm_set_sys_init_finished_hook(sys_init_finished_answer);
  if (nrv_om_signal_init() != 0) return -1;
  if (nrv_om_init_filename_to_fileid_map() != 0) return -1;
  return nrv_om_log_init_buf();
}

}  // namespace

void nrv_om_sys_init_finish(void) {
  g_om_sys_init_finished_single = 1;
  g_om_log_init_finished = 1;
}
nrv_bool nrv_om_is_sys_init_finished(void) { return g_om_sys_init_finished_single.load(); }
nrv_bool nrv_om_is_log_init_finished(void) { return g_om_log_init_finished.load(); }

nrv_u32 om_m_calc_heap_size(void) {
  const nrv_u32 tlv = map_size(1000);
  NRV_FRM_LOG(NRV_FRM_INFO, "tlv size = %d", static_cast<int>(tlv));
  // Adds up to 800128 + 86528 + 8128 + 80104 + 2559232 = 3534120 bytes. The 9997 serves both as a
  // bucket count and as the number of 256-byte pieces.
  return map_size(100000) + map_size(10800) + tlv + map_size(9997) + 9997u * 256u;
}

nrv_int nrv_om_log_flush_task_register(void) {
  if (!nrv_is_norvane_system_init_flow()) {
    NRV_FRM_LOG(NRV_FRM_INFO, "Nrv om log flush task, do not need in norvane core init flow.");
    // Not needing the task counts as success; om_m_root adds this value to its sum.
    return 0;
  }
  NRV_FRM_LOG(NRV_FRM_INFO, "Nrv om log flush task register, in norvane system init flow.");
  return nrv_module_register_task_info(19, "om_log_flush", -1, ~0ull, om_log_flush_schedule, nullptr);
}

nrv_int om_m_root(void) {
  // Adding the results, unlike chaining with &&, makes all four calls even if one fails. The order
  // in which the operands run is not fixed, so no registration may rely on another.
  return nrv_module_register_base_info(19, om_m_init, om_m_msg_handler) +
         nrv_module_register_config_info(19, om_m_create_conf, nullptr) +
         nrv_module_register_heap_info(19, om_m_calc_heap_size) + nrv_om_log_flush_task_register();
}

// Later phases have nothing to do here and report success.
nrv_int om_m_init(nrv_u8 phase) { return phase == 0 ? om_m_init_phase0() : 0; }

nrv_int om_m_init_phase0(void) {
  // Comes first because the timer created next delivers its expiries as messages to this queue, so
  // the disk check runs on the loop's thread.
  if (nrv_om_msg_queue_init() != 0) return -1;
  const nrv_timeout_usrdata_t check = {om_log_flush_disk_check, nullptr};
  if (nrv_timer_create(19, check, 600, 0, &g_om_log_check_timer_id) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Fail to create timer.");
    return -1;
  }
  if (nrv_om_log_init() != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Fail to init log.");
    return -1;
  }
  // The alarm unit with the debug commands, run-time changes and user logs it serves.
  if (nrv_om_services_init() != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Fail to init fml.");
    return -1;
  }
  if (nrv_io_trace_init() != 0) return -1;
  if (nrv_om_init_thread_inner_hb() != 0 || nrv_om_init_da_hb() != 0) return -1;
  // The OM loop's rows that this part answers; the others stay as they were set.
  nrv_om_loop_hooks_t hooks = nrv_om_get_loop_hooks();
  // The rows return nothing, so these wrappers drop their handlers' results. dynamic_mod_para_cb
  // is the one row carried over unchanged.
  hooks.inner_hb_redirect = [](nrv_message_block_t *m) { (void)nrv_om_inner_hb_redirect(m); };
  hooks.inner_hb_proc = [](nrv_message_block_t *m) { (void)nrv_om_inner_hb_proc_msg(m); };
  hooks.safe_exit_signal = nrv_get_safe_exit_signal;
  hooks.safe_exit = [](int signo) { om_safe_exit_signal_proc(signo); };
  hooks.reload_config_file = nrv_om_reload_config_file;
  hooks.io_trace_print = nrv_io_trace_print_msg_proc;
  // Installed only after the trace and heartbeat set-ups succeeded, so the loop is not pointed at
  // handlers whose services failed to start.
  nrv_om_set_loop_hooks(&hooks);
  if (nrv_tlv_init() != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "fail to init tlv");
    return -1;
  }
  return 0;
}

nrv_int nrv_om_init_for_norvane(void) {
  if (om_init_log_base() != 0) return -1;
  if (nrv_log_init_tmp_file_path() != 0) return -1;
  s_last_ack_hb_time = monotonic_seconds();
  return 0;
}

nrv_int nrv_om_init_for_insight(void) {
  if (om_init_log_base() != 0) return -1;
  if (nrv_io_trace_init_buf() != 0) return -1;
  if (nrv_tlv_init() != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "fail to init tlv");
    return -1;
  }
  return 0;
}

nrv_int nrv_om_log_msg_add(nrv_message_block_t *msg) {
  // Taken before the message becomes visible in the list: the flush task may release it as soon as
  // the lock is free.
  __nrv_message_inc_ref_func(msg, __func__, __LINE__);
  std::lock_guard<std::mutex> g(g_om_log_hb_mutex);
  // Links through msg_node, so the message must already be off the loop's queue. The flush
  // condition is not signalled; with the task idle, a probe waits up to about a second.
  list_add_tail(&msg->msg_node, &g_om_log_hb_list);
  return 0;
}

void om_log_msg_proc(void) {
  list_head_t probes;
  list_init_head(&probes);
  {
    // The lock covers only the move, so answering and logging do not hold up a thread adding
    // probes.
    std::lock_guard<std::mutex> g(g_om_log_hb_mutex);
    if (!list_is_empty(&g_om_log_hb_list)) {
      list_replace(&g_om_log_hb_list, &probes);
      list_init_head(&g_om_log_hb_list);
    }
  }
  const nrv_u64 t = monotonic_seconds();
  bool answered = false;
  while (!list_is_empty(&probes)) {
    nrv_message_block_t *msg = list_entry(list_del_first_node(&probes), nrv_message_block_t, msg_node);
    if (msg->head.cmd_type == NRV_CMD_INNER_HB) {
      nrv_om_inner_hb_ack(msg, 19);
      s_last_ack_hb_time = t;
      answered = true;
    } else {
      NRV_FRM_LOG_PLAIN(NRV_FRM_INFO, "INNER_HB:GET MSG CMD_TYPE:%d", static_cast<int>(msg->head.cmd_type));
    }
    __nrv_message_free_func(msg, __func__, __LINE__);
  }
  // In whole seconds, so a gap of 10 is still quiet and 11 warns. Resetting the time below spaces
  // repeated warnings at least 11 seconds apart. The check is limited to node type 0, the type for
  // which om_log_flush_schedule registers the heartbeat.
  if (!answered && t - s_last_ack_hb_time > 10 && nrv_node_get_node_type() == 0) {
    s_last_ack_hb_time = t;
    NRV_FRM_LOG(NRV_FRM_WARN, "om log do not receive hb msg.");
  }
}

void om_log_flush_pass(void) {
  int before;
  {
    std::unique_lock<std::mutex> lock(g_om_log_flush_mutex);
    // Read under the lock and not read again after the wait, so a request that ends the wait is
    // left to a later pass. There is no predicate: a spurious wake only makes the pass come early.
    before = __atomic_load_n(&log_flush_flag, __ATOMIC_SEQ_CST);
    if (before == 0) g_om_log_flush_cond.wait_for(lock, std::chrono::seconds(1));
  }
  NRV_FRM_LOG_PLAIN(NRV_FRM_DEBUG, "om log flush proc: flag=%d, %d", before,
                    __atomic_load_n(&log_flush_flag, __ATOMIC_SEQ_CST));
  // Runs with the flush lock released, so threads making requests are not blocked while the log is
  // written.
  om_log_flush_proc(before);
  om_log_msg_proc();
}

int om_log_flush_schedule(void *) {
  if (nrv_node_get_node_type() == 0) nrv_om_regsiter_inner_hb_info(1, 1, 180, 19);
  NRV_FRM_LOG(NRV_FRM_INFO, "om_log_flush thread id:%llu", static_cast<unsigned long long>(pthread_self()));
  // Has to precede the loop, which never ends.
  nrv_increase_count_down_latch();
  for (;;) om_log_flush_pass();
  return 0;
}

}  // namespace nrv_frm
