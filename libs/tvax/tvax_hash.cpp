// The intrusive (u32, u64)-keyed chained hash.
#include "tvax_hash.h"

#include <stdlib.h>

// Chains the caller's records into a fixed, power-of-two array of list heads through the link
// embedded in each record. Insert, search and delete find their chain from the two keys, so a
// record's keys must not change while it is linked. Visiting and destroying share one walk over
// the buckets. The bucket array never grows, so chains lengthen as records are added.
struct tvax_hash_s {
  uint32_t mask;
  uint32_t count;
  uint32_t mid;
  tvax_list_head_t *buckets;
};

namespace {

// The multiplication spreads key1 over 64 bits, and the shifts fold high bits into the low ones,
// because the mask keeps just those. With 8 buckets the mask is 7 and the index runs from 0 to 7.
tvax_list_head_t *bucket_of(const tvax_hash_s *t, uint32_t key1, uint64_t key2) {
  uint64_t h = key2 ^ (static_cast<uint64_t>(key1) * 0x9E3779B97F4A7C15ull);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return &t->buckets[h & t->mask];
}

tvax_hash_data_s *find(const tvax_hash_s *t, uint32_t key1, uint64_t key2) {
  tvax_list_head_t *head = bucket_of(t, key1, key2);
  tvax_list_head_t *pos;
  tvax_list_for_each(pos, head) {
    tvax_hash_data_s *d = tvax_list_entry(pos, tvax_hash_data_s, stConflictList);
    if (d->uiKey1 == key1 && d->ullKey2 == key2) return d;
  }
  return nullptr;
}

// The next link is fetched before the visit, so a visitor may unlink or free the record it is
// given, but not the one after it. With bRetFlag 0 the results are ignored and the walk runs to
// the end.
template <typename Visit>
int32_t walk(tvax_hash_s *t, int32_t bRetFlag, Visit visit) {
  for (uint32_t i = 0; i <= t->mask; ++i) {
    tvax_list_head_t *pos, *n;
    tvax_list_for_each_safe(pos, n, &t->buckets[i]) {
      int32_t rc = visit(tvax_list_entry(pos, tvax_hash_data_s, stConflictList));
      if (bRetFlag && rc != 0) return rc;
    }
  }
  return 0;
}

}  // namespace

int32_t tvax_hash_create(uint32_t size, tvax_hash_s **table, uint32_t mid) {
  if (table == nullptr) return TVAX_HASH_ERR_PARA;
  // Doubling gives 8 for size 5 and 1 for size 0. The cap at 1u << 30 stops the shift from running
  // over to 0, which would loop forever for a huge size.
  uint32_t n = 1;
  while (n < size && n < (1u << 30)) n <<= 1;
  auto *t = static_cast<tvax_hash_s *>(calloc(1, sizeof(tvax_hash_s)));
  if (t == nullptr) return TVAX_HASH_NOMEM;
  t->buckets = static_cast<tvax_list_head_t *>(calloc(n, sizeof(tvax_list_head_t)));
  if (t->buckets == nullptr) {
    free(t);
    return TVAX_HASH_NOMEM;
  }
  for (uint32_t i = 0; i < n; ++i) tvax_list_init(&t->buckets[i]);
  t->mask = n - 1;
  t->mid = mid;
  *table = t;
  return TVAX_HASH_OK;
}

int32_t tvax_hash_destory(tvax_hash_s *table, tvax_hash_data_op_func fn) {
  if (table == nullptr) return TVAX_HASH_ERR_PARA;
  // Each record is unlinked before fn sees it, so fn may free it.
  walk(table, 0, [&](tvax_hash_data_s *d) {
    tvax_list_del(&d->stConflictList);
    if (fn != nullptr) fn(d);
    return 0;
  });
  free(table->buckets);
  free(table);
  return TVAX_HASH_OK;
}

int32_t tvax_hash_insert(tvax_hash_s *table, void *record) {
  if (table == nullptr || record == nullptr) return TVAX_HASH_ERR_PARA;
  auto *d = static_cast<tvax_hash_data_s *>(record);
  // The lookup comes first because linking a record that is already in the table would corrupt its
  // chain.
  if (find(table, d->uiKey1, d->ullKey2) != nullptr) return TVAX_HASH_EXIST;
  tvax_list_add_tail(&d->stConflictList, bucket_of(table, d->uiKey1, d->ullKey2));
  ++table->count;
  return TVAX_HASH_OK;
}

int32_t tvax_hash_search(tvax_hash_s *table, uint32_t key1, uint64_t key2, void **record) {
  if (table == nullptr || record == nullptr) return TVAX_HASH_ERR_PARA;
  tvax_hash_data_s *d = find(table, key1, key2);
  // On a miss *record is left untouched, so callers must go by the return code.
  if (d == nullptr) return TVAX_HASH_NOT_EXIST;
  *record = d;
  return TVAX_HASH_OK;
}

int32_t tvax_hash_delete(tvax_hash_s *table, uint32_t key1, uint64_t key2, void **record) {
  if (table == nullptr || record == nullptr) return TVAX_HASH_ERR_PARA;
  tvax_hash_data_s *d = find(table, key1, key2);
  if (d == nullptr) return TVAX_HASH_NOT_EXIST;
  // Unlinking frees nothing: the record goes back to the caller, who may then change its keys or
  // insert it again.
  tvax_list_del(&d->stConflictList);
  --table->count;
  *record = d;
  return TVAX_HASH_OK;
}

int32_t tvax_hash_for_each(tvax_hash_s *table, tvax_hash_for_each_func fn, int32_t bRetFlag) {
  if (table == nullptr || fn == nullptr) return TVAX_HASH_ERR_PARA;
  return walk(table, bRetFlag, [&](tvax_hash_data_s *d) { return fn(d); });
}

int32_t tvax_hash_for_each_ex(tvax_hash_s *table, tvax_hash_for_each_func_ex fn, void *args, int32_t bRetFlag) {
  if (table == nullptr || fn == nullptr) return TVAX_HASH_ERR_PARA;
  return walk(table, bRetFlag, [&](tvax_hash_data_s *d) { return fn(d, args); });
}
