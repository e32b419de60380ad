// The debug view caches and their printers.
#include "cm_client_diagnose_cache.h"

#include <string.h>

#include <utility>

#include "cm_client_diagnose_show.h"
#include "ns_client/cm_mdgroup_view_helper.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "dbg.h"

using torvo::cm::common::cm_mutex_lock_guard;

cm_ls_state_change_info &cm_ls_state_change_info::operator=(cm_ls_state_change_info &&other) noexcept {
  if (this == &other) return *this;
  reset();
  online_list = std::exchange(other.online_list, nullptr);
  fault_list = std::exchange(other.fault_list, nullptr);
  expand_list = std::exchange(other.expand_list, nullptr);
  shrink_list = std::exchange(other.shrink_list, nullptr);
  online_list_count = std::exchange(other.online_list_count, 0);
  fault_list_count = std::exchange(other.fault_list_count, 0);
  expand_list_count = std::exchange(other.expand_list_count, 0);
  shrink_list_count = std::exchange(other.shrink_list_count, 0);
  return *this;
}

void cm_ls_state_change_info::reset() {
  for (CM_LS_S **list : {&fault_list, &online_list, &expand_list, &shrink_list}) {
    CM_freeLsList(CMC_DBG_CLIENT_ID, *list);
    *list = nullptr;
  }
  online_list_count = fault_list_count = expand_list_count = shrink_list_count = 0;
}

cmc_dbg_cached_lsview::~cmc_dbg_cached_lsview() {
  if (view.lsArray != nullptr) __cm_dynamic_mem_free(view.lsArray, __func__);
}

cmc_dbg_view_caches &cmc_dbg_caches() {
  static cmc_dbg_view_caches *caches = new cmc_dbg_view_caches;
  return *caches;
}

std::string cmc_dbg_name_prefix(const char *ds_name) {
  const std::string name(ds_name, strnlen(ds_name, sizeof(CM_LS_VIEW_S::dsName)));
  return name.substr(0, name.find('-'));
}

void cmc_dbgCopyLsview(CM_LS_VIEW_S &entry, const CM_LS_VIEW_S &view) {
  snprintf(entry.dsAlias, sizeof(entry.dsAlias), "%.*s", static_cast<int>(sizeof(view.dsAlias) - 1), view.dsAlias);
  snprintf(entry.dsName, sizeof(entry.dsName), "%.*s", static_cast<int>(sizeof(view.dsName) - 1), view.dsName);
  entry.version = view.version;
  entry.lsNum = view.lsNum;
  entry.mgtState = view.mgtState;
  if (entry.lsArray != nullptr) {
    __cm_dynamic_mem_free(entry.lsArray, __func__);
    entry.lsArray = nullptr;
  }
  if (view.lsNum == 0 || view.lsArray == nullptr) {
    entry.lsNum = 0;
    return;
  }
  entry.lsArray = static_cast<CM_LS_S *>(__cm_dynamic_mem_malloc(u64{view.lsNum} * sizeof(CM_LS_S), __func__));
  if (entry.lsArray == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: recv sub, malloc lsarray failed lsNum %d.", static_cast<s32>(view.lsNum));
    entry.lsNum = 0;
    return;
  }
  memcpy(entry.lsArray, view.lsArray, sizeof(CM_LS_S) * view.lsNum);
}

void cmc_dbgShowClientLsView(s32, char **) {
  cmc_dbg_view_caches &c = cmc_dbg_caches();
  {
    cm_mutex_lock_guard lock(c.g_lsview_cache_lock);
    for (const cmc_dbg_cached_lsview &entry : c.g_lsview_cache) cmc_dbgPrintLs(&entry.view);
  }
  cm_mutex_lock_guard lock(c.g_mdgroup_view_cache_lock);
  for (const auto &[prefix, view] : c.g_mdgroup_view_cache) {
    if (view == nullptr) continue;  // left by a failed merge
    for (int32 i = 0; i < view->domainNum && view->domainViews != nullptr; ++i) cmc_dbgPrintLs(&view->domainViews[i]);
  }
}

void cmc_dbgPrintLsStateChangeList(const CM_LS_S *list, int32 length, const char *title) {
  std::string line = std::string(title) + " ";
  for (int32 i = 0; i < length && list != nullptr; ++i) line += std::to_string(list[i].staticInfo.lsId) + " ";
  DBG_PrintBuf("%s\n", line.c_str());
}

void cmc_dbgShowLsStateChangeList(s32 argc, char **argv) {
  if (argc != 1) {
    DBG_Print("Param error.\n");
    return;
  }
  cmc_dbg_view_caches &c = cmc_dbg_caches();
  cm_mutex_lock_guard lock(c.g_mdgroup_view_cache_lock);
  const auto it = c.g_ls_state_change_info.find(argv[0]);
  if (it == c.g_ls_state_change_info.end()) {
    DBG_Print("Ls state change list for %s not found.\n", argv[0]);
    return;
  }
  const cm_ls_state_change_info &info = it->second;
  cmc_dbgPrintLsStateChangeList(info.online_list, info.online_list_count, "Online ls:");
  cmc_dbgPrintLsStateChangeList(info.fault_list, info.fault_list_count, "Fault  ls:");
  cmc_dbgPrintLsStateChangeList(info.expand_list, info.expand_list_count, "Expand ls:");
  cmc_dbgPrintLsStateChangeList(info.shrink_list, info.shrink_list_count, "Shrink ls:");
}
