// The server registry and the CM server clusters.
#include "cm_server_info.h"

#include <string.h>

#include <mutex>
#include <new>

#include "cm_host_list.h"
#include "cm_local_service.h"
#include "cm_local_service_group.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "cpp/cm_string_util.h"
#include "tvmm.h"

namespace torvo {
namespace cm {
namespace client {

namespace {

using torvo::cm::common::cm_mutex_lock_guard;

// A view name the cache can hold whole.
bool view_name_fits(const torvo::string &name) { return name.size() < CM_VIEW_NAME_LEN; }

}  // namespace

// A null argument becomes an empty string, because building a string from a null pointer is
// undefined. Neither string is changed by the methods here after this, which is why the catch
// blocks can log _cm_name once the lock has been released.
cm_server_info::cm_server_info(const char *cm_list, const char *cm_name)
    : _cm_list(cm_list != nullptr ? cm_list : ""), _cm_name(cm_name != nullptr ? cm_name : "") {}

// A cache entry is a plain record whose view is a raw pointer, so destroying the list would not
// release the views; they are freed here one by one. The partition-view manager's reference is
// dropped in the body, hence before the groups in _ls_group_map are destroyed as members.
cm_server_info::~cm_server_info() {
  cm_mutex_lock_guard guard(_lock);
  for (CM_LS_VIEW_CACHE_S &entry : _cache_lsview_array) {
    if (entry.cacheLsView != nullptr) CmFreeLsView(entry.cacheLsView);
    entry.cacheLsView = nullptr;
  }
  _client_ptview_manager.reset();
}

// Fills a temporary C array through cm_get_ip_info and copies the first num records into
// _cm_address. It takes no lock: the registry calls it before the cluster enters _cms_info_array,
// so no other thread can reach the object yet. A caller that runs it on a published cluster would
// race with the readers of _cm_address.
int32 cm_server_info::init() {
  auto *ips = static_cast<cm_server_ip_info_s *>(cm_mem_malloc_lv(sizeof(cm_server_ip_info_s) * CM_MAX_SERVER_NUM));
  if (ips == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: malloc failed for server_ips");
    return -1;
  }
  memset(ips, 0, sizeof(cm_server_ip_info_s) * CM_MAX_SERVER_NUM);
  u32 num = 0;
  int32 ret = cm_get_ip_info(_cm_list.c_str(), ips, &num);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CMC: cm_get_ip_info failed");
  } else {
    // The exception is turned into ret here rather than left to leave the function, so that the
    // free below runs on this path too.
    try {
      _cm_address.assign(ips, ips + num);
    } catch (const std::bad_alloc &) {
      ret = -1;
    }
  }
  cm_mem_free_lv(ips);
  // Every failure is reported as -1, whatever non-zero code cm_get_ip_info gave.
  return ret == 0 ? 0 : -1;
}

torvo::string cm_server_info::get_cm_name() {
  cm_mutex_lock_guard guard(_lock);
  return _cm_name;
}

u32 cm_server_info::get_cm_server_num() {
  cm_mutex_lock_guard guard(_lock);
  return static_cast<u32>(_cm_address.size());
}

// Returns a copy, so the caller can walk it without the lock while update_server_address replaces
// the list. An empty result can mean either no configured servers or no memory for the copy.
torvo::vector<cm_server_ip_info_s> cm_server_info::get_cm_server_address() {
  try {
    cm_mutex_lock_guard guard(_lock);
    return _cm_address;
  } catch (const std::bad_alloc &) {
    return {};
  }
}

// Returns 1 or 0 rather than a status code; the registry compares the result with 1 when it looks
// for the cluster that owns a server.
int32 cm_server_info::has_server_lsid(u32 ls_id) {
  cm_mutex_lock_guard guard(_lock);
  for (const cm_server_ip_info_s &a : _cm_address) {
    if (a.ls_id == ls_id) return 1;
  }
  return 0;
}

// Replaces the whole list, it does not merge. The master's record is a separate copy in
// _cm_master_info and is not touched here.
void cm_server_info::update_server_address(const torvo::vector<cm_server_ip_info_s> &addresses) {
  try {
    cm_mutex_lock_guard guard(_lock);
    _cm_address = addresses;
  } catch (const std::bad_alloc &) {
    CM_LOG(CM_LOG_ERR, "CMC: no memory to update the servers of %s", _cm_name.c_str());
  }
}

// The lookup and the insertion happen under one hold of _lock, so two threads asking for the same
// name get the same group. client_type counts only when the group is made: asking for an existing
// group with another type returns it as it stands.
std::shared_ptr<local_service_group> cm_server_info::create_local_service_group(const torvo::string &name,
                                                                               int32 client_type) {
  try {
    cm_mutex_lock_guard guard(_lock);
    auto it = _ls_group_map.find(name);
    if (it != _ls_group_map.end()) return it->second;
    if (_client_ptview_manager == nullptr) {
      // shared_from_this needs the cluster to be owned by a shared_ptr already, which the registry
      // ensures by making it with make_shared. It could not be used from the constructor.
      auto mgr = torvo::make_shared<client_ptview_manager>(shared_from_this());
      if (mgr == nullptr) {
        CM_LOG(CM_LOG_ERR, "CMC: new client_ptview_manager failed");
        return nullptr;
      }
      if (mgr->init() != 0) return nullptr;
      // Stored only after init succeeded, so a failed set-up leaves the member null and the next
      // call tries again. Once stored it stays even if making the group below fails, and later
      // groups reuse it.
      _client_ptview_manager = mgr;
    }
    std::shared_ptr<local_service_group> group;
    if (client_type == CM_CLIENT_TYPE_MDOMAIN) {
      // The md-domain group is handed the manager itself, so the manager has to exist before this
      // point.
      group = torvo::make_shared<local_service_mdomain>(name, shared_from_this(), _client_ptview_manager);
    } else {
      group = torvo::make_shared<local_service_group>(name, CM_LOCAL_SERVICE_GROUP_DEFAULT, shared_from_this());
    }
    if (group == nullptr) {
      CM_LOG(CM_LOG_ERR, "CMC: group is null ptr");
      return nullptr;
    }
    // If the insertion throws, the group is in no map and null is returned, so callers are never
    // given a group that a later lookup would miss.
    _ls_group_map.emplace(name, group);
    return group;
  } catch (const std::bad_alloc &) {
    CM_LOG(CM_LOG_ERR, "CMC: group is null ptr");
    return nullptr;
  }
}

std::shared_ptr<local_service_group> cm_server_info::get_local_service_group(const torvo::string &name) {
  cm_mutex_lock_guard guard(_lock);
  return get_local_service_group_unsafe(name);
}

// The caller must already hold _lock. The _unsafe variants let a method that has the lock do a
// lookup without taking it a second time.
std::shared_ptr<local_service_group> cm_server_info::get_local_service_group_unsafe(const torvo::string &name) {
  auto it = _ls_group_map.find(name);
  return it != _ls_group_map.end() ? it->second : nullptr;
}

// Two steps with no cluster lock held between them: the group is found or made under _lock, then
// the group makes the service itself. The shared_ptr keeps the group alive in the meantime.
std::shared_ptr<local_service> cm_server_info::create_local_service(const torvo::string &group_name, u32 ls_id,
                                                                    const char *local_ip, int32 client_type) {
  std::shared_ptr<local_service_group> group = create_local_service_group(group_name, client_type);
  if (group == nullptr) return nullptr;
  return group->create_local_service(ls_id, local_ip);
}

std::shared_ptr<local_service> cm_server_info::create_local_service(u32 ls_id, const char *local_ip,
                                                                    int32 client_type) {
  try {
    // Building the temporary group name can throw, which is the reason for the try block around a
    // plain forwarding call.
    return create_local_service(torvo::string(CM_DEFAULT_GROUP_NAME), ls_id, local_ip, client_type);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

std::shared_ptr<local_service> cm_server_info::get_local_service(const torvo::string &group_name, u32 ls_id) {
  cm_mutex_lock_guard guard(_lock);
  return get_local_service_unsafe(group_name, ls_id);
}

std::shared_ptr<local_service> cm_server_info::get_local_service(u32 ls_id) {
  try {
    return get_local_service(torvo::string(CM_DEFAULT_GROUP_NAME), ls_id);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

// Called with the cluster's lock held; the group's own lookup then runs inside it, which fits the
// order of cluster before group.
std::shared_ptr<local_service> cm_server_info::get_local_service_unsafe(const torvo::string &group_name, u32 ls_id) {
  std::shared_ptr<local_service_group> group = get_local_service_group_unsafe(group_name);
  return group != nullptr ? group->get_local_service(ls_id) : nullptr;
}

// For callers that know the LS id but not the group. When several groups have a service for that
// id, the first one in the map's order is returned.
std::shared_ptr<local_service> cm_server_info::get_atleast_one_local_service(u32 ls_id) {
  cm_mutex_lock_guard guard(_lock);
  for (auto &entry : _ls_group_map) {
    if (std::shared_ptr<local_service> ls = entry.second->get_local_service(ls_id)) return ls;
  }
  return nullptr;
}

// Takes a snapshot of the groups under _lock and then asks each group with the lock released, so
// the cluster is not blocked during the walk. Results are appended to out; a group added after the
// snapshot is not seen.
void cm_server_info::get_all_local_service(torvo::vector<std::shared_ptr<local_service>> *out) {
  if (out == nullptr) return;
  torvo::vector<std::shared_ptr<local_service_group>> groups;
  get_all_local_service_group(&groups);
  for (auto &group : groups) group->get_all_local_service(out);
}

void cm_server_info::get_all_local_service_group(torvo::vector<std::shared_ptr<local_service_group>> *out) {
  if (out == nullptr) return;
  try {
    cm_mutex_lock_guard guard(_lock);
    for (auto &entry : _ls_group_map) out->push_back(entry.second);
  } catch (const std::bad_alloc &) {
    // The groups appended before memory ran out stay in out, so the caller may be working with a
    // partial list.
    CM_LOG(CM_LOG_ERR, "CMC: no memory to list the groups of %s", _cm_name.c_str());
  }
}

u32 cm_server_info::get_master_lsid() {
  cm_mutex_lock_guard guard(_lock);
  return _cm_master_info.address.ls_id;
}

uint64 cm_server_info::get_master_version() {
  cm_mutex_lock_guard guard(_lock);
  return _cm_master_info.version;
}

// Copies address, version and process info under one hold of the lock, so they belong to the same
// moment. Calling the separate getters one after another could straddle an update.
cms_master_info cm_server_info::get_master_info() {
  cm_mutex_lock_guard guard(_lock);
  return _cm_master_info;
}

// 0 means only that out was written. While no master is known the copied record is all zero, so
// callers that need a real master have to look at its ls_id.
int32 cm_server_info::get_master_address(cm_server_ip_info_s *out) {
  if (out == nullptr) return -1;
  cm_mutex_lock_guard guard(_lock);
  *out = _cm_master_info.address;
  return 0;
}

CM_PROCESS_INFO_S cm_server_info::get_master_process_info() {
  cm_mutex_lock_guard guard(_lock);
  return _cm_master_info.cms_process_info;
}

void cm_server_info::set_master_process_info(const CM_PROCESS_INFO_S *info) {
  if (info == nullptr) return;
  cm_mutex_lock_guard guard(_lock);
  _cm_master_info.cms_process_info = *info;
}

// With servers 1 and 2 configured and 1 as master, a call with 2 copies server 2's record and
// returns 0; a following call with 3 returns -1 and leaves 2 as master. A call with the current id
// returns at once without copying the record again. Version and process info are not changed on
// any path.
int32 cm_server_info::update_master_address(u32 master_lsid) {
  cm_mutex_lock_guard guard(_lock);
  if (_cm_master_info.address.ls_id == master_lsid) return 0;
  for (const cm_server_ip_info_s &a : _cm_address) {
    if (a.ls_id == master_lsid) {
      _cm_master_info.address = a;
      return 0;
    }
  }
  CM_LOG(CM_LOG_ERR, "CMC: master_lsid=%u not found", master_lsid);
  return -1;
}

void cm_server_info::update_master_version(uint64 version) {
  cm_mutex_lock_guard guard(_lock);
  // Late or repeated reports cannot move the version back: at 7, a report of 5 leaves 7 and a
  // report of 9 makes it 9.
  if (version > _cm_master_info.version) _cm_master_info.version = version;
}

// The new entry has a name but no view: cacheLsView starts null and is left for the caller to fill
// through the returned pointer. Readers of the cache therefore have to expect entries with a null
// view.
CM_LS_VIEW_CACHE_S *cm_server_info::create_cache_lsview(const torvo::string &name) {
  if (!view_name_fits(name)) {
    CM_LOG(CM_LOG_ERR, "CMC: view name %.64s of %zu characters is too long to cache", name.c_str(), name.size());
    return nullptr;
  }
  try {
    cm_mutex_lock_guard guard(_lock);
    CM_LS_VIEW_CACHE_S entry{};
    // The terminating zero is not copied; it comes from the zeroed entry. The length check above
    // leaves room for it, so a name of 31 characters fills 31 bytes and the next one stays zero.
    memcpy(entry.dsName, name.data(), name.size());
    _cache_lsview_array.push_back(entry);
    // The list holds its own copy of entry, so the address has to be looked up in the list; the
    // local's address would be dead on return.
    return get_cache_lsview_unsafe(name);
  } catch (const std::bad_alloc &) {
    CM_LOG(CM_LOG_ERR, "CMC: no memory to cache view %s", name.c_str());
    return nullptr;
  }
}

CM_LS_VIEW_CACHE_S *cm_server_info::get_cache_lsview(const torvo::string &name) {
  cm_mutex_lock_guard guard(_lock);
  return get_cache_lsview_unsafe(name);
}

CM_LS_VIEW_CACHE_S *cm_server_info::get_cache_lsview_unsafe(const torvo::string &name) {
  for (CM_LS_VIEW_CACHE_S &entry : _cache_lsview_array) {
    if (name.compare(entry.dsName) == 0) return &entry;
  }
  return nullptr;
}

// Frees the view and drops the entry, so any pointer to it obtained from create_cache_lsview or
// get_cache_lsview is invalid afterwards. An unknown name changes nothing.
void cm_server_info::deleteCacheLsview(const torvo::string &name) {
  cm_mutex_lock_guard guard(_lock);
  CM_LOG_NOLIMIT(CM_LOG_DEBUG, "DeleteCacheLsview size:%lu", static_cast<unsigned long>(_cache_lsview_array.size()));
  for (auto it = _cache_lsview_array.begin(); it != _cache_lsview_array.end(); ++it) {
    if (name.compare(it->dsName) != 0) continue;
    CM_LOG_NOLIMIT(CM_LOG_INFO, "delete ls view, view name is %s.", it->dsName);
    if (it->cacheLsView != nullptr) CmFreeLsView(it->cacheLsView);
    // Erasing invalidates it, so the loop has to end here and not advance. The name is logged
    // before this because dsName lives inside the entry.
    _cache_lsview_array.erase(it);
    return;
  }
}

// Lists names of all entries, including those whose view is still null, so it can give more items
// than CopyCacheLsview.
void cm_server_info::getCacheLsviewName(torvo::vector<torvo::string> &out) {
  try {
    cm_mutex_lock_guard guard(_lock);
    for (const CM_LS_VIEW_CACHE_S &entry : _cache_lsview_array) out.emplace_back(entry.dsName);
  } catch (const std::bad_alloc &) {
    CM_LOG(CM_LOG_ERR, "CMC: no memory to list the cached views of %s", _cm_name.c_str());
  }
}

int32 cm_server_info::CopyCacheLsview(torvo::vector<CM_LS_VIEW_S *> &out) {
  cm_mutex_lock_guard guard(_lock);
  CM_LOG_NOLIMIT(CM_LOG_INFO, "cache_lsview_array size:%lu", static_cast<unsigned long>(_cache_lsview_array.size()));
  for (const CM_LS_VIEW_CACHE_S &entry : _cache_lsview_array) {
    if (entry.cacheLsView == nullptr) continue;
    // The copy is allocated for the source's own lsNum. _lock is held from reading that count
    // until the copy is done, so the entry cannot be deleted in between.
    CM_LS_VIEW_S *copy = CmMallocDynamicLsViewImpl(entry.cacheLsView->lsNum, __func__);
    if (copy == nullptr) {
      CM_LOG_NOLIMIT(CM_LOG_ERR, "Malloc failed.");
      return -1;
    }
    copyLsView(copy, entry.cacheLsView);
    try {
      out.push_back(copy);
    } catch (const std::bad_alloc &) {
      // This copy did not get into out, so the caller cannot free it; it has to be released here.
      CmFreeLsView(copy);
      CM_LOG_NOLIMIT(CM_LOG_ERR, "Malloc failed.");
      return -1;
    }
  }
  return 0;
}

// The print callback runs with _lock held, so a slow one holds up every other user of this
// cluster. Its result is ignored: an error for one view does not stop the rest. With a null
// callback the views are still written to the log.
void cm_server_info::print_cache_lsview(cm_view_print_fn print, void *ctx) {
  cm_mutex_lock_guard guard(_lock);
  for (CM_LS_VIEW_CACHE_S &entry : _cache_lsview_array) {
    if (print != nullptr && entry.cacheLsView != nullptr) (void)print(ctx, entry.cacheLsView);
    dump_lsview(entry.cacheLsView);
  }
  CM_LOG_NOLIMIT(CM_LOG_INFO, "Cache lsview array size: %u", static_cast<u32>(_cache_lsview_array.size()));
}

void cm_server_info::dump_lsview(const CM_LS_VIEW_S *view) {
  if (view == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "Lsview is null.");
    return;
  }
  CM_LOG_NOLIMIT(CM_LOG_INFO, "%s, %lu, %u.", view->dsName, view->version, view->lsNum);
  // A view that has a count but no array logs only its header line.
  for (u32 i = 0; i < view->lsNum && view->lsArray != nullptr; ++i) {
    const CM_LS_S &ls = view->lsArray[i];
    CM_LOG_NOLIMIT(CM_LOG_INFO, "%u, %lu, %d, %d", ls.staticInfo.lsId, ls.dynamicInfo.sessionId,
                   ls.dynamicInfo.runState, ls.dynamicInfo.role);
  }
}

// Null until the first group has been created. The methods below take this copy under the lock and
// call the manager after releasing it: the copy keeps the manager alive, and its own lock is not
// taken inside the cluster's. Without a manager they do nothing.
std::shared_ptr<client_ptview_manager> cm_server_info::ptview_manager() {
  cm_mutex_lock_guard guard(_lock);
  return _client_ptview_manager;
}

void cm_server_info::query_ptview() {
  if (std::shared_ptr<client_ptview_manager> mgr = ptview_manager()) mgr->trigger_query_ptview();
}

void cm_server_info::deal_query_ptview_result(int32 ret, const u32 &query_lsid, CMPTVIEWINFO *ptview) {
  if (std::shared_ptr<client_ptview_manager> mgr = ptview_manager()) {
    mgr->deal_query_ptview_result(ret, query_lsid, ptview);
  }
}

void cm_server_info::update_ptview(CMPTVIEWINFO *ptview) {
  if (std::shared_ptr<client_ptview_manager> mgr = ptview_manager()) mgr->update_ptview(ptview);
}

// The registry.

cm_server_info_manager::cm_server_info_manager() : _local_process_info{~0ull, 0, 0, 0}, _mid(CM_MODULE_ID) {}

// The mutex makes the first use create a single object even when several threads arrive together.
// If allocation fails, instance stays null and a later call tries again, so callers must handle
// null.
cm_server_info_manager *cm_server_info_manager::get_instance() {
  static std::mutex create_mu;
  static cm_server_info_manager *instance = nullptr;
  std::lock_guard<std::mutex> guard(create_mu);
  if (instance != nullptr) return instance;
  void *mem = tvmm_malloc(sizeof(cm_server_info_manager), CM_MODULE_ID, __func__);
  if (mem == nullptr) {
    CM_LOG_NOLIMIT(CM_LOG_ERR, "New cm server info manager failed.");
    return nullptr;
  }
  memset(mem, 0, sizeof(cm_server_info_manager));
  instance = new (mem) cm_server_info_manager();
  return instance;
}

// The registry's lock is held from the name search through init, so two callers with one name
// cannot both add a cluster; in return, other registry users wait while the host list is read.
std::shared_ptr<cm_server_info> cm_server_info_manager::create_cm_server_info(const char *cm_list,
                                                                             const char *cm_name) {
  if (cm_name == nullptr) return nullptr;
  try {
    cm_mutex_lock_guard guard(_lock);
    for (auto &cms : _cms_info_array) {
      if (cms->get_cm_name().compare(cm_name) == 0) return cms;
    }
    auto cms = torvo::make_shared<cm_server_info>(cm_list, cm_name);
    if (cms == nullptr) {
      CM_LOG(CM_LOG_ERR, "CMC: new cm_server_info failed for host=%s", cm_list != nullptr ? cm_list : "");
      return nullptr;
    }
    if (cms->init() != 0) {
      CM_LOG(CM_LOG_ERR, "CMC: cm_server_info init failed for host=%s", cm_list != nullptr ? cm_list : "");
      return nullptr;
    }
    // Published only after init succeeded, so a lookup never finds a cluster whose server list was
    // not read.
    _cms_info_array.push_back(cms);
    return cms;
  } catch (const std::bad_alloc &) {
    CM_LOG(CM_LOG_ERR, "CMC: new cm_server_info failed for host=%s", cm_list != nullptr ? cm_list : "");
    return nullptr;
  }
}

std::shared_ptr<cm_server_info> cm_server_info_manager::get_cm_server_info(const char *cm_name) {
  if (cm_name == nullptr) return nullptr;
  cm_mutex_lock_guard guard(_lock);
  for (auto &cms : _cms_info_array) {
    if (cms->get_cm_name().compare(cm_name) == 0) return cms;
  }
  return nullptr;
}

// Clusters are tried in the order they were created, and the first with that server id wins. Each
// test takes the cluster's lock inside the registry's.
std::shared_ptr<cm_server_info> cm_server_info_manager::get_cm_server_info_by_srv_lsid(u32 srv_lsid) {
  cm_mutex_lock_guard guard(_lock);
  for (auto &cms : _cms_info_array) {
    if (cms->has_server_lsid(srv_lsid) == 1) return cms;
  }
  return nullptr;
}

std::shared_ptr<local_service_group> cm_server_info_manager::get_local_service_group(const char *group_path) {
  try {
    torvo::vector<torvo::string> parts;
    torvo::cm::common::cm_split_string(group_path, "/", &parts);
    // Both a cluster and a group part are needed: "c1/g1/x" looks up group g1 in cluster c1 and
    // ignores x, while "c1" alone gives null.
    if (parts.size() < 2) return nullptr;
    std::shared_ptr<cm_server_info> cms = get_cm_server_info(parts[0].c_str());
    return cms != nullptr ? cms->get_local_service_group(parts[1]) : nullptr;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

void cm_server_info_manager::get_all_local_service(torvo::vector<std::shared_ptr<local_service>> *out) {
  if (out == nullptr) return;
  for (auto &cms : get_cm_server_info_array()) cms->get_all_local_service(out);
}

// Collects into a local list first, so that services of other LS ids never reach the caller's out.
void cm_server_info_manager::get_all_local_service(torvo::vector<std::shared_ptr<local_service>> *out, u32 ls_id) {
  if (out == nullptr) return;
  try {
    torvo::vector<std::shared_ptr<local_service>> all;
    get_all_local_service(&all);
    for (auto &ls : all) {
      if (ls->get_lsid() == ls_id) out->push_back(ls);
    }
  } catch (const std::bad_alloc &) {
    CM_LOG(CM_LOG_ERR, "CMC: no memory to list the local services of ls %u", ls_id);
  }
}

// Replaces the contents of out, unlike get_all_local_service, which appends.
void cm_server_info_manager::get_all_cm_server_info(torvo::vector<std::shared_ptr<cm_server_info>> *out) {
  if (out != nullptr) *out = get_cm_server_info_array();
}

// The snapshot lets callers call into the clusters without the registry's lock, and its
// shared_ptrs keep them alive meanwhile. Running out of memory gives an empty list, the same as an
// empty registry.
torvo::vector<std::shared_ptr<cm_server_info>> cm_server_info_manager::get_cm_server_info_array() {
  try {
    cm_mutex_lock_guard guard(_lock);
    return _cms_info_array;
  } catch (const std::bad_alloc &) {
    return {};
  }
}

void cm_server_info_manager::update_ptview(CMPTVIEWINFO *ptview) {
  // Not under the registry's lock: a partition-view manager's query sends under its own lock, and the
  // send looks the server up here (get_cm_server_info_by_srv_lsid). Taken the other way round the
  // two threads would wait on each other for ever.
  for (auto &cms : get_cm_server_info_array()) cms->update_ptview(ptview);
}

// Overwrites the whole record, nodeSession included, so a session set earlier through
// set_local_node_session is replaced by the one in info.
void cm_server_info_manager::set_local_process_info(const CM_PROCESS_INFO_S *info) {
  if (info == nullptr) return;
  cm_mutex_lock_guard guard(_lock);
  _local_process_info = *info;
}

void cm_server_info_manager::set_local_node_session(uint64 session) {
  cm_mutex_lock_guard guard(_lock);
  _local_process_info.nodeSession = session;
}

uint64 cm_server_info_manager::get_local_node_session() {
  cm_mutex_lock_guard guard(_lock);
  return _local_process_info.nodeSession;
}

u32 cm_server_info_manager::get_local_process_id() {
  cm_mutex_lock_guard guard(_lock);
  return _local_process_info.processId;
}

u32 cm_server_info_manager::get_local_process_session() {
  cm_mutex_lock_guard guard(_lock);
  return static_cast<u32>(_local_process_info.processSession);
}

u16 cm_server_info_manager::get_local_node_id() {
  cm_mutex_lock_guard guard(_lock);
  // Only the low 16 bits are returned, so node ids up to 65535 come back unchanged.
  return static_cast<u16>(_local_process_info.nodeId);
}

void cm_server_info_manager::set_mid(u32 mid) { _mid.store(mid); }

u32 cm_server_info_manager::get_mid() { return _mid.load(); }

}  // namespace client
}  // namespace cm
}  // namespace torvo
