// The "mem" debug sub-command: the pool listing and the leak tests.
#include <stdlib.h>
#include <string.h>

#include "cm_log.h"
#include "cm_mem.h"
#include "cm_mem_registry.h"
#include "dbg.h"

void cm_dbgMemShow(CM_UMM_MEM_INFO_S *array, u32 num, s32 recoverType, s32 mem_type) {
  if (array == nullptr) return;
  for (u32 i = 0; i < num; ++i) {
    CM_UMM_MEM_INFO_S &e = array[i];
    if (e.fixsize == 0 || e.recoverType != recoverType) continue;
    if (e.type != static_cast<u32>(mem_type) && e.type != cm_mem_type_public) continue;
    const CM_UMM_MEM_COUNT_S n = cm_memStatRead(&e);
    DBG_Print("%-10u %-10lu %-40s %-10ld %-10ld %-10ld %-10u %-10d\n", e.idx, static_cast<unsigned long>(e.memPoolId),
              e.name == nullptr ? "" : e.name, static_cast<long>(n.total), static_cast<long>(n.burst),
              static_cast<long>(n.burstMax), e.maxnum, e.recoverType);
  }
}

namespace {

void show(s32 mem_type) {
  DBG_Print("\npool_idx   poolId     name                                     total      burst      burstMax   "
            "mem_max    recoverType\n");
  CM_UMM_MEM_GROUP_S *groups = cm_mem_groups();
  for (u32 g = 0; g < CM_MEM_GROUP_MAX; ++g) {
    if (groups[g].mem_info == nullptr) continue;
    for (s32 rt : {CM_UMM_RECOVER_TYPE_BUTT, CM_UMM_RECOVER_TYPE_EXHAUST, CM_UMM_RECOVER_TYPE_LEAK}) {
      cm_dbgMemShow(groups[g].mem_info, groups[g].num, rt, mem_type);
    }
  }
  u32 lv_num = 0;
  CM_UMM_MEM_INFO_S *lv = cm_mem_lv_table(&lv_num);
  cm_dbgMemShow(lv, lv_num, CM_UMM_RECOVER_TYPE_BUTT, mem_type);
  cm_dbgMemShow(lv, lv_num, CM_UMM_RECOVER_TYPE_LEAK, mem_type);
}

// Prints text and logs it (info) behind "CM_MEM: ".
#define CM_DBG_MEM_REPORT(fmt, ...)                     \
  do {                                                  \
    DBG_Print(fmt, __VA_ARGS__);                        \
    CM_LOG(CM_LOG_INFO, "CM_MEM: " fmt, __VA_ARGS__);   \
  } while (0)

}  // namespace

s32 cm_dbg_get_pool_index_by_id(u32 pool_id, u32 *pool_index, u32 *mem_size) {
  if (pool_index == nullptr || mem_size == nullptr) return -1;
  CM_UMM_MEM_GROUP_S *groups = cm_mem_groups();
  for (u32 g = 0; g < CM_MEM_GROUP_MAX; ++g) {
    if (groups[g].mem_info == nullptr) continue;
    for (u32 j = 0; j < groups[g].num; ++j) {
      if (groups[g].mem_info[j].memPoolId == pool_id) {
        *pool_index = j;
        *mem_size = groups[g].mem_info[j].fixsize;
        return 0;
      }
    }
  }
  return -1;
}

namespace {

// The pointer array of a leak test, or null after its line (no memory for it, or too many blocks asked).
void **leak_array(u32 leak_num) {
  void **ptrs = static_cast<void **>(cm_mem_malloc_lv(sizeof(void *) * CM_DBG_MEM_LEAK_NUM_MAX));
  if (ptrs == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: malloc_lv CM_DBG_MEM_LEAK_NUM_MAX pointer failed");
    return nullptr;
  }
  if (leak_num > CM_DBG_MEM_LEAK_NUM_MAX) {
    CM_DBG_MEM_REPORT("leakLv fail, leak_num=%u is more then max=%d\n", leak_num, CM_DBG_MEM_LEAK_NUM_MAX);
    cm_mem_free_lv(ptrs);
    return nullptr;
  }
  return ptrs;
}

// Takes leak_num blocks; when one cannot be had, gives back those taken and returns how many they were.
template <typename Take, typename Give>
u32 take_blocks(void **ptrs, u32 leak_num, Take take, Give give) {
  for (u32 i = 0; i < leak_num; ++i) {
    ptrs[i] = take();
    if (ptrs[i] == nullptr) {
      for (u32 j = 0; j < i; ++j) give(ptrs[j]);
      return i;
    }
  }
  return leak_num;
}

}  // namespace

s32 cm_dbgMemLeakAlloc(u32 pool_idx, u32 leak_num) {
  void **ptrs = leak_array(leak_num);
  if (ptrs == nullptr) return -1;
  CM_UMM_MEM_INFO_S *e = cm_find_mem_info_by_index(pool_idx);
  if (e == nullptr) {
    DBG_Print("pool_idx=%u error", pool_idx);
    cm_mem_free_lv(ptrs);
    return -1;
  }
  u32 had = take_blocks(
      ptrs, leak_num, [&] { return cm_mem_malloc(pool_idx, e->fixsize); }, [&](void *p) { cm_mem_free(pool_idx, p); });
  cm_mem_free_lv(ptrs);  // the blocks stay taken: that is the leak
  if (had == leak_num) return 0;
  CM_DBG_MEM_REPORT("leak fail, pool_id=%lu, leak_num=%u, had leak_num=%u\n", static_cast<unsigned long>(e->memPoolId),
                    leak_num, had);
  return -1;
}

void cm_dbgMemLeak(u32 pool_idx, u32 leak_num) {
  if (cm_dbgMemLeakAlloc(pool_idx, leak_num) == 0) {
    CM_DBG_MEM_REPORT("leak succeed, pool_idx=%u, leak_num=%u\n", pool_idx, leak_num);
  } else {
    CM_DBG_MEM_REPORT("leak fail, pool_idx=%u, leak_num=%u\n", pool_idx, leak_num);
  }
}

s32 cm_dbgMemLeakAlloc_lv(u32 leak_num, u32 size) {
  void **ptrs = leak_array(leak_num);
  if (ptrs == nullptr) return -1;
  u32 had = take_blocks(
      ptrs, leak_num, [&] { return cm_mem_malloc_lv(size); }, [&](void *p) { cm_mem_free_lv(p); });
  cm_mem_free_lv(ptrs);
  if (had == leak_num) return 0;
  CM_DBG_MEM_REPORT("leakLv fail, size=%u, leak_num=%u, had leak_num=%u\n", size, leak_num, had);
  return -1;
}

void cm_dbgMemLeakLv(u32 size, u32 leak_num) {
  if (cm_dbgMemLeakAlloc_lv(leak_num, size) == 0) {
    CM_DBG_MEM_REPORT("leakLv succeed, size=%u, leak_num=%u\n", size, leak_num);
  } else {
    CM_DBG_MEM_REPORT("leakLv fail, size=%u, leak_num=%u\n", size, leak_num);
  }
}

void cm_dbgMemShowServer(void) { show(cm_mem_type_server); }

void cm_dbgMem(s32 argc, char **argv, s32 mem_type) {
  if (argc <= 2 || argv == nullptr) {
    DBG_Print("arg=%d, input command param error\n", argc);
    return;
  }
  if (strcmp(argv[2], "show") == 0) {
    show(mem_type);
  } else if (strcmp(argv[2], "leak") == 0) {
    if (argc <= 4) {
      DBG_Print("input command error\n");
      return;
    }
    cm_dbgMemLeak(static_cast<u32>(atoi(argv[3])), static_cast<u32>(atoi(argv[4])));
  } else if (strcmp(argv[2], "leakLv") == 0) {
    if (argc <= 4) {
      DBG_Print("input command error\n");
      return;
    }
    cm_dbgMemLeakLv(static_cast<u32>(atoi(argv[3])), static_cast<u32>(atoi(argv[4])));
  } else {
    DBG_Print("input command error\n");
  }
}
