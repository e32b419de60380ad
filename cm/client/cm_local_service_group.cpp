// Local-service groups: the default group and md-domain groups.
#include "cm_local_service_group.h"

#include <new>

#include "cm_local_service.h"
#include "common/cm_log.h"
#include "safemem.h"
#include "tvax_time.h"

namespace torvo {
namespace cm {
namespace client {

namespace {

using torvo::cm::common::cm_mutex_lock_guard;

constexpr u32 kMdomainPollMax = 20000;     // checks of a partition view after the first (about 1,000 s)
constexpr u32 kMdomainPollUs = 50000;

// The domain's worker as a server record ("ip:port" and its LS id): 0, or -1 (out untouched) when the
// domain has no valid worker.
int32 worker_address(const cm_md_info_s &md, cm_server_ip_info_s *out) {
  if (out == nullptr || !md.cm_worker.is_valid()) return -1;
  const int ret = snprintf_s(out->ip, sizeof(out->ip), sizeof(out->ip) - 1, "%s:%u", md.cm_worker.get_ip().c_str(),
                             md.cm_worker.get_port());
  if (ret < 1) CM_LOG(CM_LOG_ERR, "CM: copy ip failed(%d).", ret);
  out->ls_id = md.cm_worker.get_lsid();
  return 0;
}

}  // namespace

local_service_group::local_service_group(const torvo::string &group_name, group_type_e type,
                                         const std::shared_ptr<cm_server_info> &server_info)
    : _group_name(group_name), _type(type), _server_info(server_info) {}

local_service_group::~local_service_group() = default;

std::shared_ptr<local_service> local_service_group::create_local_service(u32 ls_id, const char *local_ip) {
  try {
    cm_mutex_lock_guard guard(_lock);
    auto it = _ls_map.find(ls_id);
    if (it != _ls_map.end()) return it->second;
    auto ls = torvo::make_shared<local_service>(ls_id, shared_from_this());
    if (ls == nullptr) {
      CM_LOG(CM_LOG_ERR, "CMC: new local service failed, lsid=%u", ls_id);
      return nullptr;
    }
    if (ls->init(local_ip) != 0) {
      CM_LOG(CM_LOG_ERR, "CMC: local service init failed, lsid=%u", ls_id);
      return nullptr;
    }
    _ls_map.emplace(ls_id, ls);
    return ls;
  } catch (const std::bad_alloc &) {
    CM_LOG(CM_LOG_ERR, "CMC: new local service failed, lsid=%u", ls_id);
    return nullptr;
  }
}

std::shared_ptr<local_service> local_service_group::get_local_service(u32 ls_id) {
  cm_mutex_lock_guard guard(_lock);
  return get_local_service_unsafe(ls_id);
}

std::shared_ptr<local_service> local_service_group::get_local_service_unsafe(u32 ls_id) {
  auto it = _ls_map.find(ls_id);
  return it != _ls_map.end() ? it->second : nullptr;
}

void local_service_group::get_all_local_service(torvo::vector<std::shared_ptr<local_service>> *out) {
  if (out == nullptr) return;
  try {
    cm_mutex_lock_guard guard(_lock);
    for (auto &entry : _ls_map) {
      if (entry.second != nullptr) out->push_back(entry.second);
    }
  } catch (const std::bad_alloc &) {
    CM_LOG(CM_LOG_ERR, "CMC: no memory to list the local services of group %s", _group_name.c_str());
  }
}

void local_service_group::remove_local_service(u32 ls_id) {
  cm_mutex_lock_guard guard(_lock);
  _ls_map.erase(ls_id);
}

// A plain group takes its servers from the host list and never needs the partition view; the md-domain
// group overrides this.
int32 local_service_group::is_need_query_ptview() { return 0; }

int32 local_service_group::get_master_address(cm_server_ip_info_s *out) {
  std::shared_ptr<cm_server_info> cms = _server_info.lock();
  return cms != nullptr ? cms->get_master_address(out) : -1;
}

u32 local_service_group::get_master_lsid() {
  std::shared_ptr<cm_server_info> cms = _server_info.lock();
  return cms != nullptr ? cms->get_master_lsid() : 0;
}

int32 local_service_group::update_master_address(u32 ls_id) {
  std::shared_ptr<cm_server_info> cms = _server_info.lock();
  return cms != nullptr ? cms->update_master_address(ls_id) : -1;
}

void local_service_group::update_master_version(uint64 version) {
  if (std::shared_ptr<cm_server_info> cms = _server_info.lock()) cms->update_master_version(version);
}

uint64 local_service_group::get_master_version() {
  std::shared_ptr<cm_server_info> cms = _server_info.lock();
  return cms != nullptr ? cms->get_master_version() : 0;
}

cms_master_info local_service_group::get_master_info() {
  std::shared_ptr<cm_server_info> cms = _server_info.lock();
  return cms != nullptr ? cms->get_master_info() : cms_master_info{};
}

torvo::vector<cm_server_ip_info_s> local_service_group::get_cm_server_address() {
  std::shared_ptr<cm_server_info> cms = _server_info.lock();
  return cms != nullptr ? cms->get_cm_server_address() : torvo::vector<cm_server_ip_info_s>();
}

std::shared_ptr<cm_server_info> local_service_group::get_cm_server_info() { return _server_info.lock(); }

torvo::string local_service_group::get_local_service_group_path() {
  std::shared_ptr<cm_server_info> cms = _server_info.lock();
  if (cms == nullptr) return torvo::string();
  try {
    return cms->get_cm_name() + "/" + _group_name;
  } catch (const std::bad_alloc &) {
    return torvo::string();
  }
}

void local_service_group::set_master_process_info(const CM_PROCESS_INFO_S *info) {
  if (std::shared_ptr<cm_server_info> cms = _server_info.lock()) cms->set_master_process_info(info);
}

int32 local_service_group::get_mdomains(torvo::vector<cm_md_info_s> &out) {
  std::shared_ptr<cm_server_info> cms = get_cm_server_info();
  std::shared_ptr<client_ptview_manager> mgr = cms != nullptr ? cms->ptview_manager() : nullptr;
  // No cluster or no partition-view manager: no view can come.
  if (mgr == nullptr) return CM_ERROR_CODE_NOT_EXIST;
  mgr->trigger_query_ptview();
  for (u32 i = 0; i <= kMdomainPollMax; ++i) {
    if (mgr->is_ptview_valid() || mgr->quering_count() == 0) break;
    tvax_usleep(kMdomainPollUs);
  }
  if (!mgr->is_ptview_valid()) return CM_ERROR_CODE_NOT_EXIST;
  out = mgr->get_mdomain_array();
  return 0;
}

torvo::string local_service_group::get_cluster_name() {
  std::shared_ptr<cm_server_info> cms = _server_info.lock();
  try {
    return cms != nullptr ? cms->get_cm_name() : torvo::string("none");
  } catch (const std::bad_alloc &) {
    return torvo::string();
  }
}

// The md-domain group.

local_service_mdomain::local_service_mdomain(const torvo::string &group_name,
                                             const std::shared_ptr<cm_server_info> &server_info,
                                             const std::shared_ptr<client_ptview_manager> &ptview_mgr)
    : local_service_group(group_name, CM_LOCAL_SERVICE_GROUP_MDOMAIN, server_info), _ptview_mgr(ptview_mgr) {}

local_service_mdomain::~local_service_mdomain() = default;

int32 local_service_mdomain::is_need_query_ptview() {
  torvo::vector<std::shared_ptr<local_service>> all;
  get_all_local_service(&all);
  for (auto &ls : all) {
    if (ls->is_hb_fsm_state_valid() != 1 || ls->is_hb_false_timeout()) return 1;
  }
  return 0;
}

int32 local_service_mdomain::get_master_address(cm_server_ip_info_s *out) {
  return worker_address(_ptview_mgr->get_mdomain_info(_group_name), out);
}

u32 local_service_mdomain::get_master_lsid() {
  const cm_md_info_s md = _ptview_mgr->get_mdomain_info(_group_name);
  return md.cm_worker.is_valid() ? md.cm_worker.get_lsid() : 0;
}

int32 local_service_mdomain::update_master_address(u32 ls_id) {
  const cm_md_info_s md = _ptview_mgr->get_mdomain_info(_group_name);
  if (!md.cm_worker.is_valid()) return -1;
  if (md.cm_worker.get_lsid() != ls_id) _ptview_mgr->trigger_query_ptview();
  return 0;
}

void local_service_mdomain::update_master_version(uint64 version) {
  const cm_md_info_s md = _ptview_mgr->get_mdomain_info(_group_name);
  if (!md.cm_worker.is_valid() || md.version >= version) return;
  CM_LOG(CM_LOG_INFO, "CMC: md_info.cm_worker.version=%lu less than version=%lu, trigger update", md.version,
         version);
  _ptview_mgr->trigger_query_ptview();
}

uint64 local_service_mdomain::get_master_version() {
  const cm_md_info_s md = _ptview_mgr->get_mdomain_info(_group_name);
  return md.cm_worker.is_valid() ? md.version : 0;
}

cms_master_info local_service_mdomain::get_master_info() {
  const cm_md_info_s md = _ptview_mgr->get_mdomain_info(_group_name);
  cms_master_info info{};
  if (worker_address(md, &info.address) != 0) return cms_master_info{};
  info.version = md.version;
  return info;
}

torvo::vector<cm_server_ip_info_s> local_service_mdomain::get_cm_server_address() {
  torvo::vector<cm_server_ip_info_s> out;
  cm_server_ip_info_s master{};
  if (get_master_address(&master) != 0) return out;
  try {
    out.push_back(master);
  } catch (const std::bad_alloc &) {
    out.clear();
  }
  return out;
}

int32 local_service_mdomain::get_mdomains(torvo::vector<cm_md_info_s> &out) {
  out = _ptview_mgr->get_mdomain_array();
  return 0;
}

}  // namespace client
}  // namespace cm
}  // namespace torvo
