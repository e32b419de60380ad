// The inner messages of md-group views (67) and md name-service reads (78): the md-group view of a
// client built from its partition view and the cached LS views, handed to the caller and freed after;
// one name-service path read through an md name-service handle and handed to every md-ns client.
#include "cm_client_mdgroup_msg.h"

#include <string.h>

#include <new>
#include <string>

#include "cm_client_hooks.h"
#include "cm_client_manager.h"
#include "cm_client_unlocked_call.h"
#include "cm_local_service.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "common/cm_timer.h"

using torvo::cm::client::cm_get_connected_client_instance_by_client_id;
using torvo::cm::common::cm_md_info_s;
using torvo::cm::client::local_service;

namespace {

// The same id goes to the helper's registration, to each update and to the free, so a view is
// released under the id whose memory functions were registered for it. Changing the id in just one
// of these calls would break that pairing.
constexpr u32 kHelperClientId = 0xFFFFFFFFu;

// Without the helper's free (a process without the name-service client) the view is taken apart here,
// with the same memory it was made from.
void free_view_without_helper(CM_MDGROUP_VIEW_S *view) {
  // Blocks go from the inside out: each domain's LS array, then the domain array, then the view,
  // because the pointers to the inner blocks are stored in the outer ones. With domainViews null
  // the loop is skipped and the free of the array does nothing.
  for (int32 i = 0; view->domainViews != nullptr && i < view->domainNum; ++i) {
    cm_mdgroup_view_free_lv(view->domainViews[i].lsArray);
  }
  cm_mdgroup_view_free_lv(view->domainViews);
  cm_mdgroup_view_free_lv(view);
}

}  // namespace

void *cm_mdgroup_view_malloc_lv(uint64 size) { return cm_mem_malloc_lv(size); }
void cm_mdgroup_view_free_lv(void *p) {
  if (p != nullptr) cm_mem_free_lv(p);
}
void *cm_mdgroup_view_malloc(uint64 size) { return __cm_dynamic_mem_malloc(size, __func__); }
void cm_mdgroup_view_free(void *p) {
  if (p != nullptr) __cm_dynamic_mem_free(p, __func__);
}

// Null is accepted, so the failed build and the handler's failure case can call this without a
// check of their own. The zeroed view for an empty domain list also ends here; it was allocated
// with the same LV function that is registered with the helper.
void cm_client_free_inner_mdgroup_view(CM_MDGROUP_VIEW_S *view) {
  if (view == nullptr) return;
  const CMC_UPCALLS_S *up = cmc_get_upcalls();
  if (up->free_mdgroup_view != nullptr) {
    up->free_mdgroup_view(kHelperClientId, view);
  } else {
    free_view_without_helper(view);
  }
}

void cm_generate_empty_lsview(CM_LS_VIEW_S &view, const char *ds_name, const char *ds_alias) {
  memset(&view, 0, sizeof(view));
  // A name longer than its field is cut to fit, and snprintf still terminates it.
  snprintf(view.dsName, sizeof(view.dsName), "%s", ds_name);
  snprintf(view.dsAlias, sizeof(view.dsAlias), "%s", ds_alias);
}

// *view is written only on success, so on result 1 the caller's pointer keeps its old value.
int32 cm_generate_empty_mdgroup_view(CM_MDGROUP_VIEW_S **view) {
  CM_LOG(CM_LOG_INFO, "CMC: generate empty mdgroup view.");
  auto *v = static_cast<CM_MDGROUP_VIEW_S *>(cm_mdgroup_view_malloc_lv(sizeof(CM_MDGROUP_VIEW_S)));
  if (v == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: malloc mdgroup view failed.");
    return 1;
  }
  memset(v, 0, sizeof(*v));
  *view = v;
  return 0;
}

// Folds the domains into one view. `built` starts null and its address goes into every update, so
// the helper can create the view and then extend it. An empty list would give result 0 with a null
// view, which is why cm_get_mdgroup_view_asyn_inner sends that case to the empty-view builder.
int32 cm_generate_mdgroup_view_by_domains(const torvo::vector<cm_md_info_s> &domains, CM_MDGROUP_VIEW_S **view) {
  const CMC_UPCALLS_S *up = cmc_get_upcalls();
  CM_MDGROUP_VIEW_S *built = nullptr;
  for (const cm_md_info_s &domain : domains) {
    const char *name = domain.md_name.c_str();
    // The placeholder lives for one iteration only, so `ls_view` must not be used after the update
    // call of its own domain.
    CM_LS_VIEW_S empty;
    const CM_LS_VIEW_S *ls_view = cm_get_client_cached_lsview(name);
    if (ls_view == nullptr) {
      cm_generate_empty_lsview(empty, name, name);
      ls_view = &empty;
    }
    // Without the helper's update function the result is 1, so the build fails at the first
    // domain.
    const int32 ret = up->update_mdgroup_view != nullptr ? up->update_mdgroup_view(kHelperClientId, &built, ls_view) : 1;
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "CMC: update mdgroup view with domain %s failed, ret %d.", name, ret);
      // One failed domain discards the whole view, including the domains already added; *view is
      // left untouched.
      cm_client_free_inner_mdgroup_view(built);
      return ret;
    }
  }
  *view = built;
  return 0;
}

int32 cm_get_mdgroup_view_asyn_inner(const std::shared_ptr<local_service> &ls, CM_MDGROUP_VIEW_S **view) {
  torvo::vector<cm_md_info_s> domains;
  // The big lock is given up while the partition view is fetched, so state read under it earlier
  // may have changed once it is taken again. The caller's shared_ptr keeps the local service alive
  // through the gap.
  CM_BIG_UNLOCK();
  const int32 ret = ls->get_mdomain_array(domains);
  CM_BIG_LOCK();
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: get mdomain array of ls %u failed, ret %d.", ls->get_lsid(), ret);
    return ret;
  }
  // Registration comes before the first update, so that the helper has the LV functions when it
  // builds. It is repeated on every request and its result is ignored.
  const CMC_UPCALLS_S *up = cmc_get_upcalls();
  if (up->reg_mdgroup_helper != nullptr) {
    CM_MDGROUPVIEW_HELPER_PARAM param = {kHelperClientId, cm_mdgroup_view_malloc_lv, cm_mdgroup_view_free_lv};
    (void)up->reg_mdgroup_helper(&param);
  }
  return domains.empty() ? cm_generate_empty_mdgroup_view(view) : cm_generate_mdgroup_view_by_domains(domains, view);
}

void cm_client_handle_mdgroup_view_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *) {
  if (pBuf == nullptr || buf_len == 0) {
    CM_LOG(CM_LOG_ERR, "CMC: recv mdgroup view, but pBuf(%p) is null or bufLen(%u) is 0.", static_cast<void *>(pBuf),
           buf_len);
    return;
  }
  if (buf_len < sizeof(cmc_get_mdgroup_view_ctx_t)) {
    CM_LOG(CM_LOG_ERR, "CMC: recv mdgroup view, bufLen(%u) is short.", buf_len);
    return;
  }
  cmc_get_mdgroup_view_ctx_t req;
  // Copying the request out avoids reading a struct through a char buffer that may not be aligned
  // for it, and keeps the callback and its context independent of pBuf.
  memcpy(&req, pBuf, sizeof(req));
  if (req.cb == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: recv mdgroup view, but cb function is nullptr.");
    return;
  }
  std::shared_ptr<local_service> ls;
  // Only whether the client has a local service counts: its connection was checked when it asked.
  (void)cm_get_connected_client_instance_by_client_id(req.client_id, &ls);
  CM_MDGROUP_VIEW_S *view = nullptr;
  // This default is what the callback receives, with a null view, when the client has no local
  // service. From here on the callback runs on failure too; only the malformed requests above end
  // without it.
  int32 ret = 1;
  if (ls == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: get local service for client %u failed.", req.client_id);
  } else {
    ret = cm_get_mdgroup_view_asyn_inner(ls, &view);
    CM_LOG(CM_LOG_INFO, "CMC: client %u get mdgroup view ret %d.", req.client_id, ret);
  }
  if (ret != 0 && view != nullptr) {
    cm_client_free_inner_mdgroup_view(view);
    view = nullptr;
  }
  // The caller's code runs without the big lock, so a slow callback does not hold up threads
  // waiting for it. `req` and `view` are local to this call and need no lock.
  CM_BIG_UNLOCK();
  const u64 start = cm_get_cur_time();
  req.cb(req.usr_ctx, ret, view);
  const u64 spent = cm_get_cur_time() - start;
  CM_BIG_LOCK();
  if (spent > CMC_SLOW_CALLBACK_US) {
    CM_LOG(CM_LOG_INFO, "FUNC:%s, %u, exec_time=[ %lu ] us.", __func__, static_cast<u32>(__LINE__), spent);
  }
  // The view is valid only until the callback returns, so a caller that needs it longer must copy
  // it. On failure it is null here and nothing happens.
  cm_client_free_inner_mdgroup_view(view);
}

// Owns the path string given as context and deletes it on every route, including the early return,
// where deleting a null pointer is harmless. A failed read is logged but not passed on.
void CmcHandleGetMdNsCb(int result, ns_name_info_t *name_info, void *ctx) {
  auto *path = static_cast<std::string *>(ctx);
  if (path == nullptr || name_info == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: ctx or name_info is null");
    delete path;
    return;
  }
  CM_LOG(CM_LOG_INFO, "CMC: get ns cb ret %d, name_info %p.", result, static_cast<void *>(name_info));
  const CMC_UPCALLS_S *up = cmc_get_upcalls();
  if (result == 0 && up->mdns_notify_inner != nullptr) up->mdns_notify_inner(path->c_str(), name_info);
  delete path;
}

namespace {

void get_md_ns_cb(s32 result, ns_name_info_t *info, void *ctx) { CmcHandleGetMdNsCb(result, info, ctx); }

}  // namespace

void CmClientHandleGetMdNs(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *) {
  if (pBuf == nullptr || buf_len == 0) {
    CM_LOG(CM_LOG_ERR, "CMC: pBuf(%p) is null or bufLen(%u) is 0.", static_cast<void *>(pBuf), buf_len);
    return;
  }
  const CMC_UPCALLS_S *up = cmc_get_upcalls();
  // All-ones stands for "no handle", whether the hook is absent or returns it. The check comes
  // before the allocation, so this return has nothing to release.
  const u32 hdl = up->mdns_valid_handle != nullptr ? up->mdns_valid_handle() : 0xFFFFFFFFu;
  if (hdl == 0xFFFFFFFFu || up->ns_get_async == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: ns_hdl is invalid");
    return;
  }
  // The payload's text, within its length whether or not it is terminated.
  auto *path = new (std::nothrow) std::string(pBuf, strnlen(pBuf, buf_len));
  if (path == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: create asyn_ctx failed, topic(%.*s).", static_cast<int>(strnlen(pBuf, buf_len)), pBuf);
    return;
  }
  const std::string shown = *path;  // the callback may release the context before the call returns
  // On result 0 the path belongs to the callback and must not be touched here again, hence the
  // copy for the log. On any other result it is still owned here and deleted below.
  const s32 ret = up->ns_get_async(hdl, path->c_str(), get_md_ns_cb, path);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: Get ns failed ret %d.", ret);
    delete path;
    return;
  }
  CM_LOG(CM_LOG_INFO, "CMC: Get ns to pub, ndl(%u), path(%s).", hdl, shown.c_str());
}
