#include "mem/nrv_pool_allocator.h"

#include <string.h>

#include "mem/nrv_mem_traverse.h"
#include "mem/nrv_mem_log.h"
#include "safemem.h"

namespace nrv_frm {

namespace {

constexpr nrv_u64 k64K = 65536;
constexpr nrv_u64 k128K = 131072;

void nrv_allocator_set_threadcache(nrv_pool_allocator_t *a, nrv_u64 usr_size, tvmm_slab_param_t *param) {
  bool may_cache = a->pool_type != NRV_POOL_TYPE_IO || a->is_tarnet_iopool == 1;
  if (a->cache_size >= usr_size && may_cache) param->attribute |= TVMM_ATTR_THREAD_CACHE;
}

tvmm_slab_id_t nrv_pool_allocator_create_slab(nrv_pool_allocator_t *a, nrv_u64 slab_idx, nrv_u64 usr_size,
                                              nrv_u64 head_size) {
  nrv_u64 object_size = head_size + usr_size;
  tvax_spinlock_lock(&a->slab_lock);
  nrv_slab_entry_t &row = a->slab_table[slab_idx];
  if (row.slab_id != 0) {
    tvmm_slab_id_t id = row.slab_id;
    tvax_spinlock_unlock(&a->slab_lock);
    return id;
  }
  tvmm_slab_param_t param;
  memset(&param, 0, sizeof(param));
  tvmm_slab_param_init(&param);
  param.module_id = 1;
  param.object_size = object_size;
  param.attribute = TVMM_ATTR_DESTROY_FORCE;
  param.min_number = 0;
  param.max_number = ~0ull;
  param.alignment = static_cast<nrv_u32>(a->align_size);
  param.pool_id = a->pool_id;
  param.allocator_lite = nullptr;
  nrv_allocator_set_threadcache(a, usr_size, &param);
  if (sprintf_s(param.name, sizeof(param.name), "%s_%lu", a->pool_name, static_cast<unsigned long>(object_size)) <
      0) {
    NRV_MEM_LOG(NRV_FRM_WARN, "Nrv sprintf_s failed, %s_%lu.", a->pool_name, static_cast<unsigned long>(object_size));
  }
  tvmm_slab_id_t id = tvmm_create_slab(&param, 1, "nrv_pool_allocator_create_slab");
  row.object_size = object_size;
  row.last_fail_time = 0;
  // Published last: the unlocked reader in malloc sees a slab only with its row complete.
  __atomic_store_n(&row.slab_id, id, __ATOMIC_RELEASE);
  tvax_spinlock_unlock(&a->slab_lock);
  return id;
}

}  // namespace

nrv_int nrv_get_slab_idx_and_size(nrv_u64 need_size, nrv_u64 *actual_size, nrv_u64 *slab_idx) {
  nrv_u64 idx, size;
  if (need_size <= k64K) {
    idx = need_size <= 1 ? 0 : 64 - static_cast<nrv_u64>(__builtin_clzll(need_size - 1));
    size = 1ull << idx;
  } else if (need_size <= 8 * k64K) {
    idx = ((need_size - 1) >> 16) + 20;
    size = (need_size + k64K - 1) / k64K * k64K;
  } else {
    idx = ((need_size - 1) >> 17) + 30;
    size = (need_size + k128K - 1) / k128K * k128K;
  }
  if (idx >= NRV_POOL_ALLOCATOR_SLABS) return -1;
  *actual_size = size;
  *slab_idx = idx;
  return 0;
}

nrv_int nrv_pool_allocator_init(nrv_pool_allocator_t *pool_allocator, struct nrv_allocator *nrv_alloctor,
                                const char *pool_name, tvmm_pool_id_t pool_id, nrv_u64 pool_type,
                                nrv_u64 cache_size, nrv_u64 align_size) {
  memset(pool_allocator, 0, sizeof(*pool_allocator));
  tvax_spinlock_init(&pool_allocator->slab_lock);
  pool_allocator->pool_id = pool_id;
  pool_allocator->pool_type = pool_type;
  if (sprintf_s(pool_allocator->pool_name, sizeof(pool_allocator->pool_name), "%s", pool_name) < 0) {
    NRV_MEM_LOG(NRV_FRM_WARN, "Nrv sprintf_s failed, %s.", pool_name);
    return -1;
  }
  pool_allocator->nrv_alloctor = nrv_alloctor;
  pool_allocator->cache_size = cache_size;
  pool_allocator->align_size = align_size;
  return 0;
}

void *nrv_pool_allocator_malloc(nrv_pool_allocator_t *pool_allocator, nrv_u64 need_size, nrv_u64 head_size,
                                tvmm_slab_id_t *slab_id, nrv_u64 *slab_index, nrv_u32 moudule_id,
                                const char *func_name) {
  *slab_id = 0;
  nrv_u64 size = 0, idx = 0;
  if (nrv_get_slab_idx_and_size(need_size, &size, &idx) != 0) return nullptr;
  *slab_index = idx;
  tvmm_slab_id_t id = __atomic_load_n(&pool_allocator->slab_table[idx].slab_id, __ATOMIC_ACQUIRE);
  if (id == 0) {
    id = nrv_pool_allocator_create_slab(pool_allocator, idx, size, head_size);
    if (id == 0) return nullptr;
  }
  void *obj = tvmm_slab_malloc(id, moudule_id, func_name);
  *slab_id = id;
  return obj;
}

void nrv_pool_allocator_usage_dump(nrv_pool_allocator_t *pool_allocator) {
  for (const nrv_slab_entry_t &row : pool_allocator->slab_table) {
    tvmm_slab_id_t id = __atomic_load_n(&row.slab_id, __ATOMIC_ACQUIRE);
    if (id != 0) tvmm_slab_dump_usageinfo(id, 1, "nrv_pool_allocator_usage_dump");
  }
}

nrv_s32 nrv_pool_allocator_leak_check(nrv_pool_allocator_t *pool_allocator, nrv_u64 *leak_size,
                                      nrv_u64 leak_mem_threshold) {
  for (int i = NRV_POOL_ALLOCATOR_SLABS - 1; i >= 0; --i) {
    const nrv_slab_entry_t &row = pool_allocator->slab_table[i];
    tvmm_slab_id_t id = __atomic_load_n(&row.slab_id, __ATOMIC_ACQUIRE);
    if (id == 0) continue;
    *leak_size += tvmm_slab_get_leak_number(id) * row.object_size;
    if (*leak_size >= leak_mem_threshold) return 1;
  }
  return 0;
}

nrv_s32 nrv_pool_allocator_object_traverse(nrv_pool_allocator_t *pool_allocator, nrv_pool_object_handler_t handler,
                                           void *context) {
  auto *walk = static_cast<nrv_obj_handler_t *>(context);
  for (const nrv_slab_entry_t &row : pool_allocator->slab_table) {
    tvmm_slab_id_t id = __atomic_load_n(&row.slab_id, __ATOMIC_ACQUIRE);
    if (id == 0) continue;
    walk->slab_id = id;
    if (tvmm_slab_traverse_object(id, handler, context) != 0) {
      NRV_MEM_LOG(NRV_FRM_WARN, "Tvmm allocator object traverse failed, slab(0x%lx).", static_cast<unsigned long>(id));
      return -1;
    }
  }
  return 0;
}

}  // namespace nrv_frm
