// The CM hash tables.
//
// cm_hash_s: the platform's intrusive (u32, u64)-keyed hash (tvax_hash.h) under a mutex. Records begin
// with a tvax_hash_data_s and stay their creator's. Create, destroy, insert, delete and search take the
// mutex; the two for-each walks do not (a caller that walks while others change the table holds a lock
// of its own; a callback may call the locked operations). Every operation on a null table logs "cm hash
// data is NULL." and returns -1; otherwise the platform's result (0 success, TVAX_HASH_*).
//
// CM_HASH_MAP_S: a chained map keyed by byte strings of up to 64 bytes, entries from the CM LV memory,
// no lock, a fixed power-of-two size (never rehashed). Results CM_HASH_CODE_E; no logging.
#pragma once

#include "cm_types.h"
#include "tvax_hash.h"
#include "tvax_sync.h"

typedef struct tag_cm_hash_s {
  tvax_hash_s *hash;
  tvax_mtx_t lock;
} cm_hash_s;

s32 cm_hash_create(u32 uiHashSize, cm_hash_s *table);
s32 cm_hash_destory(cm_hash_s *table, tvax_hash_data_op_func pfDataOp);
s32 cm_hash_insert(cm_hash_s *table, void *record);
s32 cm_hash_delete(cm_hash_s *table, u32 uiKey1, u64 ullKey2, void **record);
s32 cm_hash_search(cm_hash_s *table, u32 uiKey1, u64 ullKey2, void **record);
s32 cm_hash_for_each(cm_hash_s *table, tvax_hash_for_each_func pFn, bool bRetFlag);
s32 cm_hash_for_each_ex(cm_hash_s *table, tvax_hash_for_each_func_ex pFn, void *pFnArgs, bool bRetFlag);
s32 cm_hash_lock(cm_hash_s *table);
s32 cm_hash_unlock(cm_hash_s *table);

typedef enum tagCM_HASH_CODE_E {
  CM_HASH_CODE_OK = 0,
  CM_HASH_CODE_FAIL = 1,       // a bad argument or no memory
  CM_HASH_CODE_NOT_EXIST = 2,
  CM_HASH_CODE_EXIST = 3,
  CM_HASH_CODE_FINISH = 4,     // what a callback returns to end a checked walk
  CM_HASH_CODE_BUTT = 5,
} CM_HASH_CODE_E;

#define CM_HASH_KEY_MAX 64

typedef struct tagCM_HASH_KEY_S {
  u8 data[CM_HASH_KEY_MAX];  // not terminated
  u32 data_len;
  u32 hash;  // cm_hash_func(data, data_len, 0)
} CM_HASH_KEY_S;

typedef struct tagCM_HASH_ENTRY_S {
  CM_HASH_KEY_S key;
  struct tagCM_HASH_ENTRY_S *next;
  void *item;  // the caller's, not owned
} CM_HASH_ENTRY_S;

typedef struct tagCM_HASH_MAP_S {
  CM_HASH_ENTRY_S **bucket_array;
  u32 array_length;  // a power of two
  u32 flag;
} CM_HASH_MAP_S;

typedef s32 (*CM_HASH_FOR_EACH_FUNC)(const char *key, u32 key_len, void *item, void *ctx);
typedef s32 (*CM_HASH_FOR_EACH_FUNC_EX)(void *item);

s32 cm_hash_map_init(CM_HASH_MAP_S *hash_map, u32 size);
s32 cm_hash_map_search(CM_HASH_MAP_S *hash_map, const char *key, u32 key_len, void **item);
s32 cm_hash_map_insert(CM_HASH_MAP_S *hash_map, const char *key, u32 key_len, void *item);
s32 cm_hash_map_delete(CM_HASH_MAP_S *hash_map, const char *key, u32 key_len, void **item);
// checkRet non-zero: the first non-zero callback result ends the walk and is returned. A callback must
// not delete the entry it is given.
s32 cm_hash_map_for_each(CM_HASH_MAP_S *hash_map, CM_HASH_FOR_EACH_FUNC func, s32 checkRet, void *ctx);
s32 cm_hash_map_for_each_ex(CM_HASH_MAP_S *hash_map, CM_HASH_FOR_EACH_FUNC_EX func, s32 checkRet);
// Frees every entry and the chain heads (not the items); init again before further use.
void cm_hash_map_finit(CM_HASH_MAP_S *hash_map);
u32 cm_hash_func(const void *data, u32 n, u32 seed);
