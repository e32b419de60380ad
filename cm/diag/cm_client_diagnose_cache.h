// The view caches of the "cmc" subscription words and the printers that read them.
//
// Three caches under two locks: the LS views of the debug LS-view subscription under
// g_lsview_cache_lock; the md-group views of the debug md-group subscription, the LS state changes of
// each md group and the view held by getmdgroupview under g_mdgroup_view_cache_lock. No path holds both
// locks, and none takes the big lock while it holds one.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/cm_mdgroup_view_types.h"
#include "common/cm_types.h"
#include "common/cpp/cm_lock.h"

// The client id under which the debug words register their md-group view memory and make, merge and
// free every md-group view and LS list they keep.
constexpr u32 CMC_DBG_CLIENT_ID = 1;

// What the latest md-group notification of a group changed, one LS list per kind. The record owns its
// lists (CMC_DBG_CLIENT_ID's memory): reset frees them; a move hands them over.
struct cm_ls_state_change_info {
  CM_LS_S *online_list = nullptr;
  CM_LS_S *fault_list = nullptr;
  CM_LS_S *expand_list = nullptr;
  CM_LS_S *shrink_list = nullptr;
  int32 online_list_count = 0;
  int32 fault_list_count = 0;
  int32 expand_list_count = 0;
  int32 shrink_list_count = 0;

  cm_ls_state_change_info() = default;
  cm_ls_state_change_info(cm_ls_state_change_info &&other) noexcept { *this = std::move(other); }
  cm_ls_state_change_info &operator=(cm_ls_state_change_info &&other) noexcept;
  cm_ls_state_change_info(const cm_ls_state_change_info &) = delete;
  cm_ls_state_change_info &operator=(const cm_ls_state_change_info &) = delete;
  ~cm_ls_state_change_info() { reset(); }
  void reset();
};

// A cached LS view: the view's fields with its own LS array (CM dynamic memory, freed with the entry).
struct cmc_dbg_cached_lsview {
  CM_LS_VIEW_S view{};
  cmc_dbg_cached_lsview() = default;
  cmc_dbg_cached_lsview(cmc_dbg_cached_lsview &&other) noexcept : view(other.view) { other.view.lsArray = nullptr; }
  cmc_dbg_cached_lsview(const cmc_dbg_cached_lsview &) = delete;
  cmc_dbg_cached_lsview &operator=(const cmc_dbg_cached_lsview &) = delete;
  cmc_dbg_cached_lsview &operator=(cmc_dbg_cached_lsview &&) = delete;
  ~cmc_dbg_cached_lsview();
};

// The caches live as long as the process (never destroyed: callbacks may still run at exit).
struct cmc_dbg_view_caches {
  torvo::cm::common::cm_mutex_lock g_lsview_cache_lock;
  std::vector<cmc_dbg_cached_lsview> g_lsview_cache;  // one entry per DS name, overwritten in place

  torvo::cm::common::cm_mutex_lock g_mdgroup_view_cache_lock;
  std::map<std::string, CM_MDGROUP_VIEW_S *> g_mdgroup_view_cache;  // by md-group prefix; a value may be null
  std::map<std::string, cm_ls_state_change_info> g_ls_state_change_info;
  CM_MDGROUP_VIEW_S *g_dbg_mdgroupview = nullptr;  // held by getmdgroupview, searched by findls
};
cmc_dbg_view_caches &cmc_dbg_caches();

// The md-group prefix of a DS name field: up to its first '-', or the whole name.
std::string cmc_dbg_name_prefix(const char *ds_name);
// Copies the view into the entry: names, version, counts, and a new LS array (none when it cannot be had).
void cmc_dbgCopyLsview(CM_LS_VIEW_S &entry, const CM_LS_VIEW_S &view);

// "cmc show clientlsview": the cached LS views, then every domain of the cached md-group views.
void cmc_dbgShowClientLsView(s32 argc, char **argv);
// "cmc show changels md_name": the four LS lists of the group's latest change.
void cmc_dbgShowLsStateChangeList(s32 argc, char **argv);
void cmc_dbgPrintLsStateChangeList(const CM_LS_S *list, int32 length, const char *title);
