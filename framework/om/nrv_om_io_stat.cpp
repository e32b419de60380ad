/*
 * Counts IO requests per module and thread and sorts their latencies into classes. __stat_init
 * gives a manager a fixed pool of entries and a hash map, and nothing can be recorded for it
 * before that. __nrv_stat_io_rcv moves an entry from the pool to the map under the request's
 * address; __nrv_stat_io_snd takes it out, adds the elapsed time to the result table and returns
 * it to the pool. A start empties map and results for a new window, which a stop or the timeout
 * closes. The performance items and counters are separate arrays, outside the managers' locks.
 */
#include "om/nrv_om_io_stat.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "attrib/nrv_attrib_tables.h"
#include "core/nrv_node.h"
#include "core/nrv_timer.h"
#include "mem/nrv_mem_module.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_assert.h"
#include "utility/oru_list.h"

namespace nrv_frm {

nrv_perf_stat_item_t g_all_perf_stat_items_single[NRV_PERF_ITEM_MAX];
nrv_counter_item_t g_all_counter_items_single[NRV_COUNTER_ITEM_MAX];
nrv_stat_mgr_t stat_mgr_single[NRV_STAT_MID_NUM][NRV_STAT_THREAD_NUM];

typedef struct stat_key {
  nrv_u64 k_u64;
} stat_key_t;
// node links the entry into free_q while it is idle. While it is in the map, the next pointer of
// stat_entry_t links it instead, so an entry is in one of the two at a time.
typedef struct stat_value {
  list_head_t node;
  nrv_s64 time;
  nrv_u8 io_type;
} stat_value_t;
typedef struct stat_entry {
  struct stat_entry *next;
  int hash;
  stat_key_t key;
  stat_value_t value;
} stat_entry_t;

// The map never grows: capacity is the number of pool entries, and threshold and factor are filled
// in but not consulted.
typedef struct stat_map {
  stat_entry_t **table;
  int size;
  int threshold;
  int capacity;
  float factor;
  int (*hashf)(stat_key_t key);
  bool (*equalf)(stat_key_t a, stat_key_t b);
  stat_entry_t *current;
  stat_entry_t *next;
  void (*freef)(stat_entry_t *entry);
  int index;
} stat_map_t;

namespace {

constexpr nrv_u8 kMidRsm = 10, kMidSnap = 11, kMidCache = 12, kMidClient = 13, kMidVbp = 15, kMidAioDm = 16;
constexpr nrv_u32 kMaxCapacity = 1u << 30;

// Keeps the upper half of the product, because the low bits of an aligned address are zero and
// would crowd the buckets. The result may be negative, so __rm_unsign comes before the modulo.
int __stat_hash_f(stat_key_t key) {
  return static_cast<int>(static_cast<nrv_u32>((key.k_u64 * 0x9E37FFFFFFFC0001ull) >> 32));
}
bool __stat_equal_f(stat_key_t a, stat_key_t b) { return a.k_u64 == b.k_u64; }
// -7 and 7 both give 7 and share a bucket, where the stored hash still tells them apart. INT32_MIN
// has no positive counterpart in an int, so it goes to 0.
nrv_u32 __rm_unsign(int h) { return h == INT32_MIN ? 0u : static_cast<nrv_u32>(h < 0 ? -h : h); }

// One lock per manager, beside stat_mgr_single (whose layout is the process's): its IO thread pairs
// events in the map while the debug command, on another thread, starts (emptying the map), stops and
// reads it, and the timer closes its window.
std::mutex g_stat_locks[NRV_STAT_MID_NUM][NRV_STAT_THREAD_NUM];

std::mutex &stat_lock_of(const nrv_stat_mgr_t *m) {
  // m must point into stat_mgr_single. The managers lie row after row, so [2][0] has index 2 *
  // NRV_STAT_THREAD_NUM, and division and remainder give back row 2, column 0.
  const auto i = static_cast<size_t>(m - &stat_mgr_single[0][0]);
  return g_stat_locks[i / NRV_STAT_THREAD_NUM][i % NRV_STAT_THREAD_NUM];
}

// The manager of (mid, thread_id), null (logged) when the module id or the thread index is out of range.
nrv_stat_mgr_t *mgr_of(nrv_u8 mid, int thread_id) {
  if (mid >= NRV_STAT_MID_NUM) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal stat_mid(%u).", mid);
    return nullptr;
  }
  if (thread_id < 0 || thread_id >= NRV_STAT_THREAD_NUM) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal stat thread(%d).", thread_id);
    return nullptr;
  }
  return &stat_mgr_single[mid][thread_id];
}

// False (logged) when the manager was never created. Under its lock.
bool stat_created(const nrv_stat_mgr_t *m, nrv_u8 mid, int thread_id) {
  if (m->stat_map != nullptr) return true;
  NRV_FRM_LOG(NRV_FRM_ERROR, "stat mid[%d] thread[%d] not created.", mid, thread_id);
  return false;
}

bool check_args(nrv_u8 mid, void *p, nrv_u8 io_type) {
  if (mid >= NRV_STAT_MID_NUM) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal stat_mid(%u).", mid);
    return false;
  }
  if (p == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal stat key pointer(%p).", p);
    return false;
  }
  if (io_type >= STAT_IO_BUTT) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal stat_io_type(%d).", io_type);
    return false;
  }
  return true;
}

stat_entry_t *map_find(stat_map_t *map, stat_key_t key) {
  const int h = map->hashf(key);
  for (stat_entry_t *e = map->table[__rm_unsign(h) % static_cast<nrv_u32>(map->capacity)]; e != nullptr; e = e->next) {
    if (e->hash == h && map->equalf(e->key, key)) return e;
  }
  return nullptr;
}

stat_entry_t *map_remove(stat_map_t *map, stat_key_t key) {
  const int h = map->hashf(key);
  stat_entry_t **link = &map->table[__rm_unsign(h) % static_cast<nrv_u32>(map->capacity)];
  // link is the pointer that led to e, either the bucket head or the previous entry's next, so one
  // write unlinks e from any position.
  for (stat_entry_t *e = *link; e != nullptr; link = &e->next, e = e->next) {
    if (e->hash == h && map->equalf(e->key, key)) {
      *link = e->next;
      e->next = nullptr;
      --map->size;
      return e;
    }
  }
  return nullptr;
}

// Inserts e; the entry of the same key it replaced, or null.
stat_entry_t *map_insert(stat_map_t *map, stat_entry_t *e) {
  // Removing first keeps a key unique in the map; a replacement leaves size as it was, one down
  // and one up.
  stat_entry_t *old = map_remove(map, e->key);
  e->hash = map->hashf(e->key);
  stat_entry_t **head = &map->table[__rm_unsign(e->hash) % static_cast<nrv_u32>(map->capacity)];
  e->next = *head;
  *head = e;
  ++map->size;
  return old;
}

stat_entry_t *entry_of(list_head_t *node) {
  return reinterpret_cast<stat_entry_t *>(reinterpret_cast<char *>(node) - offsetof(stat_entry_t, value.node));
}

// Returns every pending entry to the pool. A request received before the reset then has no entry,
// and its __nrv_stat_io_snd fails with a warning instead of counting in the new window.
void __stat_reset_map(nrv_stat_mgr_t *m) {
  stat_map_t *map = m->stat_map;
  for (int b = 0; b < map->capacity; ++b) {
    while (map->table[b] != nullptr) {
      stat_entry_t *e = map->table[b];
      map->table[b] = e->next;
      e->next = nullptr;
      --map->size;
      list_add_tail(&e->value.node, &m->free_q);
    }
  }
  NRV_FRM_LOG(NRV_FRM_INFO, "mid %d stat map reset!", m->mid);
}

void __stat_reset_result(nrv_stat_mgr_t *m) {
  for (int row = STAT_IO_GET; row <= STAT_IO_PUT; ++row) {
    for (int col = IO_OK; col <= IO_NO_RET; ++col) m->result[row][col] = 0;
  }
  NRV_FRM_LOG(NRV_FRM_INFO, "mid %d stat result reset!", m->mid);
}

bool now_usec(nrv_s64 *out) {
  struct timeval tv;
  if (nrv_gettimeofday(&tv) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "gettimeofday fail: %s", strerror(errno));
    return false;
  }
  *out = static_cast<nrv_s64>(tv.tv_sec) * 1000000 + tv.tv_usec;
  return true;
}

// Picks the first bound above ms, so each bound is exclusive: 7 gives index 4, the class below 8
// ms, and 8 gives index 5. The ten columns from IO_LT_1_MS must stay consecutive and in this
// order.
int small_column(nrv_u64 ms) {
  static const nrv_u64 bounds[] = {1, 2, 4, 6, 8, 10, 20, 30, 40, 50};
  for (int i = 0; i < 10; ++i) {
    if (ms < bounds[i]) return IO_LT_1_MS + i;
  }
  return IO_LT_50_MS;
}

// Continues from 50 ms: 50 to 99 fall in the first column, 150 in the second, and 10000 or more in
// IO_GE_10000_MS.
int big_column(nrv_u64 ms) {
  static const nrv_u64 bounds[] = {100, 200, 400, 600, 800, 1000, 2000, 4000, 6000, 8000, 10000};
  for (int i = 0; i < 11; ++i) {
    if (ms < bounds[i]) return IO_LT_100_MS + i;
  }
  return IO_GE_10000_MS;
}

nrv_int __stat_calc_no_ret(nrv_stat_mgr_t *m) {
  static const char *const kinds[] = {"get", "put"};
  for (int row = STAT_IO_GET; row <= STAT_IO_PUT; ++row) {
    nrv_s64 *r = m->result[row];
    // With total 10, ok 6, busy 1 and fail 1, 2 requests are still unanswered. A negative value
    // means more answers than receipts; it is stored as it is, and a negative get row ends the
    // call before put is worked out.
    r[IO_NO_RET] = r[IO_TOTAL] - r[IO_OK] - r[IO_BUSY] - r[IO_FAIL];
    if (r[IO_NO_RET] < 0) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "%s io no_ret[%d]<0. total:%d, ok:%d, busy:%d, fail:%d. mid:%d", kinds[row],
                  static_cast<int>(r[IO_NO_RET]), static_cast<int>(r[IO_TOTAL]), static_cast<int>(r[IO_OK]),
                  static_cast<int>(r[IO_BUSY]), static_cast<int>(r[IO_FAIL]), m->mid);
      return -1;
    }
  }
  return 0;
}

}  // namespace

void nrv_perf_stat_reset_all_items(void) {
  for (nrv_perf_stat_item_t &i : g_all_perf_stat_items_single) {
    i = nrv_perf_stat_item_t{};
    i.enable = 1;
  }
}

void nrv_counter_reset_all_items(void) {
  for (nrv_counter_item_t &c : g_all_counter_items_single) {
    c = nrv_counter_item_t{};
    c.enable = 1;
  }
}

nrv_s64 nrv_perf_get_cost_time(nrv_u32 item) {
  return item < NRV_PERF_ITEM_MAX ? g_all_perf_stat_items_single[item].total_cost : -1;
}

nrv_s64 nrv_counter_get_cnt(nrv_u32 item) {
  return item < NRV_COUNTER_ITEM_MAX ? g_all_counter_items_single[item].total_cnt : -1;
}

nrv_int __stat_init(nrv_u8 mid, nrv_u32 num_entry, int thread_id) {
  if (mid >= NRV_STAT_MID_NUM) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal stat_mid(%u).", mid);
    return -1;
  }
  if (num_entry == 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal num_entry (num_entry=%u).", num_entry);
    return -1;
  }
  NRV_ASSERT_INNER((num_entry > 0) && (num_entry < kMaxCapacity) && (0.75 > 0) && (0.75 < 1));
  nrv_stat_mgr_t *m = mgr_of(mid, thread_id);
  if (m == nullptr) return -1;
  std::lock_guard<std::mutex> lock(stat_lock_of(m));
  // A second init is refused: replacing the map would lose the entries now in it.
  if (m->stat_map != nullptr) return -1;
  const nrv_u64 map_bytes = sizeof(stat_map_t) + static_cast<nrv_u64>(num_entry) * sizeof(stat_entry_t *);
  void *block = nullptr;
  if (mem_alloc(&block, map_bytes, "stat map") != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "alloc %uB for stat mid[%d] failed. num_entry[%d]", static_cast<nrv_u32>(map_bytes), mid,
                num_entry);
    return -1;
  }
  const nrv_u64 entry_bytes = static_cast<nrv_u64>(num_entry) * sizeof(stat_entry_t);
  void *pool = nullptr;
  if (mem_alloc(&pool, entry_bytes, "stat entry") != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "alloc %uB for stat mid[%d] failed. num_entry[%d]", static_cast<nrv_u32>(entry_bytes), mid,
                num_entry);
    return -1;  // the map block stays with the process instance's memory
  }
  memset(block, 0, map_bytes);
  auto *map = static_cast<stat_map_t *>(block);
  map->table = reinterpret_cast<stat_entry_t **>(map + 1);
  map->capacity = static_cast<int>(num_entry);
  map->factor = 0.75f;
  map->threshold = static_cast<int>(num_entry * 0.75);
  map->hashf = __stat_hash_f;
  map->equalf = __stat_equal_f;
  // Set only once both blocks exist, because stat_created takes a non-null stat_map as proof that
  // the pool is there too.
  m->stat_map = map;
  m->mid = mid;
  m->entries = static_cast<stat_entry_t *>(pool);
  list_init_head(&m->free_q);
  // Every entry starts idle. The pool is not zeroed; an entry's fields are written when it is
  // taken.
  for (nrv_u32 i = 0; i < num_entry; ++i) list_add_tail(&m->entries[i].value.node, &m->free_q);
  return 0;
}

nrv_int nrv_stat_init(void) {
  const nrv_global_attrib_config_t &g = g_global_attrib_config_items_single;
  nrv_int ret = 0;
  const nrv_u8 type = nrv_node_get_node_type();
  if (type == 1) {
    const nrv_u32 d = static_cast<nrv_u32>(g_global_pool_attrib_config_items_single.osd_io_depth);
    const struct {
      nrv_u8 mid;
      nrv_u32 times;
    } rows[] = {{kMidRsm, 8}, {kMidSnap, 8}, {kMidCache, 64}, {kMidAioDm, 64}};
    // Results are combined with |=, so one failure does not keep the others from being created but
    // still makes the call return -1. With a depth of 128, the first row gets 1024 entries and the
    // third 8192.
    for (const auto &r : rows) ret |= __stat_init(r.mid, r.times * d, 0);
  } else if (type == 2) {
    const nrv_u32 d = static_cast<nrv_u32>(g.vbs_io_depth);
    for (nrv_s32 i = 0; i < g.vbs_multi_thread_num; ++i) {
      ret |= __stat_init(kMidVbp, 3 * d, i);
      ret |= __stat_init(kMidClient, 6 * d, i);
    }
  }
  return ret != 0 ? -1 : 0;
}

namespace {

// The start and stop of a manager, under its lock.
nrv_int stat_begin_locked(nrv_stat_mgr_t *m, nrv_u8 mid, nrv_u32 period, int thread_id) {
  if (period == 0 || period > NRV_STAT_PERIOD_MAX) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "invalid period %d", static_cast<int>(period));
    return -1;
  }
  if (!stat_created(m, mid, thread_id)) return -1;
  // Both checks come first, so a refused start leaves earlier results untouched.
  __stat_reset_map(m);
  __stat_reset_result(m);
  m->is_stat = 1;
  m->period = period;
  m->start = nrv_timer_get_ticks();
  // A precision of 0 counts as 1, which avoids a division by zero. period is in seconds: 10 s at 4
  // ms a tick is 10000 / 4 = 2500 ticks.
  const nrv_u32 ms_per_tick = nrv_timer_get_precision() != 0 ? nrv_timer_get_precision() : 1;
  m->stop = nrv_timer_get_ticks() + (period * 1000u) / ms_per_tick;
  NRV_FRM_LOG(NRV_FRM_INFO, "thread[%d] mid %d stat begin!", thread_id, mid);
  return 0;
}

nrv_int stat_end_locked(nrv_stat_mgr_t *m, nrv_u8 mid) {
  m->is_stat = 0;
  NRV_FRM_LOG(NRV_FRM_INFO, "mid %d stat stop!", mid);
  return __stat_calc_no_ret(m);
}

}  // namespace

nrv_int __nrv_stat_begin(nrv_u8 mid, nrv_u32 period, int thread_id) {
  nrv_stat_mgr_t *m = mgr_of(mid, thread_id);
  if (m == nullptr) return -1;
  std::lock_guard<std::mutex> lock(stat_lock_of(m));
  return stat_begin_locked(m, mid, period, thread_id);
}

nrv_int __nrv_stat_end(nrv_u8 mid, int thread_id) {
  nrv_stat_mgr_t *m = mgr_of(mid, thread_id);
  if (m == nullptr) return -1;
  std::lock_guard<std::mutex> lock(stat_lock_of(m));
  return stat_end_locked(m, mid);
}

nrv_int __nrv_stat_timeout(nrv_u8 mid, int thread_id) {
  nrv_stat_mgr_t *m = mgr_of(mid, thread_id);
  if (m == nullptr) return -1;
  std::lock_guard<std::mutex> lock(stat_lock_of(m));
  // The window closes at the stop tick itself. Only the flag changes; IO_NO_RET is worked out by a
  // later stop.
  if (m->is_stat != 0 && nrv_timer_get_ticks() >= m->stop) m->is_stat = 0;
  return 0;
}

nrv_int __nrv_stat_io_rcv(nrv_u8 mid, void *p, nrv_u8 io_type, int thread_id) {
  if (!check_args(mid, p, io_type)) return -1;
  nrv_stat_mgr_t *m = mgr_of(mid, thread_id);
  if (m == nullptr) return -1;
  std::lock_guard<std::mutex> lock(stat_lock_of(m));
  if (!stat_created(m, mid, thread_id)) return -1;
  const stat_key_t key = {static_cast<nrv_u64>(reinterpret_cast<uintptr_t>(p))};
  if (stat_entry_t *dup = map_find(m->stat_map, key); dup != nullptr) {
    NRV_FRM_LOG(NRV_FRM_INFO, "dup entry for mid[%d], key[%p]. old/new io_type[%d/%d]", mid, p, dup->value.io_type,
                io_type);
    return -1;
  }
  if (list_is_empty(&m->free_q)) {
    NRV_FRM_LOG(NRV_FRM_WARN, "no free entry for mid[%d], key[%p]", mid, p);
    return -1;
  }
  stat_entry_t *e = entry_of(list_del_first_node(&m->free_q));
  e->key = key;
  if (map_insert(m->stat_map, e) != nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "exist entry for mid[%d], key[%p]. should not happen", mid, p);
    NRV_ASSERT_INNER(false);
  }
  nrv_s64 now = 0;
  if (!now_usec(&now)) {
    // The entry stays in the map, but check_args never lets STAT_IO_BUTT through, so the type test
    // in __nrv_stat_io_snd discards it. The total was not raised either, which keeps the sums in
    // balance.
    e->value.io_type = STAT_IO_BUTT;
    return -1;
  }
  e->value.io_type = io_type;
  e->value.time = now;
  ++m->result[io_type][IO_TOTAL];
  return 0;
}

nrv_int __nrv_stat_io_snd(nrv_u8 mid, void *p, nrv_u8 io_type, int io_ret, int thread_id) {
  if (!check_args(mid, p, io_type)) return -1;
  nrv_stat_mgr_t *m = mgr_of(mid, thread_id);
  if (m == nullptr) return -1;
  std::lock_guard<std::mutex> lock(stat_lock_of(m));
  if (!stat_created(m, mid, thread_id)) return -1;
  const stat_key_t key = {static_cast<nrv_u64>(reinterpret_cast<uintptr_t>(p))};
  stat_entry_t *e = map_find(m->stat_map, key);
  if (e == nullptr) {
    NRV_FRM_LOG(NRV_FRM_WARN, "no entry for mid[%d], key[%p]", mid, p);
    return -1;
  }
  stat_entry_t *removed = map_remove(m->stat_map, key);
  if (removed != e) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "se(%p) != se_old(%p). should not happen", static_cast<void *>(e),
                static_cast<void *>(removed));
    NRV_ASSERT_INNER(false);
  }
  // Given back before the checks below, so that no early return loses it. e can still be read,
  // because the lock keeps others from taking it.
  list_add_tail(&e->value.node, &m->free_q);
  if (e->value.io_type != io_type) {
    NRV_FRM_LOG(NRV_FRM_INFO, "invalid entry for mid[%d], key[%p]. do not stat it.old/new io_type[%d/%d]", mid, p,
                e->value.io_type, io_type);
    return -1;
  }
  nrv_s64 now = 0;
  // Without a time the request is in no answer column and shows up later in IO_NO_RET.
  if (!now_usec(&now)) return -1;
  nrv_s64 *row = m->result[io_type];
  // A key that was not found is still an answered request, so it counts as ok and gets a latency
  // class.
  if (io_ret == 0 || io_ret == SNAP_RET_KEY_NOTFOUND) {
    ++row[IO_OK];
    // A clock stepped back gives a huge unsigned count: the slowest class.
    const nrv_u64 ms = static_cast<nrv_u64>(now - e->value.time) / 1000u;
    // 12345 usec is 12 ms, which goes to the class below 20 ms; 999 usec rounds down to 0 and goes
    // to the class below 1 ms.
    ++row[ms < 50 ? small_column(ms) : big_column(ms)];
  } else if (io_ret == IO_ERR_QUE_BUSY || io_ret == NRV_SCSI_IO_BUSY) {
    ++row[IO_BUSY];
  } else {
    ++row[IO_FAIL];
  }
  return 0;
}

nrv_int __nrv_stat_debug(void *res_buf, void *set_parm, int buf_len, nrv_u32 parm_len, nrv_u8 mid, int thread_id) {
  if (res_buf == nullptr || set_parm == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input(res_buf[%p] or set_parm[%p]) is NULL.", res_buf, set_parm);
    return -1;
  }
  const int size = static_cast<int>(sizeof(nrv_stat_record_t));
  if (parm_len < sizeof(nrv_stat_record_t)) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Mem size(%d) is less than data size(%d).", static_cast<int>(parm_len), size);
    return -1;
  }
  if (buf_len < size) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Mem size(%d) is less than data size(%d).", buf_len, size);
    return -1;
  }
  nrv_stat_mgr_t *m = mgr_of(mid, thread_id);
  if (m == nullptr) return -1;
  nrv_u32 want = 0, period = 0;
  // memcpy because set_parm is a raw buffer that need not be aligned for nrv_stat_record_t.
  memcpy(&want, static_cast<const char *>(set_parm) + offsetof(nrv_stat_record_t, is_stat), sizeof(want));
  memcpy(&period, static_cast<const char *>(set_parm) + offsetof(nrv_stat_record_t, period), sizeof(period));
  std::lock_guard<std::mutex> lock(stat_lock_of(m));
  // The outcome goes into ret of the record: 1 when a window is already running, otherwise 0 or -1
  // from the start or stop. The call itself returns 0 even when a start was refused.
  if (want == 0) {
    m->ret = stat_end_locked(m, mid);
  } else if (m->is_stat != 0) {
    m->ret = 1;
  } else {
    m->ret = stat_begin_locked(m, mid, period, thread_id);
  }
  nrv_stat_record_t rec;
  rec.cmd_type = m->cmd_type;
  rec.ret = m->ret;
  rec.mid = m->mid;
  rec.is_stat = m->is_stat;
  rec.period = m->period;
  rec.start = m->start;
  rec.stop = m->stop;
  memcpy(rec.result, m->result, sizeof(rec.result));
  rec.free_q[0] = reinterpret_cast<uintptr_t>(m->free_q.prev);
  rec.free_q[1] = reinterpret_cast<uintptr_t>(m->free_q.next);
  rec.entries = reinterpret_cast<uintptr_t>(m->entries);
  rec.stat_map = reinterpret_cast<uintptr_t>(m->stat_map);
  memcpy(res_buf, &rec, sizeof(rec));
  return 0;
}

void nrv_stat_help(int childcmd) {
  printf("%d\t%-20s\n", childcmd, "start or stop io delay stat.");
  printf("\t%-20s\n", "    start stat para: [period: unit is second]");
  printf("\t%-20s\n", "    stop stat para : [no para]");
}

void nrv_stat_reset_all(void) {
  // Their blocks belong to the process instance's memory, released with it.
  for (auto &row : stat_mgr_single) {
    for (nrv_stat_mgr_t &m : row) {
      std::lock_guard<std::mutex> lock(stat_lock_of(&m));
      // Clearing stat_map lets __stat_init create the manager again. The mutex lies outside the
      // manager, so the assignment does not overwrite it while it is held.
      m = nrv_stat_mgr_t{};
    }
  }
}

}  // namespace nrv_frm
