// Md-group views: the LS views of the md domains of one md group, built, merged, searched and compared
// with a newly received domain view. Every block of a view (the group view, its domain-view array, each
// domain's LS array) comes from the allocation functions registered for the client id a call names, and
// is freed only under that id. Nothing here locks a view: one thread changes a view at a time.
//
// Results: 0 success, 1 failure, unless a function says otherwise.
#pragma once

#include "common/cm_mdgroup_view_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Registers the allocation functions of param->clientId; an id registered already keeps its first
// functions (and the call returns 0). The functions are called under the registry's mutex, so they
// must not call back into this helper.
int32 CM_regMdGroupHelperParams(CM_MDGROUPVIEW_HELPER_PARAM *param);

// Merges one domain view into *md_group_view, creating the group view when *md_group_view is null:
// a view marked deleted removes its domain, an unknown domain is appended, a held one is replaced only
// by a newer version (or when its own version is 0). 1 on bad parameters or when the group view cannot
// be made; otherwise the failing step's code (-1 or a copy's), with a group view made here freed again.
int32 CM_updateMdGroupView(uint32 client_id, CM_MDGROUP_VIEW_S **md_group_view, const CM_LS_VIEW_S *md_ls_view);

// Merges every domain view of src into *target (a clone of src when *target is null); on failure
// *target is left as it was.
int32 CM_mergeMdGroupView(uint32 client_id, CM_MDGROUP_VIEW_S **target, const CM_MDGROUP_VIEW_S *src);

// Frees a group view with its domain views; null is accepted.
void CM_freeMdGroupView(uint32 client_id, CM_MDGROUP_VIEW_S *view);

// The first LS with ls_id in the first domain (in order) whose name begins with md_group_name and which
// holds it, pointing into the view; null when there is none or on a null view or name.
CM_LS_S *CM_findMdCmc(uint32 client_id, CM_MDGROUP_VIEW_S *view, uint32 ls_id, const char *md_group_name);

// What changed between the group view's domain view of md_ls_view's name and md_ls_view: the LSs added,
// removed, turned faulty (run state 0 to not 0) or back online. *count gets the number found and *list a
// new array of copies, freed with CM_freeLsList under the same id; a selection found empty leaves *list
// untouched. 1 on bad parameters or when the array cannot be had (*list then null).
int32 CM_getExpandLsList(uint32 client_id, const CM_MDGROUP_VIEW_S *md_group_view, const CM_LS_VIEW_S *md_ls_view,
                         CM_LS_S **list, int32 *count);
int32 CM_getShrinkLsList(uint32 client_id, const CM_MDGROUP_VIEW_S *md_group_view, const CM_LS_VIEW_S *md_ls_view,
                         CM_LS_S **list, int32 *count);
int32 CM_getFaultLsList(uint32 client_id, const CM_MDGROUP_VIEW_S *md_group_view, const CM_LS_VIEW_S *md_ls_view,
                        CM_LS_S **list, int32 *count);
int32 CM_getOnlineLsList(uint32 client_id, const CM_MDGROUP_VIEW_S *md_group_view, const CM_LS_VIEW_S *md_ls_view,
                         CM_LS_S **list, int32 *count);

// Frees a list of the four above; null is accepted.
void CM_freeLsList(uint32 client_id, void *list);

#ifdef __cplusplus
}
#endif
