// The transport tables. An entry whose transport is not in this build stays NULL, so its call fails
// with the dispatcher's "SHM_CALL_OP error" line rather than doing nothing.
#include "shm_log.h"
#include "shm_ops.h"

namespace {

// The System V master keeps no loop of its own: its work runs on its timer and control threads.
void shm_sysv_master_main(shm_seg_s *) {}

}  // namespace

// The master's heartbeat comes with the master's timers.
void shm_sysv_master_set_hb(shm_seg_s *seg, int seconds, shm_hb_fn, void *) {
  SHM_LOG_E("shm master heartbeat is not available in this build, seg=%p, seconds=%d", static_cast<void *>(seg),
            seconds);
}

const shm_ops_s g_shm_sysv_ops = {
    .shm_init = nullptr,
    .is_shm = nullptr,
    .shm_alloc = nullptr,
    .shm_add_ref = nullptr,
    .shm_free = nullptr,
    .shm_thread_id = nullptr,
    .shm_proc_start = nullptr,
    .shm_proc_set_poll_count = nullptr,
    .shm_proc_alive = nullptr,
    .shm_send_msg = nullptr,
    .shm_seg_exit = nullptr,
    .shm_master_init = nullptr,
    .shm_master_main = shm_sysv_master_main,
    .shm_master_exit = nullptr,
    .shm_master_set_hb = shm_sysv_master_set_hb,
};

// The virtual-machine device side is not in this build: every call fails with the dispatcher's line.
const shm_ops_s g_shm_ivshm_ops = {};

// The socket transport is not in this build either.
const shm_ops_s g_shm_vsock_ops = {};
