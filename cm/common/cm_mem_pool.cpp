// Pool groups, the LV table, their slabs, allocation, statistics and teardown.
#include <stdlib.h>
#include <string.h>

#include <new>

#include "cm_log.h"
#include "cm_mem.h"
#include "cm_mem_registry.h"
#include "cm_mem_stat.h"
#include "cm_tracepoint.h"
#include "tvax_time.h"

namespace {

CM_UMM_MEM_GROUP_S s_cm_mem_group[CM_MEM_GROUP_MAX];
CM_UMM_MEM_INFO_S *s_cm_mem_lv_info = nullptr;
u32 s_cm_mem_lv_info_num = 0;

// What an LV allocation or free reads of its classes, copied at registration into an array of its own
// that nothing writes (on lines of their own), so the scan for a fitting class reads a few packed lines.
struct LvClass {
  u64 fixsize;
  tvmm_slab_id_t slab;
};
constexpr std::align_val_t kLineAlign{64};
LvClass *s_lv_classes = nullptr;

// Where the class scan of a request starts, by size in steps of 8 bytes up to 64 KiB (larger requests
// start at the last step's class): no class before it holds the smallest size of the step. The scan
// from there still checks each class, so classes of any size, in any order, pick as a full scan does.
constexpr u64 kLvStartStep = 8;
constexpr u64 kLvStartSpan = 64 * 1024;
constexpr u64 kLvStartSteps = kLvStartSpan / kLvStartStep + 1;
u8 *s_lv_start = nullptr;  // kLvStartSteps entries; a class index, at most 255 (a bound, still a start)

inline bool lv_holds(const LvClass &k, u64 size) { return k.fixsize != 0 && k.fixsize - CM_MEM_LV_PREFIX_SIZE >= size; }

inline u32 lv_first_class(u64 size) {
  const u64 step = (size + kLvStartStep - 1) / kLvStartStep;
  return s_lv_start[step < kLvStartSteps ? step : kLvStartSteps - 1];
}

// The start table of classes[0, num): step b covers sizes (b - 1) * 8 + 1 .. b * 8 (step 0 size 0).
u8 *lv_start_table(const LvClass *classes, u32 num) {
  u8 *t = new (std::nothrow) u8[kLvStartSteps];
  if (t == nullptr) return nullptr;
  u32 i = 0;
  for (u64 b = 0; b < kLvStartSteps; ++b) {
    const u64 smallest = b == 0 ? 0 : (b - 1) * kLvStartStep + 1;
    while (i < num && !lv_holds(classes[i], smallest)) ++i;  // a class that misses a size misses all larger
    t[b] = static_cast<u8>(i < 255 ? i : 255);
  }
  return t;
}
char m_cmMemIsNeedWatch = 1;

// Allocation times are read from the coarse clock: a precise reading costs more than the allocation on
// some machines, and the thresholds are tens of milliseconds.
constexpr u64 kSlowAllocNs = 20000000ull;      // 20 ms
constexpr u64 kVerySlowAllocNs = 200000000ull;  // 200 ms

void destroy_created(CM_UMM_MEM_INFO_S *table, u32 upto) {
  for (u32 j = 0; j < upto; ++j) {
    if (table[j].memPoolId != 0) {
      tvmm_destory_slab(table[j].memPoolId, CM_MODULE_ID, "cm_init_mpool");
      table[j].memPoolId = 0;
    }
  }
}

// Destroys the slabs of a table, stopping at the first that stays. 0, or the library's code.
s32 destroy_table(CM_UMM_MEM_INFO_S *table, u32 num) {
  for (u32 j = 0; j < num; ++j) {
    if (table[j].memPoolId == 0) continue;
    s32 ret = tvmm_destory_slab(table[j].memPoolId, CM_MODULE_ID, "cm_fini_mem_info");
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "CM_MEM: slab destroy failed,ret:%d poolid:%u", ret, static_cast<u32>(table[j].memPoolId));
      return ret;
    }
    table[j].memPoolId = 0;
  }
  return 0;
}

}  // namespace

void cm_setMemIsNeedWatch(char flag) { m_cmMemIsNeedWatch = flag; }
char cm_getMemIsNeedWatch(void) { return m_cmMemIsNeedWatch; }

s32 cm_reset_mem_spec(CM_UMM_MEM_SPEC_S *spec_array, u32 num, CM_UMM_MEM_INFO_S *mem_array, u32 mem_array_len) {
  if (spec_array == nullptr || mem_array == nullptr) return -1;
  for (u32 i = 0; i < num; ++i) {
    u32 j = 0;
    for (; j < mem_array_len; ++j) {
      if (mem_array[j].idx == spec_array[i].idx) break;
    }
    if (j == mem_array_len) {
      CM_LOG(CM_LOG_ERR, "CM_MEM: find failed, i(%u), j(%u), idx(%u), num(%u), mem_array_len(%u).", i, j,
             spec_array[i].idx, num, mem_array_len);
      return -1;
    }
    CM_LOG(CM_LOG_INFO, "CM_MEM: idx(%u) old_minnum(%u), old_max_num(%u), new_minnum(%u), new_maxnum(%u).",
           spec_array[i].idx, mem_array[j].minnum, mem_array[j].maxnum, spec_array[i].minnum, spec_array[i].maxnum);
    mem_array[j].minnum = spec_array[i].minnum;
    mem_array[j].maxnum = spec_array[i].maxnum;
  }
  return 0;
}

u64 cm_set_mem_attribue(const CM_UMM_MEM_INFO_S *info) {
  u64 attr = info->recoverType != 0 ? TVMM_ATTR_LEAK_DETECTABLE : TVMM_ATTR_EXHAUST_DETECTABLE;
  if (info->needMlock) attr += TVMM_ATTR_RESERVED_MEM_MLOCK;
  return attr;
}

s32 cm_init_mpool(u16 pid, CM_UMM_MEM_INFO_S *cm_mem_info, u32 size) {
  if (cm_mem_info == nullptr) return -1;
  tvmm_slab_param_t param;
  memset(&param, 0, sizeof(param));
  tvmm_slab_param_init(&param);
  param.module_id = pid;
  for (u32 i = 0; i < size; ++i) {
    CM_UMM_MEM_INFO_S &e = cm_mem_info[i];
    if (e.fixsize == 0) continue;
    param.attribute = cm_set_mem_attribue(&e);
    param.object_size = e.fixsize;
    param.min_number = e.minnum;
    param.max_number = e.maxnum;
    memset(param.name, 0, sizeof(param.name));
    if (e.name != nullptr) {
      size_t n = strnlen(e.name, sizeof(param.name) - 1);
      memcpy(param.name, e.name, n);
    } else {
      CM_LOG(CM_LOG_WARN, "CM_MEM: cpy slab name (%s) failed (%d).", "", -1);
    }
    e.memPoolId = tvmm_create_slab(&param, pid, "cm_init_mpool");
    CM_LOG(CM_LOG_INFO,
           "CM_MEM: create slab (%s), i(%u), idx(%u), slab(0x%llx),size(%llu) min(%llu) max(%llu) attr(0x%llx).",
           param.name, i, e.idx, static_cast<unsigned long long>(e.memPoolId),
           static_cast<unsigned long long>(param.object_size), static_cast<unsigned long long>(param.min_number),
           static_cast<unsigned long long>(param.max_number), static_cast<unsigned long long>(param.attribute));
    if (e.memPoolId == 0) {
      CM_LOG(CM_LOG_ERR, "CM_MEM: create mem pool name(%s) failed, size(%u) min(%llu) max(%llu) attr(0x%llx).",
             param.name, e.fixsize, static_cast<unsigned long long>(param.min_number),
             static_cast<unsigned long long>(param.max_number), static_cast<unsigned long long>(param.attribute));
      destroy_created(cm_mem_info, i);
      (void)cm_fini_mem_info();
      return -1;
    }
    cm_initMemStat(&e.stat);
  }
  return 0;
}

u32 cm_find_reg_mem_array_pos(void) {
  for (u32 i = 0; i < CM_MEM_GROUP_MAX; ++i) {
    if (s_cm_mem_group[i].mem_info == nullptr) return i;
  }
  return 0xFFFFFFFFu;
}

s32 cm_init_mem_info(CM_UMM_MEM_GROUP_S *group_info) {
  if (group_info == nullptr || group_info->mem_info == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: group_info(%p) or group_info->mem_info is null.", static_cast<void *>(group_info));
    return -1;
  }
  u32 pos = cm_find_reg_mem_array_pos();
  if (pos == 0xFFFFFFFFu) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: group array is full.");
    CM_LOG(CM_LOG_ERR, "CM_MEM: find position failed.");
    return -1;
  }
  CM_LOG(CM_LOG_INFO, "CM_MEM: init mpool start, group_id(%u), num(%u).", group_info->group_id, group_info->num);
  s32 ret = cm_init_mpool(static_cast<u16>(CM_MODULE_ID), group_info->mem_info, group_info->num);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: init mpool failed, group_id(%u), ret(%d).", group_info->group_id, ret);
    return -1;
  }
  s_cm_mem_group[pos] = *group_info;
  CM_LOG(CM_LOG_INFO, "CM_MEM: init mem success, index(%u), group_id(%u), mem_info(%p), num(%u).", pos,
         group_info->group_id, static_cast<void *>(group_info->mem_info), group_info->num);
  return 0;
}

s32 cm_init_lv_mem_info(CM_UMM_MEM_INFO_S *lv_info, u32 num) {
  if (lv_info == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: lv_info is NULL.");
    return -1;
  }
  if (s_cm_mem_lv_info != nullptr) {
    CM_LOG(CM_LOG_WARN, "CM_MEM: has register lv mem. old_mem(%p), num(%u), new_mem(%p), num(%u).",
           static_cast<void *>(s_cm_mem_lv_info), s_cm_mem_lv_info_num, static_cast<void *>(lv_info), num);
    return -1;
  }
  if (cm_init_mpool(static_cast<u16>(CM_MODULE_ID), lv_info, num) != 0) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: create mempool failed.");
    return -1;
  }
  // Whole lines, so that no other data shares the array's last line.
  const u32 per_line = 64 / sizeof(LvClass);
  s_lv_classes = new (kLineAlign, std::nothrow) LvClass[(num / per_line + 1) * per_line];
  if (s_lv_classes != nullptr) {
    for (u32 i = 0; i < num; ++i) s_lv_classes[i] = {lv_info[i].fixsize, lv_info[i].memPoolId};
    s_lv_start = lv_start_table(s_lv_classes, num);
  }
  if (s_lv_start == nullptr) {
    ::operator delete[](s_lv_classes, kLineAlign);
    s_lv_classes = nullptr;
    (void)destroy_table(lv_info, num);
    CM_LOG(CM_LOG_ERR, "CM_MEM: create mempool failed.");
    return -1;
  }
  cm_lv_stat_reset(num);
  s_cm_mem_lv_info = lv_info;
  s_cm_mem_lv_info_num = num;
  CM_LOG(CM_LOG_INFO, "CM_MEM: init lv mem success, mem_info(%p), num(%u).", static_cast<void *>(lv_info), num);
  return 0;
}

s32 cm_fini_mem_info(void) {
  for (CM_UMM_MEM_GROUP_S &g : s_cm_mem_group) {
    if (g.mem_info == nullptr) continue;
    CM_LOG(CM_LOG_INFO, "CM_MEM: finit mpool, group_id(%u), num(%u).", g.group_id, g.num);
    s32 ret = destroy_table(g.mem_info, g.num);
    if (ret != 0) return ret;
    g.mem_info = nullptr;
  }
  CM_LOG(CM_LOG_INFO, "CM_MEM: slab destroy s_cm_mem_group success");
  if (s_cm_mem_lv_info != nullptr) {
    // The per-thread counts go into the table, which keeps them once it is no longer registered.
    for (u32 i = 0; i < s_cm_mem_lv_info_num; ++i) (void)cm_lv_stat_read(i, &s_cm_mem_lv_info[i]);
    s32 ret = destroy_table(s_cm_mem_lv_info, s_cm_mem_lv_info_num);
    if (ret != 0) return ret;
  }
  s_cm_mem_lv_info = nullptr;
  s_cm_mem_lv_info_num = 0;
  ::operator delete[](s_lv_classes, kLineAlign);
  s_lv_classes = nullptr;
  delete[] s_lv_start;
  s_lv_start = nullptr;
  CM_LOG(CM_LOG_INFO, "CM_MEM: slab destroy s_cm_mem_lv_info_num success");
  return 0;
}

s32 cm_tv_mm_pool_exit(void) { return tv_mm_pool_exit(); }

s32 cm_finit_umm(void) {
  s32 ret = cm_fini_mem_info();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: cm_fini_mem_info failed ret=%d", ret);
    return ret;
  }
  if (!CM_TRACEPOINT("CM_CLIENT_FINI_UMM_FAIL_392_1", CM_TP_QUIET, &ret)) ret = cm_tv_mm_pool_exit();
  CM_LOG(CM_LOG_INFO, "CM_MEM: cm fini umm finish,ret=%d", ret);
  return ret;
}

CM_UMM_MEM_INFO_S *cm_find_mem_info_by_index(u32 index) {
  for (CM_UMM_MEM_GROUP_S &g : s_cm_mem_group) {
    if (g.mem_info == nullptr) continue;
    for (u32 j = 0; j < g.num; ++j) {
      if (g.mem_info[j].idx == index) return &g.mem_info[j];
    }
  }
  return nullptr;
}

void cm_initMemStat(CM_UMM_MEM_STAT_S *stat) {
  tvax_atomic64_set(&stat->total, 0);
  tvax_atomic64_set(&stat->burst, 0);
  tvax_atomic64_set(&stat->burstMax, 0);
}

void cm_mallocMemStat(const char *name, CM_UMM_MEM_STAT_S *stat) {
  tvax_atomic64_inc(&stat->total);
  s64 burst = tvax_atomic64_inc_return(&stat->burst);
  s64 high = tvax_atomic64_read(&stat->burstMax);
  if (burst > high) {
    tvax_atomic64_set(&stat->burstMax, burst);
    CM_LOG(CM_LOG_DEBUG, "CM_MEM: %s burstMax=%ld", name == nullptr ? "" : name, static_cast<long>(burst));
  }
}

void cm_freeMemStat(CM_UMM_MEM_STAT_S *stat) { tvax_atomic64_dec(&stat->burst); }

CM_UMM_MEM_COUNT_S cm_memStatRead(const CM_UMM_MEM_INFO_S *info) {
  if (s_cm_mem_lv_info != nullptr && info >= s_cm_mem_lv_info && info < s_cm_mem_lv_info + s_cm_mem_lv_info_num) {
    const u32 cls = static_cast<u32>(info - s_cm_mem_lv_info);
    return cm_lv_stat_read(cls, &s_cm_mem_lv_info[cls]);
  }
  return {tvax_atomic64_read(&info->stat.total), tvax_atomic64_read(&info->stat.burst),
          tvax_atomic64_read(&info->stat.burstMax)};
}

void *cm_malloc_umm(const char *file, s32 line, u32 pool_id, size_t size) {
  CM_UMM_MEM_INFO_S *e = cm_find_mem_info_by_index(pool_id);
  if (e == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: pool id(%u) error! %s:%d", pool_id, file, line);
    return nullptr;
  }
  if (e->fixsize < size || (e->multiuse == 0 && e->fixsize != size)) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: size error! size=%llu, fixsize=%u, %s:%d, pool_index:%u, pool_id:%lu, pool_name:%s.",
           static_cast<unsigned long long>(size), e->fixsize, file, line, pool_id,
           static_cast<unsigned long>(e->memPoolId), e->name == nullptr ? "" : e->name);
    return nullptr;
  }
  const u64 t0 = tvax_time_getnanosec_coarse();
  void *block = nullptr;
  if (!CM_TRACEPOINT("CM_SERVER_MALLOC_392_1", CM_TP_QUIET, &block)) {
    block = tvmm_slab_malloc_at(e->memPoolId, CM_MODULE_ID, file, t0);
  }
  if (block == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: alloc mem fail, %s:%d, pool_index:%u, pool_id:%llu.", file, line, pool_id,
           static_cast<unsigned long long>(e->memPoolId));
    return nullptr;
  }
  const u64 used = tvax_time_getnanosec_coarse() - t0;
  if (used > kVerySlowAllocNs) {
    CM_LOG(CM_LOG_WARN, "CM_MEM: alloc (%s) alloc size(%llu) used (%llu) ns %s:%d.", e->name,
           static_cast<unsigned long long>(size), static_cast<unsigned long long>(used), file, line);
  } else if (used > kSlowAllocNs) {
    CM_LOG(CM_LOG_WARN, "CM_MEM: alloc (%s) alloc size(%llu) used (%llu) ns %s:%d.", e->name,
           static_cast<unsigned long long>(size), static_cast<unsigned long long>(used), file, line);
  }
  cm_mallocMemStat(e->name, &e->stat);
  memset(block, 0, e->fixsize);
  return block;
}

void cm_free_umm(const char *file, s32 line, u32 pool_id, void *mem) {
  CM_UMM_MEM_INFO_S *e = cm_find_mem_info_by_index(pool_id);
  if (e == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: pool id(%u) error! %s:%d", pool_id, file, line);
    return;
  }
  cm_freeMemStat(&e->stat);
  (void)tvmm_slab_free(e->memPoolId, mem, CM_MODULE_ID, file);
}

void *__cm_mem_malloc(const char *file, s32 line, u32 pool_id, size_t size) {
  return cm_malloc_umm(file, line, pool_id, size);
}

void __cm_mem_free(const char *file, s32 line, u32 pool_id, void *mem) { cm_free_umm(file, line, pool_id, mem); }

void *__cm_mem_malloc_lv(const char *func_name, s32 line, u64 size) {
  const u64 t0 = tvax_time_getnanosec_coarse();
  CM_UMM_MEM_INFO_S *table = s_cm_mem_lv_info;
  const LvClass *classes = s_lv_classes;
  const u32 num = table == nullptr ? 0 : s_cm_mem_lv_info_num;
  for (u32 i = num == 0 ? 0 : lv_first_class(size); i < num; ++i) {
    const LvClass &k = classes[i];
    if (!lv_holds(k, size)) continue;
    CM_UMM_MEM_INFO_S &c = table[i];
    void *block = nullptr;
    if (!CM_TRACEPOINT("CM_SERVER_MALLOC_392_1", CM_TP_QUIET, &block)) {
      // The block's hand-out time (leak listings) is this allocation's start.
      block = tvmm_slab_malloc_at(k.slab, CM_MODULE_ID, func_name, t0);
    }
    if (block == nullptr) {
      CM_LOG(CM_LOG_ERR, "CM_MEM: alloc from (%s) failed, alloc size(%llu), used (%llu) %s:%d.", c.name,
             static_cast<unsigned long long>(size),
             static_cast<unsigned long long>(cm_lv_stat_read(i, &c).burst), func_name, line);
      continue;
    }
    memset(block, 0, k.fixsize);
    *static_cast<u64 *>(block) = i;
    cm_lv_stat_alloc(i, &c);
    const u64 used = tvax_time_getnanosec_coarse() - t0;
    if (used > kVerySlowAllocNs) {
      CM_LOG(CM_LOG_WARN, "CM_MEM: alloc (%s) alloc size(%llu), used (%llu) ns %s:%d.", c.name,
             static_cast<unsigned long long>(size), static_cast<unsigned long long>(used), func_name, line);
    } else if (used > kSlowAllocNs) {
      CM_LOG(CM_LOG_WARN, "CM_MEM: alloc (%s) alloc size(%llu), used (%llu) ns %s:%d.", c.name,
             static_cast<unsigned long long>(size), static_cast<unsigned long long>(used), func_name, line);
    }
    return static_cast<char *>(block) + CM_MEM_LV_PREFIX_SIZE;
  }
  CM_LOG(CM_LOG_ERR, "CM_MEM: alloc fail,%s:%d:%lu", func_name, line, static_cast<unsigned long>(size));
  return nullptr;
}

void __cm_mem_free_lv(const char *file, s32 line, void *mem) {
  if (mem == nullptr) return;  // nothing to read a prefix from; callers never pass it
  u64 *prefix = reinterpret_cast<u64 *>(static_cast<char *>(mem) - CM_MEM_LV_PREFIX_SIZE);
  const u64 idx = *prefix;
  if (idx >= s_cm_mem_lv_info_num) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: invalid pool_id, %s:%d:%lu", file, line, static_cast<unsigned long>(idx));
    return;
  }
  const LvClass &k = s_lv_classes[idx];
  if (k.fixsize == 0) return;
  cm_lv_stat_free(static_cast<u32>(idx), &s_cm_mem_lv_info[idx]);
  (void)tvmm_slab_free(k.slab, prefix, CM_MODULE_ID, file);
}

void *__cm_dynamic_mem_malloc(u64 size, const char *function_name) {
  return tvmm_malloc(static_cast<size_t>(size), CM_MODULE_ID, function_name);
}

void __cm_dynamic_mem_free(void *mem, const char *function_name) {
  s32 ret = tvmm_free(mem, CM_MODULE_ID, function_name);
  if (ret != 0) CM_LOG(CM_LOG_ERR, "CM_MEM: tvmm free failed, ret(%d).", ret);
}

void *cm_malloc_os(size_t size) {
  if (size == 0) return nullptr;
  void *p = malloc(size);
  if (p == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: alloc mem fail");
    return nullptr;
  }
  memset(p, 0, size);
  return p;
}

void cm_free_os(void *mem) { free(mem); }

CM_UMM_MEM_GROUP_S *cm_mem_groups(void) { return s_cm_mem_group; }
CM_UMM_MEM_INFO_S *cm_mem_lv_table(u32 *num) {
  *num = s_cm_mem_lv_info_num;
  return s_cm_mem_lv_info;
}
