/*
 * Keeps timed binary records in a small byte ring per handle and turns them back into text through
 * parse functions registered per record type. nrv_io_trace_init_buf has to run before any
 * registration, because it clears the type table as well as building the pools. A handle is taken
 * from the idle list of the caller's thread pool, filled by nrv_io_trace_write_to_handle, and
 * given back by the free call, its status going 0, 1, 0 on the way. When a ring has no room, the
 * writer drops whole records from the oldest end. A pool's list lock guards its two lists, while a
 * handle's own lock keeps its ring from being reset during a print.
 */
#include "om/nrv_io_trace.h"
#include "om/nrv_io_trace_pools.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "attrib/nrv_attrib_tables.h"
#include "core/nrv_node.h"
#include "core/nrv_timer.h"
#include "core/nrv_trace.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_assert.h"
#include "utility/oru_list.h"

namespace nrv_frm {

// Indexed by the type byte that starts a record. A null func marks a free slot.
nrv_io_trace_type_t g_nrv_io_trace_type_arrays_single[NRV_IO_TRACE_TYPE_MAX];
// The nominal total for the node, not rounded up with the per-pool share: with 3 pools it stays
// 40960 although 3 x 13654 slots are allocated.
nrv_u16 g_nrv_io_trace_root_handle_nums_single = 0;
int g_nrv_io_trace_switch = 0;
nrv_u32 g_timer_ids_single = 0;

namespace io_trace_detail {

// Lock p guards idle list p and in-use list p together, so that a handle moves between them in one
// step.
pthread_mutex_t root_handle_list_locks_single[NRV_IO_TRACE_MAX_POOLS];
// Handles are taken from the front and returned at the tail, so the one idle for longest is reused
// first and a freed handle's records stay readable for as long as possible.
list_head_t g_idle_root_handle_lists_single[NRV_IO_TRACE_MAX_POOLS];
list_head_t g_using_root_handle_lists_single[NRV_IO_TRACE_MAX_POOLS];
// Base of each pool's array, owned here and released with free(). Slot i carries handle id i, so
// ids repeat from pool to pool and mean nothing without the thread id.
nrv_io_trace_root_handle_t *p_root_handle_heads_single[NRV_IO_TRACE_MAX_POOLS];
nrv_u32 g_pool_num = 0;
// Upper bound (exclusive) of a handle id. While it is 0, check_root_handle_id refuses every id.
nrv_u32 g_handles_per_pool = 0;
int g_nrv_io_trace_static_counts_single = 0;

// The minimum has to be set after the reset, since the assignment clears it along with the rest.
void clear_static(nrv_io_trace_static_t *s) {
  *s = nrv_io_trace_static_t{};
  s->min_part_time = NRV_IO_TRACE_MIN_PART_INIT;
}

}  // namespace io_trace_detail

using namespace io_trace_detail;

namespace {

constexpr nrv_u16 kRing = NRV_IO_TRACE_RING_SIZE;
constexpr nrv_u16 kRecHead = 5;  // type byte and four time bytes

// Drops len bytes from the oldest end by moving head; the bytes themselves stay in the array. The
// caller passes the length of a whole record, otherwise head would no longer point at a type byte.
int delete_bytes_from_handle(nrv_io_trace_handle_t *h, nrv_u16 len) {
  const nrv_u16 used = get_used_buffer_size(h);
  if (len == 0 || len >= kRing || len > used) return -1;
  h->head = static_cast<nrv_u16>((h->head + len) % kRing);
  // With every byte gone head meets tail again: the ring reads as empty, not full.
  if (len == used) h->empty = 0;
  return 0;
}

// Drops the oldest record; its length, or -1.
int delete_trace_by_overlap(nrv_io_trace_handle_t *h) {
  const nrv_u8 type = h->trace[h->head % kRing];
  nrv_u16 size = 0;
  if (get_len_by_type(type, &size) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "type (%d) is illegal.", type);
    NRV_ASSERT_INNER(0);
    return -1;
  }
  // A type registered with 8 content bytes takes 8 + 5 = 13 bytes in the ring.
  const nrv_u16 len = static_cast<nrv_u16>(size + kRecHead);
  if (delete_bytes_from_handle(h, len) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "ERROR, delete bytes from handle failed!!! type = %d", type);
    return -1;
  }
  return len;
}

// Appends len bytes at tail, dropping the oldest records until they fit. A record is written in
// several such calls, so any of them may evict.
int write_bytes_to_handle(nrv_io_trace_handle_t *h, const void *content, nrv_u16 len) {
  if (len >= kRing) return -1;
  int free_bytes = get_remain_buffer_size(h);
  // This ends because len is below kRing: a ring that has been emptied has room for it. The count
  // is kept by adding what was dropped, in step with the head that moved.
  while (free_bytes < len) {
    const int dropped = delete_trace_by_overlap(h);
    if (dropped < 0) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "delete trace failed. handle_id = %d", h->handle_id);
      return -1;
    }
    free_bytes += dropped;
  }
  const auto *src = static_cast<const nrv_u8 *>(content);
  const nrv_u16 tail = h->tail % kRing;
  // The part that fits before the end of the array goes at tail and the rest wraps to the start.
  // With 6 bytes left before the end and len 10, first is 6 and 4 bytes land at offset 0.
  const nrv_u16 first = static_cast<nrv_u16>(len < kRing - tail ? len : kRing - tail);
  memcpy(h->trace + tail, src, first);
  memcpy(h->trace, src + first, len - first);
  // Without a wrap tail may come to rest on kRing itself, one past the last byte, which is why the
  // users of tail reduce it modulo kRing.
  h->tail = static_cast<nrv_u16>(first == len ? tail + len : len - first);
  // A write that fills the ring makes head == tail: the ring is then full, not empty.
  h->empty = 1;
  return 0;
}

// Takes back the last n bytes written, so that a record whose later part failed leaves no stump
// for the readers to take as a record. Records evicted to make room do not come back.
void call_back_from_insert(nrv_io_trace_handle_t *h, nrv_u16 n) {
  const nrv_u16 used = get_used_buffer_size(h);
  if (used < n) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "used size (%d) is less than the length (%d) to delete.", used, n);
    return;
  }
  // kRing is added before the subtraction to keep the value from going negative: tail 2 with n 5
  // becomes kRing - 3.
  h->tail = static_cast<nrv_u16>((h->tail % kRing + kRing - n) % kRing);
  if (used == n) h->empty = 0;
}

// The hex text of a record's content: each byte "%X", joined, cut where it no longer fits in 512 bytes.
void change_trace_content_to_string(const nrv_u8 *content, nrv_u16 len, char *out, size_t out_len) {
  size_t pos = 0;
  out[0] = '\0';
  for (nrv_u16 i = 0; i < len; ++i) {
    char piece[4];
    const int n = snprintf(piece, sizeof(piece), "%X", content[i]);
    // The 1 is for the terminator. Sizes are registered as a nrv_u8, so the longest content is 255
    // bytes, 510 digits and the terminator, which fits in the 512 of the caller.
    if (pos + static_cast<size_t>(n) + 1 > out_len) break;
    memcpy(out + pos, piece, static_cast<size_t>(n) + 1);
    pos += static_cast<size_t>(n);
  }
}

// Goes from the oldest record to the newest on a private position, so head and tail stay put and
// the ring keeps its records. An unregistered type or a parse function that returns non-zero ends
// the walk, because the handle is then not worth reading further.
void print_trace_in_handle(nrv_io_trace_handle_t *h) {
  int left = get_used_buffer_size(h);
  nrv_u16 pos = h->head;
  // Large enough for any registered content, whose size arrives as a nrv_u8.
  nrv_u8 content[256];
  while (left > 0) {
    nrv_u8 type = 0;
    (void)read_bytes_from_handle(h, &type, &pos, 1);
    nrv_u16 size = 0;
    // Without a length for this type the start of the next record cannot be found, so the rest of
    // the ring is unreadable.
    if (get_len_by_type(type, &size) != 0) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "type (%d) is illegal.", type);
      return;
    }
    nrv_u32 diff = 0;
    (void)read_bytes_from_handle(h, &diff, &pos, 4);
    (void)read_bytes_from_handle(h, content, &pos, size);
    if (g_nrv_io_trace_type_arrays_single[type].func(h->handle_id, content, static_cast<nrv_u8>(size), diff) != 0) {
      char hex[512];
      change_trace_content_to_string(content, size, hex, sizeof(hex));
      NRV_FRM_LOG(NRV_FRM_ERROR, "parse func return error. [type = %d, len = %d, data = (Hex)%s]", type, size, hex);
      return;
    }
    left -= size + kRecHead;
  }
}

// Walks the ring for the oldest record of type: 0 with its start offset and the bytes before it, -1
// when there is none, -2 on a type byte that names no registered type (bad_type, left, bad_pos set).
struct ring_walk {
  // before is the distance from head to the record; 0 means it is the oldest one and can be
  // removed by moving head alone.
  nrv_u16 rec_pos = 0, before = 0, bad_pos = 0;
  nrv_u8 bad_type = 0;
  int left = 0;
};
// The type in the ring is checked before it is compared, so a result of 0 also proves that
// user_type is registered and within the table.
int find_record(nrv_io_trace_handle_t *h, nrv_u16 user_type, ring_walk *w) {
  int left = get_used_buffer_size(h);
  nrv_u16 pos = h->head % kRing;
  while (left > 0) {
    const nrv_u8 type = h->trace[pos];
    nrv_u16 size = 0;
    if (get_len_by_type(type, &size) != 0) {
      w->bad_type = type;
      w->left = left;
      w->bad_pos = pos;
      return -2;
    }
    if (type == user_type) {
      w->rec_pos = pos;
      w->before = static_cast<nrv_u16>(get_used_buffer_size(h) - left);
      return 0;
    }
    left -= size + kRecHead;
    // Steps over the header and the content to the next type byte, wrapping at the end of the
    // array.
    pos = static_cast<nrv_u16>((pos + size + kRecHead) % kRing);
  }
  return -1;
}

// Frees the first upto pools. free() accepts null, so entries that were never built may be in the
// range, and clearing the pointer lets it run again.
void release_pools(nrv_u32 upto) {
  for (nrv_u32 p = 0; p < upto; ++p) {
    free(p_root_handle_heads_single[p]);
    p_root_handle_heads_single[p] = nullptr;
  }
}

}  // namespace

// The switch is read on every I/O thread as the debug command turns it: atomic.
void nrv_io_trace_set_switch_on(void) { __atomic_store_n(&g_nrv_io_trace_switch, 1, __ATOMIC_RELEASE); }
// The handles go back first because __nrv_io_trace_handle_free returns 0 without doing anything
// once the switch is off; a handle still held at that moment would otherwise stay on the in-use
// list.
void nrv_io_trace_set_switch_off(void) {
  nrv_io_trace_free_all_handle();
  __atomic_store_n(&g_nrv_io_trace_switch, 0, __ATOMIC_RELEASE);
}
int nrv_io_trace_get_switch(void) { return __atomic_load_n(&g_nrv_io_trace_switch, __ATOMIC_ACQUIRE); }
nrv_u32 nrv_io_trace_pool_num(void) { return g_pool_num; }
nrv_u32 nrv_io_trace_handles_per_pool(void) { return g_handles_per_pool; }

// Claims one slot of the type table. size is the exact content length that the writer copies and
// the readers step over, so it must match what the callers put in trace_content. A taken slot is
// refused until nrv_io_trace_init_buf clears the table.
int nrv_io_trace_register_parse_func(int type, nrv_u8 size, PARSE_FUNC func, const char *desc) {
  if (type < 0 || type >= NRV_IO_TRACE_TYPE_MAX) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "parameter 'type' (%d) illegal!", type);
    return -1;
  }
  if (size == 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "parameter 'size' (%d) illegal!", size);
    return -1;
  }
  if (func == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "parameter 'func' is NULL when register type(%d)!", type);
    return -1;
  }
  nrv_io_trace_type_t &t = g_nrv_io_trace_type_arrays_single[type];
  // Either field being set counts as taken. Changing the size of a live type would shift the
  // record boundaries in rings already written.
  if (t.func != nullptr || t.size != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "func (%p) in type (%d) has been registered!", reinterpret_cast<void *>(t.func),
                type);
    return -1;
  }
  t.func = func;
  t.size = size;
  if (desc != nullptr) {
    // Longer descriptions are cut to leave room for the terminator; with a null desc the old text
    // stays.
    const size_t n = strnlen(desc, sizeof(t.desc) - 1);
    memcpy(t.desc, desc, n);
    t.desc[n] = '\0';
  }
  return 0;
}

// Returns the module to the state with no pools. The list heads are not touched here;
// nrv_io_trace_init_buf sets them up again when it builds.
void nrv_io_trace_release_bufs(void) {
  release_pools(NRV_IO_TRACE_MAX_POOLS);
  g_pool_num = 0;
  g_handles_per_pool = 0;
  g_nrv_io_trace_root_handle_nums_single = 0;
}

// Clears the type table on any node, then builds pools for node types 1 and 2. Other node types,
// and a thread number out of range, return 0 with no pools, so tracing being unavailable does not
// count as a failure; -1 means that memory ran out.
int nrv_io_trace_init_buf(void) {
  for (auto &t : g_nrv_io_trace_type_arrays_single) {
    t.size = 0;
    t.func = nullptr;
    clear_static(&t.io_static);
  }
  // A second build (a test's fresh start) replaces the first.
  nrv_io_trace_release_bufs();
  const nrv_u8 node_type = nrv_node_get_node_type();
  nrv_u32 pools = 0, total = 0;
  if (node_type == 1) {
    pools = 1;
    total = 8192;
  } else if (node_type == 2) {
    const nrv_s32 n = g_global_attrib_config_items_single.vbs_multi_thread_num;
    if (n < 1 || n > NRV_IO_TRACE_MAX_POOLS) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "vbs_multi_thread_num (%d) out of 1 to %d: no io trace handles.", n,
                  NRV_IO_TRACE_MAX_POOLS);
      return 0;
    }
    pools = static_cast<nrv_u32>(n);
    total = 40960;
  } else {
    return 0;
  }
  // Rounded up so that the pools together hold at least total: 3 pools give (40960 + 2) / 3 =
  // 13654 slots each.
  const nrv_u32 per_pool = (total + pools - 1) / pools;
  // All locks and list heads are ready before the first allocation, since the loop below links
  // handles into them.
  for (nrv_u32 p = 0; p < pools; ++p) {
    NRV_MUTEX_INIT(&root_handle_list_locks_single[p], nullptr);
    list_init_head(&g_idle_root_handle_lists_single[p]);
    list_init_head(&g_using_root_handle_lists_single[p]);
  }
  NRV_FRM_LOG(NRV_FRM_INFO, "node_type=%d thread_num=%d iohandle_count_per_thread=%d", node_type,
              static_cast<int>(pools), static_cast<int>(per_pool));
  for (nrv_u32 p = 0; p < pools; ++p) {
    // calloc leaves the empty field at 0, which the ring functions read as a ring with nothing in
    // it.
    auto *arr = static_cast<nrv_io_trace_root_handle_t *>(calloc(per_pool, sizeof(nrv_io_trace_root_handle_t)));
    if (arr == nullptr) {
      // Gives back the pools built before this one. The counts are still 0 from the release above,
      // so no handle id passes the check afterwards.
      release_pools(p);
      NRV_FRM_LOG(NRV_FRM_ERROR, "no enough memory to malloc for root handle pool!");
      return -1;
    }
    p_root_handle_heads_single[p] = arr;
    // Starts at 1 because id 0 is refused by check_root_handle_id. Slot 0 stays off the lists, so
    // a node of type 1 has 8191 handles to give out.
    for (nrv_u32 i = 1; i < per_pool; ++i) {
      nrv_io_trace_root_handle_t &r = arr[i];
      r.begin_time = 0;
      list_add_tail(&r.node, &g_idle_root_handle_lists_single[p]);
      nrv_io_trace_handle_t &h = r.trace_handle;
      h.handle_id = static_cast<nrv_u16>(i);
      h.associate_handle_id = NRV_IO_TRACE_INVALID_HANDLE;
      NRV_MUTEX_INIT(&h.lock, nullptr);
    }
  }
  // The counts are set last, after every pool has been built, because the id check and the pool
  // walks take their bounds from them.
  g_pool_num = pools;
  g_handles_per_pool = per_pool;
  g_nrv_io_trace_root_handle_nums_single = static_cast<nrv_u16>(total);
  return 0;
}

// Returns the in-use handles of each pool to its idle list in one splice. Their rings are left as
// they are; the next allocation resets them.
void nrv_io_trace_free_all_handle(void) {
  for (nrv_u32 p = 0; p < g_pool_num; ++p) {
    NRV_MUTEX_LOCK(&root_handle_list_locks_single[p]);
    list_head_t *using_list = &g_using_root_handle_lists_single[p];
    // With an empty list first and last would be the list head itself, and the splice would chain
    // that head into the idle list.
    if (!list_is_empty(using_list)) {
      list_head_t *n;
      // Status goes to 0 while the list lock is held. A holder that frees its handle later then
      // fails the compare-exchange and does not move the node a second time.
      list_for_each(n, using_list) status_of(&root_of_node(n)->trace_handle).exchange(0);
      // Splice the in-use chain, in order, onto the idle list's tail.
      list_head_t *first = using_list->next, *last = using_list->prev;
      list_head_t *idle = &g_idle_root_handle_lists_single[p];
      first->prev = idle->prev;
      idle->prev->next = first;
      last->next = idle;
      idle->prev = last;
      list_init_head(using_list);
    }
    NRV_MUTEX_UNLOCK(&root_handle_list_locks_single[p]);
  }
}

// 0 for an id from 1 to g_handles_per_pool - 1, otherwise -1. It says nothing about whether the
// handle is in use.
int check_root_handle_id(nrv_u16 root_handle_id) {
  return root_handle_id != NRV_IO_TRACE_INVALID_HANDLE && root_handle_id < g_handles_per_pool && root_handle_id != 0
             ? 0
             : -1;
}

int get_cur_time_in_usec(nrv_u64 *p_cur_usec) {
  if (p_cur_usec == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "parameter 'usec' is NULL!");
    return -1;
  }
  struct timeval tv;
  if (nrv_gettimeofday(&tv) != 0) {
    // Saved before the log call, which may change errno.
    const int e = errno;
    NRV_FRM_LOG(NRV_FRM_ERROR, "gettimeofday failed: errno=%d, %s", e, strerror(e));
    return -1;
  }
  *p_cur_usec = static_cast<nrv_u64>(tv.tv_sec) * 1000000u + static_cast<nrv_u64>(tv.tv_usec);
  return 0;
}

// Microseconds from the allocation of the handle until now, by the wall clock. The result has 32
// bits, about 71 minutes.
int get_diff_time_by_handle(const nrv_io_trace_root_handle_t *r, nrv_u32 *p_diff_time) {
  if (r == nullptr || p_diff_time == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "parameters 'p_root_handle' (%p) or 'p_diff_time' (%p) is NULL.",
                static_cast<const void *>(r), static_cast<void *>(p_diff_time));
    return -1;
  }
  nrv_u64 now = 0;
  if (get_cur_time_in_usec(&now) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "can't get current time in usec.");
    return -1;
  }
  // The wall clock can be set back. The unsigned subtraction would then turn a small step back
  // into a huge duration.
  if (now < r->begin_time) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "system time has been changed.");
    return -1;
  }
  *p_diff_time = static_cast<nrv_u32>(now - r->begin_time);
  return 0;
}

// head == tail describes both an empty and a full ring, and the empty field tells them apart: 0
// means no data, non-zero means data is present. With data, head 10 and tail 30 leave kRing - 20
// bytes free, and head equal to tail leaves 0.
nrv_u16 get_remain_buffer_size(const nrv_io_trace_handle_t *h) {
  if (h->empty == 0) return kRing;
  return static_cast<nrv_u16>((h->head % kRing - h->tail % kRing + kRing) % kRing);
}
nrv_u16 get_used_buffer_size(const nrv_io_trace_handle_t *h) {
  return static_cast<nrv_u16>(kRing - get_remain_buffer_size(h));
}

// Content length of a registered type, without the 5 header bytes. On failure it logs and leaves
// *len untouched.
int get_len_by_type(nrv_u16 type, nrv_u16 *len) {
  if (type < NRV_IO_TRACE_TYPE_MAX && g_nrv_io_trace_type_arrays_single[type].func != nullptr) {
    const nrv_u16 s = g_nrv_io_trace_type_arrays_single[type].size;
    if (s >= 1 && s <= 509) {
      *len = s;
      return 0;
    }
  }
  NRV_FRM_LOG(NRV_FRM_ERROR, "failed to parse the type (%d)", type);
  return -1;
}

// Copies len bytes from *start_pos, wrapping as needed, and moves *start_pos past them so that
// calls can be chained field by field. Nothing is consumed, and len is not compared with the bytes
// in use: the caller stays within the records.
int read_bytes_from_handle(nrv_io_trace_handle_t *h, void *content, nrv_u16 *start_pos, nrv_u16 len) {
  // kRing itself is accepted, since an offset one past the end wraps to 0 below.
  if (start_pos == nullptr || *start_pos > kRing) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "parameter 'start_pos' is illegal.");
    return -1;
  }
  auto *dst = static_cast<nrv_u8 *>(content);
  nrv_u16 pos = *start_pos % kRing;
  for (nrv_u16 i = 0; i < len; ++i) {
    dst[i] = h->trace[pos];
    pos = static_cast<nrv_u16>((pos + 1) % kRing);
  }
  *start_pos = pos;
  return 0;
}

// Appends one record as type byte, four time bytes and content, in the order in which the readers
// take them. A part that fails takes back the parts before it, so the ring ends on a record
// boundary. No lock is taken here.
int nrv_io_trace_write_to_handle(nrv_io_trace_handle_t *h, nrv_io_trace_inner_record_t *in) {
  const nrv_u8 type = in->p_record->type;
  if (type >= NRV_IO_TRACE_TYPE_MAX || g_nrv_io_trace_type_arrays_single[type].func == nullptr ||
      g_nrv_io_trace_type_arrays_single[type].size == 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "the type (%d) has not been registered.", type);
    return -1;
  }
  const nrv_u16 size = g_nrv_io_trace_type_arrays_single[type].size;
  if (write_bytes_to_handle(h, &type, 1) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "fail to write type to handle.");
    return -1;
  }
  if (write_bytes_to_handle(h, &in->diff_time, 4) != 0) {
    call_back_from_insert(h, 1);
    NRV_FRM_LOG(NRV_FRM_ERROR, "fail to write diff time to handle.");
    return -1;
  }
  if (write_bytes_to_handle(h, in->p_record->trace_content, size) != 0) {
    // The type and the time, 1 + 4 bytes, are already in the ring.
    call_back_from_insert(h, kRecHead);
    NRV_FRM_LOG(NRV_FRM_ERROR, "fail to write trace content to handle.");
    return -1;
  }
  return 0;
}

// Cuts del_len bytes out of the middle of the ring, where moving head would not do. head keeps its
// place and tail is worked out again from what is left.
int del_user_buffer_by_pos(nrv_io_trace_handle_t *h, nrv_u16 del_pos, nrv_u16 del_len) {
  const nrv_u16 used = get_used_buffer_size(h);
  if (del_len == 0 || del_len >= kRing) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "ERROR, delete bytes from handle failed!!! len:%u", del_len);
    return -1;
  }
  if (del_len > used) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "ERROR, delete bytes from handle failed!!! len:%u, usedlen:%u", del_len, used);
    return -1;
  }
  // Unrolled from head: the stretch and everything behind it, wrapped or not, move up by del_len.
  const nrv_u16 off = static_cast<nrv_u16>((del_pos % kRing - h->head % kRing + kRing) % kRing);
  // The stretch must end within the used bytes, or the length of the move below would go negative.
  if (off + del_len > used) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "ERROR, delete bytes from handle failed!!! len:%u, usedlen:%u", del_len, used);
    return -1;
  }
  nrv_u8 lin[kRing];
  nrv_u16 pos = h->head % kRing;
  (void)read_bytes_from_handle(h, lin, &pos, used);
  // memmove, as the ranges can overlap. With head 10, 60 bytes used, and 13 to delete at position
  // 30, off is 20 and the 27 bytes from 33 on move down to 20; 47 are left and tail becomes 57.
  memmove(lin + off, lin + off + del_len, static_cast<size_t>(used - off - del_len));
  const nrv_u16 left = static_cast<nrv_u16>(used - del_len);
  const nrv_u16 head = h->head % kRing;
  for (nrv_u16 i = 0; i < left; ++i) h->trace[(head + i) % kRing] = lin[i];
  h->tail = static_cast<nrv_u16>((head + left) % kRing);
  // head equals tail now, which would read as full without this.
  if (left == 0) h->empty = 0;
  return 0;
}

// Takes the first idle handle of the thread's pool whose lock is free, resets it and moves it to
// the in-use list. With the switch off it returns 0 and the invalid id, so callers must be ready
// for that id even on success.
int __nrv_io_trace_root_handle_alloc(nrv_u16 associate_handle_id, nrv_u16 *p_handle_id, const char *file, int line,
                                     int thread_id) {
  if (p_handle_id == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Called in file (%s), line (%d): parameter 'p_handle_id' is NULL!", file, line);
    return -1;
  }
  if (__atomic_load_n(&g_nrv_io_trace_switch, __ATOMIC_ACQUIRE) == 0) {
    *p_handle_id = NRV_IO_TRACE_INVALID_HANDLE;
    return 0;
  }
  if (file == nullptr || !thread_ok(thread_id)) return -1;
  // Read before the list lock is taken, so a failing clock leaves nothing to undo.
  nrv_u64 now = 0;
  if (get_cur_time_in_usec(&now) != 0) {
    *p_handle_id = NRV_IO_TRACE_INVALID_HANDLE;
    NRV_FRM_LOG(NRV_FRM_ERROR, "Called in file (%s), line (%d): get current time faild!", file, line);
    return -1;
  }
  pthread_mutex_t *list_lock = &root_handle_list_locks_single[thread_id];
  NRV_MUTEX_LOCK(list_lock);
  nrv_io_trace_root_handle_t *taken = nullptr;
  list_head_t *n;
  list_for_each(n, &g_idle_root_handle_lists_single[thread_id]) {
    nrv_io_trace_root_handle_t *r = root_of_node(n);
    nrv_io_trace_handle_t *h = &r->trace_handle;
    // A try and not a wait: nrv_io_trace_print_cmd_process holds this lock while it prints a
    // handle, and waiting here would block the whole pool behind the list lock. A busy handle is
    // passed over for the next one.
    const int rc = pthread_mutex_trylock(&h->lock);
    if (rc == EBUSY) continue;
    if (rc != 0) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "pthread_mutex_trylock error: %d, %s", rc, strerror(rc));
      if (rc != EPERM) NRV_ASSERT_INNER(0);
      break;
    }
    r->begin_time = now;
    h->associate_handle_id = associate_handle_id;
    status_of(h).store(1);
    h->printed = 0;
    // The old records are forgotten by resetting the offsets and the flag; the bytes stay until
    // overwritten.
    h->head = h->tail = 0;
    h->empty = 0;
    NRV_MUTEX_UNLOCK(&h->lock);
    taken = r;
    break;
  }
  if (taken == nullptr) {
    // n is back at the list head only when the walk ran out of handles. After a break on a lock
    // error it still points at a node, and that error has its own message.
    if (n == &g_idle_root_handle_lists_single[thread_id]) NRV_FRM_LOG(NRV_FRM_ERROR, "no idle handle for use!");
    NRV_MUTEX_UNLOCK(list_lock);
    NRV_FRM_LOG(NRV_FRM_ERROR, "Called in file (%s), line (%d): get idle handle failed.", file, line);
    *p_handle_id = NRV_IO_TRACE_INVALID_HANDLE;
    return -1;
  }
  list_del_node(&taken->node);
  list_add_tail(&taken->node, &g_using_root_handle_lists_single[thread_id]);
  NRV_MUTEX_UNLOCK(list_lock);
  taken->trace_handle.total_time_used = 0;
  *p_handle_id = taken->trace_handle.handle_id;
  return 0;
}

// Returns a handle to the tail of its pool's idle list. With the switch off it does nothing and
// reports 0.
int __nrv_io_trace_handle_free(nrv_u16 root_handle_id, const char *file, int line, int thread_id) {
  if (__atomic_load_n(&g_nrv_io_trace_switch, __ATOMIC_ACQUIRE) == 0) return 0;
  if (file == nullptr || !thread_ok(thread_id) || check_root_handle_id(root_handle_id) != 0) return -1;
  nrv_io_trace_root_handle_t *r = root_of(root_handle_id, thread_id);
  nrv_u32 diff = 0;
  // On node type 1, a handle held for more than 10,000,000 microseconds (10 seconds) has its trace
  // printed. This comes before the status change: once the handle is idle, another allocation
  // could reset the ring.
  if (nrv_node_get_node_type() == 1 && get_diff_time_by_handle(r, &diff) == 0 && diff > 10000000u) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "root handle_id[%u] cost too long[%u] when free handle id.", root_handle_id,
                        diff);
    if (nrv_io_trace_print_cmd_process(root_handle_id, file, line, thread_id) != 0)
      NRV_FRM_LOG(NRV_FRM_ERROR, "io_trace print ERROR");
  }
  nrv_u32 expected = 1;
  // Of two frees racing on the same handle one changes 1 to 0 and goes on to move the node; the
  // other gets -1 and leaves the lists alone.
  if (!status_of(&r->trace_handle).compare_exchange_strong(expected, 0)) {
    NRV_FRM_LOG(NRV_FRM_DEBUG, "Called in file (%s), line (%d):root handle (%d) is not in using.", file, line,
                root_handle_id);
    return -1;
  }
  NRV_MUTEX_LOCK(&root_handle_list_locks_single[thread_id]);
  list_del_node(&r->node);
  list_add_tail(&r->node, &g_idle_root_handle_lists_single[thread_id]);
  NRV_MUTEX_UNLOCK(&root_handle_list_locks_single[thread_id]);
  return 0;
}

// Splits the stored microseconds: 2000005 gives 2 seconds and 5 microseconds. With the switch off
// it returns 0 and leaves *p_begin_time unwritten, so a 0 alone does not mean that there is a
// time.
int nrv_io_trace_get_begin_time(nrv_u16 root_handle_id, struct timeval *p_begin_time, int thread_id) {
  if (__atomic_load_n(&g_nrv_io_trace_switch, __ATOMIC_ACQUIRE) == 0) return 0;
  if (p_begin_time == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "parameter 'p_begin_time' is NULL.");
    return -1;
  }
  if (!thread_ok(thread_id) || check_root_handle_id(root_handle_id) != 0) return -1;
  const nrv_u64 b = root_of(root_handle_id, thread_id)->begin_time;
  p_begin_time->tv_sec = static_cast<time_t>(b / 1000000u);
  p_begin_time->tv_usec = static_cast<suseconds_t>(b % 1000000u);
  return 0;
}

// As above, with the switch off the result is 0 and *diff_time keeps its old value. A null
// diff_time is caught by get_diff_time_by_handle.
int nrv_io_trace_get_diff_time(nrv_u16 root_handle_id, nrv_u32 *diff_time, int thread_id) {
  if (__atomic_load_n(&g_nrv_io_trace_switch, __ATOMIC_ACQUIRE) == 0) return 0;
  if (!thread_ok(thread_id) || check_root_handle_id(root_handle_id) != 0) return -1;
  return get_diff_time_by_handle(root_of(root_handle_id, thread_id), diff_time);
}

// Does not look at the switch or the status: for an idle handle it gives the id from its last
// allocation.
int __nrv_io_trace_get_associate_handle_id(nrv_u16 root_handle_id, nrv_u16 *associate_handle_id, int thread_id) {
  if (associate_handle_id == nullptr || !thread_ok(thread_id) || check_root_handle_id(root_handle_id) != 0) return -1;
  *associate_handle_id = root_of(root_handle_id, thread_id)->trace_handle.associate_handle_id;
  return 0;
}

// 1 while the handle is allocated, 0 once it is idle. The answer can be out of date as soon as it
// is returned, as no lock is held.
int __nrv_io_trace_check_handle_status(nrv_u16 root_handle_id, nrv_u32 *status, int thread_id) {
  if (status == nullptr || !thread_ok(thread_id) || check_root_handle_id(root_handle_id) != 0) return -1;
  *status = status_of(&root_of(root_handle_id, thread_id)->trace_handle).load();
  return 0;
}

// The type of the oldest record, which is the byte at head. The empty field is not consulted, so
// the value means something only when the ring holds a record.
int __nrv_io_trace_type_by_handle_id(nrv_u16 root_handle_id, nrv_u8 *type, int thread_id) {
  if (type == nullptr || !thread_ok(thread_id) || check_root_handle_id(root_handle_id) != 0) return -1;
  nrv_io_trace_handle_t *h = &root_of(root_handle_id, thread_id)->trace_handle;
  *type = h->trace[h->head % kRing];
  return 0;
}

// Hands the oldest record of user_type to its parse function and returns that function's result.
// The record stays in the ring.
int __nrv_io_trace_get_user_record_in_handle(nrv_u16 root_handle_id, nrv_u8 user_type, int thread_id) {
  if (!thread_ok(thread_id) || check_root_handle_id(root_handle_id) != 0) return -1;
  nrv_io_trace_handle_t *h = &root_of(root_handle_id, thread_id)->trace_handle;
  ring_walk w;
  const int found = find_record(h, user_type, &w);
  if (found == -2)
    NRV_FRM_LOG(NRV_FRM_ERROR, "handleid:%u;type (%d, %u) is illegal, len:%d, readpos:%u.", h->handle_id, w.bad_type,
                user_type, w.left, w.bad_pos);
  if (found != 0) return -1;
  nrv_u16 pos = w.rec_pos;
  const nrv_u16 size = g_nrv_io_trace_type_arrays_single[user_type].size;
  // Steps over the type byte that find_record has already matched.
  pos = static_cast<nrv_u16>((pos + 1) % kRing);
  nrv_u32 diff = 0;
  nrv_u8 content[256];
  (void)read_bytes_from_handle(h, &diff, &pos, 4);
  (void)read_bytes_from_handle(h, content, &pos, size);
  const int rc = g_nrv_io_trace_type_arrays_single[user_type].func(h->handle_id, content, static_cast<nrv_u8>(size),
                                                                     diff);
  if (rc != 0) NRV_FRM_LOG(NRV_FRM_ERROR, "ERROR, fill information from handle failed!!! type = %d", user_type);
  return rc;
}

// Removes the oldest record of user_type; later ones of the same type stay. -1 also covers a ring
// without such a record.
int __nrv_io_trace_delete_user_record_in_handle(nrv_u16 root_handle_id, nrv_u16 user_type, int thread_id) {
  if (!thread_ok(thread_id) || check_root_handle_id(root_handle_id) != 0) return -1;
  nrv_io_trace_handle_t *h = &root_of(root_handle_id, thread_id)->trace_handle;
  if (user_type >= NRV_IO_TRACE_TYPE_MAX) return -1;
  ring_walk w;
  const int found = find_record(h, user_type, &w);
  if (found == -2) NRV_FRM_LOG(NRV_FRM_ERROR, "type (%d) is illegal.", w.bad_type);
  if (found != 0) return -1;
  const nrv_u16 len = static_cast<nrv_u16>(g_nrv_io_trace_type_arrays_single[user_type].size + kRecHead);
  // The record at head goes by moving head; one further in needs the bytes behind it shifted.
  const int rc = w.before == 0 ? delete_bytes_from_handle(h, len) : del_user_buffer_by_pos(h, w.rec_pos, len);
  if (rc != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "ERROR, delete bytes from handle failed!!! type = %d", user_type);
    return -1;
  }
  return 0;
}

// Collects the ids of in-use handles whose age lies between the two bounds, both included.
// *p_cnt_using counts these matches, not all handles in use, while *p_cnt_idle counts the idle
// ones. buffer needs room for as many ids as may be in use over all pools, since no length is
// passed.
int get_using_handle_id_by_difftime(nrv_u16 *p_cnt_idle, nrv_u16 *p_cnt_using, nrv_u32 diff_time_low,
                                    nrv_u32 diff_time_high, nrv_u16 *buffer) {
  if (p_cnt_idle == nullptr || p_cnt_using == nullptr || buffer == nullptr) return -1;
  *p_cnt_idle = 0;
  *p_cnt_using = 0;
  for (nrv_u32 p = 0; p < g_pool_num; ++p) {
    NRV_MUTEX_LOCK(&root_handle_list_locks_single[p]);
    list_head_t *n;
    list_for_each(n, &g_idle_root_handle_lists_single[p])++ * p_cnt_idle;
    nrv_u16 found = 0;
    bool broken = false;
    list_for_each(n, &g_using_root_handle_lists_single[p]) {
      nrv_io_trace_root_handle_t *r = root_of_node(n);
      nrv_u32 diff = 0;
      if (get_diff_time_by_handle(r, &diff) != 0) {
        broken = true;
        break;
      }
      if (diff >= diff_time_low && diff <= diff_time_high) {
        buffer[*p_cnt_using + found] = r->trace_handle.handle_id;
        ++found;
      }
    }
    // A pool whose clock reading failed adds nothing. If pool 0 gave 3 ids and pool 1 broke off
    // after 2, entries 3 and 4 are written but the count stays 3, and pool 2 writes over them.
    if (!broken) *p_cnt_using = static_cast<nrv_u16>(*p_cnt_using + found);
    NRV_MUTEX_UNLOCK(&root_handle_list_locks_single[p]);
  }
  return 0;
}

// Logs a header line and the records of one handle. The status is not checked, so a freed handle
// can still be printed until it is allocated again.
int nrv_io_trace_print_cmd_process(nrv_u16 root_handle_id, const char *file, int line, int thread_id) {
  if (file == nullptr || check_root_handle_id(root_handle_id) != 0 || !thread_ok(thread_id)) return -1;
  nrv_io_trace_root_handle_t *r = root_of(root_handle_id, thread_id);
  nrv_io_trace_handle_t *h = &r->trace_handle;
  // Held until the print is done, so that an allocation skips this handle and does not reset its
  // ring halfway.
  NRV_MUTEX_LOCK(&h->lock);
  // One print per use: a second one is refused while the flag is set, and allocation clears it.
  if (h->printed == 1) {
    NRV_MUTEX_UNLOCK(&h->lock);
    NRV_FRM_LOG(NRV_FRM_ERROR, "Called in file %s, line %d: root handle(%d) has been printed and has not been changed yet.",
                file, line, root_handle_id);
    return -1;
  }
  const time_t sec = static_cast<time_t>(r->begin_time / 1000000u);
  struct tm tmv;
  if (localtime_r(&sec, &tmv) == nullptr) {
    NRV_MUTEX_UNLOCK(&h->lock);
    nrv_trace_print(NRV_MID_OM, 2, "get local time failed.");
    return -1;
  }
  char when[256];
  if (strftime(when, sizeof(when), "%F %H:%M:%S", &tmv) == 0) {
    NRV_MUTEX_UNLOCK(&h->lock);
    NRV_FRM_LOG(NRV_FRM_ERROR, "format time failed.");
    return -1;
  }
  NRV_FRM_LOG(NRV_FRM_ERROR,
              "IO TRACE PRINT IN NODE[%u], File[%s], line[%d], root handle id[%u]: associate handleid[%u]; begin "
              "time[%s, %d usec];",
              nrv_node_get_current_nid(), file, line, h->handle_id, h->associate_handle_id, when,
              static_cast<int>(r->begin_time % 1000000u));
  print_trace_in_handle(h);
  // Set even when the walk stopped early at a record it could not parse.
  h->printed = 1;
  NRV_MUTEX_UNLOCK(&h->lock);
  return 0;
}

}  // namespace nrv_frm
