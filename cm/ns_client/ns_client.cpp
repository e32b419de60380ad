// Name-service handles: the process-wide client state, the one-time runtime set-up, the instance table
// with its numbering and limit, the CM server list of a handle, open and close, the list of pending
// request contexts that a close releases through their finalizers, and the count of a handle's callbacks
// under way that a close waits for.
#include "ns_client.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "adapter/cm_adapter.h"
#include "client/cm_client_hooks.h"
#include "client/cm_client_mem.h"
#include "client/cm_norvane_client.h"
#include "cm_md_ns_client.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "common/cm_setup.h"
#include "common/cm_thread.h"
#include "common/cm_tracepoint.h"
#include "common/cm_util.h"
#include "dbg.h"
#include "msg/cm_communicate.h"
#include "tvax_sys.h"
#include "tvlog.h"

// The two values tell a message object opened with watches from one opened without. The choice is
// made by the open that runs common init; a later open finds the client started and does not
// change it.
#define CM_MSG_SUB_MID_NS_CLIENT 3u
#define CM_MSG_SUB_MID_NS_CLIENT_WITHOUT_WTACH 4u

namespace {

// ns_ht_lock guards the table and the records in it, while the counters are atomic and can be read
// without it. common_start_flag says whether the table exists at all.
ns_client_global_s g_ns_client_global_info;

// The instance-table lock is ready from the program's start: a process that uses md-ns handles only
// never opens a plain handle, yet any handle it hands the general calls (one closed since, say) is
// looked up in the table under this lock.
const bool g_ns_ht_lock_ready = [] {
  // Done here and not in common init, which resets other fields but leaves the lock alone: setting
  // it up again could break it under a thread that holds it.
  tvax_spinlock_init(&g_ns_client_global_info.ns_ht_lock);
  return true;
}();

// Steps 2 to 5 of common init are kept by a later step's failure; a retry must not run them again, or
// the diagnosis library refuses the second announcement of "nsclient" and no open could ever succeed.
struct NsKeptSteps {
  // Each flag is set only after its step succeeded, so a retry starts again at the step that
  // failed. cm_ns_common_finit clears the flags of the steps it undoes.
  bool log = false;
  // Not cleared by cm_ns_common_finit, so an open after a shutdown does not run osax_init again.
  bool osax = false;
  bool diag_agent = false;
  bool trace_points = false;
  bool diagnose = false;
};
NsKeptSteps g_ns_kept_steps;

s32 ns_real_log_init() { return tvax_log_init(); }
s32 ns_real_init_mem(char is_need_watch) { return cm_client_init_mem(is_need_watch); }
s32 ns_real_fsm_init(u32 module_type) { return cm_fsm_init(module_type); }
s32 ns_real_fini_mem() { return cm_client_fini_mem(); }

// Filled by position, so the order must stay that of the structure's members: ten steps of the
// start in the order they run, then the four that undo message layer, table, state machine and
// memory.
const NS_COMMON_INIT_OPS_S kNsRealOps = {
    ns_real_log_init, osax_init,         DBG_DiagnoseAgentInit,   initNsDiagnose, ns_real_init_mem,
    cm_timer_init,    ns_real_fsm_init,  cm_ns_hash_init,         cm_ns_communicate_init, cm_ns_pruv_init,
    cm_ns_communicate_finit, cm_ns_hash_finit, cm_fsm_finit, ns_real_fini_mem,
};
NS_COMMON_INIT_OPS_S g_ns_ops = kNsRealOps;

void ns_hash_destroy_record(void *record);

// Every record's callbacks_under_way, taken within the instance lock where a callback begins; the
// condition tells a waiting close that a callback ended.
std::mutex g_ns_callbacks_mu;
// One condition serves all records. It is signalled with notify_all, because closes of different
// handles may wait at the same time and each has to look at its own record's count.
std::condition_variable g_ns_callback_ended;
// This thread's callbacks under way, innermost first.
thread_local ns_callback_frame_s *t_ns_callbacks = nullptr;
std::atomic<ns_callback_seam_fn> g_ns_callback_seam{nullptr};

}  // namespace

ns_client_global_s *get_ns_client_global(void) { return &g_ns_client_global_info; }

// Null puts the real functions back. The table is copied without a lock, so no common init or
// finit may be running meanwhile.
void cm_ns_set_common_init_ops(const NS_COMMON_INIT_OPS_S *ops) {
  g_ns_ops = ops != nullptr ? *ops : kNsRealOps;
  g_ns_kept_steps = {};  // steps kept by other ops count as not done
}
const NS_COMMON_INIT_OPS_S *cm_ns_real_common_init_ops(void) { return &kNsRealOps; }

// ---- locks and the table ----

void cm_ns_instance_lock_at(const char *func, int line) {
  do_tvax_spinlock_lock(&g_ns_client_global_info.ns_ht_lock, func, line);
}
void cm_ns_instance_unlock_at(const char *func, int line) {
  do_tvax_spinlock_unlock(&g_ns_client_global_info.ns_ht_lock, func, line);
}

// Call it with the instance lock held and keep the lock while using the record: a close on another
// thread may free it afterwards. A record may be used beyond the lock once
// ns_callback_begin_locked has counted a callback on it, since the close then waits.
cm_ns_instance_ht_data_s *cm_ns_instance_ht_find(ns_hdl_t ns_hdl) {
  // Before common init and after a shutdown there is no table to search; each handle then counts
  // as unknown.
  if (!g_ns_client_global_info.common_start_flag) return nullptr;
  void *record = nullptr;
  // The second key is the same constant for every record. cm_ns_instance_ht_insert stores it, so
  // lookup and delete must pass it too or they miss.
  if (cm_hash_search(&g_ns_client_global_info.ns_instance_ht, ns_hdl, NS_INSTANCE_KEY2, &record) != 0) return nullptr;
  return static_cast<cm_ns_instance_ht_data_s *>(record);
}

s32 cm_ns_get_valid_instance(ns_hdl_t ns_hdl, cm_ns_instance_ht_data_s **record) {
  // On failure *record is left as it was, so callers have to go by the return value.
  cm_ns_instance_ht_data_s *found = cm_ns_instance_ht_find(ns_hdl);
  if (found == nullptr) {
    CM_LOG(CM_LOG_ERR, "ns_hdl remove, ns_hdl=%u.", ns_hdl);
    return 1;
  }
  *record = found;
  return 0;
}

s32 cm_ns_instance_ht_foreach(s32 (*fn)(void *record)) {
  // 1 when there is no table. The walk takes no lock itself, so the caller holds the instance lock
  // around it.
  if (!g_ns_client_global_info.common_start_flag) return 1;
  return cm_hash_for_each(&g_ns_client_global_info.ns_instance_ht, fn, false);
}

void cm_ns_check_and_proc_with_lock(FSM_INSTANCE_S *, void *ctx, ns_proc_fn proc, ns_hdl_t ns_hdl,
                                    ns_check_fail_fn check_fail) {
  // Both proc and check_fail run with the instance lock held, so neither may wait for something
  // that needs it. The result of proc is dropped, and a null check_fail leaves only the log line
  // for an unknown handle.
  cm_ns_instance_lock();
  cm_ns_instance_ht_data_s *record = nullptr;
  const s32 ret = cm_ns_get_valid_instance(ns_hdl, &record);
  if (ret == 0) {
    (void)proc(ctx, record);
  } else if (check_fail != nullptr) {
    check_fail(ctx, ret);
  }
  cm_ns_instance_unlock();
}

s32 cm_getServerNum(ns_hdl_t hdl, u32 *serverNum) {
  cm_ns_instance_lock();
  cm_ns_instance_ht_data_s *record = cm_ns_instance_ht_find(hdl);
  if (record != nullptr) *serverNum = record->watcher_ip_num;
  cm_ns_instance_unlock();
  // Past the unlock the pointer is only compared with null. Its memory may be gone by then, which
  // is why watcher_ip_num was read above, under the lock.
  if (record == nullptr) {
    CM_LOG(CM_LOG_ERR, "invalid ns_hdl=%u.", hdl);
    return 1;
  }
  return 0;
}

s32 cm_ns_hash_init(void) {
  const s32 ret = cm_hash_create(128, &g_ns_client_global_info.ns_instance_ht);
  if (ret != 0) CM_LOG(CM_LOG_ERR, "tvax_hash_create failed.");
  return ret;
}

void cm_ns_hash_finit(void) {
  // The lock keeps lookups out while the table is taken down; its remaining records go back to
  // their pool through ns_hash_destroy_record.
  cm_ns_instance_lock();
  (void)cm_hash_destory(&g_ns_client_global_info.ns_instance_ht, ns_hash_destroy_record);
  cm_ns_instance_unlock();
}

// ---- pending request contexts ----

s32 ns_finalize_ctx_prepare(ns_hdl_t ns_hdl, void *ctx, ctx_finalize_fun finalizer) {
  // On either failure nothing is recorded and the finalizer will not run, so the caller still has
  // to deal with ctx. A context prepared twice gets two entries.
  s32 ret = 0;
  cm_ns_instance_lock();
  cm_ns_instance_ht_data_s *record = cm_ns_instance_ht_find(ns_hdl);
  if (record == nullptr) {
    CM_LOG(CM_LOG_ERR, "invalid ns_hdl=%u.", ns_hdl);
    ret = 1;
  } else {
    auto *reg = static_cast<cm_ns_finalize_ctx_s *>(
        cm_mem_malloc(CM_MPOOL_cm_ns_finalize_ctx_s, sizeof(cm_ns_finalize_ctx_s)));
    if (reg == nullptr) {
      CM_LOG(CM_LOG_ERR, "no memory error");
      ret = CM_ERR_MALLOC_FAIL;
    } else {
      reg->ctx = ctx;
      reg->finalizer = finalizer;
      // Added at the tail, and the close takes entries from the head, so finalizers run in the
      // order in which the contexts were prepared.
      tvax_list_add_tail(&reg->list, &record->ctx_list);
    }
  }
  cm_ns_instance_unlock();
  return ret;
}

// Settles who owns a context when a request finishes while its handle may be closing. Result 1
// means the entry was still listed and is now removed, its finalizer not run, so ctx is the
// caller's. With 0 a close may have finalized it already and ctx must not be touched. Both sides
// work under the instance lock, so only one of them gets the entry.
void ns_free_finalize_ctx_in_finish(ns_hdl_t ns_hdl, const void *ctx, s32 *ctx_validity) {
  if (ctx_validity == nullptr) {
    CM_LOG(CM_LOG_ERR, "%s is NULL.", "ctx_validity");
    return;
  }
  *ctx_validity = 0;
  cm_ns_instance_lock();
  cm_ns_instance_ht_data_s *record = ns_hdl == 0 ? nullptr : cm_ns_instance_ht_find(ns_hdl);
  if (record == nullptr) {
    CM_LOG(CM_LOG_ERR, "invalid ns_hdl=%u.", ns_hdl);
  } else if (tvax_list_empty(&record->ctx_list)) {
    CM_LOG(CM_LOG_ERR, "ctx_list is empty");
  } else {
    list_head *pos = nullptr;
    list_head *next = nullptr;
    // The safe form of the walk keeps the next element aside, as the current one is unlinked and
    // freed.
    tvax_list_for_each_safe(pos, next, &record->ctx_list) {
      auto *reg = tvax_list_entry(pos, cm_ns_finalize_ctx_s, list);
      // Compared by address. The search ends at the first match, so a context listed twice needs
      // two calls.
      if (reg->ctx != ctx) continue;
      tvax_list_del(&reg->list);
      cm_mem_free(CM_MPOOL_cm_ns_finalize_ctx_s, reg);
      *ctx_validity = 1;
      break;
    }
  }
  cm_ns_instance_unlock();
}

void ns_finalize_ctx_list_destroy(list_head *head) {
  if (tvax_list_empty(head)) {
    CM_LOG(CM_LOG_INFO, "finalize ctx list is empty");
    return;
  }
  while (!tvax_list_empty(head)) {
    // The entry leaves the list before its finalizer runs, so the list is whole at that moment and
    // the entry cannot be met a second time.
    auto *reg = tvax_list_entry(tvax_list_del_first(head), cm_ns_finalize_ctx_s, list);
    if (reg->finalizer != nullptr) {
      CM_LOG(CM_LOG_INFO, "finalizer=%p  ctx=%p", reinterpret_cast<void *>(reg->finalizer), reg->ctx);
      // Called from cm_ns_instance_detach with the big lock and the instance lock held, so a
      // finalizer must be short and must not wait for another thread that needs either.
      reg->finalizer(reg->ctx);
      reg->ctx = nullptr;
    }
    cm_mem_free(CM_MPOOL_cm_ns_finalize_ctx_s, reg);
  }
  tvax_list_init(head);
}

namespace {

void ns_hash_destroy_record(void *record) { cm_mem_free(CM_MPOOL_cm_ns_instance_ht_data_s, record); }

}  // namespace

// ---- callbacks under way ----

void cm_ns_set_callback_seam(ns_callback_seam_fn fn) { g_ns_callback_seam.store(fn, std::memory_order_release); }

void ns_callback_seam(ns_hdl_t ns_hdl, ns_callback_seam_e at) {
  // Read once into a local: a reset to null by another thread between the test and the call then
  // does no harm.
  const ns_callback_seam_fn fn = g_ns_callback_seam.load(std::memory_order_acquire);
  if (fn != nullptr) fn(ns_hdl, at);
}

// The caller holds the instance lock, which keeps the record in the table until the count is
// raised; a close that comes later sees the count and waits. The frame must stay in place until
// ns_callback_end, since the thread's chain points to it.
void ns_callback_begin_locked(cm_ns_instance_ht_data_s *record, ns_callback_frame_s *frame) {
  {
    // The instance lock alone is not enough for the count, because ns_callback_end and
    // cm_ns_instance_release change it without that lock. Where both are held, the instance lock
    // is taken first.
    std::lock_guard<std::mutex> g(g_ns_callbacks_mu);
    record->callbacks_under_way++;
  }
  frame->record = record;
  frame->outer = t_ns_callbacks;
  t_ns_callbacks = frame;
}

// When this returns false the frame was not filled or linked, so ns_callback_end must not be
// called for it.
bool ns_callback_begin(ns_hdl_t ns_hdl, ns_callback_frame_s *frame) {
  cm_ns_instance_lock();
  cm_ns_instance_ht_data_s *record = cm_ns_instance_ht_find(ns_hdl);
  if (record != nullptr) ns_callback_begin_locked(record, frame);
  cm_ns_instance_unlock();
  return record != nullptr;
}

void ns_callback_end(ns_callback_frame_s *frame) {
  // Unlinks by stepping to the outer frame, so ends must come on the thread of the begin and in
  // reverse order of the begins.
  t_ns_callbacks = frame->outer;
  if (frame->record == nullptr) return;  // closed within it: no longer counted
  std::lock_guard<std::mutex> g(g_ns_callbacks_mu);
  // Once the count is 0 and the mutex is let go, the waiting close frees the record, so nothing
  // may read it after this block.
  frame->record->callbacks_under_way--;
  g_ns_callback_ended.notify_all();
}

// ---- the CM server list ----

const char *ns_get_str_by_token(const char *start, char *target, s32 len, char token) {
  s32 n = 0;
  const char *p = start;
  while (*p != '\0' && *p != token && n < len - 1) target[n++] = *p++;
  target[n] = '\0';
  // Null says the text is used up. With ',' the text "1:a,2:b" first gives "1:a" and a pointer to
  // "2:b", then "2:b" and null.
  if (*p == '\0') return nullptr;
  return p + 1;  // past the token, or past the character after a cut entry
}

void ns_parse_ip_info_from_str(const char *entry, cm_watcher_ip_info_s *info) {
  // The plain form: "7:hostA:90" gives ls_id 7 and ip "hostA:90", as the string part runs on to
  // the next blank. With "7" alone the number counts as a success and ip keeps the zeroes of the
  // new record.
  if (strchr(entry, '@') == nullptr) {
    if (sscanf(entry, "%u:%127s", &info->ls_id, info->ip) < 1) CM_LOG(CM_LOG_ERR, "Safe function return error.");
    return;
  }
  char first[NS_PATH_LEN] = {0};
  char second[NS_PATH_LEN] = {0};
  char port[10] = {0};
  // The form with '@': "7:A@B:90" is split into 7, "A", "B" and "90", and ip becomes "A:90". The
  // part after '@' is read only to get to the port. The widths in the format leave room for the
  // terminator in each buffer.
  if (sscanf(entry, "%u:%127[^@]@%127[^:]:%9s", &info->ls_id, first, second, port) < 4) {
    CM_LOG(CM_LOG_ERR, "Safe function return error.");
  }
  const std::string ip = std::string(first) + ":" + port;
  (void)snprintf(info->ip, sizeof(info->ip), "%s", ip.c_str());
}

void ns_get_ip_info(cm_ns_instance_ht_data_s *record, const char *host) {
  record->watcher_ip_num = 0;
  char buf[NS_HOST_BUF_LEN] = {0};
  size_t len = strlen(host);
  // One trailing comma is not counted towards the length limit below.
  if (len > 0 && host[len - 1] == ',') --len;
  // A list too long for the buffer is not cut, as that could leave half an entry. The record keeps
  // a server count of 0.
  if (len >= NS_HOST_BUF_LEN - 1) {
    CM_LOG(CM_LOG_ERR, "strncpy_s host failed.");
    return;
  }
  memcpy(buf, host, len);
  const char *p = buf;
  // Stops when the server array is full, so entries past NS_MAX_CM_SERVER are ignored. Skipped
  // entries do not use up a place.
  while (p != nullptr && *p != '\0' && record->watcher_ip_num < NS_MAX_CM_SERVER) {
    // An entry past 127 characters is skipped whole: read on to its comma, keep nothing of it.
    const char *comma = strchr(p, ',');
    const size_t entry_len = comma != nullptr ? static_cast<size_t>(comma - p) : strlen(p);
    if (entry_len > NS_ENTRY_MAX_LEN) {
      CM_LOG(CM_LOG_ERR, "host entry of %zu characters skipped, at most %d.", entry_len, NS_ENTRY_MAX_LEN);
      p = comma != nullptr ? comma + 1 : nullptr;
      continue;
    }
    // What gets here is at most NS_ENTRY_MAX_LEN long and fits with its terminator, so
    // ns_get_str_by_token never cuts an entry in this loop.
    char entry[NS_ENTRY_MAX_LEN + 1] = {0};
    p = ns_get_str_by_token(p, entry, sizeof(entry), ',');
    cm_watcher_ip_info_s *info = &record->watcher_ip[record->watcher_ip_num];
    ns_parse_ip_info_from_str(entry, info);
    CM_LOG(CM_LOG_DEBUG, "%u:%s", info->ls_id, info->ip);
    record->watcher_ip_num++;
  }
}

// ---- records ----

s32 cm_ns_open_client_num_check(void) {
  // The number is read here but raised only in cm_ns_instance_init. The check therefore holds only
  // while opens are serialised, which the public calls do with the client lock.
  const s32 num = tvax_atomic_read(&g_ns_client_global_info.ns_instance_num);
  if (num >= NS_MAX_INSTANCE_NUM) {
    CM_LOG(CM_LOG_ERR, "ns client num is full, client num=%d", num);
    return 1;
  }
  return 0;
}

namespace {

s32 cm_ns_instance_ht_insert(ns_hdl_t ns_hdl, u32 ls_id, const char *host) {
  auto *record = static_cast<cm_ns_instance_ht_data_s *>(
      cm_mem_malloc(CM_MPOOL_cm_ns_instance_ht_data_s, sizeof(cm_ns_instance_ht_data_s)));
  if (record == nullptr) {
    CM_LOG(CM_LOG_ERR, "cm_client_instance_ht_data_malloc failed, ls_id=%u", ls_id);
    return -1;
  }
  // The zeroes matter: evt_handle null means no events, callbacks_under_way starts at 0, and
  // server fields that parsing does not fill stay empty.
  memset(record, 0, sizeof(*record));
  record->hash.uiKey1 = ns_hdl;
  record->hash.ullKey2 = NS_INSTANCE_KEY2;
  record->cur_ns_hdl = ns_hdl;
  record->ls_id = ls_id;
  // Servers and context list are filled in before the insert, so a lookup never finds a record
  // half made.
  ns_get_ip_info(record, host);
  tvax_list_init(&record->ctx_list);
  const s32 ret = cm_hash_insert(&g_ns_client_global_info.ns_instance_ht, record);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "tvax_hash_insert failed, cur_ns_hdl=%u, ret=%d.", ns_hdl, ret);
    // A failed insert leaves the record with this function. After a successful one it belongs to
    // the table, until cm_ns_instance_detach takes it out.
    cm_mem_free(CM_MPOOL_cm_ns_instance_ht_data_s, record);
    return ret;
  }
  return 0;
}

s32 cm_ns_alloc_new_instance(ns_hdl_t ns_hdl, u32 ls_id, const char *host) {
  // Big lock first, then the instance lock, as in cm_ns_instance_detach. Taking them the other way
  // round in one place could deadlock the two.
  CM_BIG_LOCK();
  cm_ns_instance_lock();
  s32 ret = -1;
  // A number still in use is refused and never replaces the record that holds it.
  if (cm_ns_instance_ht_find(ns_hdl) != nullptr) {
    CM_LOG(CM_LOG_ERR, "Conflict ns_hdl=%u.", ns_hdl);
  } else {
    ret = cm_ns_instance_ht_insert(ns_hdl, ls_id, host);
  }
  cm_ns_instance_unlock();
  CM_BIG_UNLOCK();
  return ret;
}

}  // namespace

s32 cm_ns_instance_init(ns_hdl_t *ns_hdl, u32 ls_id, const char *host) {
  *ns_hdl = static_cast<ns_hdl_t>(tvax_atomic_inc_return(&g_ns_client_global_info.ns_instance_hdl));
  // A failed open uses up its number, and *ns_hdl has been written by then. The open passes a
  // local variable, so its own caller does not see that value. The instance count rises only after
  // success.
  const s32 ret = cm_ns_alloc_new_instance(*ns_hdl, ls_id, host);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_client_alloc_new_instance failed.");
    return ret;
  }
  const s32 num = tvax_atomic_inc_return(&g_ns_client_global_info.ns_instance_num);
  CM_LOG(CM_LOG_INFO, "cur_ns_hdl:%u current ns num:%d", *ns_hdl, num);
  return 0;
}

// Takes the record out of the table and hands it to the caller, who must pass it to
// cm_ns_instance_release. From then on no new callback can begin on the handle, while those under
// way still use the record. Null means there is nothing to release.
cm_ns_instance_ht_data_s *cm_ns_instance_detach(ns_hdl_t ns_hdl) {
  if (!g_ns_client_global_info.common_start_flag) {
    CM_LOG(CM_LOG_ERR, "ns_client_global->common_start_flag is FALSE");
    return nullptr;
  }
  // Stays -1 unless the handle carried events, so 0 can only mean that the last such handle has
  // just gone.
  s32 global_left = -1;
  CM_BIG_LOCK();
  cm_ns_instance_lock();
  cm_ns_instance_ht_data_s *record = cm_ns_instance_ht_find(ns_hdl);
  if (record == nullptr) {
    CM_LOG(CM_LOG_INFO, "can't find ns_hdl:%u", ns_hdl);
  } else {
    if (record->evt_handle != nullptr) {
      global_left = tvax_atomic_dec_return(&g_ns_client_global_info.ns_global_instance_num);
    }
    // Done while the lock is held and before the record leaves the table, so a request finishing
    // at the same time either took its context earlier or finds it no longer listed.
    ns_finalize_ctx_list_destroy(&record->ctx_list);
    void *removed = nullptr;
    (void)cm_hash_delete(&g_ns_client_global_info.ns_instance_ht, ns_hdl, NS_INSTANCE_KEY2, &removed);
    const s32 num = tvax_atomic_dec_return(&g_ns_client_global_info.ns_instance_num);
    CM_LOG(CM_LOG_INFO, "ns_num %d, ns_global_num: %d.", num,
           tvax_atomic_read(&g_ns_client_global_info.ns_global_instance_num));
  }
  cm_ns_instance_unlock();
  CM_BIG_UNLOCK();
  // The last event-carrying handle went: the resource takes the big lock itself.
  if (global_left == 0) (void)ns_omcmc_res_finit();
  return record;
}

void cm_ns_instance_release(cm_ns_instance_ht_data_s *record) {
  if (record == nullptr) return;
  std::unique_lock<std::mutex> g(g_ns_callbacks_mu);
  // A close within the handle's own callbacks: those end after it, with nothing left to count.
  for (ns_callback_frame_s *f = t_ns_callbacks; f != nullptr; f = f->outer) {
    // Frames of other handles in this thread's chain are left alone.
    if (f->record != record) continue;
    // Without this a close from within a callback would wait for itself. Say two nested callbacks
    // of the handle run on this thread and one on another: the count falls from 3 to 1, both
    // frames are cleared so that their ends skip the record, and the close waits for the other
    // thread only.
    f->record = nullptr;
    record->callbacks_under_way--;
  }
  const u32 under_way = record->callbacks_under_way;
  if (under_way != 0) {
    // The mutex is let go for the log and the seam, since code run from the seam may let a
    // callback end, which needs it. An end in this gap is not missed: the wait tests the count
    // before it sleeps.
    g.unlock();
    CM_LOG(CM_LOG_INFO, "ns_hdl:%u closes once its %u callback(s) under way return", record->cur_ns_hdl, under_way);
    ns_callback_seam(record->cur_ns_hdl, NS_SEAM_CLOSE_WAITS);
    g.lock();
    // User code: waited for as long as it runs, no timer.
    g_ns_callback_ended.wait(g, [record] { return record->callbacks_under_way == 0; });
  }
  g.unlock();
  // No other thread can reach the record now: it has left the table and its last callback has
  // returned.
  cm_mem_free(CM_MPOOL_cm_ns_instance_ht_data_s, record);
}

int cm_ns_instance_finit(ns_hdl_t ns_hdl) {
  // The result is 0 for an unknown handle too: detach gives null and release ignores it.
  cm_ns_instance_release(cm_ns_instance_detach(ns_hdl));
  return 0;
}

// ---- the message layer ----

void cm_ns_get_valid_eid_obj(void **obj) { *obj = g_ns_client_global_info.pMsgObj; }

s32 cm_ns_communicate_init(u32 ls_id, u32 mid, s32 is_need_watch, const char *local_ip) {
  s32 ret = cm_msg_communicate_init(ls_id, mid, cm_client_fill_msg_head, cm_ns_get_valid_eid_obj,
                                    CM_MSG_USER_TYPE_NS, is_need_watch == 0 ? 1 : 0);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_msg_communicate_init begin.");
    return ret;
  }
  // Follows the same choice as the last argument above, which is the inverse of is_need_watch.
  const u32 sub_mid = is_need_watch != 0 ? CM_MSG_SUB_MID_NS_CLIENT : CM_MSG_SUB_MID_NS_CLIENT_WITHOUT_WTACH;
  ret = cm_msg_regedit_eid_cm(ls_id, mid, sub_mid, 1, nullptr, nullptr, nullptr, &g_ns_client_global_info.pMsgObj);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_MSG_REGEDIT_NORMAL_EID failed, ls_id=%u, ret=%d.", ls_id, ret);
    (void)cm_msg_communicate_finit(CM_MSG_USER_TYPE_NS);
    return ret;
  }
  // Null leaves the source address unset, as in ns_openByTVUC. An address is set before the object
  // goes into the adapter's table, and a failure undoes the registration and then the
  // communication layer.
  if (local_ip != nullptr) {
    CM_LOG(CM_LOG_INFO, "setSrcAddr localIp=%s", local_ip);
    ret = cm_netAapterSetSrcAddr(g_ns_client_global_info.pMsgObj, local_ip, TVUC_ADDR_CLIENT);
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "NS set the src eid failed, src ip[%s].", local_ip);
      (void)cm_netAdapterUnreg(g_ns_client_global_info.pMsgObj);
      // Cleared so that cm_ns_get_valid_eid_obj no longer hands out an object that has been
      // unregistered.
      g_ns_client_global_info.pMsgObj = nullptr;
      (void)cm_msg_communicate_finit(CM_MSG_USER_TYPE_NS);
      return ret;
    }
  }
  ret = cm_netAdapterInsertHt(g_ns_client_global_info.pMsgObj);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "NS insert ht failed, ls_id=%u, ret=%d.", ls_id, ret);
    (void)cm_netAdapterUnreg(g_ns_client_global_info.pMsgObj);
    g_ns_client_global_info.pMsgObj = nullptr;
    (void)cm_msg_communicate_finit(CM_MSG_USER_TYPE_NS);
    return ret;
  }
  return 0;
}

s32 cm_ns_communicate_finit(void) {
  void *obj = g_ns_client_global_info.pMsgObj;
  // With no object there is nothing to take out or unregister, but the communication layer below
  // is still shut down.
  if (obj != nullptr) {
    (void)cm_netAdapterDelHt(obj);
    (void)cm_netAdapterUnreg(obj);
    g_ns_client_global_info.pMsgObj = nullptr;
  }
  return cm_msg_communicate_finit(CM_MSG_USER_TYPE_NS);
}

s32 cm_ns_pruv_init(void) {
  const s32 ret = cm_pruv_common_init(CM_MSG_USER_TYPE_NS);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_ns_pruv_init begin.");
    return -1;
  }
  return 0;
}

int cm_ns_pruv_finit(void) { return cm_comm_pruv_finit(CM_MSG_USER_TYPE_NS); }

// ---- common init ----

s32 cm_ns_common_init(const char *, u32 ls_id, s32 is_need_watch, const char *local_ip) {
  ns_client_global_s *g = &g_ns_client_global_info;
  // Later opens end here, so ls_id, watch choice and local address are those of the open that
  // started the client.
  if (g->common_start_flag) return 0;
  cm_ns_client_install_hooks();
  // Step 1: a clear state, keeping the watch table's zeroes and the handle numbers already used up.
  const s32 last_hdl = tvax_atomic_read(&g->ns_instance_hdl);
  g->mid = NS_CLIENT_MID;
  g->ls_id = ls_id;
  g->pMsgObj = nullptr;
  tvax_atomic_set(&g->ns_instance_num, 0);
  tvax_atomic_set(&g->ns_global_instance_num, 0);
  // Numbering goes on across a shutdown: if the last handle was 7, the next is 8, so an old handle
  // kept by a caller does not name a new instance.
  tvax_atomic_set(&g->ns_instance_hdl, last_hdl);
  // A resource that is in use keeps its ids; only one not initialised is set to the "no client"
  // values.
  if (g->omcmc_res.is_inited == 0) {
    g->omcmc_res = {};
    g->omcmc_res.cm_client_id = 0xFFFFFFFFu;
    g->omcmc_res.om_client_id = 0xFFFFFFFFu;
  }

  s32 ret = 0;
  if (!g_ns_kept_steps.log) {
    if ((ret = g_ns_ops.log_init()) != 0) {
      CM_LOG(CM_LOG_ERR, " tvax init failed");
      return ret;
    }
    g_ns_kept_steps.log = true;
  }
  if (!g_ns_kept_steps.osax) {
    if ((ret = g_ns_ops.osax_init()) != 0) {
      CM_LOG(CM_LOG_ERR, "osax_init failed");
      return ret;
    }
    g_ns_kept_steps.osax = true;
  }
  if (!g_ns_kept_steps.diag_agent) {
    if ((ret = g_ns_ops.diag_agent_init(ls_id, "nsclient")) != 0) {
      CM_LOG(CM_LOG_ERR, "DBG_DiagnoseAgentInit failed, cm_id=%u", ls_id);
      return ret;
    }
    g_ns_kept_steps.diag_agent = true;
  }
  if (!g_ns_kept_steps.trace_points) {
    const CMC_UPCALLS_S *up = cmc_get_upcalls();
    // The slots may be empty, in which case no trace point is registered. The step counts as done
    // either way.
    if (up != nullptr && up->reg_ns_trace_points != nullptr) up->reg_ns_trace_points();
    g_ns_kept_steps.trace_points = true;
  }
  if (!g_ns_kept_steps.diagnose) {  // the library refuses a second registration of "ns"
    if ((ret = g_ns_ops.init_diagnose()) != 0) {
      CM_LOG(CM_LOG_ERR, "fail to register diagnose, ls_id=%u", ls_id);
      return ret;
    }
    g_ns_kept_steps.diagnose = true;
  }
  // From here on a failure takes memory and the later set-ups down again and the next open repeats
  // them, unlike the kept steps above.
  if ((ret = g_ns_ops.init_mem(1)) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_init_umm failed.");
    return ret;
  }
  if (g_ns_ops.timer_init(CM_THREAD_CREATE_WITH_DEFAULT_SIZE) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_timer_init failed.");
    (void)g_ns_ops.fini_mem();
    return 1;
  }
  if ((ret = g_ns_ops.fsm_init(CM_FSM_MODULE_TYPE_NS_CLIENT)) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_fsm_init failed.");
    (void)g_ns_ops.fini_mem();
    return ret;
  }
  if ((ret = g_ns_ops.hash_init()) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_ns_hash_init failed.");
    g_ns_ops.fsm_finit(CM_FSM_MODULE_TYPE_NS_CLIENT);
    (void)g_ns_ops.fini_mem();
    return ret;
  }
  if ((ret = g_ns_ops.communicate_init(ls_id, NS_CLIENT_MID, is_need_watch, local_ip)) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_ns_communicate_init failed.");
    g_ns_ops.hash_finit();
    g_ns_ops.fsm_finit(CM_FSM_MODULE_TYPE_NS_CLIENT);
    (void)g_ns_ops.fini_mem();
    return ret;
  }
  // Runs only for a start with watches. It is the last step that can fail, so its clean-up is the
  // longest: message layer, table, state machine, then memory.
  if (is_need_watch != 0 && (ret = g_ns_ops.pruv_init()) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_ns_pruv_init begin.");
    (void)g_ns_ops.communicate_finit();
    g_ns_ops.hash_finit();
    g_ns_ops.fsm_finit(CM_FSM_MODULE_TYPE_NS_CLIENT);
    (void)g_ns_ops.fini_mem();
    return ret;
  }
  // Set last, since lookups take it as proof that the table exists.
  g->common_start_flag = true;
  return 0;
}

int cm_ns_common_finit(void) {
  ns_client_global_s *g = &g_ns_client_global_info;
  // Cleared before anything is taken down, so lookups report unknown handles and do not search a
  // table that is going away.
  g->common_start_flag = false;
  s32 ret = cm_ns_pruv_finit();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "pruv fini failed,ret=%d", ret);
    return ret;
  }
  if ((ret = g_ns_ops.communicate_finit()) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_ns_communicate_finit failed,ret=%d", ret);
    return ret;
  }
  g_ns_ops.hash_finit();
  g_ns_ops.fsm_finit(CM_FSM_MODULE_TYPE_NS_CLIENT);
  (void)cm_timer_exit();
  if ((ret = g_ns_ops.fini_mem()) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_fini_umm failed ret=%d", ret);
    return ret;
  }
  const CMC_UPCALLS_S *up = cmc_get_upcalls();
  if (up != nullptr && up->unreg_ns_trace_points != nullptr) up->unreg_ns_trace_points();
  g_ns_kept_steps.trace_points = false;
  // Undone only if it was registered. Clearing the flag lets the next start register again.
  if (g_ns_kept_steps.diagnose) {
    finitNsDiagnose();
    g_ns_kept_steps.diagnose = false;
  }
  // When the trace point fires, the agent stays and so does its flag, and the next start will not
  // announce "nsclient" a second time.
  if (!CM_TRACEPOINT("CM_CLIENT_FINI_TVAX_FAIL_392_1", CM_TP_QUIET) && g_ns_kept_steps.diag_agent) {
    if ((ret = DBG_DiagnoseAgentDestroy(g->ls_id)) != 0) {
      CM_LOG(CM_LOG_ERR, "DBG_DiagnoseAgentDestroy failed ret=%d", ret);
      return ret;
    }
    g_ns_kept_steps.diag_agent = false;
  }
  tvax_log_destroy();
  g_ns_kept_steps.log = false;
  return 0;
}

// ---- open and close ----

int ns_openByTVUC_without_lock(ns_hdl_t *ns_hdl, u32 lsId, const char *host, s32 isNeedWatch, const char *local_ip) {
  if (host == nullptr || host[0] == '\0' || ns_hdl == nullptr) {
    CM_LOG(CM_LOG_ERR, "bad input host=%p ns_hdl=%p", static_cast<const void *>(host), static_cast<void *>(ns_hdl));
    return 1;
  }
  // Checked before common init, so a refused open does not start the client.
  if (cm_ns_open_client_num_check() != 0) {
    CM_LOG(CM_LOG_ERR, "alloc ns client instance failed, ns client num is bigger than support.");
    return 1;
  }
  // The trace point is tested first; when it fires, common init is not run at all.
  if (CM_TRACEPOINT("CM_CLIENT_NS_OPEN_FAILE_392_1", CM_TP_QUIET) ||
      cm_ns_common_init(host, lsId, isNeedWatch, local_ip) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_ns_common_init failed, ls_id=%u.", lsId);
    return 1;
  }
  // The caller's *ns_hdl is written only after everything succeeded.
  ns_hdl_t hdl = 0;
  if (cm_ns_instance_init(&hdl, lsId, host) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_ns_instance_init failed, ls_id=%u.", lsId);
    return 1;
  }
  *ns_hdl = hdl;
  CM_LOG(CM_LOG_INFO, "ns_openByTVUC success, ls_id=%u, ns_hdl=%u, host=%s, local_ip=%s.", lsId, hdl, host,
         local_ip != nullptr ? local_ip : "");
  return 0;
}

namespace {

// A close in its two steps: the first (under the client lock where the caller takes it) closes an md-ns
// handle or takes the record out of the table; the second waits for the record's callbacks under way.
struct NsClosing {
  bool mdns = false;
  int ret = 0;
  // Set for a plain handle that was found, and owned by this structure until ns_close_release
  // frees it. For an md-ns handle it stays null and ret holds the result.
  cm_ns_instance_ht_data_s *detached = nullptr;
};

NsClosing ns_close_detach(ns_hdl_t ns_hdl) {
  CM_LOG(CM_LOG_INFO, "ns instance finit, ns_hdl=%u", ns_hdl);
  NsClosing closing;
  // 0 is the answer for "yes, an md-ns handle". Such a handle is closed completely in this first
  // step.
  if (is_mdns_instance(ns_hdl) == 0) {
    closing.mdns = true;
    closing.ret = mdns_close(ns_hdl);
  } else {
    closing.detached = cm_ns_instance_detach(ns_hdl);
  }
  return closing;
}

int ns_close_release(ns_hdl_t ns_hdl, const NsClosing &closing) {
  // An md-ns close passes its own result on, while a plain one always gives 0, even for a handle
  // that was not found.
  if (closing.mdns) return closing.ret;
  cm_ns_instance_release(closing.detached);
  CM_LOG(CM_LOG_INFO, "ns close success, ns_hdl=%u", ns_hdl);
  return 0;
}

}  // namespace

// Both steps run back to back, so a client lock held by the caller stays held through the wait for
// callbacks. ns_close lets it go in between.
int ns_close_without_lock(ns_hdl_t ns_hdl) { return ns_close_release(ns_hdl, ns_close_detach(ns_hdl)); }

namespace {

template <typename Fn>
int ns_with_client_lock(Fn fn) {
  // The outermost lock: opens and closes take the big lock and then the instance lock inside it.
  // The unlock is a plain call and not a guard, so fn must return normally.
  tvax_spinlock_lock(&g_cmc_ns_client_lock);
  const int ret = fn();
  tvax_spinlock_unlock(&g_cmc_ns_client_lock);
  return ret;
}

}  // namespace

extern "C" int ns_openByTVUC(ns_hdl_t *ns_hdl, u32 lsId, const char *host) {
  return ns_with_client_lock([&] { return ns_openByTVUC_without_lock(ns_hdl, lsId, host, 1, nullptr); });
}

extern "C" int ns_openByTVUCWithoutWatch(ns_hdl_t *ns_hdl, u32 lsId, const char *host, const char *local_ip) {
  if (local_ip == nullptr) {
    CM_LOG(CM_LOG_ERR, "Ns open failed, local ip is nil.");
    return 1;
  }
  // Reads at most one character past the limit, so an unterminated or very long text is not run
  // through. A length equal to the limit passes, one more is refused.
  const size_t len = strnlen(local_ip, NS_LOCAL_IP_MAX_LEN + 1);
  if (len > NS_LOCAL_IP_MAX_LEN) {
    CM_LOG(CM_LOG_ERR, "Ns open failed, local ip invaild, length[%lu].", static_cast<unsigned long>(len));
    return 1;
  }
  CM_LOG(CM_LOG_INFO, "Ns open, local ip[%s].", local_ip);
  return ns_with_client_lock([&] { return ns_openByTVUC_without_lock(ns_hdl, lsId, host, 0, local_ip); });
}

extern "C" int ns_openByTVUCForNorvane(ns_hdl_t *ns_hdl, u32 lsId, const char *host, const char *local_ip) {
  // Checked before the client lock is taken. Unlike ns_openByTVUCWithoutWatch, this open sets a
  // local address and keeps watches on.
  if (cm_checkLocalIp(local_ip, NS_LOCAL_IP_MAX_LEN) != 0) return 1;
  return ns_with_client_lock([&] { return ns_openByTVUC_without_lock(ns_hdl, lsId, host, 1, local_ip); });
}

// Always refuses and leaves the handle unwritten.
extern "C" int ns_open(ns_hdl_t *, const char *) { return 1; }

// The wait for the handle's callbacks under way comes after the client lock is let go: a callback may
// open, watch or close.
extern "C" int ns_close(ns_hdl_t ns_hdl) {
  NsClosing closing;
  (void)ns_with_client_lock([&] {
    // The outcome leaves the lambda through closing; the 0 it returns only satisfies
    // ns_with_client_lock.
    closing = ns_close_detach(ns_hdl);
    return 0;
  });
  return ns_close_release(ns_hdl, closing);
}
