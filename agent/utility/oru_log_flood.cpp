// Per-call-site line counting of the run log. The table is a fixed array of buckets with chained
// entries; it is created once and only ever touched under oru_log_lock.
#include "utility/oru_log_flood.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <syslog.h>

#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_log_inner.h"

nrv_u32 g_log_entry_num = 512;
int g_log_entry_clear_time = 300;
int g_log_statistics_exceed = 128;

namespace {

constexpr nrv_u64 kFnvOffset = 0x811C9DC5ULL;
constexpr nrv_u64 kFnvPrime = 16777619ULL;
constexpr float kLoadFactor = 0.75f;
constexpr size_t kSummaryMax = 255;
constexpr size_t kPrintLineMax = 128;

time_t (*g_clock)(void) = nullptr;
unsigned g_sweep_calls = 0;

time_t now_seconds() { return g_clock != nullptr ? g_clock() : time(nullptr); }

log_statistics_map_t *table() {
  return static_cast<log_statistics_map_t *>(norvane_agent_logger.log_statistics_map);
}

// The key "%s [%d]"; false when it doesn't fit in 127 characters.
bool make_key(const char *file_name, int lineno, log_statistics_key *key) {
  if (file_name == nullptr) return false;
  int n = snprintf(key->file_lineno, sizeof(key->file_lineno), "%s [%d]", file_name, lineno);
  // A key that would be cut is refused, not stored short; otherwise two long paths that differ
  // only near their end would share one count.
  return n > 0 && static_cast<size_t>(n) < sizeof(key->file_lineno);
}

size_t bucket_of(const log_statistics_map_t *map, int hash) {
  // The hash may be negative, so its magnitude picks the bucket: with 512 buckets, -5 and 5 both
  // go to bucket 5. Widening to long long comes before the negation because the magnitude of the
  // smallest int does not fit an int.
  long long magnitude = hash < 0 ? -static_cast<long long>(hash) : static_cast<long long>(hash);
  return static_cast<size_t>(magnitude % map->capacity);
}

// Follows one bucket's chain through the pointers that lead to its entries. On a hit, link
// receives the address of that pointer, be it the bucket head or a predecessor's next, so the
// caller can unlink with one assignment; on a miss it is left as it was. equalf decides, since
// different keys can share a hash.
log_entry_t *find(log_statistics_map_t *map, const log_statistics_key &key, int hash, log_entry_t ***link) {
  log_entry_t **at = &map->table[bucket_of(map, hash)];
  for (; *at != nullptr; at = &(*at)->next) {
    if ((*at)->hash == hash && map->equalf(&(*at)->key, &key)) {
      if (link != nullptr) *link = at;
      return *at;
    }
  }
  return nullptr;
}

// "[%F %H:%M:%S:%03d] [log entry]\n"; its length, or 0 when the time can't be formatted. -1 when the
// clock can't be read.
int header(char *buf, size_t len) {
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) return -1;
  size_t n = oru_log_inner::date_text(tv, buf, len);
  if (n == 0) return 0;
  int m = snprintf(buf + n, len - n, ":%03d] [log entry]\n", static_cast<int>(tv.tv_usec / 1000));
  if (m <= 0 || static_cast<size_t>(m) >= len - n) return 0;
  return static_cast<int>(n) + m;
}

// Cursor walk in bucket order and, within a bucket, from its head.
log_entry_t *walk_first(log_statistics_map_t *map) {
  // The cursor lives in the map itself, so only one walk can be under way at a time, and no entry
  // may be freed during it: next already points at the following entry.
  map->index = 0;
  map->current = nullptr;
  map->next = nullptr;
  for (; map->index < map->capacity; ++map->index) {
    if (map->table[map->index] != nullptr) {
      map->current = map->table[map->index];
      map->next = map->current->next;
      return map->current;
    }
  }
  return nullptr;
}

log_entry_t *walk_next(log_statistics_map_t *map) {
  if (map->next != nullptr) {
    map->current = map->next;
    map->next = map->current->next;
    return map->current;
  }
  for (++map->index; map->index < map->capacity; ++map->index) {
    if (map->table[map->index] != nullptr) {
      map->current = map->table[map->index];
      map->next = map->current->next;
      return map->current;
    }
  }
  map->current = nullptr;
  return nullptr;
}

void log_statistics_del_entry(log_statistics_map_t *map, const log_statistics_key &key) {
  char head[kSummaryMax + 1];
  if (header(head, sizeof(head)) <= 0) return;  // stays for a later sweep
  int hash = map->hashf(&key);
  log_entry_t **link = nullptr;
  log_entry_t *entry = find(map, key, hash, &link);
  if (entry == nullptr) return;
  *link = entry->next;
  map->size--;
  // Same strict comparison as in log_statistics_exceeded: with the threshold at 128, a count of
  // 129 leaves a summary and 128 does not.
  if (entry->value.record > static_cast<nrv_u32>(g_log_statistics_exceed)) {
    char summary[kSummaryMax + 1];
    int n = snprintf(summary, sizeof(summary), "%s%s %u\n", head, entry->key.file_lineno, entry->value.record);
    if (n > 0) oru_write_log_to_buf(summary);  // cut to 255 bytes by snprintf when longer
  }
  free(entry);
}

int read_positive(const char *conf, const char *key, int fallback, int *out) {
  // Missing: keep the start value; 0 or less, or no whole number: the fallback, with a line.
  return oru_log_inner::conf_number(conf, key, OruSettingRange::Of<int>(1), fallback, out) == 1 ? 1 : 0;
}

}  // namespace

int hash_str_f(const void *key) {
  const unsigned char *p = static_cast<const unsigned char *>(key);
  nrv_u64 h = kFnvOffset;
  for (size_t i = 0; i < LOG_STATISTICS_HASH_MAX_LEN && p[i] != '\0'; ++i) {
    // The byte is mixed in before the multiplication, and read as unsigned char so that bytes
    // above 127 don't sign-extend over the upper bits of h.
    h ^= p[i];
    h *= kFnvPrime;  // unsigned: wraps, never overflows
  }
  // Absolute value of h read as signed, computed in unsigned arithmetic (2^63 stays representable),
  // then its low 32 bits as a signed int.
  nrv_u64 magnitude = (h >> 63) != 0 ? (~h + 1) : h;
  // Only the low 32 bits are kept, so the int is negative whenever bit 31 of the magnitude is set;
  // bucket_of allows for that.
  return static_cast<int>(static_cast<nrv_s32>(static_cast<nrv_u32>(magnitude)));
}

int equal_str_f(const void *a, const void *b) {
  return strncmp(static_cast<const char *>(a), static_cast<const char *>(b), LOG_STATISTICS_HASH_MAX_LEN) == 0;
}

int log_statistics_init() {
  // Zero buckets would make bucket_of divide by zero, and the upper limit keeps the count within
  // the int capacity.
  if (g_log_entry_num == 0 || g_log_entry_num >= (1U << 30)) {
    oru_syslog(LOG_INFO, "MAP_CALC_MEM_SIZE return 0, entry_num:%u", g_log_entry_num);
    return 1;
  }
  char conf[ORU_DIR_LEN];
  if (table() != nullptr) {  // a second start keeps the table and its counts
    if (DumpNorvaneAgentLogConfFilePath(conf, sizeof(conf)) == 0) {
      (void)read_positive(conf, "log_entry_clear_time", 300, &g_log_entry_clear_time);
      (void)read_positive(conf, "log_statistics_exceed", 128, &g_log_statistics_exceed);
    }
    return 0;
  }
  // One block holds the map and, right behind it, the bucket heads: 512 of them take 4096 bytes
  // with 8-byte pointers. calloc leaves the chains empty, and a single free releases both.
  size_t bytes = sizeof(log_statistics_map_t) + g_log_entry_num * sizeof(log_entry_t *);
  auto *map = static_cast<log_statistics_map_t *>(calloc(1, bytes));
  if (map == nullptr) {
    oru_syslog(LOG_INFO, "malloc fail (%d)", static_cast<int>(bytes));
    return 1;
  }
  map->table = reinterpret_cast<log_entry_t **>(map + 1);
  map->capacity = static_cast<int>(g_log_entry_num);
  map->factor = kLoadFactor;
  map->threshold = static_cast<int>(static_cast<float>(map->capacity) * kLoadFactor);
  map->size = 0;
  map->hashf = hash_str_f;
  map->equalf = equal_str_f;

  if (DumpNorvaneAgentLogConfFilePath(conf, sizeof(conf)) == 0) {
    (void)read_positive(conf, "log_entry_clear_time", 300, &g_log_entry_clear_time);
    (void)read_positive(conf, "log_statistics_exceed", 128, &g_log_statistics_exceed);
  }
  oru_log_inner::run_lock();
  norvane_agent_logger.log_statistics_map = map;
  oru_log_inner::run_unlock();
  return 0;
}

int log_statistics_add_record(const char *file_name, int lineno) {
  log_statistics_map_t *map = table();
  log_statistics_key key;
  if (map == nullptr || !make_key(file_name, lineno, &key)) return 1;
  int hash = map->hashf(&key);
  if (log_entry_t *entry = find(map, key, hash, nullptr); entry != nullptr) {
    entry->value.record++;
    return 0;
  }
  // Plain malloc: the logging allocation wrappers would log back into this lock.
  auto *entry = static_cast<log_entry_t *>(malloc(sizeof(log_entry_t)));
  if (entry == nullptr) return 1;
  memcpy(&entry->key, &key, sizeof(key));
  entry->hash = hash;
  entry->value.record = 1;
  entry->value.first_time = static_cast<nrv_s32>(now_seconds());
  size_t b = bucket_of(map, hash);
  // The entry goes to the head of its chain. Later lines raise record but leave first_time alone,
  // so the window runs from the site's first line and doesn't slide.
  entry->next = map->table[b];
  map->table[b] = entry;
  map->size++;
  return 0;
}

int log_statistics_exceeded(const char *file_name, int lineno) {
  log_statistics_map_t *map = table();
  if (map == nullptr || __atomic_load_n(&g_flow_control, __ATOMIC_RELAXED) != 1) return 0;
  log_statistics_key key;
  if (!make_key(file_name, lineno, &key)) return 0;
  log_entry_t *entry = find(map, key, map->hashf(&key), nullptr);
  // With the threshold at 128, a site whose count is 128 still passes and one at 129 is silenced.
  // A site without an entry is not silenced.
  return entry != nullptr && entry->value.record > static_cast<nrv_u32>(g_log_statistics_exceed) ? 1 : 0;
}

void log_statistics_del_record() {
  ++g_sweep_calls;
  log_statistics_map_t *map = table();
  if (map == nullptr || g_sweep_calls % LOG_STATISTICS_SWEEP_TICKS != 0) return;
  long long now = static_cast<long long>(now_seconds());
  // Keys first, removal after: removing while walking would invalidate the cursor.
  auto *expired = static_cast<log_statistics_key *>(malloc(LOG_STATISTICS_DEL_MAX * sizeof(log_statistics_key)));
  if (expired == nullptr) return;
  int count = 0;
  for (log_entry_t *e = walk_first(map); e != nullptr && count < LOG_STATISTICS_DEL_MAX; e = walk_next(map)) {
    // An entry expires when more than the clear time lies between now and its creation, in either
    // direction: with 300 seconds, an age of 300 stays and 301 goes, as does -301 after the clock
    // was set back. Without the second test such an entry would stay until the clock had caught
    // up.
    long long age = now - static_cast<long long>(e->value.first_time);
    if (age > g_log_entry_clear_time || -age > g_log_entry_clear_time) expired[count++] = e->key;
  }
  for (int i = 0; i < count; ++i) log_statistics_del_entry(map, expired[i]);
  free(expired);
}

unsigned log_statistics_calls_to_sweep() {
  log_statistics_map_t *map = table();
  if (map == nullptr || map->size == 0) return 0;
  // After 9 calls the next one sweeps, which gives 1; after 10 the count starts over, which gives
  // 10.
  return LOG_STATISTICS_SWEEP_TICKS - g_sweep_calls % LOG_STATISTICS_SWEEP_TICKS;
}

int log_statistics_print_entry(int level) {
  char head[kSummaryMax + 1];
  int n = header(head, sizeof(head));
  // An unreadable clock prints nothing and still returns 0, while a header that couldn't be
  // formatted returns 1. Both leave before the lock is taken.
  if (n < 0) return 0;
  if (n == 0) return 1;
  oru_log_inner::run_lock();
  oru_write_log_to_buf(head);
  log_statistics_map_t *map = table();
  if (map != nullptr) {
    for (log_entry_t *e = walk_first(map); e != nullptr; e = walk_next(map)) {
      // Strictly below the threshold is skipped, so a site at exactly 128 is listed although it is
      // neither silenced nor summarised.
      if (level == 0 && e->value.record < static_cast<nrv_u32>(g_log_statistics_exceed)) continue;
      char line[kPrintLineMax];
      int m = snprintf(line, sizeof(line), "log position[%s] trigger times[%d]\n", e->key.file_lineno,
                       static_cast<int>(e->value.record));
      if (m <= 0) continue;
      // m is the length wanted, not the length written. A 94-character key with a 3-digit count
      // needs 128 characters, one too many; index 126 then becomes the line feed before the NUL at
      // 127.
      if (static_cast<size_t>(m) >= sizeof(line)) line[sizeof(line) - 2] = '\n';  // cut, still one line
      oru_write_log_to_buf(line);
    }
  }
  oru_log_inner::run_unlock();
  return 0;
}

void log_statistics_TEST_set_clock(time_t (*now)(void)) { g_clock = now; }

void log_statistics_TEST_reset() {
  log_statistics_map_t *map = table();
  if (map != nullptr) {
    for (int i = 0; i < map->capacity; ++i) {
      for (log_entry_t *e = map->table[i]; e != nullptr;) {
        log_entry_t *next = e->next;
        free(e);
        e = next;
      }
    }
    free(map);
  }
  // A null pointer makes the next log_statistics_init build a fresh table instead of taking its
  // second-start path.
  norvane_agent_logger.log_statistics_map = nullptr;
  g_clock = nullptr;
  g_sweep_calls = 0;
  g_log_entry_num = 512;
  g_log_entry_clear_time = 300;
  g_log_statistics_exceed = 128;
}
