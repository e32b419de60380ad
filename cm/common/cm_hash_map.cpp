// The string-keyed chained map and the string hash.
#include <string.h>

#include "cm_hash.h"
#include "cm_mem.h"

namespace {

// Finds the link that points at the entry of the key, or at the null end of its chain.
CM_HASH_ENTRY_S **find_link(CM_HASH_MAP_S *map, const char *key, u32 key_len, u32 hash) {
  CM_HASH_ENTRY_S **link = &map->bucket_array[hash & (map->array_length - 1)];
  for (; *link != nullptr; link = &(*link)->next) {
    const CM_HASH_KEY_S &k = (*link)->key;
    if (k.hash == hash && k.data_len == key_len && memcmp(k.data, key, key_len) == 0) break;
  }
  return link;
}

bool usable(const CM_HASH_MAP_S *map) { return map->bucket_array != nullptr && map->array_length != 0; }

}  // namespace

u32 cm_hash_func(const void *data, u32 n, u32 seed) {
  const u32 m = 0xc6a4a793u;
  const u8 *p = static_cast<const u8 *>(data);
  u32 h = seed ^ (n * m);
  while (n >= 4) {
    u32 w = static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
            static_cast<u32>(p[3]) << 24;
    h += w;
    h *= m;
    h ^= h >> 16;
    p += 4;
    n -= 4;
  }
  // The tails do not fall through: 3 adds only its third byte, 2 only its second.
  switch (n) {
    case 3:
      h += static_cast<u32>(p[2]) << 16;
      break;
    case 2:
      h += static_cast<u32>(p[1]) << 8;
      break;
    case 1:
      h += p[0];
      h *= m;
      h ^= h >> 24;
      break;
    default:
      break;
  }
  return h;
}

s32 cm_hash_map_init(CM_HASH_MAP_S *hash_map, u32 size) {
  if (hash_map == nullptr) return CM_HASH_CODE_FAIL;
  hash_map->bucket_array = nullptr;
  hash_map->array_length = 0;
  auto *heads = static_cast<CM_HASH_ENTRY_S **>(cm_mem_malloc_lv(sizeof(CM_HASH_ENTRY_S *) * static_cast<u64>(size)));
  if (heads == nullptr) return CM_HASH_CODE_FAIL;
  memset(heads, 0, sizeof(CM_HASH_ENTRY_S *) * size);
  hash_map->bucket_array = heads;
  hash_map->array_length = size;
  return CM_HASH_CODE_OK;
}

s32 cm_hash_map_search(CM_HASH_MAP_S *hash_map, const char *key, u32 key_len, void **item) {
  if (hash_map == nullptr || key == nullptr || item == nullptr || !usable(hash_map)) return CM_HASH_CODE_FAIL;
  CM_HASH_ENTRY_S **link = find_link(hash_map, key, key_len, cm_hash_func(key, key_len, 0));
  if (*link == nullptr) return CM_HASH_CODE_NOT_EXIST;
  *item = (*link)->item;
  return CM_HASH_CODE_OK;
}

s32 cm_hash_map_insert(CM_HASH_MAP_S *hash_map, const char *key, u32 key_len, void *item) {
  if (hash_map == nullptr || key == nullptr || key_len > CM_HASH_KEY_MAX || !usable(hash_map)) {
    return CM_HASH_CODE_FAIL;
  }
  const u32 hash = cm_hash_func(key, key_len, 0);
  CM_HASH_ENTRY_S **link = find_link(hash_map, key, key_len, hash);
  if (*link != nullptr) return CM_HASH_CODE_EXIST;
  auto *entry = static_cast<CM_HASH_ENTRY_S *>(cm_mem_malloc_lv(sizeof(CM_HASH_ENTRY_S)));
  if (entry == nullptr) return CM_HASH_CODE_FAIL;
  memcpy(entry->key.data, key, key_len);
  entry->key.data_len = key_len;
  entry->key.hash = hash;
  entry->next = nullptr;
  entry->item = item;
  *link = entry;
  return CM_HASH_CODE_OK;
}

s32 cm_hash_map_delete(CM_HASH_MAP_S *hash_map, const char *key, u32 key_len, void **item) {
  if (hash_map == nullptr || key == nullptr || item == nullptr || !usable(hash_map)) return CM_HASH_CODE_FAIL;
  CM_HASH_ENTRY_S **link = find_link(hash_map, key, key_len, cm_hash_func(key, key_len, 0));
  CM_HASH_ENTRY_S *entry = *link;
  if (entry == nullptr) return CM_HASH_CODE_NOT_EXIST;
  *item = entry->item;
  *link = entry->next;
  cm_mem_free_lv(entry);
  return CM_HASH_CODE_OK;
}

s32 cm_hash_map_for_each(CM_HASH_MAP_S *hash_map, CM_HASH_FOR_EACH_FUNC func, s32 checkRet, void *ctx) {
  if (hash_map == nullptr || func == nullptr || hash_map->bucket_array == nullptr) return CM_HASH_CODE_OK;
  for (u32 i = 0; i < hash_map->array_length; ++i) {
    for (CM_HASH_ENTRY_S *e = hash_map->bucket_array[i]; e != nullptr; e = e->next) {
      s32 ret = func(reinterpret_cast<const char *>(e->key.data), e->key.data_len, e->item, ctx);
      if (checkRet != 0 && ret != 0) return ret;
    }
  }
  return CM_HASH_CODE_OK;
}

s32 cm_hash_map_for_each_ex(CM_HASH_MAP_S *hash_map, CM_HASH_FOR_EACH_FUNC_EX func, s32 checkRet) {
  if (hash_map == nullptr || func == nullptr || hash_map->bucket_array == nullptr) return CM_HASH_CODE_OK;
  for (u32 i = 0; i < hash_map->array_length; ++i) {
    for (CM_HASH_ENTRY_S *e = hash_map->bucket_array[i]; e != nullptr; e = e->next) {
      s32 ret = func(e->item);
      if (checkRet != 0 && ret != 0) return ret;
    }
  }
  return CM_HASH_CODE_OK;
}

void cm_hash_map_finit(CM_HASH_MAP_S *hash_map) {
  if (hash_map == nullptr) return;
  if (hash_map->bucket_array != nullptr) {
    for (u32 i = 0; i < hash_map->array_length; ++i) {
      CM_HASH_ENTRY_S *e = hash_map->bucket_array[i];
      while (e != nullptr) {
        CM_HASH_ENTRY_S *next = e->next;
        cm_mem_free_lv(e);
        e = next;
      }
    }
    cm_mem_free_lv(hash_map->bucket_array);
  }
  hash_map->bucket_array = nullptr;
  hash_map->array_length = 0;
}
