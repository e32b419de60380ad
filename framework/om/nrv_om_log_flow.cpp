// Flow control of the buffered log: one record per (file id, line) from a fixed block, found through a
// fixed bucket array; records in use are ordered least recently active first, so the oldest is taken
// over when the block runs out and the sweep stops at the first fresh one.
#include <stdlib.h>

#include <memory>
#include <new>

#include "core/nrv_timer.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_log_buf.h"

namespace nrv_frm {

namespace {

// Decides for each log line whether it is written, dropped, or dropped with a note.
// nrv_om_log_add_item looks the pair up in the buckets: a known pair is judged by
// om_update_log_item against its counts per minute, while a new one gets a free record, or else
// the head of the stale list, and its first line is written. Free records sit on one list and
// mapped ones on the other, linked by index. Nothing here takes a lock, so callers must keep calls
// from overlapping.
constexpr nrv_u32 kSlots = 5;
// The cap keeps the count inside its 24 bits, so it cannot wrap round to 1 and cause a second
// note.
constexpr nrv_u32 kMaxSuppressed = 1024;
constexpr nrv_s32 kNone = -1;

struct LogItem {
  nrv_om_log_map_key_t key;
  nrv_s32 bucket_next;  // chain in its bucket
  nrv_s32 prev, next;   // stale list or free list
  bool in_map;
  // Tick of the pair's first line; the minutes are counted from here, not from the wall clock.
  nrv_u64 unit_begin_time;
  // Moves on written lines only, so a pair that is held back throughout still ages.
  nrv_u64 latest_active_time;
  // 0x20A means 10 written and 2 suppressed. log_max_unit_times must stay below 256, or the
  // written count would carry into the suppressed bits.
  nrv_u32 ctrl_trace[kSlots];  // low 8 bits written, high 24 bits suppressed
  nrv_u32 last_minute;
};

struct List {
  nrv_s32 head = kNone, tail = kNone;
};

struct FlowState {
  std::unique_ptr<LogItem[]> items;
  std::unique_ptr<nrv_s32[]> buckets;
  List free_list, stale_list;
  nrv_u32 in_use = 0;
};
FlowState g_flow;

nrv_u32 written(nrv_u32 w) { return w & 0xFFu; }
nrv_u32 suppressed(nrv_u32 w) { return w >> 8; }

// The list passed must be the one holding the record, as its head or tail moves when the record is
// at an end.
void list_unlink(List &l, nrv_s32 i) {
  LogItem &it = g_flow.items[i];
  if (it.prev != kNone) g_flow.items[it.prev].next = it.next; else l.head = it.next;
  if (it.next != kNone) g_flow.items[it.next].prev = it.prev; else l.tail = it.prev;
  it.prev = it.next = kNone;
}

void list_push_tail(List &l, nrv_s32 i) {
  LogItem &it = g_flow.items[i];
  it.prev = l.tail;
  it.next = kNone;
  if (l.tail != kNone) g_flow.items[l.tail].next = i; else l.head = i;
  l.tail = i;
}

nrv_u32 bucket_of(nrv_om_log_map_key_t key) {
  return static_cast<nrv_u32>(nrv_om_log_hash(key)) % NRV_OM_LOG_ITEMS;
}

nrv_s32 map_find(nrv_om_log_map_key_t key) {
  // Different pairs can share a hash, so the keys are compared too: {0xFFFF, 0xFFFF} and {0, 1}
  // both hash to 1.
  for (nrv_s32 i = g_flow.buckets[bucket_of(key)]; i != kNone; i = g_flow.items[i].bucket_next)
    if (nrv_om_log_hash_equal(g_flow.items[i].key, key)) return i;
  return kNone;
}

// Must run while the record still has the key it was inserted under, since that key picks the
// chain to walk.
bool map_remove(nrv_s32 idx) {
  nrv_s32 *link = &g_flow.buckets[bucket_of(g_flow.items[idx].key)];
  while (*link != kNone) {
    if (*link == idx) {
      *link = g_flow.items[idx].bucket_next;
      g_flow.items[idx].in_map = false;
      --g_flow.in_use;
      return true;
    }
    link = &g_flow.items[*link].bucket_next;
  }
  return false;
}

void map_insert(nrv_s32 idx) {
  const nrv_u32 b = bucket_of(g_flow.items[idx].key);
  g_flow.items[idx].bucket_next = g_flow.buckets[b];
  g_flow.buckets[b] = idx;
  g_flow.items[idx].in_map = true;
  ++g_flow.in_use;
}

// Clears the slots of the minutes entered since the pair's last line, which still hold counts from
// five minutes before. Going from minute 3 to 5 clears slots 4 and 0; a gap of more than four
// minutes clears all.
void update_log_ctrl_trace(LogItem &it, nrv_u32 minute) {
  const nrv_u32 passed = minute - it.last_minute;
  if (passed <= kSlots - 1) {
    for (nrv_u32 m = minute; m != it.last_minute; --m) it.ctrl_trace[m % kSlots] = 0;
  } else {
    for (nrv_u32 &w : it.ctrl_trace) w = 0;
  }
  it.last_minute = minute;
}

nrv_om_log_verdict om_update_log_item(List &stale, nrv_s32 idx, nrv_u64 t, nrv_u32 ms_per_tick) {
  LogItem &it = g_flow.items[idx];
  const nrv_u32 minute = static_cast<nrv_u32>((t - it.unit_begin_time) * ms_per_tick) / 60000u;
  update_log_ctrl_trace(it, minute);
  const nrv_u32 cur = minute % kSlots, prev = (cur + kSlots - 1) % kSlots;
  nrv_u64 others = 0;
  for (nrv_u32 s = 0; s < kSlots; ++s)
    if (s != cur) others += written(it.ctrl_trace[s]);
  // What the other four minutes leave: 8 lines written there out of 10 allow 2 now. The comparison
  // keeps the unsigned subtraction from wrapping.
  nrv_u64 budget = g_om_m_conf.log_max_unit_times > others ? g_om_m_conf.log_max_unit_times - others : 0;
  // A pair that had several lines suppressed in the previous minute restarts with 2 lines; a
  // budget of 0 or 1 is not raised.
  if (suppressed(it.ctrl_trace[prev]) > 1 && budget > 1) budget = 2;
  nrv_u32 &slot = it.ctrl_trace[cur];
  if (written(slot) == budget) {
    if (suppressed(slot) < kMaxSuppressed) slot += 1u << 8;
    return suppressed(slot) == 1 ? nrv_om_log_verdict::note : nrv_om_log_verdict::drop;
  }
  slot += 1;
  it.latest_active_time = t;
  // Moving the record to the tail keeps the list in order of the last written line, which the
  // take-over and the sweep rely on.
  list_unlink(stale, idx);
  list_push_tail(stale, idx);
  return nrv_om_log_verdict::write;
}

}  // namespace

nrv_om_m_conf_t g_om_m_conf = {3000, 10, 4200, 180000};

void *om_m_create_conf(void) {
  // Converts five and seven minutes to ticks: 3000 and 4200 at 100 ms. A precision of 0 keeps the
  // defaults.
  const nrv_u32 ms = nrv_timer_get_precision();
  if (ms != 0) {
    g_om_m_conf.log_unit_time = 300000 / ms;
    g_om_m_conf.log_stale_time = 420000 / ms;
  }
  return &g_om_m_conf;
}

int nrv_om_log_hash(nrv_om_log_map_key_t key) {
  const nrv_s32 h = static_cast<nrv_s32>((static_cast<nrv_u32>(key.file_id) << 16) | key.line_number);
  return h == INT32_MIN ? 0 : (abs(h) & 0x7FFFFFFF);
}

bool nrv_om_log_hash_equal(nrv_om_log_map_key_t key_left, nrv_om_log_map_key_t key_right) {
  return key_left.file_id == key_right.file_id && key_left.line_number == key_right.line_number;
}

// The record block and the bucket array, all records free. Nothing when they exist already.
nrv_int log_init_free_item_list(void) {
  if (g_flow.items) return 0;
  std::unique_ptr<LogItem[]> items(new (std::nothrow) LogItem[NRV_OM_LOG_ITEMS]);
  std::unique_ptr<nrv_s32[]> buckets(new (std::nothrow) nrv_s32[NRV_OM_LOG_ITEMS]);
  // If one allocation fails, the other is released on return and g_flow stays untouched.
  if (!items || !buckets) return -1;
  g_flow.items = std::move(items);
  g_flow.buckets = std::move(buckets);
  g_flow.free_list = List{};
  g_flow.stale_list = List{};
  g_flow.in_use = 0;
  for (nrv_u32 i = 0; i < NRV_OM_LOG_ITEMS; ++i) {
    g_flow.buckets[i] = kNone;
    g_flow.items[i] = LogItem{};
    // Index 0 is a real record, so a zeroed link would not mean the end of a chain.
    g_flow.items[i].bucket_next = kNone;
    list_push_tail(g_flow.free_list, static_cast<nrv_s32>(i));
  }
  return 0;
}

void log_free_item_block(void) {
  g_flow.items.reset();
  g_flow.buckets.reset();
  g_flow.free_list = g_flow.stale_list = List{};
  g_flow.in_use = 0;
}

// The verdict is write even when -1 is returned, so a failure here does not mark the line as
// suppressed.
nrv_int nrv_om_log_add_item(nrv_om_log_map_key_t key, nrv_u64 t, nrv_u32 ms_per_tick, nrv_om_log_verdict *verdict) {
  *verdict = nrv_om_log_verdict::write;
  if (!g_flow.items) return -1;
  const nrv_s32 found = map_find(key);
  if (found != kNone) {
    *verdict = om_update_log_item(g_flow.stale_list, found, t, ms_per_tick);
    return 0;
  }
  nrv_s32 idx = g_flow.free_list.head;
  if (idx != kNone) {
    list_unlink(g_flow.free_list, idx);
  } else {
    idx = g_flow.stale_list.head;
    if (idx == kNone) {
      NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "no enough memory for map entry in free list!");
      return -1;
    }
    list_unlink(g_flow.stale_list, idx);
    if (!map_remove(idx)) {
      NRV_FRM_LOG_PLAIN(NRV_FRM_ERROR, "no enough memory for map entry in stale list!");
      return -1;
    }
  }
  LogItem &it = g_flow.items[idx];
  // Wipes the counts of the pair that had the record before. It also zeroes the links, so the list
  // and map insertions must follow it.
  it = LogItem{};
  it.key = key;
  it.unit_begin_time = it.latest_active_time = t;
  it.ctrl_trace[0] = 1;
  it.last_minute = 0;
  list_push_tail(g_flow.stale_list, idx);
  map_insert(idx);
  return 0;
}

void nrv_om_log_sweep_stale(nrv_u64 now) {
  if (!g_flow.items) return;
  while (g_flow.stale_list.head != kNone) {
    const nrv_s32 idx = g_flow.stale_list.head;
    // With a stale time of 4200, a record last written at tick 9 stays at 4209 and goes at 4210.
    // Those behind it are more recent, so the sweep can stop.
    if (g_flow.items[idx].latest_active_time + g_om_m_conf.log_stale_time >= now) break;
    list_unlink(g_flow.stale_list, idx);
    map_remove(idx);
    list_push_tail(g_flow.free_list, idx);
  }
}

// Every record back to the free list (the tear-down).
void nrv_om_log_release_items(void) { nrv_om_log_sweep_stale(UINT64_MAX); }

nrv_u32 nrv_om_log_items_in_use(void) { return g_flow.in_use; }

}  // namespace nrv_frm
