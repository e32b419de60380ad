// IO trace: recording a key point, the statistics window, print requests and the time-out.
#include <string.h>

#include <atomic>

#include "core/nrv_node.h"
#include "core/nrv_timer.h"
#include "mem/nrv_mem_module.h"
#include "nrv_message_local.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_io_trace.h"
#include "om/nrv_io_trace_pools.h"
#include "om/nrv_om_assert.h"
#include "om/nrv_om_loop.h"
#include "utility/oru_list.h"

namespace nrv_frm {

using namespace io_trace_detail;

int nrv_io_trace_get_static_count(void) {
  return std::atomic_ref<int>(g_nrv_io_trace_static_counts_single).load();
}

// Takes one step off the countdown and returns what is left, or -1 when no window is open. Threads
// share the counter without a lock: a failed exchange reloads cur and the test for 0 is made
// again, so the count never drops below 0. From 3 the answers are 2, 1, 0, then -1.
int nrv_io_trace_static_count_decrease(void) {
  std::atomic_ref<int> c(g_nrv_io_trace_static_counts_single);
  int cur = c.load();
  do {
    if (cur <= 0) return -1;
  } while (!c.compare_exchange_weak(cur, cur - 1));
  return cur - 1;
}

void cleare_io_trace_static(void) {
  for (auto &t : g_nrv_io_trace_type_arrays_single) clear_static(&t.io_static);
}

void nrv_io_trace_set_staic_count(int static_count) {
  std::atomic_ref<int> c(g_nrv_io_trace_static_counts_single);
  const int running = c.load();
  if (running != 0) {
    NRV_FRM_LOG(NRV_FRM_INFO, "IO TRACE static is doing... g_nrv_io_trace_static_count = %d", running);
    return;
  }
  // Cleared before the countdown is stored, since a nonzero count lets recording threads add to
  // the sums.
  cleare_io_trace_static();
  // A count of 0 clears the sums but opens no window.
  c.store(static_count < 0 ? NRV_IO_TRACE_STATIC_DEFAULT : static_count);
}

void io_trace_static_proc(nrv_io_trace_static_t *s, int total, int part) {
  if (total < 0) {
    // A wall clock set forward during a window: the record is logged and left out of the sums.
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal para: total_diff_time=%d, part_diff_time= %d", total, part);
    return;
  }
  // Written as a subtraction so that the test itself can't overflow. Count and both sums restart
  // together to keep the averages consistent; the maximum and minimum stay.
  if (s->total_time_sum > UINT64_MAX - static_cast<nrv_u32>(total)) {
    NRV_FRM_LOG(NRV_FRM_INFO, "io trace static overlab, reset to zero");
    s->count = 0;
    s->total_time_sum = 0;
    s->part_time_sum = 0;
  }
  s->count += 1;
  s->total_time_sum += static_cast<nrv_u64>(static_cast<nrv_s64>(total));
  // part may be negative: with the clock moved back between two records, 100 us after 120 us gives
  // -20.
  s->part_time_sum += static_cast<nrv_s64>(part);
  if (part > s->max_part_time) s->max_part_time = part;
  if (part < s->min_part_time) s->min_part_time = part;
}

void print_io_trace_static_info(void) {
  NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "Static Info:");
  for (int i = 0; i < NRV_IO_TRACE_TYPE_MAX; ++i) {
    const nrv_io_trace_type_t &t = g_nrv_io_trace_type_arrays_single[i];
    // Skipping types without records also keeps 0 out of the divisions below.
    if (t.io_static.count == 0) continue;
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO,
                        "type=%d, key point=%s:count=%u, avg_total_time=%lu, avg_part_time=%ld, max_part_time=%d, "
                        "min_part_time=%d",
                        i, t.desc, t.io_static.count, static_cast<unsigned long>(t.io_static.total_time_sum / t.io_static.count),
                        static_cast<long>(t.io_static.part_time_sum / static_cast<nrv_s64>(t.io_static.count)),
                        t.io_static.max_part_time, t.io_static.min_part_time);
  }
}

// Takes one countdown step per record. The step that reaches 0 prints the table and is itself left
// out, so a window of 3 sums two records.
void handle_io_trace_count_static(nrv_u8 type, nrv_u32 cur_total_time, nrv_u32 last_total_time) {
  const int left = nrv_io_trace_static_count_decrease();
  if (left < 0) return;
  if (left == 0) {
    print_io_trace_static_info();
    return;
  }
  if (type >= NRV_IO_TRACE_TYPE_MAX) return;
  // The time since the handle's previous record, for example 470 - 120 = 350. A total of 2^31 us
  // (about 36 minutes) or more turns negative in the cast and is refused by io_trace_static_proc.
  io_trace_static_proc(&g_nrv_io_trace_type_arrays_single[type].io_static, static_cast<int>(cur_total_time),
                       static_cast<int>(cur_total_time - last_total_time));
}

// Adds one key point to a handle in use. Returns 0 also when the trace is off, so IO paths need
// not test the switch; -1 means the record was not taken. thread_id must name the pool the handle
// came from, because ids repeat from pool to pool.
int __nrv_io_trace_record(nrv_u16 root_handle_id, nrv_io_trace_record_t *p_record, const char *file, int line,
                          int thread_id) {
  if (__atomic_load_n(&g_nrv_io_trace_switch, __ATOMIC_ACQUIRE) == 0) return 0;
  if (file == nullptr || !thread_ok(thread_id)) return -1;
  if (p_record == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "parameter illegal. p_record(%p)", static_cast<void *>(p_record));
    return -1;
  }
  if (p_record->trace_content == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "parameter illegal. trace_content(%p)", p_record->trace_content);
    return -1;
  }
  if (p_record->type >= NRV_IO_TRACE_TYPE_MAX) return -1;
  if (check_root_handle_id(root_handle_id) != 0) return -1;
  nrv_io_trace_root_handle_t *r = root_of(root_handle_id, thread_id);
  nrv_io_trace_handle_t *h = &r->trace_handle;
  if (status_of(h).load() == 0) return -1;
  nrv_u32 diff = 0;
  if (get_diff_time_by_handle(r, &diff) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Called in file (%s), line (%d): get diff time failed. root handle(%d)", file, line,
                root_handle_id);
    return -1;
  }
  NRV_MUTEX_LOCK(&h->lock);
  // Must come before total_time_used is overwritten below: the part time is diff less that earlier
  // value.
  handle_io_trace_count_static(p_record->type, diff, h->total_time_used);
  nrv_io_trace_inner_record_t in{diff, p_record};
  if (nrv_io_trace_write_to_handle(h, &in) != 0) {
    NRV_MUTEX_UNLOCK(&h->lock);
    NRV_FRM_LOG(NRV_FRM_ERROR, "Called in file (%s), line (%d): fail to write trace to handle(%d).", file, line,
                root_handle_id);
    return -1;
  }
  // Lets the handle be printed again; an unchanged one is refused.
  h->printed = 0;
  h->empty = 1;
  // Moves on only after a successful write, so the next part time is measured from a record that
  // is in the ring.
  h->total_time_used = diff;
  NRV_MUTEX_UNLOCK(&h->lock);
  return 0;
}

// Gives the elapsed time stored by the handle's last record, not the time at the call; a fresh
// handle gives 0. With the trace off it returns 0 and leaves *p_time untouched, so the caller has
// to set a value first.
int __nrv_io_trace_get_used_time(nrv_u16 root_handle_id, nrv_u64 *p_time, const char *file, int line,
                                 int thread_id) {
  if (__atomic_load_n(&g_nrv_io_trace_switch, __ATOMIC_ACQUIRE) == 0) return 0;
  if (file == nullptr || !thread_ok(thread_id)) return -1;
  if (p_time == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "parameter illegal. p_record(%p)", static_cast<void *>(p_time));
    return -1;
  }
  if (check_root_handle_id(root_handle_id) != 0) return -1;
  nrv_io_trace_handle_t *h = &root_of(root_handle_id, thread_id)->trace_handle;
  if (status_of(h).load() == 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Called in file (%s), line (%d): root handle(%d) is free and does not allow recording.",
                file, line, root_handle_id);
    return -1;
  }
  NRV_MUTEX_LOCK(&h->lock);
  *p_time = h->total_time_used;
  NRV_MUTEX_UNLOCK(&h->lock);
  return 0;
}

// Queues a print for the OM task instead of decoding on the calling thread. No thread number is
// passed, so the id is tested against the handle total, 40,960 on a VBS node.
int __nrv_io_trace_print(nrv_u16 root_handle_id, const char *file, int line) {
  if (__atomic_load_n(&g_nrv_io_trace_switch, __ATOMIC_ACQUIRE) == 0) return 0;
  if (file == nullptr) return -1;
  if (root_handle_id == NRV_IO_TRACE_INVALID_HANDLE || root_handle_id >= g_nrv_io_trace_root_handle_nums_single) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Called in file %s, line %d:parameter 'handle_id'(%d) is illegal!", file, line,
                root_handle_id);
    return -1;
  }
  nrv_message_block_t *msg = __nrv_message_alloc_dynamic_func(NRV_MID_OM, 1, 0xFFFF, __func__, __LINE__);
  if (msg == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Called in file %s, line %d:no enough memory for message.", file, line);
    return -1;
  }
  msg->head.handle_id = root_handle_id;
  msg->head.src_nid = nrv_node_get_current_nid();
  msg->head.dst_nid = nrv_node_get_current_nid();
  msg->head.net_point = 255;
  msg->head.dst_mid = NRV_MID_OM;
  msg->head.cmd_type = NRV_CMD_IO_TRACE_PRINT;
  msg->head.seg_num = 1;
  msg->head.seg_desc[0].length = sizeof(nrv_io_trace_print_pos_t);
  auto *pos = static_cast<nrv_io_trace_print_pos_t *>(
      __nrv_mem_palloc(0, NRV_MID_OM, 1, sizeof(nrv_io_trace_print_pos_t), __func__, __LINE__));
  if (pos == nullptr) {
    // The message came from the message library: its release gives it back.
    msg->head.seg_num = 0;
    __nrv_message_free_func(msg, __func__, __LINE__);
    NRV_FRM_LOG(NRV_FRM_ERROR, "Called in file %s, line %d:NO enough mem in pool.", file, line);
    return -1;
  }
  // The pointer is queued, not the text, so file must outlive the request; a __FILE__ literal
  // does.
  pos->file_name = file;
  pos->line = line;
  msg->seg_buf[0] = reinterpret_cast<char *>(pos);
  msg->head.seg_desc[0].type = 1;
  return om_m_msg_handler(msg) == 0 ? 0 : -1;
}

// The request names no pool, so its id is tried in each one: with four pools, handle 1 may print
// four times. Results are dropped because a pool whose handle is unchanged answers -1. The message
// stays the caller's to release.
void nrv_io_trace_print_msg_proc(nrv_message_block_t *frm_msg) {
  if (frm_msg == nullptr || frm_msg->head.seg_num != 1 || frm_msg->seg_buf[0] == nullptr) return;
  if (frm_msg->head.seg_desc[0].length < sizeof(nrv_io_trace_print_pos_t)) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para msg->head.seg_desc[0].length, %d, %d.",
                static_cast<int>(frm_msg->head.seg_desc[0].length), static_cast<int>(sizeof(nrv_io_trace_print_pos_t)));
    return;
  }
  nrv_io_trace_print_pos_t pos;
  memcpy(&pos, frm_msg->seg_buf[0], sizeof(pos));
  for (nrv_u32 p = 0; p < g_pool_num; ++p)
    (void)nrv_io_trace_print_cmd_process(frm_msg->head.handle_id, pos.file_name, pos.line, static_cast<int>(p));
}

// Answers 1 below 60 s, 0 from exactly 60,000,000 us on and -1 when the elapsed time can't be
// worked out.
int check_root_handle_timeout(const nrv_io_trace_root_handle_t *r) {
  nrv_u32 diff = 0;
  if (get_diff_time_by_handle(r, &diff) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "failed to get diff time.");
    return -1;
  }
  return diff < NRV_IO_TRACE_WITHDRAW_US ? 1 : 0;
}

void nrv_io_trace_timeout_proc(void *data) {
  (void)data;
  for (nrv_u32 p = 0; p < g_pool_num; ++p) {
    NRV_MUTEX_LOCK(&root_handle_list_locks_single[p]);
    list_head_t *n, *next;
    // The break below relies on the list being in allocation order, oldest first. The safe walk
    // saves next beforehand, as the body moves the node to another list.
    list_for_each_safe(n, next, &g_using_root_handle_lists_single[p]) {
      nrv_io_trace_root_handle_t *r = root_of_node(n);
      // -1 counts as old too, so a handle whose begin time lies ahead of a clock set back is
      // withdrawn.
      if (check_root_handle_timeout(r) == 1) break;
      status_of(&r->trace_handle).exchange(0);
      list_del_node(&r->node);
      list_add_tail(&r->node, &g_idle_root_handle_lists_single[p]);
      NRV_FRM_LOG(NRV_FRM_ERROR, "Time out, root handle (%d) is enforced withdrawing", r->trace_handle.handle_id);
      (void)nrv_io_trace_print_cmd_process(r->trace_handle.handle_id, __FILE_NAME__, __LINE__, static_cast<int>(p));
    }
    NRV_MUTEX_UNLOCK(&root_handle_list_locks_single[p]);
  }
}

// Builds the pools before the timer, whose callback walks them, and gives them back if the timer
// can't be created. On node types other than 1 and 2 it turns the switch off, makes no timer and
// still succeeds.
int nrv_io_trace_init(void) {
  if (nrv_io_trace_init_buf() != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "alloc iotrace buf failed!");
    return -1;
  }
  const nrv_u8 node_type = nrv_node_get_node_type();
  if (node_type != 1 && node_type != 2) {
    __atomic_store_n(&g_nrv_io_trace_switch, 0, __ATOMIC_RELEASE);
    return 0;
  }
  const nrv_timeout_usrdata_t usr = {nrv_io_trace_timeout_proc, nullptr};
  if (nrv_timer_create(NRV_MID_OM, usr, NRV_IO_TRACE_TIMEOUT_MS, 0, &g_timer_ids_single) != 0) {
    nrv_io_trace_release_bufs();
    NRV_FRM_LOG(NRV_FRM_ERROR, "create timer failed!");
    return -1;
  }
  return 0;
}

}  // namespace nrv_frm
