// The inner messages that build md-group views (67) and read md name-service paths (78), with the
// view builders the debug shell uses directly. Handlers run on the INNER manager's thread under the big
// lock; the caller's md-group callback runs without it and the view is freed after it returns.
#pragma once

#include <memory>

#include "cm_client_view_api.h"
#include "cm_mdptview.h"
#include "msg/cm_communicate.h"
#include "msg/ns_client_types.h"

namespace torvo::cm::client {
class local_service;
}

// The view helper's memory for client id all-ones: LV memory (registered here), and the dynamic memory.
void *cm_mdgroup_view_malloc_lv(uint64 size);
void cm_mdgroup_view_free_lv(void *p);
void *cm_mdgroup_view_malloc(uint64 size);
void cm_mdgroup_view_free(void *p);

// Every md domain of the local service's partition view, each with its cached LS view or an empty one
// named after it (a deleted view is left out by the helper): 0 with the view; else the failing step's
// code and no view. Big lock held (released while the partition view is awaited).
int32 cm_get_mdgroup_view_asyn_inner(const std::shared_ptr<torvo::cm::client::local_service> &ls,
                                     CM_MDGROUP_VIEW_S **view);
void cm_client_free_inner_mdgroup_view(CM_MDGROUP_VIEW_S *view);
int32 cm_generate_mdgroup_view_by_domains(const torvo::vector<torvo::cm::common::cm_md_info_s> &domains,
                                          CM_MDGROUP_VIEW_S **view);
int32 cm_generate_empty_mdgroup_view(CM_MDGROUP_VIEW_S **view);
void cm_generate_empty_lsview(CM_LS_VIEW_S &view, const char *ds_name, const char *ds_alias);

void cm_client_handle_mdgroup_view_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);
void CmClientHandleGetMdNs(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);
// The get's callback: a successful read goes to every md name-service client; the context goes.
void CmcHandleGetMdNsCb(int result, ns_name_info_t *name_info, void *ctx);
