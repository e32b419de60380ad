// The TLV map and its records: a fixed table of 999 chained buckets that never grows, entries taken
// one by one, and the encode and parse walks over bucket 0..998, newest entry of a bucket first.
#include "core/nrv_tlv.h"

#include <string.h>

#include <algorithm>

#include "core/nrv_frm_hooks.h"
#include "core/nrv_str_util.h"
#include "mem/nrv_mem_wrap.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_assert.h"

namespace nrv_frm {

namespace {

constexpr nrv_u8 kMidOm = 19;

map_tlv_entry_t *entry_alloc() {
  if (b_mem_alloced_from_framework) {
    void *p = nrv_frm_module_mem_alloc(kMidOm, sizeof(map_tlv_entry_t));
    if (p != nullptr) {
      auto *e = static_cast<map_tlv_entry_t *>(p);
      memset(e, 0, sizeof(*e));
      e->from_framework = true;
      return e;
    }
  }
  // No module memory (yet): the general allocator, and the entry remembers it.
  return static_cast<map_tlv_entry_t *>(nrv_calloc(1, sizeof(map_tlv_entry_t)));
}

void entry_free(map_tlv_entry_t *e) {
  if (e->from_framework)
    nrv_frm_module_mem_free(e);
  else
    nrv_free(e);
}

size_t bucket_of(int hash) { return static_cast<size_t>(hash) % NRV_TLV_MAP_CAPACITY; }

// Unlinks the entry equal to key from its bucket; the unlinked entry or null.
map_tlv_entry_t *unlink_equal(map_tlv_t *map, const map_tlv_entry_t *probe) {
  map_tlv_entry_t **link = &map->table[bucket_of(probe->hash)];
  for (; *link != nullptr; link = &(*link)->next) {
    map_tlv_entry_t *e = *link;
    if (e->hash == probe->hash && map->equalf(&e->key, &probe->key)) {
      *link = e->next;
      e->next = nullptr;
      map->size--;
      return e;
    }
  }
  return nullptr;
}

map_tlv_entry_t *find_key(const map_tlv_string_key_t *key) {
  map_tlv_t *map = p_map_tlv_single;
  int hash = map->hashf(key);
  for (map_tlv_entry_t *e = map->table[bucket_of(hash)]; e != nullptr; e = e->next) {
    if (e->hash == hash && map->equalf(&e->key, key)) return e;
  }
  return nullptr;
}

// Every entry in walk order; f returns false to end the walk. The next link is read before f runs.
template <typename F>
void walk(F f) {
  map_tlv_t *map = p_map_tlv_single;
  for (int b = 0; b < map->capacity; ++b) {
    for (map_tlv_entry_t *e = map->table[b], *nx = nullptr; e != nullptr; e = nx) {
      nx = e->next;
      if (!f(e)) return;
    }
  }
}

// Inserts name with the value (null for a registration); false when refused or when it replaced one.
bool insert(const char *name, nrv_u16 length, const void *pValue, bool is_write) {
  map_tlv_entry_t *entry = entry_alloc();
  if (entry == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "p_map_entry = NULL");
    return false;
  }
  size_t name_len = strlen(name);
  if (name_len >= MAX_PARAM_NAME_LEN) {
    NRV_FRM_LOG(NRV_FRM_ERROR,
                "name[%s] is out of p_tlv_entry->key.name buffer size, name length[%u], buffer size[%u]", name,
                static_cast<unsigned>(name_len), MAX_PARAM_NAME_LEN);
    entry_free(entry);
    return false;
  }
  if (nrv_strncpy_s(entry->key.name, MAX_PARAM_NAME_LEN, name, name_len) != 0)
    NRV_FRM_LOG(NRV_FRM_ERROR, "strncpy_s secure function failed, destMax<%u>, count<%u>.", MAX_PARAM_NAME_LEN,
                static_cast<unsigned>(name_len));
  if (is_write) {
    tlv_length_single += MAX_PARAM_NAME_LEN;
    tlv_length_single += sizeof(nrv_u16);
    tlv_length_single += length;
    entry->value.length = length;
    entry->value.pValue = const_cast<void *>(pValue);
  }
  map_tlv_t *map = p_map_tlv_single;
  entry->hash = map->hashf(&entry->key);
  map_tlv_entry_t *old = unlink_equal(map, entry);
  map_tlv_entry_t **head = &map->table[bucket_of(entry->hash)];
  entry->next = *head;
  *head = entry;
  map->size++;
  if (old != nullptr) {
    NRV_FRM_LOG(NRV_FRM_INFO, "name = %s, p_old_tlv_entry isn't NULL", name);
    entry_free(old);
    return false;
  }
  return true;
}

// Skips or takes the value of the record whose name ended at count; false on a broken record.
bool parse_value(const unsigned char *src, nrv_u32 buflen, nrv_u32 *count, map_tlv_entry_t *entry) {
  if (static_cast<nrv_u64>(*count) + sizeof(nrv_u16) >= buflen) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "data of tlv occur error, find in checking of length");
    return false;
  }
  nrv_u16 len;
  memcpy(&len, src + *count, sizeof(len));
  if (entry != nullptr && entry->value.pValue != nullptr && entry->value.length < len) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "buffer length < tlv length");
    return false;
  }
  if (entry != nullptr) entry->value.length = len;
  if (static_cast<nrv_u64>(*count) + sizeof(nrv_u16) + len > buflen) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "data of tlv occur error, find in checking of value");
    return false;
  }
  const unsigned char *value = src + *count + sizeof(nrv_u16);
  if (entry != nullptr) {
    if (entry->value.pValue == nullptr) {
      entry->value.pValue = const_cast<unsigned char *>(value);
    } else {
      // A buffer of at least len bytes already: its first len - 1 bytes take the new value.
      int ret = len == 0 ? -1 : nrv_memmove_s(entry->value.pValue, len, value, len - 1u);
      if (ret != 0) {
        NRV_FRM_LOG(NRV_FRM_ERROR, "memcpy_s failed, ret = %d", ret);
        return false;
      }
    }
  }
  *count += static_cast<nrv_u32>(sizeof(nrv_u16)) + len;
  return true;
}

bool all_valid(check_param_validity check_param) {
  bool ok = true;
  walk([&](map_tlv_entry_t *e) { return ok = check_param(e); });
  return ok;
}

// What a getter finds under name.
enum class Found { kNoEntry, kNoValue, kValue };
Found value_of(const char *name, const map_tlv_entry_t **out) {
  *out = tlv_read(name);
  if (*out == nullptr) return Found::kNoEntry;
  return (*out)->value.pValue == nullptr ? Found::kNoValue : Found::kValue;
}

// The decimal value of name's text for the 32- and 64-bit getters (each width logs from its own sites).
template <typename T>
bool number_value(const char *name, T *value) {
  const map_tlv_entry_t *e;
  switch (value_of(name, &e)) {
    case Found::kNoEntry:
      NRV_FRM_LOG(NRV_FRM_ERROR, "tlv_read return NULL");
      return false;
    case Found::kNoValue:
      if constexpr (sizeof(T) == 4)
        NRV_FRM_LOG(NRV_FRM_ERROR, "int32 value don't exist");
      else
        NRV_FRM_LOG(NRV_FRM_ERROR, "int64 value don't exist");
      return false;
    case Found::kValue:
      break;
  }
  *value = static_cast<T>(nrv_dec_wrap(static_cast<const char *>(e->value.pValue), e->value.length));
  return true;
}

}  // namespace

map_tlv_t *p_map_tlv_single = nullptr;
pthread_mutex_t tlv_lock_single = PTHREAD_MUTEX_INITIALIZER;
nrv_u32 tlv_length_single = 0;
bool b_mem_alloced_from_framework = true;

int hash_str_f(const char *name) {
  if (name == nullptr) return 0;
  nrv_u32 h = 0x811C9DC5u;
  for (size_t i = 0; i < MAX_PARAM_NAME_LEN && name[i] != '\0'; ++i) {
    h ^= static_cast<unsigned char>(name[i]);
    h *= 0x01000193u;
  }
  if (h == 0x80000000u) return 0;
  nrv_u32 mag = (h & 0x80000000u) != 0 ? 0u - h : h;  // the absolute value of the signed reading
  return static_cast<int>(mag & 0x7FFFFFFFu);
}

int hash_tlv_str(const void *key) {
  return key == nullptr ? 0 : hash_str_f(static_cast<const map_tlv_string_key_t *>(key)->name);
}

bool equal_str_f(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return false;
  return a == b || strncmp(a, b, MAX_PARAM_NAME_LEN) == 0;
}

bool equal_tlv_str(const void *a, const void *b) {
  if (a == nullptr || b == nullptr) return false;
  return equal_str_f(static_cast<const map_tlv_string_key_t *>(a)->name,
                     static_cast<const map_tlv_string_key_t *>(b)->name);
}

bool check_param_valid(map_tlv_entry_t *) { return true; }

nrv_int nrv_tlv_init(void) {
  if (p_map_tlv_single != nullptr) return 0;
  NRV_MUTEX_INIT(&tlv_lock_single, nullptr);
  nrv_u32 size = static_cast<nrv_u32>(sizeof(map_tlv_t) + NRV_TLV_MAP_CAPACITY * sizeof(map_tlv_entry_t *));
  NRV_FRM_LOG(NRV_FRM_INFO, "size = %d", static_cast<int>(size));
  void *block = nrv_frm_module_mem_get_heap(kMidOm, size);
  if (block == nullptr) {
    NRV_FRM_LOG(NRV_FRM_INFO, "nrv_mem_get_heap(NRV_MID_OM, %d) return NULL, p_map_tlv(%p), osd_index(%u).",
                static_cast<int>(size), static_cast<void *>(&p_map_tlv_single), 0u);
    b_mem_alloced_from_framework = false;
    block = nrv_malloc(size);
    if (block == nullptr) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "Create map_tlv_t MAP failed: no enough heap memory");
      return -1;
    }
  }
  memset(block, 0, size);
  auto *map = static_cast<map_tlv_t *>(block);
  map->capacity = NRV_TLV_MAP_CAPACITY;
  map->factor = NRV_TLV_MAP_FACTOR;
  map->size = 0;
  map->table = reinterpret_cast<map_tlv_entry_t **>(map + 1);
  map->threshold = static_cast<int>(NRV_TLV_MAP_CAPACITY * NRV_TLV_MAP_FACTOR);
  map->hashf = hash_tlv_str;
  map->equalf = equal_tlv_str;
  map->freef = tlv_free;
  p_map_tlv_single = map;
  return 0;
}

nrv_int nrv_tlv_open(void) {
  bool checkStatus = p_map_tlv_single != nullptr;
  NRV_ASSERT(checkStatus);
  NRV_MUTEX_LOCK(&tlv_lock_single);
  tlv_length_single = 0;
  return 0;
}

void nrv_tlv_close(void) {
  if (p_map_tlv_single == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "p_map_tlv = NULL");
    return;
  }
  p_map_tlv_single->freef(p_map_tlv_single);
  NRV_MUTEX_UNLOCK(&tlv_lock_single);
}

void tlv_register(const char *name) {
  NRV_ASSERT(NULL != name);
  insert(name, 0, nullptr, false);
}

bool tlv_write(const char *name, nrv_u16 length, const void *pValue) {
  NRV_ASSERT(name != NULL);
  NRV_ASSERT(pValue != NULL);
  return insert(name, length, pValue, true);
}

map_tlv_entry_t *tlv_read(const char *name) {
  NRV_ASSERT(NULL != name);
  size_t name_len = strlen(name);
  if (name_len >= MAX_PARAM_NAME_LEN) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "name[%s] is out of tlv_key.name buffer size, name length[%u], buffer size[%u]",
                name, static_cast<unsigned>(name_len), MAX_PARAM_NAME_LEN);
    return nullptr;
  }
  map_tlv_string_key_t key{};
  memcpy(key.name, name, name_len);
  return find_key(&key);
}

nrv_u32 nrv_get_tlv_length(void) { return tlv_length_single; }

bool nrv_tlv_encode(void *pDst, nrv_u32 buflen) {
  NRV_ASSERT(NULL != pDst);
  bool checkStatus = p_map_tlv_single != nullptr;
  NRV_ASSERT(checkStatus);
  if (p_map_tlv_single->size == 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "p_map_tlv is empty");
    return false;
  }
  auto *dst = static_cast<unsigned char *>(pDst);
  nrv_u32 count = 0;
  walk([&](map_tlv_entry_t *e) {
    if (buflen - count < MAX_PARAM_NAME_LEN) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "buflen[%u] minus count[%u], less than MAX_PARAM_NAME_LEN[%u]", buflen, count,
                  MAX_PARAM_NAME_LEN);
      return false;
    }
    memcpy(dst + count, e->key.name, MAX_PARAM_NAME_LEN);
    if (buflen - count - MAX_PARAM_NAME_LEN < sizeof(nrv_u16)) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "buflen[%u] minus count[%u], less than size of nrv_u16[%u]", buflen,
                  count + MAX_PARAM_NAME_LEN, static_cast<unsigned>(sizeof(nrv_u16)));
      return false;
    }
    memcpy(dst + count + MAX_PARAM_NAME_LEN, &e->value.length, sizeof(nrv_u16));
    nrv_u32 head = MAX_PARAM_NAME_LEN + static_cast<nrv_u32>(sizeof(nrv_u16));
    if (buflen - count - head < e->value.length) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "buflen[%u] minus count[%u], less than p_map_entry->value.length[%u]", buflen,
                  count + head, static_cast<unsigned>(e->value.length));
      return false;
    }
    if (e->value.length != 0) {
      int ret = nrv_memcpy_s(dst + count + head, buflen - count - head, e->value.pValue, e->value.length);
      if (ret != 0) {
        NRV_FRM_LOG(NRV_FRM_ERROR, "memcpy_s failed, ret = %d", ret);
        return false;
      }
    }
    count += head + e->value.length;
    return true;
  });
  if (count == tlv_length_single) return true;
  NRV_FRM_LOG(NRV_FRM_ERROR, "tlv length occurs error");
  return false;
}

bool nrv_tlv_encode_and_check(void *pDst, nrv_u32 buflen, check_param_validity check_param) {
  return nrv_tlv_encode(pDst, buflen) && all_valid(check_param);
}

bool nrv_tlv_parse(void *pSrc, nrv_u32 buflen) {
  NRV_ASSERT(NULL != pSrc);
  bool checkStatus = p_map_tlv_single != nullptr;
  NRV_ASSERT(checkStatus);
  const auto *src = static_cast<const unsigned char *>(pSrc);
  nrv_u32 count = 0;
  while (static_cast<nrv_u64>(count) + MAX_PARAM_NAME_LEN < buflen) {
    map_tlv_string_key_t key;
    memcpy(key.name, src + count, MAX_PARAM_NAME_LEN);
    count += MAX_PARAM_NAME_LEN;
    map_tlv_entry_t *e = find_key(&key);
    if (e == nullptr)
      NRV_FRM_LOG(NRV_FRM_INFO, "the key come from pSrc cann't be found in map, key.name = %.*s",
                  static_cast<int>(MAX_PARAM_NAME_LEN), key.name);
    if (!parse_value(src, buflen, &count, e)) return false;
  }
  return true;
}

bool nrv_tlv_parse_and_check(void *pSrc, nrv_u32 buflen, check_param_validity check_param) {
  return nrv_tlv_parse(pSrc, buflen) && all_valid(check_param);
}

bool nrv_tlv_get_int32_value_from_string(const char *name, nrv_s32 *value) {
  NRV_ASSERT(name);
  NRV_ASSERT(value);
  return number_value(name, value);
}

bool nrv_tlv_get_int64_value_from_string(const char *name, nrv_s64 *value) {
  NRV_ASSERT(name);
  NRV_ASSERT(value);
  return number_value(name, value);
}

bool nrv_tlv_get_string_value_from_string(const char *name, char *value, int len) {
  NRV_ASSERT(name);
  NRV_ASSERT(value);
  const map_tlv_entry_t *e;
  switch (value_of(name, &e)) {
    case Found::kNoEntry:
      NRV_FRM_LOG(NRV_FRM_ERROR, "tlv_read return NULL, name = %s", name);
      return false;
    case Found::kNoValue:
      NRV_FRM_LOG(NRV_FRM_ERROR, "string value don't exist, name = %s", name);
      return false;
    case Found::kValue:
      break;
  }
  size_t bound = len > 0 ? std::min<size_t>(static_cast<size_t>(len) - 1u, e->value.length) : 0;
  size_t n = strnlen(static_cast<const char *>(e->value.pValue), bound);
  if (len <= 0 || (n != 0 && nrv_memcpy_s(value, static_cast<size_t>(len), e->value.pValue, n) != 0)) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "memcpy_s fail, name = %s, buf_len = %d, value_len = %d", name, len,
                static_cast<int>(n + 1));
    return false;
  }
  value[n] = '\0';
  return true;
}

int tlv_free(void *) {
  map_tlv_t *map = p_map_tlv_single;
  if (map == nullptr) return 0;
  for (int b = 0; b < map->capacity; ++b) {
    while (map_tlv_entry_t *e = map->table[b]) {
      map->table[b] = e->next;
      map->size--;
      entry_free(e);
    }
  }
  map->current = map->next = nullptr;
  map->index = 0;
  b_mem_alloced_from_framework = true;
  tlv_length_single = 0;
  return 0;
}

}  // namespace nrv_frm
