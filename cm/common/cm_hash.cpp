// The locked wrapper of the platform hash.
#include "cm_hash.h"

#include "cm_log.h"

namespace {

bool missing(const cm_hash_s *table) {
  if (table != nullptr) return false;
  CM_LOG(CM_LOG_ERR, "cm hash data is NULL.");
  return true;
}

}  // namespace

s32 cm_hash_create(u32 uiHashSize, cm_hash_s *table) {
  if (missing(table)) return -1;
  (void)tvax_mtx_init(&table->lock, nullptr);
  tvax_mtx_lock(&table->lock);
  s32 ret = tvax_hash_create(uiHashSize, &table->hash, CM_MODULE_ID);
  tvax_mtx_unlock(&table->lock);
  return ret;
}

s32 cm_hash_destory(cm_hash_s *table, tvax_hash_data_op_func pfDataOp) {
  if (missing(table)) return -1;
  tvax_mtx_lock(&table->lock);
  s32 ret = tvax_hash_destory(table->hash, pfDataOp);
  table->hash = nullptr;
  tvax_mtx_unlock(&table->lock);
  tvax_mtx_destroy(&table->lock);
  return ret;
}

s32 cm_hash_insert(cm_hash_s *table, void *record) {
  if (missing(table)) return -1;
  tvax_mtx_lock(&table->lock);
  s32 ret = tvax_hash_insert(table->hash, record);
  tvax_mtx_unlock(&table->lock);
  return ret;
}

s32 cm_hash_delete(cm_hash_s *table, u32 uiKey1, u64 ullKey2, void **record) {
  if (missing(table)) return -1;
  tvax_mtx_lock(&table->lock);
  s32 ret = tvax_hash_delete(table->hash, uiKey1, ullKey2, record);
  tvax_mtx_unlock(&table->lock);
  return ret;
}

s32 cm_hash_search(cm_hash_s *table, u32 uiKey1, u64 ullKey2, void **record) {
  if (missing(table)) return -1;
  tvax_mtx_lock(&table->lock);
  s32 ret = tvax_hash_search(table->hash, uiKey1, ullKey2, record);
  tvax_mtx_unlock(&table->lock);
  return ret;
}

s32 cm_hash_for_each(cm_hash_s *table, tvax_hash_for_each_func pFn, bool bRetFlag) {
  if (missing(table)) return -1;
  return tvax_hash_for_each(table->hash, pFn, bRetFlag ? 1 : 0);
}

s32 cm_hash_for_each_ex(cm_hash_s *table, tvax_hash_for_each_func_ex pFn, void *pFnArgs, bool bRetFlag) {
  if (missing(table)) return -1;
  return tvax_hash_for_each_ex(table->hash, pFn, pFnArgs, bRetFlag ? 1 : 0);
}

s32 cm_hash_lock(cm_hash_s *table) {
  if (missing(table)) return -1;
  tvax_mtx_lock(&table->lock);
  return 0;
}

s32 cm_hash_unlock(cm_hash_s *table) {
  if (missing(table)) return -1;
  tvax_mtx_unlock(&table->lock);
  return 0;
}
