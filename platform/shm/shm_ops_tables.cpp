// The transport tables. An entry whose transport is not in this build stays NULL, so its call fails
// with the dispatcher's "SHM_CALL_OP error" line rather than doing nothing.
#include "shm_log.h"
#include "shm_ops.h"
#include "shm_data.h"
#include "shm_ivshm.h"
#include "shm_master.h"
#include "shm_proc_start.h"
#include "shm_recovery.h"
#include "shm_segment.h"
#include "shm_sock.h"

namespace {

// The System V master keeps no loop of its own: its work runs on its timer and control threads.
void shm_sysv_master_main(shm_seg_s *) {}

}  // namespace

const shm_ops_s g_shm_sysv_ops = {
    .shm_init = shm_sysv_init,
    .is_shm = sysv_is_shm,
    .shm_alloc = shm_sysv_alloc,
    .shm_add_ref = shm_sysv_add_ref,
    .shm_free = shm_sysv_free,
    .shm_thread_id = shm_sysv_thread_id,
    .shm_proc_start = shm_sysv_proc_start,
    .shm_proc_set_poll_count = shm_sysv_proc_set_poll_count,
    .shm_proc_alive = shm_sysv_proc_alive,
    .shm_send_msg = shm_sysv_send_msg,
    .shm_seg_exit = shm_sysv_and_mmap_seg_exit,
    .shm_master_init = shm_sysv_master_init,
    .shm_master_main = shm_sysv_master_main,
    .shm_master_exit = shm_sysv_master_exit,
    .shm_master_set_hb = shm_sysv_master_set_hb,
};

// The device transport: the System V layout, attach, start and liveness with its own single-owner
// blocks and sends. Its master is the System V one (its recovery runs on the master's timer); its exit
// leaves the object, which the ivshmem server owns.
static shm_ops_s make_ivshm_ops() {
  shm_ops_s ops{};
  ops.shm_init = shm_sysv_init;
  ops.is_shm = sysv_is_shm;
  ops.shm_alloc = shm_ivadp_alloc;
  ops.shm_add_ref = shm_ivadp_add_ref;
  ops.shm_free = shm_ivadp_free;
  ops.shm_thread_id = shm_sysv_thread_id;
  ops.shm_proc_start = shm_sysv_proc_start;
  ops.shm_proc_set_poll_count = shm_sysv_proc_set_poll_count;
  ops.shm_proc_alive = shm_sysv_proc_alive;
  ops.shm_send_msg = shm_ivadp_send_msg;
  ops.shm_seg_exit = shm_sysv_and_mmap_seg_exit;
  ops.shm_master_init = shm_sysv_master_init;
  ops.shm_master_main = shm_sysv_master_main;
  ops.shm_master_exit = shm_sysv_master_exit;
  ops.shm_master_set_hb = shm_sysv_master_set_hb;
  return ops;
}
const shm_ops_s g_shm_ivshm_ops = make_ivshm_ops();

// The socket transport has no master: its master entries do nothing, and its exit entry is left empty so
// that a master exit on a socket key answers failure instead of claiming one. One transport thread: index 0.
namespace {
int shm_sock_thread_id(shm_seg_s *) { return 0; }
int shm_sock_proc_set_poll_count(shm_seg_s *, int, int, int) { return -1; }
void shm_sock_master_main(shm_seg_s *) {}
void shm_sock_master_set_hb(shm_seg_s *, int, shm_hb_fn, void *) {}
shm_seg_s *shm_sock_master_init(shm_key_t *, shm_mem_class_t *, int) {
  static shm_seg_s handle{SHM_KEY_UNIX, &g_shm_vsock_ops, nullptr};
  return &handle;
}
}  // namespace

const shm_ops_s g_shm_vsock_ops = {
    .shm_init = shm_sock_init,
    .is_shm = sock_is_shm,
    .shm_alloc = shm_sock_alloc,
    .shm_add_ref = shm_sock_add_ref,
    .shm_free = shm_sock_free,
    .shm_thread_id = shm_sock_thread_id,
    .shm_proc_start = shm_sock_proc_start,
    .shm_proc_set_poll_count = shm_sock_proc_set_poll_count,
    .shm_proc_alive = shm_sock_proc_alive,
    .shm_send_msg = shm_sock_send_msg,
    .shm_seg_exit = shm_sock_seg_exit,
    .shm_master_init = shm_sock_master_init,
    .shm_master_main = shm_sock_master_main,
    .shm_master_exit = nullptr,
    .shm_master_set_hb = shm_sock_master_set_hb,
};
