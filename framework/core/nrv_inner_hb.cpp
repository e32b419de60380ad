/*
 * Watches the process's threads by heartbeat and ends the process when one stops answering. A
 * thread sends its registration, acknowledgements and setting changes as messages to module 19,
 * where nrv_om_inner_hb_proc_msg checks them and updates the thread's record in g_inner_hb_single.
 * A periodic timer, nrv_inner_hb_handle_timer, walks the records under detection, sends heartbeats
 * and counts down the life of those that have not answered; an acknowledgement stops the
 * countdown. A life that runs out leads to SIGKILL or, in the other mode, to a notice message.
 * nrv_om_init_thread_inner_hb must succeed first, or requests are ignored.
 */
#include "core/nrv_inner_hb.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <list>
#include <unordered_map>
#include <vector>

#include "core/nrv_agent_channel.h"
#include "core/nrv_frm_hooks.h"
#include "core/nrv_module.h"
#include "core/nrv_node.h"
#include "core/nrv_signal.h"
#include "core/nrv_task.h"
#include "core/nrv_timer.h"
#include "mem/nrv_mem_module.h"
#include "nrv_message_local.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_assert.h"
#include "om/nrv_om_loop.h"
#include "om/nrv_om_module.h"
#include "tvlog.h"

namespace nrv_frm {

// Time in seconds of the last timer pass that ran to its end; the next pass subtracts it to learn
// how much life to take off.
nrv_u64 last_ticks_single = 0;

namespace {

// The detection state. free_q, detect_q and map hold plain pointers into pool, so pool must keep
// its size after the set-up: a reallocation would leave all three dangling. A record in use is
// found through map, and is also in detect_q while the timer has to visit it.
struct InnerHb {
  bool ready = false;  // set up with at least one task
  nrv_u32 hb_interval = 1000;
  nrv_u32 timer_id = 0;
  // Together with wait_time this gives the grace period after the set-up, in which the timer sends
  // no heartbeat to threads and takes off no life.
  nrv_u64 start_time = NRV_INNER_HB_ANSWERED;
  nrv_u64 wait_time = NRV_INNER_HB_WAIT_SEC;
  nrv_u64 req_id = 0;
  std::vector<nrv_inner_hb_thread_t> pool;
  std::vector<nrv_inner_hb_thread_t *> free_q;
  std::list<nrv_inner_hb_thread_t *> detect_q;
  std::unordered_map<nrv_u64, nrv_inner_hb_thread_t *> map;
};
InnerHb g_inner_hb_single;
int (*g_kill_fn)(int, int) = nullptr;

// Thread id in the high half, module in the low half, so one thread can hold a record per module:
// pid 5 with mid 19 gives 0x500000013.
nrv_u64 key_of(nrv_u32 pid, nrv_u32 mid) { return (static_cast<nrv_u64>(pid) << 32) | mid; }
// The kernel's thread id, not a pthread handle: it has to match the pid field of the module's
// tasks and the directory names under /proc/<pid>/task.
int my_tid(void) { return static_cast<int>(syscall(SYS_gettid)); }
// Multiplies before dividing, so the fraction is lost once, at the end: 2500 ticks of precision 1
// give 2.
nrv_u64 get_seconds(void) { return nrv_timer_get_ticks() * nrv_timer_get_precision() / 1000u; }

// Gives "-" for a mid out of range or a module without a name, so the log formats below can pass
// the result to %s unchecked.
const char *mod_name(nrv_u32 mid) {
  const char *n = mid <= NRV_MODULE_MAX_MID ? g_nrv_module_single[mid].name : nullptr;
  return n != nullptr ? n : "-";
}

// Null means either that detection is not set up or that this pair of thread and module never
// registered; callers treat both alike.
nrv_inner_hb_thread_t *find(nrv_u32 pid, nrv_u32 mid) {
  if (!g_inner_hb_single.ready) return nullptr;
  auto it = g_inner_hb_single.map.find(key_of(pid, mid));
  return it == g_inner_hb_single.map.end() ? nullptr : it->second;
}

void thread_line(const nrv_inner_hb_thread_t *t) {
  if (t == nullptr) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "Thread print error <null thread>");
    return;
  }
  NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "Thread:%-22s %-18s %-3d p:%-5u s:%-d i:%-u t:%-llu op:%-5u", t->name,
                      mod_name(t->mid), static_cast<int>(t->mid), static_cast<unsigned>(t->pid), t->under_ctrl,
                      t->hb_interval, static_cast<unsigned long long>(t->dead_line), static_cast<unsigned>(t->op_mode));
}

// Sends a request about the calling thread to module 19. The thread id in the body and mid in the
// header form the key the receiver looks up, so this must run on the thread that the request
// concerns; a pid given in body is overwritten.
void snd_msg_to_om(nrv_u32 cmd_type, const nrv_inner_hb_req_t &body, nrv_u64 req_id, nrv_u8 mid) {
  if (mid > NRV_MODULE_MAX_MID) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "Send message Failed! wrong module [%d]", static_cast<int>(mid));
    NRV_ASSERT(mid < NRV_MODULE_NUM);
  }
  nrv_inner_hb_req_t req = body;
  req.pid = static_cast<nrv_u32>(my_tid());
  nrv_message_block_t *msg = __nrv_message_alloc_dynamic_func(19, 1, 0xFFFF, __func__, __LINE__);
  if (msg == nullptr) NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "No mem for hb ack ,th[%u].", req.pid);
  NRV_ASSERT(msg != nullptr);
  const nrv_u32 nid = nrv_node_get_current_nid();
  msg->head.cmd_type = cmd_type;
  msg->head.src_mid = mid;
  msg->head.src_nid = nid;
  msg->head.dst_nid = nid;
  msg->head.dst_mid = 19;
  msg->head.request_id = req_id;
  void *buf = nrv_frm_module_mem_alloc(19, sizeof req);
  // The assertion on the next line reports the failure; the message is given back before it.
  if (buf == nullptr) __nrv_message_free_func(msg, __func__, __LINE__);
  NRV_ASSERT(buf != nullptr);
  memcpy(buf, &req, sizeof req);
  msg->head.seg_num = 1;
  msg->head.seg_desc[0].type = 1;
  msg->head.seg_desc[0].length = sizeof req;
  msg->seg_buf[0] = static_cast<char *>(buf);
  if (nrv_message_send(msg) != 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "Send message Failed! module [%d] cmd[%#x]", static_cast<int>(mid), cmd_type);
  } else {
    NRV_FRM_LOG(NRV_FRM_DEBUG, "Send message Suc! module [%d] cmd[%#x]", static_cast<int>(mid), cmd_type);
  }
  // The message is released after a failed send as well as after a good one, so nothing may use
  // msg or its segment past this point.
  __nrv_message_free_func(msg, __func__, __LINE__);
}

// Sends a message with a header and no segment, used for the heartbeat itself and for the notice
// of the other mode. The request number goes up before the allocation, so a message that could not
// be allocated leaves a gap in the numbers. Lack of memory is logged and the send skipped, whereas
// snd_msg_to_om asserts.
void snd_plain(nrv_u32 cmd_type, nrv_u8 dst_mid, const nrv_inner_hb_thread_t *t) {
  if (t == nullptr) NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "thread is NULL!");
  NRV_ASSERT(t != nullptr);
  if (t->under_ctrl != NRV_LOOP_DE_ON) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "Unbelievable,an thread was under detected but status is OFF!<[%u][%u][%s]>",
                        static_cast<unsigned>(t->mid), static_cast<unsigned>(t->pid), mod_name(t->mid));
  }
  NRV_ASSERT(t->under_ctrl == NRV_LOOP_DE_ON);
  g_inner_hb_single.req_id++;
  nrv_message_block_t *msg = __nrv_message_alloc_dynamic_func(19, 1, 0xFFFF, __func__, __LINE__);
  if (msg == nullptr) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "No mem from inner_hb msg.<[%u][%u][%s]>", static_cast<unsigned>(t->mid),
                        static_cast<unsigned>(t->pid), mod_name(t->mid));
    return;
  }
  const nrv_u32 nid = nrv_node_get_current_nid();
  msg->head.src_nid = nid;
  msg->head.dst_nid = nid;
  msg->head.src_mid = 19;
  msg->head.cmd_type = cmd_type;
  msg->head.dst_mid = dst_mid;
  msg->head.request_id = g_inner_hb_single.req_id;
  const int ret = nrv_message_send(msg);
  if (ret != 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "Fail to send msg.[%d,%s,%d,ret:%d]", static_cast<int>(t->mid), mod_name(t->mid),
                        t->pid, ret);
  }
  __nrv_message_free_func(msg, __func__, __LINE__);
}

void kernel_stack(const nrv_inner_hb_thread_t *t) { nrv_om_kernel_backtrace_in_signal_handler(t->pid); }

// Logs one thread's life, at a level that depends on how much is left. With a dead_line of 60 the
// step is 6: a full life goes out at debug level, 59 and 58 (filled 24) at error level, and 54,
// 48, 42 and so on at error level with the thread's kernel stack before them. Values in between
// stay at debug level, which keeps a stalled thread from flooding the log.
void print_life(const nrv_inner_hb_thread_t *t) {
  const nrv_s32 dead_line = static_cast<nrv_s32>(t->dead_line);
  // An answered thread has a marker instead of a number of seconds, so it is shown with its full
  // dead_line.
  const nrv_s32 life = static_cast<nrv_s32>(t->remaining_life == NRV_INNER_HB_ANSWERED ? t->dead_line : t->remaining_life);
  const nrv_s32 filled = dead_line != 0 ? static_cast<nrv_s32>(static_cast<nrv_s64>(life) * 25 / dead_line) : 0;
  // A time-out below 10 s steps by 1 (a tenth would be 0).
  const nrv_s32 step = dead_line / 10 > 0 ? dead_line / 10 : 1;
  const std::string bar = inner_hb_life_bar(life, dead_line);
  if (t->remaining_life == 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "NAME: [%2d,%-18s,%5d]\tLIFE: [          DEAD          ]", static_cast<int>(t->mid),
                        mod_name(t->mid), t->pid);
  } else if (filled < 25 && t->remaining_life % step == 0) {
    kernel_stack(t);
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "NAME: [%2d,%-18s,%5d]\tLIFE: %s", static_cast<int>(t->mid), mod_name(t->mid),
                        t->pid, bar.c_str());
  } else if (filled == 24) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "NAME: [%2d,%-18s,%5d]\tLIFE: %s", static_cast<int>(t->mid), mod_name(t->mid),
                        t->pid, bar.c_str());
  } else {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_DEBUG, "NAME: [%2d,%-18s,%5d]\tLIFE: %s", static_cast<int>(t->mid), mod_name(t->mid),
                        t->pid, bar.c_str());
  }
}

// Moves a record in or out of detect_q and changes under_ctrl with it. Asking for the present
// state returns 0 early, which also keeps a record from being queued twice. A thread that
// registered with detection off has init_under_ctrl 0 and cannot be turned on later: that request
// falls through to the last log and gives -1.
nrv_int do_switch(nrv_inner_hb_thread_t *t, nrv_int on_or_off) {
  if (t == nullptr) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "NULL entry want to switch to [%d]", on_or_off);
    return -1;
  }
  if (on_or_off != 0 && on_or_off != 1) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "param on_or_off[%d] is wrong.", on_or_off);
    return -1;
  }
  if (on_or_off == t->under_ctrl) return 0;
  if (t->under_ctrl == 0 && t->init_under_ctrl != 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "hb turn ON:thread[%s,%d,%d]", t->name, t->pid, static_cast<int>(t->mid));
    g_inner_hb_single.detect_q.push_back(t);
    t->under_ctrl = 1;
    return 0;
  }
  if (t->under_ctrl == 1) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "hb turn OFF:thread[%s,%d,%d]", t->name, t->pid, static_cast<int>(t->mid));
    g_inner_hb_single.detect_q.remove(t);
    t->under_ctrl = 0;
    return 0;
  }
  NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "hb turn ON error:try to turn on undetected thread[%s,%d,%d]", t->name, t->pid,
                      static_cast<int>(t->mid));
  return -1;
}

const char *task_name_of(nrv_u32 mid, nrv_int pid) {
  // An out-of-range mid borrows module 0 just to bind the reference; the loop condition then fails
  // at once and the result is "-".
  const nrv_module_t &m = g_nrv_module_single[mid <= NRV_MODULE_MAX_MID ? mid : 0];
  for (nrv_u32 i = 0; mid <= NRV_MODULE_MAX_MID && i < m.task_num && i < NRV_MODULE_TASK_MAX; i++)
    if (m.task[i] != nullptr && m.task[i]->pid == pid) return m.task[i]->name;
  return "-";
}

// Takes a record from the free stack, fills it from the request and enters it in map. Its life
// starts as answered, so the countdown begins with the first heartbeat and not with the
// registration. The switch value is stored twice, as the present state and as the initial one that
// do_switch consults.
nrv_int do_register(const nrv_inner_hb_req_t &req, nrv_u8 mid) {
  InnerHb &hb = g_inner_hb_single;
  if (hb.free_q.empty()) NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "should not be happen!there is now free entry!");
  NRV_ASSERT(!hb.free_q.empty());
  nrv_inner_hb_thread_t *t = hb.free_q.back();
  hb.free_q.pop_back();
  *t = nrv_inner_hb_thread_t{static_cast<nrv_int>(req.pid), mid, 0, req.on_or_off, req.on_or_off, req.time_interval,
                             req.op_mode, NRV_INNER_HB_ANSWERED, req.time_out, task_name_of(mid, static_cast<nrv_int>(req.pid))};
  // operator[] creates a null entry for a new key, so prev tells a first registration from a
  // repeated one without a second lookup.
  nrv_inner_hb_thread_t *&slot = hb.map[key_of(req.pid, mid)];
  nrv_inner_hb_thread_t *prev = slot;
  slot = t;
  if (prev == nullptr) {
    if (t->under_ctrl == 1) hb.detect_q.push_back(t);
    thread_line(t);
    return 0;
  }
  NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "Duplicate register:[%d][%u]", static_cast<int>(mid), req.pid);
  // The replaced record leaves detect_q before it returns to free_q; otherwise the timer could
  // visit a record already handed to another thread.
  hb.detect_q.remove(prev);
  hb.free_q.push_back(prev);
  return -1;
}

// Accepts a message if its first segment holds a whole request with usable values. The order
// matters: the pointer, the segment count, the buffer and the length are tested before the copy
// reads from the buffer. It runs for each message type, so a sender must fill in the switch and
// both times even where its command does not use them.
nrv_int check_msg(const nrv_message_block_t *msg) {
  if (msg == nullptr) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "check NULL msg!");
    return -1;
  }
  const auto &h = msg->head;
  if (h.seg_num == 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "check msg: empty seg_buf.<[%d,%s] to [%d,%s] cmd[%#x]>", static_cast<int>(h.src_mid),
                        mod_name(h.src_mid), static_cast<int>(h.dst_mid), mod_name(h.dst_mid), static_cast<unsigned>(h.cmd_type));
    return -1;
  }
  if (msg->seg_buf[0] == nullptr) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "check msg: NULL seg_buf.<[%d,%s] to [%d,%s] cmd[%#x]>", static_cast<int>(h.src_mid),
                        mod_name(h.src_mid), static_cast<int>(h.dst_mid), mod_name(h.dst_mid), static_cast<unsigned>(h.cmd_type));
    return -1;
  }
  if (h.seg_desc[0].length < sizeof(nrv_inner_hb_req_t)) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "Input para msg->head.seg_desc[0].length, %d, %d.",
                        static_cast<int>(h.seg_desc[0].length), static_cast<int>(sizeof(nrv_inner_hb_req_t)));
    return -1;
  }
  nrv_inner_hb_req_t req;
  // Copied out rather than read through a cast, so the buffer needs no particular alignment.
  memcpy(&req, msg->seg_buf[0], sizeof req);
  if (req.on_or_off != 0 && req.on_or_off != 1) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "Check msg Failed:ON_OR_OFF:\tm[%d][%d]", static_cast<int>(h.src_mid), req.on_or_off);
    return -1;
  }
  if (req.time_interval == 0 || req.time_out == 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "Check msg Failed:TIME:\tm[%d] out[%d] int[%d]", static_cast<int>(h.src_mid),
                        static_cast<int>(req.time_out), static_cast<int>(req.time_interval));
    return -1;
  }
  return 0;
}

// Looks up the calling thread's own record, so the three getters built on it answer for the thread
// that calls them and for no other.
nrv_inner_hb_thread_t *own_record(nrv_u8 mid) {
  const int tid = my_tid();
  nrv_inner_hb_thread_t *t = find(static_cast<nrv_u32>(tid), mid);
  if (t == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Get entry error.mid[%d],pid[%u]", static_cast<int>(mid), static_cast<unsigned>(tid));
    NRV_FRM_LOG(NRV_FRM_ERROR, "Get entry by mid [%d] error.", static_cast<int>(mid));
  }
  return t;
}

}  // namespace

// Replaces the kill call in nrv_start_to_suicide; null brings the system's kill back.
void nrv_inner_hb_set_kill_hook(int (*kill_fn)(int, int)) { g_kill_fn = kill_fn; }

// Draws 24 cells between brackets, with the numbers written over the middle. The scale is 25, not
// 24, so that a full life differs from one just below it in print_life. For 30 of 60, filled is 12
// and the text "30/60" starts at cell 10: nine '=' signs, the text in cells 10 to 14, then blanks.
std::string inner_hb_life_bar(nrv_s32 life, nrv_s32 dead_line) {
  const nrv_s32 filled = dead_line != 0 ? static_cast<nrv_s32>(static_cast<nrv_s64>(life) * 25 / dead_line) : 0;
  char text[32];
  const int n = snprintf(text, sizeof text, "%2d/%-2d", life, dead_line);
  std::string bar(26, ' ');
  bar[0] = '[';
  bar[25] = ']';
  for (int p = 1; p <= 24; p++) bar[p] = p <= filled ? '=' : ' ';
  const int at = 12 - n / 2;
  // The bounds clip the text to the cells, so long numbers cannot overwrite the brackets.
  for (int i = 0; i < n && at + i >= 1 && at + i <= 24; i++) bar[at + i] = text[i];
  return bar;
}

// The call just posts the request; the record exists once module 19 has processed it, and until
// then the getters report no record.
void nrv_om_regsiter_inner_hb_info(nrv_int is_need_detected, nrv_u32 time_interval, nrv_u32 time_out, nrv_u8 mid) {
  NRV_FRM_LOG(NRV_FRM_INFO, "Start REGISTER,[%s]", mod_name(mid));
  snd_msg_to_om(NRV_CMD_INNER_HB_REGISTER, {0, time_interval, time_out, is_need_detected, 0}, ~0ull, mid);
}

// A null msg is logged but still acknowledged, with ~0 as the request number. That works because
// the receiver matches an acknowledgement by thread and module and does not look at the number.
nrv_int nrv_om_inner_hb_ack(nrv_message_block_t *msg, nrv_u8 mid) {
  nrv_u64 req_id = ~0ull;
  if (msg == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "NULL msg at [%d,%-18s]!", static_cast<int>(mid), mod_name(mid));
  } else {
    req_id = msg->head.request_id;
  }
  NRV_FRM_LOG(NRV_FRM_DEBUG, "snd ACK![%2d][%-18s][%u]", static_cast<int>(mid), mod_name(mid),
              static_cast<unsigned>(my_tid()));
  // The 1 and 60 are fillers that get past the zero test in check_msg; an acknowledgement changes
  // neither the interval nor the time-out. The setters below fill their unused fields in the same
  // way.
  snd_msg_to_om(NRV_CMD_INNER_HB_ACK, {0, 1, 60, 1, 0}, req_id, mid);
  return 0;
}

void nrv_om_set_inner_hb_status(nrv_int enable_or_disable, nrv_u8 mid) {
  snd_msg_to_om(NRV_CMD_INNER_HB_SWITCH, {0, 1, 60, enable_or_disable, 0}, ~0ull, mid);
}
void nrv_om_set_inner_hb_interval_time(nrv_u32 interval_time, nrv_u8 mid) {
  snd_msg_to_om(NRV_CMD_INNER_HB_SET_TIMEINTERVAL, {0, interval_time, 60, 1, 0}, ~0ull, mid);
}
void nrv_om_set_inner_hb_time_out(nrv_u32 time_out, nrv_u8 mid) {
  snd_msg_to_om(NRV_CMD_INNER_HB_SET_DEADLINE, {0, 1, time_out, 1, 0}, ~0ull, mid);
}
void nrv_om_set_inner_hb_op_mode_and_tmout(nrv_u8 mid, nrv_u32 timeout, nrv_u32 op_type) {
  snd_msg_to_om(NRV_CMD_INNER_HB_SET_OP_MODE_AND_TMOUT, {0, 1, timeout, 1, static_cast<nrv_int>(op_type)}, ~0ull, mid);
}

// Without a record the getters return all ones (here and for the time-out) or -1 (for the status),
// so callers have to test for these before using the value.
nrv_u32 nrv_om_get_inner_hb_interval_time(nrv_u8 mid) {
  nrv_inner_hb_thread_t *t = own_record(mid);
  return t != nullptr ? t->hb_interval : ~0u;
}
nrv_u64 nrv_om_get_inner_time_out(nrv_u8 mid) {
  nrv_inner_hb_thread_t *t = own_record(mid);
  return t != nullptr ? t->dead_line : ~0ull;
}
nrv_int nrv_om_get_inner_hb_status(nrv_u8 mid) {
  nrv_inner_hb_thread_t *t = own_record(mid);
  return t != nullptr ? t->under_ctrl : -1;
}

// Starts from an empty state, which drops the records of an earlier set-up. With no tasks it
// returns 0 and leaves ready false, so the timer is not created and later requests are refused.
nrv_int nrv_om_init_thread_inner_hb(void) {
  InnerHb &hb = g_inner_hb_single;
  hb = InnerHb{};
  last_ticks_single = 0;
  if (g_nrv_task_nums_single == 0) {
    NRV_FRM_LOG(NRV_FRM_INFO, "Nrv om no need init thread inner hb, task num is 0.");
    return 0;
  }
  NRV_FRM_LOG(NRV_FRM_DEBUG, "start init inner hb");
  hb.pool.assign(NRV_INNER_HB_POOL, nrv_inner_hb_thread_t{0, 201, 0, 0, 0, 1, 0, NRV_INNER_HB_ANSWERED, 60, nullptr});
  hb.free_q.reserve(NRV_INNER_HB_POOL);
  // Pushed from last to first, so that pop from the back hands out pool[0] first.
  for (nrv_u32 i = NRV_INNER_HB_POOL; i > 0; i--) hb.free_q.push_back(&hb.pool[i - 1]);
  NRV_FRM_LOG(NRV_FRM_DEBUG, "start init map");
  hb.map.reserve(g_nrv_task_nums_single);
  NRV_FRM_LOG(NRV_FRM_DEBUG, "start init timer");
  const nrv_timeout_usrdata_t cb = {nrv_inner_hb_handle_timer, nullptr};
  const nrv_s32 ret = nrv_timer_create(19, cb, hb.hb_interval, 0, &hb.timer_id);
  if (ret != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "create timer error ret:[%d],inner hb init ERROR!", ret);
    return -1;
  }
  hb.start_time = get_seconds();
  // Set last: after a failed timer creation it stays false, and a timer pass that comes before it
  // skips the detection part.
  hb.ready = true;
  NRV_FRM_LOG(NRV_FRM_INFO, "hb:\t[%#x]", NRV_CMD_INNER_HB);
  NRV_FRM_LOG(NRV_FRM_INFO, "ack:\t[%#x]", NRV_CMD_INNER_HB_ACK);
  NRV_FRM_LOG(NRV_FRM_INFO, "reg:\t[%#x]", NRV_CMD_INNER_HB_REGISTER);
  NRV_FRM_LOG(NRV_FRM_INFO, "deadline:\t[%#x]", NRV_CMD_INNER_HB_SET_DEADLINE);
  NRV_FRM_LOG(NRV_FRM_INFO, "interval:\t[%#x]", NRV_CMD_INNER_HB_SET_TIMEINTERVAL);
  NRV_FRM_LOG(NRV_FRM_INFO, "switch:\t[%#x]", NRV_CMD_INNER_HB_SWITCH);
  NRV_FRM_LOG(NRV_FRM_INFO, "start init ok");
  return 0;
}

// Applies one request to the sender's record. The result is -1 when the message is ignored and 0
// when it was dispatched, even if do_register or do_switch refused it.
nrv_int nrv_om_inner_hb_proc_msg(nrv_message_block_t *msg) {
  if (check_msg(msg) != 0) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "Check msg Failed! ignore msg!");
    return -1;
  }
  nrv_inner_hb_req_t req;
  memcpy(&req, msg->seg_buf[0], sizeof req);
  const nrv_u32 type = msg->head.cmd_type;
  const nrv_u8 src = msg->head.src_mid;
  if (!g_inner_hb_single.ready) {
    // Detection was not set up (no task at start): requests are logged and ignored.
    NRV_FRM_LOG(NRV_FRM_ERROR, "receive from unknown Thread!msg type[%#x] from mid[%d],ignore msg!", type, static_cast<int>(src));
    return -1;
  }
  // Handled before the lookup, since a thread that registers has no record yet.
  if (type == NRV_CMD_INNER_HB_REGISTER) {
    (void)do_register(req, src);
    return 0;
  }
  nrv_inner_hb_thread_t *t = find(req.pid, src);
  if (t == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "receive from unknown Thread!msg type[%#x] from mid[%d],ignore msg!", type, static_cast<int>(src));
    return -1;
  }
  switch (type) {
    case NRV_CMD_INNER_HB_ACK:
      // Dropping the acknowledgement lets the countdown go on as if the thread were stuck, which
      // is how a dead loop is simulated for the chosen module.
      if (src == g_debug_inject_dead_mid_single) {
        NRV_FRM_LOG(NRV_FRM_ERROR, "ignore inner hb ack for inject dead loop thread, mid[%u]", static_cast<unsigned>(src));
      } else {
        t->remaining_life = NRV_INNER_HB_ANSWERED;
      }
      return 0;
    case NRV_CMD_INNER_HB_SWITCH:
      (void)do_switch(t, req.on_or_off);
      return 0;
    case NRV_CMD_INNER_HB_SET_TIMEINTERVAL:
      t->hb_interval = req.time_interval;
      return 0;
    case NRV_CMD_INNER_HB_SET_DEADLINE:
      // A countdown already running keeps its value: with 40 of 60 seconds left, a new time-out of
      // 100 still leaves 40, and 100 applies from the next refill.
      t->dead_line = req.time_out;
      return 0;
    case NRV_CMD_INNER_HB_SET_OP_MODE_AND_TMOUT:
      t->dead_line = req.time_out;
      t->op_mode = req.op_mode;
      return 0;
    default:
      NRV_FRM_LOG(NRV_FRM_ERROR, "receive unknown msg from unknown thread! msg type[%#x] from [md:%d],ignore!", type,
                  static_cast<int>(src));
      return -1;
  }
}

nrv_int nrv_om_inner_hb_redirect(nrv_message_block_t *msg) { return nrv_om_log_msg_add(msg); }

// Walks map and not detect_q because do_switch removes entries from detect_q while the loop runs.
// The records stay registered.
nrv_int nrv_om_inner_hb_stop_all(void) {
  for (auto &kv : g_inner_hb_single.map) (void)do_switch(kv.second, 0);
  g_inner_hb_single.detect_q.clear();
  return 0;
}

// Logs the kernel stack of one thread of this process; tid must belong to it, as the path is built
// with getpid. A file that cannot be opened is logged and otherwise ignored. Lines longer than the
// buffer come out in pieces.
void nrv_om_kernel_backtrace_in_signal_handler(int tid) {
  char path[128];
  snprintf(path, sizeof path, "/proc/%d/task/%d/stack", static_cast<int>(getpid()), tid);
  FILE *fp = fopen(path, "re");
  if (fp == nullptr) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "fopen /proc/%d/task/%d/stack failed", static_cast<int>(getpid()), tid);
    return;
  }
  NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "tid = %d kernel stack %s", tid, path);
  char line[128];
  while (fgets(line, sizeof line, fp) != nullptr) NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "%s", line);
  fclose(fp);
}

// Ends the whole process, since SIGKILL acts on all its threads even though the id given is that
// of one. Everything else comes before the signal because it cannot be caught: the record and the
// kernel stack are logged while the thread still exists, then the log is flushed, or those last
// lines could be lost. With a kill hook set the function may return, so callers must be ready for
// that.
void nrv_start_to_suicide(nrv_inner_hb_thread_t *thread, nrv_u64) {
  nrv_om_inner_hb_stop_all();
  thread_line(thread);
  kernel_stack(thread);
  nrv_set_hb_running_flag(0);
  tvlog_flush_signal_safe();
  const int rc = g_kill_fn != nullptr ? g_kill_fn(thread->pid, SIGKILL) : kill(thread->pid, SIGKILL);
  if (rc != 0) NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "kill(SIGKILL) syscall failed. pid = %d, errno = %d", thread->pid, errno);
}

void nrv_inner_hb_handle_timer(void *) {
  InnerHb &hb = g_inner_hb_single;
  const nrv_u64 now = get_seconds();
  nrv_u64 elapsed = now - last_ticks_single;
  // A gap above 2 seconds means the timer itself was held up, or this is an early pass after
  // last_ticks_single was 0. The threads may have been held up too, so no life is taken off: from
  // 100 to 105 a delay of 4 is logged and elapsed becomes 0, while from 100 to 102 the 2 seconds
  // count.
  if (now - last_ticks_single > 2) {
    NRV_FRM_LOG(NRV_FRM_WARN, "Dead loop delay(s):[%lu], now[%lu], last[%lu].",
                static_cast<unsigned long>(now - last_ticks_single - 1), static_cast<unsigned long>(now),
                static_cast<unsigned long>(last_ticks_single));
    last_ticks_single = now;
    elapsed = 0;
  }
  // The heartbeat to the agent goes out before the ready and grace tests, so it does not depend on
  // the detection of threads.
  const nrv_u64 every = nrv_node_get_node_type() == 13 ? 3 : 5;
  if (now % every == 0) {
    NRV_FRM_LOG(NRV_FRM_DEBUG, "snd hb to agent");
    nrv_om_snd_hb_to_agent(0);
  }
  if (!hb.ready || now < hb.start_time + hb.wait_time) {
    // Kept up to date during the grace period too, so that the first real pass does not see the
    // whole wait as elapsed.
    last_ticks_single = now;
    return;
  }
  nrv_u32 handled = 0;
  for (auto it = hb.detect_q.begin(); it != hb.detect_q.end();) {
    nrv_inner_hb_thread_t *t = *it++;
    // A queue of distinct pool records cannot be longer than the pool, so a longer walk means that
    // the list no longer ends. The record for the timer's own thread is built on the stack because
    // it has none in the pool.
    if (handled++ > NRV_INNER_HB_POOL) {
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "I AM [<OM>] in a endless loop!try to kill myself!");
      nrv_inner_hb_thread_t self{my_tid(), 19, 0, 0, 0, 0, 0, 0, 0, "main"};
      nrv_start_to_suicide(&self, now);
      return;
    }
    print_life(t);
    NRV_ASSERT(t->under_ctrl == NRV_LOOP_DE_ON);
    if (now >= t->hb_ticks + t->hb_interval) {
      // The countdown starts just when the previous heartbeat was answered. Later heartbeats to a
      // silent thread leave it running, as a refill here would keep the life from ever reaching 0.
      if (t->remaining_life == NRV_INNER_HB_ANSWERED) t->remaining_life = static_cast<nrv_s64>(t->dead_line);
      snd_plain(NRV_CMD_INNER_HB, t->mid, t);
      t->hb_ticks = now;
    }
    // With a time-out of 60 and a pass each second, a heartbeat at second 100 sets 60 and the same
    // pass takes off 1. The life is 0 after second 159, and the pass at 160 gets here.
    if (t->remaining_life <= 0) {
      if (t->op_mode == NRV_INNER_HB_DEFAULT_MODE) {
        nrv_start_to_suicide(t, now);
      } else {
        NRV_ASSERT(t->op_mode == NRV_INNER_HB_ATTACH_VOL_MODE);
        snd_plain(NRV_CMD_INNER_HB_OP_MODE, NRV_MID_VBSHB, t);
        // In this mode the process lives on, and the refill gives the thread another full time-out
        // before the next notice.
        t->remaining_life = static_cast<nrv_s64>(t->dead_line);
      }
      // Needed after nrv_start_to_suicide, which empties detect_q and may leave the iterator on a
      // removed node. Records further along wait for the next pass.
      return;
    }
    if (t->remaining_life != NRV_INNER_HB_ANSWERED) t->remaining_life -= static_cast<nrv_s64>(elapsed);
  }
  last_ticks_single = now;
}

// Makes a second message with its own header but the same segment buffers, so a change to a
// segment's bytes shows in both. The result is null for a null source or a missing segment.
nrv_message_block_t *nrv_om_inner_hb_clone_msg(nrv_message_block_t *src_msg) {
  if (src_msg == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Parameter old_msg is NULL!");
    return nullptr;
  }
  nrv_message_block_t *dst = __nrv_message_alloc_dynamic_func(19, 1, 0xFFFF, __func__, __LINE__);
  if (dst == nullptr) NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "allocate memory for frm_msg failed");
  NRV_ASSERT(dst != nullptr);
  memcpy(&dst->head, &src_msg->head, sizeof dst->head);
  for (nrv_u32 i = 0; i < src_msg->head.seg_num && i < NRV_MSG_SEG_MAX; i++) {
    if (src_msg->seg_buf[i] == nullptr) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "Para src_msg->seg_buf[%u] = NULL.", i);
      dst->head.seg_num = static_cast<nrv_u8>(i);  // only the segments shared so far are released
      __nrv_message_free_func(dst, __func__, __LINE__);
      return nullptr;
    }
    dst->seg_buf[i] = src_msg->seg_buf[i];
    // One more reference per shared buffer, so that releasing one message does not take the buffer
    // from the other.
    __nrv_mem_inc_ref(dst->seg_buf[i], __func__, __LINE__);
  }
  // The copy is linked to itself, so it starts outside any list that the source may be in.
  dst->msg_node.prev = dst->msg_node.next = &dst->msg_node;
  return dst;
}

// Lists the records in the order the timer visits them; threads whose detection is off do not
// appear.
void nrv_inner_hb_print_under_dect_list(void) {
  NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "----------start-----------");
  for (nrv_inner_hb_thread_t *t : g_inner_hb_single.detect_q) thread_line(t);
  NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "----------end-----------");
}

}  // namespace nrv_frm
