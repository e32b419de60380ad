// Chained hash of intrusive records keyed by (u32, u64), of the platform abstraction library.
//
// A record begins with a tvax_hash_data_s; the table only links it, the record stays its creator's.
// No lock: callers serialise (cm/common's cm_hash wraps it in a mutex).
#pragma once

#include <stdint.h>

#include "tvax_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TVAX_HASH_OK 0
#define TVAX_HASH_ERR_PARA 1  // a null table, record or out parameter
#define TVAX_HASH_NOT_EXIST 2
#define TVAX_HASH_EXIST 3  // insert of a key that is present: refused, nothing changes
#define TVAX_HASH_NOMEM 4

typedef struct tvax_hash_data_s {
  tvax_list_head_t stConflictList;
  uint64_t ullKey2;
  uint32_t uiKey1;
} tvax_hash_data_s;

typedef struct tvax_hash_s tvax_hash_s;

typedef void (*tvax_hash_data_op_func)(void *record);
typedef int32_t (*tvax_hash_for_each_func)(void *record);
typedef int32_t (*tvax_hash_for_each_func_ex)(void *record, void *args);

// A table of size buckets (rounded up to a power of two, at least 1); mid is the module charged with it.
int32_t tvax_hash_create(uint32_t size, tvax_hash_s **table, uint32_t mid);
// Calls fn (when not null) for every record still linked, then frees the table.
int32_t tvax_hash_destory(tvax_hash_s *table, tvax_hash_data_op_func fn);
// record: a tvax_hash_data_s with its keys set.
int32_t tvax_hash_insert(tvax_hash_s *table, void *record);
int32_t tvax_hash_search(tvax_hash_s *table, uint32_t key1, uint64_t key2, void **record);
// Unlinks the record of the key and hands it back.
int32_t tvax_hash_delete(tvax_hash_s *table, uint32_t key1, uint64_t key2, void **record);
// Visits every record, bucket by bucket; the callback may unlink the record it is given. With
// bRetFlag non-zero the first non-zero callback result ends the walk and is returned; else 0.
int32_t tvax_hash_for_each(tvax_hash_s *table, tvax_hash_for_each_func fn, int32_t bRetFlag);
int32_t tvax_hash_for_each_ex(tvax_hash_s *table, tvax_hash_for_each_func_ex fn, void *args, int32_t bRetFlag);

#ifdef __cplusplus
}
#endif
