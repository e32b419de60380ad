/*
 * Carries messages from producer threads to the single thread that runs nrv_om_do_run.
 * om_m_msg_handler appends under the queue's lock and signals; nrv_om_run_once detaches the whole
 * list, drops the lock and lets om_msg_proc dispatch and release each message. Handlers therefore
 * run unlocked and may queue more messages, which wait for the next turn. nrv_om_msg_queue_init
 * must have run before the first producer or turn.
 */
#include "om/nrv_om_loop.h"

#include <pthread.h>
#include <time.h>

#include <atomic>

#include "core/nrv_frm_hooks.h"
#include "core/nrv_timer.h"
#include "nrv_message_local.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_assert.h"
#include "om/nrv_om_timeout.h"
#include "tvax_time.h"
#include "utility/oru_list.h"

namespace nrv_frm {

void (*nrv_om_update_dgw_conf_func)(nrv_message_block_t *msg) = nullptr;

namespace {

list_head_t g_om_msg_list_single = {&g_om_msg_list_single, &g_om_msg_list_single};
pthread_mutex_t g_om_msg_que_lock_single;
pthread_cond_t g_om_msg_que_cond_single;
std::atomic<nrv_bool> g_om_conf_reload_single{0};
nrv_om_loop_hooks_t g_loop_hooks = {};

// The ids are matched one by one, not as a range: 0x29500093 matches, 0x29500094 does not.
bool is_dynamic_mod_para_ack(nrv_u32 type) {
  switch (type) {
    case 0x29500093u: case 0x29500097u: case 0x29500101u: case 0x29500105u: case 0x29500113u: case 0x2950020Fu:
      return true;
    default:
      return false;
  }
}

void call(void (*row)(nrv_message_block_t *), nrv_message_block_t *msg) {
  if (row != nullptr) row(msg);
}

// Handlers only borrow msg, because om_msg_proc releases it whichever branch ran; one that keeps
// it must take its own reference. Types 22 to 26 and 270 share inner_hb_proc, while 27 matches no
// branch and is simply released.
void dispatch(nrv_message_block_t *msg) {
  const nrv_u32 type = msg->head.cmd_type;
  if (type == NRV_CMD_TIMEOUT) {
    om_timeout_msg_proc(msg);
  } else if (type == NRV_CMD_IO_TRACE_PRINT) {
    call(g_loop_hooks.io_trace_print, msg);
  } else if (type == NRV_CMD_CORE_DEBUG) {
    nrv_frm_om_debug(msg);
  } else if (type == NRV_CMD_INNER_HB) {
    call(g_loop_hooks.inner_hb_redirect, msg);
  } else if ((type >= NRV_CMD_INNER_HB_ACK && type <= NRV_CMD_INNER_HB_SET_DEADLINE) ||
             type == NRV_CMD_INNER_HB_SET_OP_MODE_AND_TMOUT) {
    call(g_loop_hooks.inner_hb_proc, msg);
  } else if (is_dynamic_mod_para_ack(type)) {
    call(g_loop_hooks.dynamic_mod_para_cb, msg);
  } else if (type == NRV_CMD_VBS_SET_DGW_CONF) {
    nrv_om_update_dgw_conf(msg);
  }
}

nrv_u64 monotonic_sec() { return tvax_time_getnanosec() / 1000000000ull; }

}  // namespace

void nrv_om_set_loop_hooks(const nrv_om_loop_hooks_t *hooks) { g_loop_hooks = hooks != nullptr ? *hooks : nrv_om_loop_hooks_t{}; }
nrv_om_loop_hooks_t nrv_om_get_loop_hooks(void) { return g_loop_hooks; }

void nrv_om_msg_queue_take(list_head_t *out) {
  list_init_head(out);
  NRV_ASSERT(pthread_mutex_lock(&g_om_msg_que_lock_single) == 0);
  // Replacing an empty head would leave out linked to the queue itself, so an empty queue leaves
  // out as initialised above.
  if (!list_is_empty(&g_om_msg_list_single)) {
    list_replace(&g_om_msg_list_single, out);
    list_init_head(&g_om_msg_list_single);
  }
  NRV_ASSERT(pthread_mutex_unlock(&g_om_msg_que_lock_single) == 0);
}

// The signal is not remembered: it matters only while the loop is waiting. A wake without a
// message gives an empty batch, yet that turn still checks for a reload.
void nrv_om_msg_queue_wake(void) { pthread_cond_signal(&g_om_msg_que_cond_single); }

nrv_int nrv_om_msg_queue_init(void) {
  list_init_head(&g_om_msg_list_single);
  pthread_mutexattr_t ma;
  pthread_mutexattr_init(&ma);
  // A thread that holds the lock may take it again, but the condition wait needs it held exactly
  // once, since waiting gives up a single level.
  pthread_mutexattr_settype(&ma, PTHREAD_MUTEX_RECURSIVE);
  NRV_ASSERT(pthread_mutex_init(&g_om_msg_que_lock_single, &ma) == 0);
  pthread_mutexattr_destroy(&ma);
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  // Must be the same clock that nrv_om_run_once reads for its deadline; the default is the
  // realtime clock, against which a monotonic deadline would make no sense.
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  const int rc = pthread_cond_init(&g_om_msg_que_cond_single, &ca);
  pthread_condattr_destroy(&ca);
  if (rc != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Fail to initialize cond value.");
    return -1;
  }
  return 0;
}

nrv_int om_m_msg_handler(nrv_message_block_t *frm_msg) {
  if (frm_msg == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Param input error, frm_msg(%p).", static_cast<void *>(frm_msg));
    return -1;
  }
  NRV_ASSERT(pthread_mutex_lock(&g_om_msg_que_lock_single) == 0);
  list_add_tail(&frm_msg->msg_node, &g_om_msg_list_single);
  pthread_cond_signal(&g_om_msg_que_cond_single);
  NRV_ASSERT(pthread_mutex_unlock(&g_om_msg_que_lock_single) == 0);
  return 0;
}

void om_msg_proc(list_head_t *msg_list) {
  while (!list_is_empty(msg_list)) {
    const nrv_u64 start = monotonic_sec();
    // The node is unlinked before dispatch, which leaves msg_node free for a handler to put the
    // message on another list, as nrv_om_log_msg_add does.
    nrv_message_block_t *msg = list_entry(list_del_first_node(msg_list), nrv_message_block_t, msg_node);
    dispatch(msg);
    // Both readings are cut to whole seconds, so the cost can be off by almost one: from 10.9 to
    // 16.0 counts as 6 and is logged, though 5.1 seconds passed.
    const nrv_u64 cost = monotonic_sec() - start;
    if (cost > NRV_OM_MSG_SLOW_SEC) {
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_WARN, "msg[%d] costs %d sec.", static_cast<int>(msg->head.cmd_type),
                          static_cast<int>(cost));
    }
    // Comes after the warning, which still reads the message's type.
    __nrv_message_free_func(msg, __func__, __LINE__);
  }
}

void nrv_om_run_once(void) {
  NRV_ASSERT(pthread_mutex_lock(&g_om_msg_que_lock_single) == 0);
  if (list_is_empty(&g_om_msg_list_single)) {
    struct timespec deadline = {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 1;
    // The result is ignored on purpose of the flow: message, timeout and spurious wake all lead to
    // the same emptiness check below.
    pthread_cond_timedwait(&g_om_msg_que_cond_single, &g_om_msg_que_lock_single, &deadline);
  }
  list_head_t batch;
  list_init_head(&batch);
  if (!list_is_empty(&g_om_msg_list_single)) {
    list_replace(&g_om_msg_list_single, &batch);
    list_init_head(&g_om_msg_list_single);
  }
  NRV_ASSERT(pthread_mutex_unlock(&g_om_msg_que_lock_single) == 0);
  om_msg_proc(&batch);
  // The flag is cleared before the hook runs, so a request made during the reload is kept for the
  // next turn. Several requests before this point collapse into one reload.
  if (g_om_conf_reload_single.exchange(0) == 1 && g_loop_hooks.reload_config_file != nullptr) {
    g_loop_hooks.reload_config_file();
  }
}

void nrv_om_do_run(void) {
  // Polled once before each turn and once more for the value given to safe_exit. Without a hook it
  // stays at -1 and the loop does not end.
  auto signal = [] { return g_loop_hooks.safe_exit_signal != nullptr ? g_loop_hooks.safe_exit_signal() : -1; };
  while (signal() == -1) nrv_om_run_once();
  if (g_loop_hooks.safe_exit != nullptr) g_loop_hooks.safe_exit(signal());
}

void nrv_om_update_dgw_conf(nrv_message_block_t *frm_msg) {
  if (nrv_om_update_dgw_conf_func != nullptr) nrv_om_update_dgw_conf_func(frm_msg);
}

// Only raises the flag and does not wake the loop, so an idle loop notices the request when its
// wait of up to one second ends. The argument is ignored.
void om_reload_config_file(int) { g_om_conf_reload_single = 1; }
nrv_bool nrv_om_reload_pending(void) { return g_om_conf_reload_single; }

}  // namespace nrv_frm
