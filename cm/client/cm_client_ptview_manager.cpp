// The partition-view manager's data and look-ups.
#include "cm_client_ptview_manager.h"

#include <new>

#include "common/cm_log.h"

namespace torvo {
namespace cm {
namespace client {

namespace {

bool pb_md_info_valid(const CMMDOMAININFO *md) {
  return md != nullptr && md->md_name != nullptr && md->cm_worker != nullptr && md->cm_worker->ip != nullptr;
}

}  // namespace

int32 client_ptview_manager::init() {
  _qlink_mgr = torvo::make_shared<ClientQlinkManager>(shared_from_this());
  if (_qlink_mgr == nullptr) {
    CM_LOG(CM_LOG_ERR, "Qlink mgr is null.");
    return -1;
  }
  return 0;
}

void client_ptview_manager::deal_query_ptview_result(int32 ret, const u32 &query_lsid, CMPTVIEWINFO *ptview) {
  torvo::cm::common::cm_mutex_lock_guard guard(_lock);
  if (_quering_count != 0) --_quering_count;
  const u32 usable = ptview != nullptr && ptview->version != 0 && ptview->n_md_array > 0 ? 1 : 0;
  if (_qlink_mgr != nullptr) {
    _qlink_mgr->AddQlink(QlinkInfo{query_lsid}, usable);
    if (_quering_count == 0) _qlink_mgr->CloseQlinks();
  }
  if (ret == 0 && ptview != nullptr) update_ptview_unsafe(ptview);
}

void client_ptview_manager::update_ptview(CMPTVIEWINFO *ptview) {
  torvo::cm::common::cm_mutex_lock_guard guard(_lock);
  update_ptview_unsafe(ptview);
}

void client_ptview_manager::update_ptview_unsafe(CMPTVIEWINFO *ptview) {
  if (ptview == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM: input ptview is null");
    return;
  }
  if (ptview->version <= _ptview_version) {
    CM_LOG(CM_LOG_INFO, "CM: ptview->version=%lu _ptview_version=%lu no need update", ptview->version,
           _ptview_version);
    return;
  }
  torvo::vector<cm_md_info_s> fresh;
  try {
    for (size_t i = 0; i < ptview->n_md_array; ++i) {
      const CMMDOMAININFO *md = ptview->md_array[i];
      if (!pb_md_info_valid(md)) continue;
      cm_md_info_s e(md->md_name);
      e.cm_fill_from_pbstruct(md);
      fresh.push_back(e);
    }
  } catch (const std::bad_alloc &) {
    CM_LOG(CM_LOG_ERR, "CM: no memory for ptview version %lu", ptview->version);
    return;
  }
  CM_LOG(CM_LOG_INFO, "CM: new ptview version: %lu, expired ptview version: %lu.", ptview->version, _ptview_version);
  _ptview_version = ptview->version;
  _md_array.swap(fresh);
}

cm_md_info_s client_ptview_manager::get_mdomain_info(const torvo::string &md_name) {
  cm_md_info_s none;
  try {
    torvo::cm::common::cm_mutex_lock_guard guard(_lock);
    for (const cm_md_info_s &md : _md_array) {
      if (md.md_name == md_name) return md;
    }
    none.md_name = md_name;
  } catch (const std::bad_alloc &) {
  }
  return none;
}

torvo::vector<cm_md_info_s> client_ptview_manager::get_mdomain_array() {
  try {
    torvo::cm::common::cm_mutex_lock_guard guard(_lock);
    return _md_array;
  } catch (const std::bad_alloc &) {
    return {};
  }
}

}  // namespace client
}  // namespace cm
}  // namespace torvo
