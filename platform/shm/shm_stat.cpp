/*
 * Collects poll counts and delay sums in process-wide arrays, with each update gated by a switch.
 * A delay runs from a start call to an end call. For messages the start time travels in the
 * message itself; for process stages it waits in the stage's own slot. Each end call that finds a
 * start time adds the elapsed nanoseconds and raises the count, so the sum divided by the count
 * gives the mean.
 */
#include "shm_stat.h"

#include <time.h>

#include "shm_msg.h"

shm_stat_s shm_stat_array[SHM_MAX_SEG][SHM_STAT_THREADS];
shm_delay_stat_s shm_delay_array[shm_stat_max];
int g_shm_stat_flag = 0;
int g_delay_proc_switch = 0;

const char *shm_delay_name(int index) {
  static const char *const names[shm_stat_max] = {"shm_queue_delay(ns)",  "shm_recv_delay(ns)",
                                                  "shm_recv_treat_delay(ns)", "shm_send_delay(ns)",
                                                  "shm_recv_wait_delay(ns)",  ""};
  // An out-of-range index yields an empty string rather than null.
  return index >= 0 && index < shm_stat_max ? names[index] : "";
}

uint64_t shm_now_ns(void) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The cast comes before the multiplication so it runs in 64 bits: 2 s and 5 ns give 2000000005.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void shm_add_poll(int i, int j, int poll_nr) {
  if (__atomic_load_n(&g_shm_stat_flag, __ATOMIC_RELAXED) != 1) return;
  if (i < 0 || i >= SHM_MAX_SEG || j < 0 || j >= SHM_STAT_THREADS) return;
  shm_stat_array[i][j].poll_nr += poll_nr;
  // Counts the call even when poll_nr is 0, so empty polls lower the average.
  shm_stat_array[i][j].poll_times += 1;
}

void shm_delay_start(shm_seg_sysv_s *seg, nrv_message_block_t *msg) {
  if (__atomic_load_n(&seg->all_seg_shm->head.delay_stat_switch, __ATOMIC_RELAXED) != 1) return;
  shm_msg_set_ts1(msg, shm_now_ns());
}

void shm_delay_end(shm_seg_sysv_s *seg, shm_stat_e index, nrv_message_block_t *msg) {
  if (__atomic_load_n(&seg->all_seg_shm->head.delay_stat_switch, __ATOMIC_RELAXED) != 1) return;
  uint64_t t = shm_msg_ts1(msg);
  // Zero means no start was stamped, for example because the switch was still off then.
  if (t == 0 || index < 0 || index >= shm_stat_max) return;
  shm_delay_array[index].time_nr += 1;
  shm_delay_array[index].all_time += shm_now_ns() - t;
  // Clearing the stamp keeps a second end on this message from counting twice.
  shm_msg_set_ts1(msg, 0);
}

void shm_proc_delay_start(shm_stat_e index) {
  if (__atomic_load_n(&g_delay_proc_switch, __ATOMIC_RELAXED) == 0 || index < 0 || index >= shm_stat_max) return;
  // One slot per stage: a new start replaces the previous one.
  shm_delay_array[index].tmg_time = shm_now_ns();
}

void shm_proc_delay_end(shm_stat_e index) {
  if (__atomic_load_n(&g_delay_proc_switch, __ATOMIC_RELAXED) == 0 || index < 0 || index >= shm_stat_max) return;
  uint64_t t = shm_delay_array[index].tmg_time;
  if (t == 0) return;
  shm_delay_array[index].time_nr += 1;
  shm_delay_array[index].all_time += shm_now_ns() - t;
}
