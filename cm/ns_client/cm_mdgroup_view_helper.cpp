// Md-group views built from per-client allocation functions. Appends and deletes rebuild the whole
// domain array in a fresh block and install it only once every copy succeeded, so a failing allocator
// leaves the view as it was.
#include "cm_mdgroup_view_helper.h"

#include <string.h>

#include <map>
#include <vector>

#include "common/cm_log.h"
#include "common/cm_ls_view.h"
#include "common/cm_tracepoint.h"
#include "cpp/cm_lock.h"
#include "safemem.h"

using torvo::cm::common::cm_mutex_lock;
using torvo::cm::common::cm_mutex_lock_guard;

namespace {

// Holds one client's own copy of its registered allocation functions, so the caller's parameter
// struct need not outlive the registration.
class mdgroup_view_helper_param {
 public:
  mdgroup_view_helper_param() = default;
  // Lets try_emplace build the map entry in place straight from the caller's struct.
  explicit mdgroup_view_helper_param(const CM_MDGROUPVIEW_HELPER_PARAM &p) : param(p) {}
  CM_MDGROUPVIEW_HELPER_PARAM param{0xFFFFFFFFu, nullptr, nullptr};
};

// Allocation functions by client id, shared by the whole process. Entries are added by
// registration and never replaced or removed; each access takes g_helper_param_lock.
std::map<uint32, mdgroup_view_helper_param> g_helper_params;
cm_mutex_lock g_helper_param_lock;

// Allocates through the function the client registered. An unregistered id gives null, the same
// result as an allocator that failed, so callers need one check for both.
void *CM_groupViewHelperMalloc(uint32 client_id, uint64 size) {
  cm_mutex_lock_guard g(g_helper_param_lock);
  auto it = g_helper_params.find(client_id);
  if (it == g_helper_params.end()) {
    CM_LOG(CM_LOG_ERR, "MDGROUPVIEW_HELPER: client %u malloc func not found.", client_id);
    return nullptr;
  }
  // The registered function runs with the lock still held, so allocations and frees made through
  // these helpers go one at a time across clients, and a registration waits for them.
  return it->second.param.mallocFunc(size);
}

// Memory must go back under the client id that allocated it, since the id picks the free function.
// With an unregistered id the block is only logged about, not released.
void CM_groupViewHelperFree(uint32 client_id, void *p) {
  cm_mutex_lock_guard g(g_helper_param_lock);
  auto it = g_helper_params.find(client_id);
  if (it == g_helper_params.end()) {
    CM_LOG(CM_LOG_ERR, "MDGROUPVIEW_HELPER: client %u free func not found.", client_id);
    return;
  }
  // The pointer is passed on unchecked and can be null, for instance the LS array of a domain
  // copied without LSs, so a registered free function has to accept null.
  it->second.param.freeFunc(p);
}

// New groups and domain arrays start from zero because the copy code reads its destination first:
// version 0 means "accept anything", and lsNum 0 with a null lsArray means "nothing to replace".
void *zeroed_block(uint32 client_id, uint64 size) {
  void *p = CM_groupViewHelperMalloc(client_id, size);
  if (p != nullptr && size != 0) memset(p, 0, size);
  return p;
}

// Finds a domain by its whole name, up to CM_DS_NAME_LEN characters, and returns the first match.
// A null view and an unknown name both give -1, so callers can pass a group that does not exist
// yet.
int32 CM_getMdLsViewIdx(const CM_MDGROUP_VIEW_S *view, const char *ds_name) {
  if (view == nullptr) return -1;
  for (int32 i = 0; i < view->domainNum; ++i) {
    if (strncmp(view->domainViews[i].dsName, ds_name, CM_DS_NAME_LEN) == 0) return i;
  }
  return -1;
}

// Makes *ls_array a copy of new_array. A new block replaces the old one only after the copy into it
// succeeded, so a failure leaves the array and its count as they were.
int32 CM_resizeLsArray(uint32 client_id, CM_LS_S **ls_array, uint32 old_size, const CM_LS_S *new_array,
                       uint32 new_size) {
  const size_t bytes = static_cast<size_t>(new_size) * sizeof(CM_LS_S);
  // With the same number of LSs the existing block is overwritten in place and no allocation is
  // needed. Zero is kept out so that the copy never runs on an empty array.
  if (new_size == old_size && new_size != 0) {
    const errno_t err = memcpy_s(*ls_array, bytes, new_array, bytes);
    if (err != EOK) {
      CM_LOG(CM_LOG_ERR, "memcpy failed, oldArraySize: %u, err: %d", old_size, err);
      return -1;
    }
    return 0;
  }
  // Shrinking to nothing needs no new block: the old one is freed and the pointer cleared. From 0
  // to 0 nothing happens at all.
  if (new_size == 0) {
    if (old_size != 0) {
      CM_groupViewHelperFree(client_id, *ls_array);
      *ls_array = nullptr;
    }
    return 0;
  }
  auto *fresh = static_cast<CM_LS_S *>(CM_groupViewHelperMalloc(client_id, bytes));
  if (fresh == nullptr) {
    CM_LOG(CM_LOG_ERR, "MDGROUPVIEW_HELPER: Malloc lsArray failed.");
    return -1;
  }
  const errno_t err = memcpy_s(fresh, bytes, new_array, bytes);
  if (err != EOK) {
    CM_LOG(CM_LOG_ERR, "MDGROUPVIEW_HELPER: Copy new lsArray failed ret %d.", err);
    CM_groupViewHelperFree(client_id, fresh);
    return -1;
  }
  // The old block is released only here, after the allocation and the copy have both succeeded;
  // freeing it earlier would lose the held LSs when either fails.
  CM_groupViewHelperFree(client_id, *ls_array);
  *ls_array = fresh;
  return 0;
}

// Copies src over dst when src is newer (or dst's version is 0). The LS array is copied first, so a
// failure changes nothing of dst.
int32 CM_updateMdLsView(uint32 client_id, CM_LS_VIEW_S &dst, const CM_LS_VIEW_S &src) {
  // Versions only move forward. With version 7 held, an incoming 6 or 7 is logged and dropped, and
  // 8 is taken. The drop returns 0, so a merge goes on with its next domain. A zeroed destination
  // has version 0 and accepts every source, even one whose own version is 0.
  if (dst.version != 0 && src.version <= dst.version) {
    CM_LOG(CM_LOG_WARN, "MDGROUPVIEW_HELPER: view %s invalid version %lu, current version is %lu.", src.dsName,
           src.version, dst.version);
    return 0;
  }
  // The old lsNum has to be passed here, before it is overwritten below, because it decides
  // between copying in place and allocating a new block.
  const int32 ret = CM_resizeLsArray(client_id, &dst.lsArray, dst.lsNum, src.lsArray, src.lsNum);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "MDGROUPVIEW_HELPER: resize %s ls array failed ret %d.", src.dsName, ret);
    return ret;
  }
  dst.lsNum = src.lsNum;
  dst.version = src.version;
  dst.mgtState = src.mgtState;
  // The length is capped one below CM_DS_ALIAS_LEN, which bounds the read of the source and leaves
  // a place for the terminator that strncpy_s writes.
  errno_t err = strncpy_s(dst.dsAlias, sizeof(dst.dsAlias), src.dsAlias, strnlen(src.dsAlias, CM_DS_ALIAS_LEN - 1));
  if (err != EOK) {
    CM_LOG(CM_LOG_ERR, "MDGROUPVIEW_HELPER: copy ds alias %s failed %d.", src.dsName, err);
    return err;
  }
  err = strncpy_s(dst.dsName, sizeof(dst.dsName), src.dsName, strnlen(src.dsName, CM_DS_NAME_LEN - 1));
  if (err != EOK) {
    CM_LOG(CM_LOG_ERR, "MDGROUPVIEW_HELPER: copy ds name %s failed %d.", src.dsName, err);
    return err;
  }
  return 0;
}

// Frees each domain's LS array before the array that holds the pointers to them; the reverse order
// would read freed memory.
void CM_freeMdLsview(uint32 client_id, CM_LS_VIEW_S *array, int32 count) {
  for (int32 i = 0; i < count; ++i) CM_groupViewHelperFree(client_id, array[i].lsArray);
  CM_groupViewHelperFree(client_id, array);
}

// Deep copies of views[0..count) into the zeroed array out; on failure the copies made are freed
// (the array is left to the caller) and the copy's code returned.
int32 copy_domain_views(uint32 client_id, CM_LS_VIEW_S *out, const CM_LS_VIEW_S *views, int32 count) {
  // Each out[i] is still zeroed, so CM_updateMdLsView acts as a plain copy here and its version
  // check cannot skip an entry.
  for (int32 i = 0; i < count; ++i) {
    const int32 ret = CM_updateMdLsView(client_id, out[i], views[i]);
    if (ret != 0) {
      // Entry i is included because its LS array may already be in place when a later step of the
      // same copy fails. If the array itself could not be allocated, the pointer is still null
      // from the zeroing.
      for (int32 j = 0; j <= i; ++j) CM_groupViewHelperFree(client_id, out[j].lsArray);
      return ret;
    }
  }
  return 0;
}

// Appends a domain by building an array of n + 1 entries: the held ones keep their positions and
// the new one goes last. The caller must have checked that the name is not held, as no search is
// made here.
int32 CM_AddNewMdLsView(uint32 client_id, CM_MDGROUP_VIEW_S *group, const CM_LS_VIEW_S &view) {
  const int32 n = group->domainNum;
  auto *fresh = static_cast<CM_LS_VIEW_S *>(zeroed_block(client_id, sizeof(CM_LS_VIEW_S) * (n + 1)));
  if (fresh == nullptr) {
    CM_LOG(CM_LOG_ERR, "MDGROUPVIEW_HELPER: Add new md lsview %s malloc failed.", view.dsName);
    return -1;
  }
  int32 ret = copy_domain_views(client_id, fresh, group->domainViews, n);
  if (ret == 0) {
    ret = copy_domain_views(client_id, fresh + n, &view, 1);
    if (ret != 0) {
      // The failed second call has cleaned up only the entry it was given, so the n copies made by
      // the first call are freed here.
      for (int32 j = 0; j < n; ++j) CM_groupViewHelperFree(client_id, fresh[j].lsArray);
    }
  }
  if (ret != 0) {
    CM_groupViewHelperFree(client_id, fresh);
    return ret;
  }
  // From here on nothing can fail, so the old array is freed and the new one put in its place
  // together with its count. Pointers into the old array are invalid afterwards.
  CM_freeMdLsview(client_id, group->domainViews, n);
  group->domainViews = fresh;
  group->domainNum = n + 1;
  return 0;
}

// Removes the domain at index by copying the ones around it into an array one shorter. Since this
// allocates, a delete can fail too, and the group then keeps the domain.
int32 CM_deleteMdLsView(uint32 client_id, CM_MDGROUP_VIEW_S *group, int32 index) {
  // -1 is what the name search gives for an unknown domain; deleting one that is not held counts
  // as done.
  if (index == -1) {
    CM_LOG(CM_LOG_WARN, "Index invalid.");
    return 0;
  }
  const int32 n = group->domainNum;
  CM_LS_VIEW_S *fresh = nullptr;
  if (n > 1) {
    fresh = static_cast<CM_LS_VIEW_S *>(zeroed_block(client_id, sizeof(CM_LS_VIEW_S) * (n - 1)));
    if (fresh == nullptr) {
      CM_LOG(CM_LOG_ERR, "MDGROUPVIEW_HELPER: delete domain lsview %s malloc failed.",
             group->domainViews[index].dsName);
      return -1;
    }
    int32 ret = copy_domain_views(client_id, fresh, group->domainViews, index);
    if (ret == 0) {
      // The entries after the removed one move down by one. With n = 4 and index = 1, the first
      // call copies entry 0 to 0, and this one copies the 4 - 1 - 1 = 2 entries 2 and 3 to 1 and
      // 2.
      ret = copy_domain_views(client_id, fresh + index, group->domainViews + index + 1, n - index - 1);
      if (ret != 0) {
        for (int32 j = 0; j < index; ++j) CM_groupViewHelperFree(client_id, fresh[j].lsArray);
      }
    }
    if (ret != 0) {
      CM_groupViewHelperFree(client_id, fresh);
      return ret;
    }
  } else {
    CM_LOG(CM_LOG_INFO, "Current domain num is %d", n);
  }
  // Frees all n old entries, the removed one included, since the new array has its own copies.
  // When the last domain goes, fresh is null and the group stays as an empty one with domainNum 0.
  CM_freeMdLsview(client_id, group->domainViews, n);
  group->domainViews = fresh;
  group->domainNum = n > 1 ? n - 1 : 0;
  return 0;
}

// Fills a new group with copies of all domains of src. It sets only domainViews; the caller sets
// domainNum after success. It frees nothing that dst held, so dst must have no domains yet.
int32 CM_batchAddNewMdLsView(uint32 client_id, CM_MDGROUP_VIEW_S *dst, const CM_MDGROUP_VIEW_S *src) {
  if (src->domainNum <= 0) return 0;
  auto *fresh = static_cast<CM_LS_VIEW_S *>(zeroed_block(client_id, sizeof(CM_LS_VIEW_S) * src->domainNum));
  if (fresh == nullptr) {
    CM_LOG(CM_LOG_ERR, "MDGROUPVIEW_HELPER: malloc domain view array length %d failed.", src->domainNum);
    return -1;
  }
  const int32 ret = copy_domain_views(client_id, fresh, src->domainViews, src->domainNum);
  if (ret != 0) {
    CM_groupViewHelperFree(client_id, fresh);
    return ret;
  }
  dst->domainViews = fresh;
  return 0;
}

// Makes a deep copy that shares no memory with src, so either can be changed or freed alone. The
// result belongs to the caller, who releases it with CM_freeMdGroupView and the same client id.
CM_MDGROUP_VIEW_S *CM_cloneMdGroupView(uint32 client_id, const CM_MDGROUP_VIEW_S *src) {
  if (src == nullptr) {
    CM_LOG(CM_LOG_ERR, "MDGROUPVIEW_HELPER: src_mdgroup_view %p", static_cast<const void *>(src));
    return nullptr;
  }
  auto *clone = static_cast<CM_MDGROUP_VIEW_S *>(zeroed_block(client_id, sizeof(CM_MDGROUP_VIEW_S)));
  if (clone == nullptr) {
    CM_LOG(CM_LOG_ERR, "MDGROUPVIEW_HELPER: malloc mdgroup view faild");
    return nullptr;
  }
  clone->version = src->version;
  if (CM_batchAddNewMdLsView(client_id, clone, src) != 0) {
    // Freeing the bare group block is enough, because the failed call has already released its
    // array and every copy in it.
    CM_groupViewHelperFree(client_id, clone);
    return nullptr;
  }
  // A negative count is stored as 0, matching the null domainViews left by the early return for a
  // source without domains.
  clone->domainNum = src->domainNum > 0 ? src->domainNum : 0;
  return clone;
}

// The copies of the LSs given, in a new array of exactly that many entries (also of none).
int32 CM_copyCmLsList(uint32 client_id, const CM_LS_S *const *ls, size_t n, CM_LS_S **list) {
  auto *out = static_cast<CM_LS_S *>(CM_groupViewHelperMalloc(client_id, sizeof(CM_LS_S) * n));
  if (out == nullptr) {
    CM_LOG(CM_LOG_ERR, "MDGROUPVIEW_HELPER: malloc ls list failed.");
    *list = nullptr;
    return 1;
  }
  for (size_t i = 0; i < n; ++i) out[i] = *ls[i];
  *list = out;
  return 0;
}

// Copies a whole LS array by way of the pointer-list overload. The count is written before the
// copy is tried, so callers must look at the return code before using it.
int32 CM_copyCmLsList(uint32 client_id, const CM_LS_S *ls, uint32 n, CM_LS_S **list, int32 *count) {
  std::vector<const CM_LS_S *> all;
  for (uint32 i = 0; i < n; ++i) all.push_back(&ls[i]);
  *count = static_cast<int32>(n);
  return CM_copyCmLsList(client_id, all.data(), all.size(), list);
}

// A selection made by comparison: an empty one allocates nothing and leaves *list as it was.
int32 copy_selection(uint32 client_id, const std::vector<const CM_LS_S *> &found, CM_LS_S **list, int32 *count) {
  *count = static_cast<int32>(found.size());
  if (found.empty()) return 0;
  return CM_copyCmLsList(client_id, found.data(), found.size(), list);
}

// Compares ids only, so an LS whose state or other data changed still counts as present.
bool holds_ls(const CM_LS_VIEW_S &view, uint32 ls_id) {
  for (uint32 i = 0; i < view.lsNum; ++i) {
    if (view.lsArray[i].staticInfo.lsId == ls_id) return true;
  }
  return false;
}

// The LSs of from whose id is not in other.
int32 CM_getExcludeLsList(uint32 client_id, const CM_LS_VIEW_S &from, const CM_LS_VIEW_S &other, CM_LS_S **list,
                          int32 *count) {
  // The direction of the arguments decides the meaning. For from {1, 2, 3} and other {2, 3, 4} the
  // result is {1}; swapped, it is {4}. The collected pointers refer to from's array, which must
  // stay unchanged until they are copied below.
  std::vector<const CM_LS_S *> found;
  for (uint32 i = 0; i < from.lsNum; ++i) {
    if (!holds_ls(other, from.lsArray[i].staticInfo.lsId)) found.push_back(&from.lsArray[i]);
  }
  return copy_selection(client_id, found, list, count);
}

// Passes only the step from normal to not normal. An LS that was already not normal and moves to
// another such state is not reported again.
bool CM_lsFaultFilter(const CM_LS_S &held, const CM_LS_S &fresh) {
  return held.dynamicInfo.runState == CM_LS_RUN_STATE_NORMAL && fresh.dynamicInfo.runState != CM_LS_RUN_STATE_NORMAL;
}

// The opposite step, from any state that is not normal to normal.
bool CM_lsOnlineFilter(const CM_LS_S &held, const CM_LS_S &fresh) {
  return held.dynamicInfo.runState != CM_LS_RUN_STATE_NORMAL && fresh.dynamicInfo.runState == CM_LS_RUN_STATE_NORMAL;
}

// The LSs of the new view whose entries of the same id in the held view pass the filter, once per entry.
int32 CM_getStateChangeLsList(uint32 client_id, const CM_LS_VIEW_S &held, const CM_LS_VIEW_S &fresh,
                              bool (*filter)(const CM_LS_S &, const CM_LS_S &), CM_LS_S **list, int32 *count) {
  // Entries are taken from the fresh view, so the caller gets the new state. An LS found in only
  // one of the views never matches here; the expand and shrink lists cover those.
  std::vector<const CM_LS_S *> found;
  for (uint32 i = 0; i < fresh.lsNum; ++i) {
    for (uint32 j = 0; j < held.lsNum; ++j) {
      if (held.lsArray[j].staticInfo.lsId == fresh.lsArray[i].staticInfo.lsId &&
          filter(held.lsArray[j], fresh.lsArray[i])) {
        found.push_back(&fresh.lsArray[i]);
      }
    }
  }
  return copy_selection(client_id, found, list, count);
}

// Gives the group's own entry for the same domain name, not a copy, or null when the group is null
// or does not hold the domain. It is valid only until the group changes.
const CM_LS_VIEW_S *held_view(const CM_MDGROUP_VIEW_S *group, const CM_LS_VIEW_S &fresh) {
  const int32 idx = CM_getMdLsViewIdx(group, fresh.dsName);
  return idx < 0 ? nullptr : &group->domainViews[idx];
}

// The expand list's message has two blanks after "invalid", the others one.
bool bad_list_params(bool expand, const CM_LS_VIEW_S *v, CM_LS_S **list, int32 *count) {
  if (v != nullptr && list != nullptr && count != nullptr) return false;
  if (expand) {
    CM_LOG(CM_LOG_ERR, "MDGROUPVIEW_HELPER: param invalid  md_ls_view %p, list %p, count %p.",
           static_cast<const void *>(v), static_cast<void *>(list), static_cast<void *>(count));
  } else {
    CM_LOG(CM_LOG_ERR, "MDGROUPVIEW_HELPER: param invalid md_ls_view %p, list %p, count %p.",
           static_cast<const void *>(v), static_cast<void *>(list), static_cast<void *>(count));
  }
  return true;
}

bool marked_deleted(const CM_LS_VIEW_S &v) { return v.mgtState == CM_DS_MANAGEMENT_STATE_DELETED; }

}  // namespace

extern "C" {

// Must be called for a client id before any other helper allocates for it. A second registration
// of the same id returns 0 but leaves the first pair of functions in use, so memory already handed
// out is still freed by its matching function.
int32 CM_regMdGroupHelperParams(CM_MDGROUPVIEW_HELPER_PARAM *param) {
  if (param == nullptr) {
    CM_LOG(CM_LOG_ERR, "MDGROUPVIEW_HELPER: param is NULL.");
    return 1;
  }
  if (param->mallocFunc == nullptr || param->freeFunc == nullptr) {
    CM_LOG(CM_LOG_ERR, "MDGROUPVIEW_HELPER: malloc func %p, free func %p.",
           reinterpret_cast<void *>(param->mallocFunc), reinterpret_cast<void *>(param->freeFunc));
    return 1;
  }
  cm_mutex_lock_guard g(g_helper_param_lock);
  g_helper_params.try_emplace(param->clientId, *param);
  return 0;
}

// Applies one domain's view to the group: a view marked deleted removes the domain, an unknown
// name is appended, and a known one is updated if its version is newer. A null group is created
// first, so the first view needs no special call.
int32 CM_updateMdGroupView(uint32 client_id, CM_MDGROUP_VIEW_S **md_group_view, const CM_LS_VIEW_S *md_ls_view) {
  if (md_group_view == nullptr || md_ls_view == nullptr) {
    CM_LOG(CM_LOG_ERR, "MDGROUPVIEW_HELPER: param invalide, md_group_view %p, md_ls_view %p",
           static_cast<void *>(md_group_view), static_cast<const void *>(md_ls_view));
    return 1;
  }
  bool created = false;
  if (*md_group_view == nullptr) {
    *md_group_view = static_cast<CM_MDGROUP_VIEW_S *>(zeroed_block(client_id, sizeof(CM_MDGROUP_VIEW_S)));
    if (*md_group_view == nullptr) {
      CM_LOG(CM_LOG_ERR, "MDGROUPVIEW_HELPER: malloc mdgroup view faild");
      return 1;
    }
    created = true;
  }
  CM_MDGROUP_VIEW_S *group = *md_group_view;
  const int32 idx = CM_getMdLsViewIdx(group, md_ls_view->dsName);
  // ret starts as a failure, so if the tracepoint makes the condition false, the group is left
  // unchanged and whatever ret then holds is returned.
  int32 ret = 1;
  if (!CM_TRACEPOINT("CM_CLIENT_UPDATE_GROUP_VIEW_FAIL_392_1", CM_TP_QUIET, &ret)) {
    if (marked_deleted(*md_ls_view)) {
      ret = CM_deleteMdLsView(client_id, group, idx);
    } else if (idx < 0) {
      ret = CM_AddNewMdLsView(client_id, group, *md_ls_view);
    } else {
      ret = CM_updateMdLsView(client_id, group->domainViews[idx], *md_ls_view);
    }
  }
  // Only a group made by this call is undone, which gives the caller its null pointer back; a
  // group that existed before is kept. A deleted view applied to a null group succeeds, so it
  // leaves an empty group behind.
  if (ret != 0 && created) {
    CM_freeMdGroupView(client_id, group);
    *md_group_view = nullptr;
  }
  return ret;
}

// Works on a clone and swaps it in at the end, so a failure at any domain leaves *target as it
// was. With A at version 3 and B held, and a source of A at version 2, B marked deleted and a new
// C, the result is A at version 3 and C.
int32 CM_mergeMdGroupView(uint32 client_id, CM_MDGROUP_VIEW_S **target, const CM_MDGROUP_VIEW_S *src) {
  if (src == nullptr || target == nullptr) {
    CM_LOG(CM_LOG_ERR, "MDGROUPVIEW_HELPER: src_mdgroup_view %p, target_mdgroup_view %p.",
           static_cast<const void *>(src), static_cast<void *>(target));
    return 1;
  }
  // Without a target the clone of src is already the result and the loop below is skipped, so its
  // domains are copied as they stand.
  CM_MDGROUP_VIEW_S *clone = CM_cloneMdGroupView(client_id, *target == nullptr ? src : *target);
  if (clone == nullptr) {
    CM_LOG(CM_LOG_ERR, "MDGROUPVIEW_HELPER: CM_cloneMdGroupView faild");
    return 1;
  }
  if (*target != nullptr) {
    for (int32 i = 0; i < src->domainNum; ++i) {
      // clone is never null here, so the update cannot create or reset the group, and the pointer
      // is still good to free when the call fails.
      if (CM_updateMdGroupView(client_id, &clone, &src->domainViews[i]) != 0) {
        CM_freeMdGroupView(client_id, clone);
        return 1;
      }
    }
    // The old group is released only after every domain was applied; pointers into it, such as a
    // result of CM_findMdCmc, are invalid from here.
    CM_freeMdGroupView(client_id, *target);
  }
  *target = clone;
  return 0;
}

void CM_freeMdGroupView(uint32 client_id, CM_MDGROUP_VIEW_S *view) {
  if (view == nullptr) return;
  CM_freeMdLsview(client_id, view->domainViews, view->domainNum);
  CM_groupViewHelperFree(client_id, view);
}

// The name is matched as a prefix, unlike in the update calls: "pool" covers both "pool--a" and
// "pool--b". The search goes on through all matching domains until one has the id. The result
// points into the view, so it must not be freed and is lost once the view is updated or freed.
CM_LS_S *CM_findMdCmc(uint32 /*client_id*/, CM_MDGROUP_VIEW_S *view, uint32 ls_id, const char *md_group_name) {
  if (view == nullptr || md_group_name == nullptr) {
    CM_LOG(CM_LOG_ERR, "MDGROUPVIEW_HELPER: param invalide, mdGroupView %p, mdGroupName %p",
           static_cast<void *>(view), static_cast<const void *>(md_group_name));
    return nullptr;
  }
  const size_t prefix = strlen(md_group_name);
  for (int32 i = 0; i < view->domainNum; ++i) {
    CM_LS_VIEW_S &domain = view->domainViews[i];
    if (strncmp(domain.dsName, md_group_name, prefix) != 0) continue;
    for (uint32 j = 0; j < domain.lsNum; ++j) {
      if (domain.lsArray[j].staticInfo.lsId == ls_id) return &domain.lsArray[j];
    }
  }
  return nullptr;
}

// Lists the LSs that the incoming view adds. This and the three list calls below compare it with
// the held group, so they must run before CM_updateMdGroupView applies it; afterwards both sides
// are equal and the lists come out empty.
int32 CM_getExpandLsList(uint32 client_id, const CM_MDGROUP_VIEW_S *md_group_view, const CM_LS_VIEW_S *md_ls_view,
                         CM_LS_S **list, int32 *count) {
  if (bad_list_params(true, md_ls_view, list, count)) return 1;
  if (marked_deleted(*md_ls_view)) {
    *count = 0;
    return 0;
  }
  const CM_LS_VIEW_S *held = held_view(md_group_view, *md_ls_view);
  // A domain not held yet is new as a whole, so all its LSs are listed.
  if (held == nullptr) return CM_copyCmLsList(client_id, md_ls_view->lsArray, md_ls_view->lsNum, list, count);
  return CM_getExcludeLsList(client_id, *md_ls_view, *held, list, count);
}

int32 CM_getShrinkLsList(uint32 client_id, const CM_MDGROUP_VIEW_S *md_group_view, const CM_LS_VIEW_S *md_ls_view,
                         CM_LS_S **list, int32 *count) {
  if (bad_list_params(false, md_ls_view, list, count)) return 1;
  const CM_LS_VIEW_S *held = held_view(md_group_view, *md_ls_view);
  if (held == nullptr) {
    *count = 0;
    return 0;
  }
  // A deleted domain loses everything it held, whatever LSs the incoming view still carries, so
  // the list is taken from the held entry.
  if (marked_deleted(*md_ls_view)) return CM_copyCmLsList(client_id, held->lsArray, held->lsNum, list, count);
  // The same comparison as for the expand list with the views swapped: held LSs missing from the
  // incoming view.
  return CM_getExcludeLsList(client_id, *held, *md_ls_view, list, count);
}

int32 CM_getFaultLsList(uint32 client_id, const CM_MDGROUP_VIEW_S *md_group_view, const CM_LS_VIEW_S *md_ls_view,
                        CM_LS_S **list, int32 *count) {
  if (bad_list_params(false, md_ls_view, list, count)) return 1;
  const CM_LS_VIEW_S *held = held_view(md_group_view, *md_ls_view);
  // Without two live views of the domain there is no state change to find. Only the count is
  // written, so callers must check it before they touch the list.
  if (marked_deleted(*md_ls_view) || held == nullptr) {
    *count = 0;
    return 0;
  }
  return CM_getStateChangeLsList(client_id, *held, *md_ls_view, CM_lsFaultFilter, list, count);
}

int32 CM_getOnlineLsList(uint32 client_id, const CM_MDGROUP_VIEW_S *md_group_view, const CM_LS_VIEW_S *md_ls_view,
                         CM_LS_S **list, int32 *count) {
  if (bad_list_params(false, md_ls_view, list, count)) return 1;
  const CM_LS_VIEW_S *held = held_view(md_group_view, *md_ls_view);
  if (marked_deleted(*md_ls_view) || held == nullptr) {
    *count = 0;
    return 0;
  }
  return CM_getStateChangeLsList(client_id, *held, *md_ls_view, CM_lsOnlineFilter, list, count);
}

// Releases a list from the calls above, under the client id it was made with. The entries are
// plain struct copies in one block, so a single free is enough.
void CM_freeLsList(uint32 client_id, void *list) {
  if (list == nullptr) return;
  CM_groupViewHelperFree(client_id, list);
}

}  // extern "C"
