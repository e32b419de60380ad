// The memory of LS views: view records, and LS arrays from the registered slab pools or dynamic memory,
// each behind a header that records where it came from.
#include <string.h>

#include "cm_log.h"
#include "cm_ls_view.h"
#include "cm_setup.h"
#include "tvax_time.h"
#include "tvmm.h"

namespace {

// Starts zeroed, and a null slabsInfo means that no pools are registered. CmInitLsViewMem fills
// it, CmFiniLsViewMem clears it, and the reserved allocation reads it.
CM_MEM_SLABS_MGR_S g_lsArraySlabsMgr;

constexpr u64 kLsAllocWarnNs = 20000000ull;
constexpr u64 kLsAllocSlowNs = 200000000ull;

// Header plus entries; the count is widened before the multiplication so that the product is
// formed in size_t, not in 32 bits.
size_t cm_lsArrayBytes(uint32 lsNum) { return sizeof(CM_LS_ARRAY_WRAPPER_S) + static_cast<size_t>(lsNum) * sizeof(CM_LS_S); }

bool CmLsArrayMemTypeIsValid(uint32 type) { return type == CM_LS_MEM_TYPE_RESERVED || type == CM_LS_MEM_TYPE_DYNAMIC; }

CM_LS_VIEW_S *CmMallocLsViewMem(void) {
  return static_cast<CM_LS_VIEW_S *>(cm_mem_malloc(CM_MPOOL_ls_view, sizeof(CM_LS_VIEW_S)));
}

void CmFreeLsViewMem(CM_LS_VIEW_S *view) {
  if (view != nullptr) cm_mem_free(CM_MPOOL_ls_view, view);
}

// The view with its array, or, without an array, nothing: the view record goes back.
CM_LS_VIEW_S *CmLsViewWithArray(CM_LS_VIEW_S *view, CM_LS_S *lsArray) {
  // Takes over the view: when the array is missing, the record is freed here and the caller must
  // not use it again.
  if (lsArray == nullptr) {
    CM_LOG(CM_LOG_ERR, "Allocate ls array ls_view failed.");
    CmFreeLsViewMem(view);
    return nullptr;
  }
  view->lsArray = lsArray;
  return view;
}

}  // namespace

CM_LS_ARRAY_WRAPPER_S *CmLsArrayToWrapper(CM_LS_S *lsArray) {
  if (lsArray == nullptr) return nullptr;
  // Steps back from the first array element to the header in front of it. The pointer must be the
  // one the allocators returned; an address inside the array would give a false header, which
  // CmLsArrayMemIsValid can merely judge by magic and type.
  return reinterpret_cast<CM_LS_ARRAY_WRAPPER_S *>(reinterpret_cast<char *>(lsArray) -
                                                   offsetof(CM_LS_ARRAY_WRAPPER_S, lsArray));
}

CM_MEM_SLABS_MGR_S *CmGetLsArraySlabMgr(void) { return &g_lsArraySlabsMgr; }

bool CmLsArrayMemIsValid(const CM_LS_ARRAY_WRAPPER_S *wrapper) {
  return wrapper != nullptr && wrapper->magic == CM_LS_ARRAY_MAGIC &&
         CmLsArrayMemTypeIsValid(static_cast<uint32>(wrapper->memType));
}

CM_LS_S *CmMallocReservedLsArrayImpl(uint32 maxLsNum, const char *func_name) {
  const u64 begin = tvax_time_getnanosec();
  const size_t need = cm_lsArrayBytes(maxLsNum);
  CM_MEM_SLABS_MGR_S &mgr = g_lsArraySlabsMgr;
  // The first row that fits wins, so the table order decides which pool is used. If 5000 bytes are
  // needed and the rows hold 4096 and 8192, the first is passed over; were a larger row listed
  // ahead of them, it would be taken instead.
  for (uint32 i = 0; mgr.slabsInfo != nullptr && i < mgr.slabsNum; ++i) {
    const CM_UMM_MEM_INFO_S &row = mgr.slabsInfo[i];
    // Pool id 0 stands for a row without a pool, the same meaning CmFiniLsViewMem gives it.
    if (row.fixsize == 0 || row.fixsize < need || row.memPoolId == 0) continue;
    auto *w = static_cast<CM_LS_ARRAY_WRAPPER_S *>(tvmm_slab_malloc(row.memPoolId, CM_MODULE_ID, func_name));
    if (w == nullptr) {
      CM_LOG(CM_LOG_ERR, "CM_MEM: alloc mem fail, lsNum(%d) %s.", static_cast<int32>(maxLsNum), func_name);
      // An exhausted pool is not the end: later rows that are large enough are tried too, so an
      // array may land in a larger block than it needs.
      continue;
    }
    // Slab blocks are reused, so old entries are wiped. The length stays within the block because
    // fixsize was checked against need.
    memset(w, 0, need);
    w->magic = CM_LS_ARRAY_MAGIC;
    w->arrayLen = maxLsNum;
    w->memType = CM_LS_MEM_TYPE_RESERVED;
    // The free path has nothing but the header to go by, so the pool is noted here.
    w->slabId = row.memPoolId;
    // Counted from the entry of the function, so failed attempts at earlier rows and the memset
    // are included.
    const u64 used = tvax_time_getnanosec() - begin;
    // Both branches write the same text at the same level, but each statement has its own limiter:
    // a run of 20 to 200 ms allocations cannot use up the lines for those above 200 ms.
    if (used > kLsAllocSlowNs) {
      CM_LOG(CM_LOG_WARN, "Alloc (%s) ls_num (%u) used (%llu) ns %s.", row.name, maxLsNum,
             static_cast<unsigned long long>(used), func_name);
    } else if (used > kLsAllocWarnNs) {
      CM_LOG(CM_LOG_WARN, "Alloc (%s) ls_num (%u) used (%llu) ns %s.", row.name, maxLsNum,
             static_cast<unsigned long long>(used), func_name);
    }
    return w->lsArray;
  }
  CM_LOG(CM_LOG_ERR, "CM_MEM: alloc mem fail, lsNum(%d) %s.", static_cast<int32>(maxLsNum), func_name);
  return nullptr;
}

CM_LS_S *CmMallocDynamicLsArrayImpl(uint32 lsNum, const char *func_name) {
  const size_t bytes = cm_lsArrayBytes(lsNum);
  auto *w = static_cast<CM_LS_ARRAY_WRAPPER_S *>(__cm_dynamic_mem_malloc(bytes, func_name));
  if (w == nullptr) {
    CM_LOG(CM_LOG_ERR, "malloc memory failed, size(%llu), ls num (%u).", static_cast<unsigned long long>(bytes), lsNum);
    return nullptr;
  }
  // These four fields make the block acceptable to CmFreeLsArrayWrapper and CmInitLsArray. The
  // entries are not set here, so a caller that needs defined states runs CmInitLsArray on the
  // result.
  w->magic = CM_LS_ARRAY_MAGIC;
  w->arrayLen = lsNum;
  w->memType = CM_LS_MEM_TYPE_DYNAMIC;
  w->slabId = CM_LS_SLAB_DYNAMIC;
  return w->lsArray;
}

CM_LS_VIEW_S *CmMallocReservedLsViewImpl(uint32 maxLsNum, const char *func_name) {
  CM_LS_VIEW_S *view = CmMallocLsViewMem();
  if (view == nullptr) {
    CM_LOG(CM_LOG_ERR, "Allocate memory for ls_view failed.");
    return nullptr;
  }
  // A view without an array is a valid result here, and CmFreeLsView accepts it. The pointer is
  // set to null explicitly because CmFreeLsView decides by it whether there is an array to
  // release.
  if (maxLsNum == 0) {
    view->lsArray = nullptr;
    CM_LOG(CM_LOG_WARN, "Lsnum is 0, no need to allocate lsarray memory.");
    return view;
  }
  return CmLsViewWithArray(view, CmMallocReservedLsArrayImpl(maxLsNum, func_name));
}

CM_LS_VIEW_S *CmMallocDynamicLsViewImpl(uint32 lsNum, const char *func_name) {
  CM_LS_VIEW_S *view = CmMallocLsViewMem();
  if (view == nullptr) {
    CM_LOG(CM_LOG_ERR, "allocate memory for ls_view failed");
    return nullptr;
  }
  // Zero has no special case on this path: it gives an array block that consists of the header,
  // with arrayLen 0.
  return CmLsViewWithArray(view, CmMallocDynamicLsArrayImpl(lsNum, func_name));
}

int32 CmFreeLsArrayWrapper(CM_LS_ARRAY_WRAPPER_S *wraper) {
  if (!CmLsArrayMemIsValid(wraper)) {
    if (wraper == nullptr) {
      CM_LOG(CM_LOG_ERR, "Ls array is invalid, magic is(%x), type(%d), array len (%u), slab(%llu).", 0u, -1, 0u, 0ull);
    } else {
      CM_LOG(CM_LOG_ERR, "Ls array is invalid, magic is(%x), type(%d), array len (%u), slab(%llu).", wraper->magic,
             static_cast<int32>(wraper->memType), wraper->arrayLen, static_cast<unsigned long long>(wraper->slabId));
    }
    return -1;
  }
  // Cleared while the block is still owned, so these bytes no longer pass CmLsArrayMemIsValid
  // unless a new header is written over them. Type and slab id stay, as the release below reads
  // them.
  wraper->magic = 0;
  if (wraper->memType == CM_LS_MEM_TYPE_DYNAMIC) {
    __cm_dynamic_mem_free(wraper, "CmFreeLsArrayWrapper");
  } else {
    (void)tvmm_slab_free(wraper->slabId, wraper, CM_MODULE_ID, "CmFreeLsArrayWrapper");
  }
  return 0;
}

void CmFreeLsArray(CM_LS_S *cmLsArray) {
  if (cmLsArray == nullptr) {
    CM_LOG(CM_LOG_ERR, "Ls array is null");
    return;
  }
  if (CmFreeLsArrayWrapper(CmLsArrayToWrapper(cmLsArray)) != 0) {
    CM_LOG(CM_LOG_ERR, "Invalid ls array (%p)", static_cast<void *>(cmLsArray));
  }
}

void CmFreeLsView(CM_LS_VIEW_S *view) {
  if (view == nullptr) {
    CM_LOG(CM_LOG_ERR, "Ls view is null");
    return;
  }
  // The array goes first, since the record holds the pointer to it.
  if (view->lsArray != nullptr) {
    CM_LS_ARRAY_WRAPPER_S *w = CmLsArrayToWrapper(view->lsArray);
    if (CmFreeLsArrayWrapper(w) != 0) {
      CM_LOG(CM_LOG_ERR, "View (%.*s) array memory (%p) is invalid, version (%llu), state (%d), ls num (%u).",
             CM_DS_NAME_LEN, view->dsName, static_cast<void *>(w), static_cast<unsigned long long>(view->version),
             view->mgtState, view->lsNum);
      return;
    }
    view->lsArray = nullptr;
  }
  CmFreeLsViewMem(view);
}

void CmInitLs(CM_LS_S *ls) {
  if (ls == nullptr) return;
  // Wipes the whole record first; the states are then set by name, so the result does not depend
  // on which of their values happens to be 0.
  memset(ls, 0, sizeof(*ls));
  ls->staticInfo.mgtState = CM_LS_MANAGEMENT_STATE_WORKING;
  ls->dynamicInfo.runState = CM_LS_RUN_STATE_ABNORMAL;
  ls->dynamicInfo.businessState = CM_LS_BUSINESS_STATE_NORMAL;
  ls->dynamicInfo.role = CM_LS_ROLE_IDLE;
  ls->dynamicInfo.sessionId = 0;
}

void CmInitLsArray(CM_LS_S *lsArray) {
  if (lsArray == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: ls array is null.");
    return;
  }
  const CM_LS_ARRAY_WRAPPER_S *w = CmLsArrayToWrapper(lsArray);
  // Only an array of this module knows its capacity.
  if (!CmLsArrayMemIsValid(w)) {
    CM_LOG(CM_LOG_ERR, "Invalid ls array (%p)", static_cast<void *>(lsArray));
    return;
  }
  // Runs over the allocated capacity from the header, not over the number of entries in use: an
  // array allocated for 8 has all 8 reset, even if a view counts 3.
  for (uint32 i = 0; i < w->arrayLen; ++i) CmInitLs(&lsArray[i]);
}

int32 CmInitLsViewMem(CM_UMM_MEM_INFO_S *slabsInfo, uint32 slabNum) {
  CM_MEM_SLABS_MGR_S &mgr = g_lsArraySlabsMgr;
  if (slabsInfo == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: ls array slab info is NULL.");
    return -1;
  }
  // A second registration is refused because replacing the pointer would lose the table through
  // which CmFiniLsViewMem finds the existing pools.
  if (mgr.slabsInfo != nullptr) {
    CM_LOG(CM_LOG_WARN, "CM_MEM: has register ls array mem. old_mem(%p), num(%u), new_mem(%p), num(%u).",
           static_cast<void *>(mgr.slabsInfo), mgr.slabsNum, static_cast<void *>(slabsInfo), slabNum);
    return -1;
  }
  if (cm_init_mpool(static_cast<u16>(CM_MODULE_ID), slabsInfo, slabNum) != 0) {
    CM_LOG(CM_LOG_ERR, "CM_MEM: create mempool failed.");
    return -1;
  }
  // Stored after the pools were created, so a failed creation leaves the manager unregistered and
  // a later call can try again. The table is kept by pointer, not copied, and must stay in place
  // until CmFiniLsViewMem has succeeded.
  mgr.slabsInfo = slabsInfo;
  mgr.slabsNum = slabNum;
  CM_LOG(CM_LOG_INFO, "CM_MEM: init ls array mem succe, mem_info(%p), num(%u).", static_cast<void *>(slabsInfo),
         slabNum);
  return 0;
}

int32 CmFiniLsViewMem(void) {
  CM_MEM_SLABS_MGR_S &mgr = g_lsArraySlabsMgr;
  for (uint32 i = 0; mgr.slabsInfo != nullptr && i < mgr.slabsNum; ++i) {
    CM_UMM_MEM_INFO_S &row = mgr.slabsInfo[i];
    if (row.memPoolId == 0) continue;
    const int32 ret = tvmm_destory_slab(row.memPoolId, CM_MODULE_ID, "CmFiniLsViewMem");
    // A failure stops the loop with the table still registered. Rows already destroyed carry id 0,
    // so another call skips them and resumes at the row that failed.
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "CM_MEM: slab destory failed,ret:%d poolid:%u", ret, static_cast<uint32>(row.memPoolId));
      return -1;
    }
    row.memPoolId = 0;
  }
  mgr.slabsInfo = nullptr;
  mgr.slabsNum = 0;
  CM_LOG(CM_LOG_INFO, "CM_MEM: slab destory ls array slab success");
  return 0;
}

uint32 CmGetMaxLsNumPerDs(void) {
  // Exactly 1 selects the surveillance limit; other return values fall back to the ordinary one.
  return CmIsSurveillanceScenario() == 1 ? CM_MAX_LS_NUM_PER_DS_SURVEILLANCE : CM_MAX_LS_NUM_PER_DS;
}
