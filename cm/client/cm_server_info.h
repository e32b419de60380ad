// The root of the client's object tree: the registry of CM server clusters and, per cluster, its
// configured servers, its master, its local-service groups, its cached LS views and its
// partition-view manager.
//
// Locks, taken in this order when more than one is held: the registry's, a cluster's, then a group's
// or the partition-view manager's. All are mutexes: they are held across object set-up and copies.
// The operations are safe without the big lock; the API paths call them under it.
#pragma once

#include <atomic>
#include <list>
#include <memory>

#include "cm_client_ptview_manager.h"
#include "cm_client_types.h"
#include "cpp/cm_allocator.h"
#include "cpp/cm_lock.h"

namespace torvo {
namespace cm {
namespace client {

class local_service_group;
class local_service;

// The master of a cluster; all zero while none is known.
struct cms_master_info {
  CM_PROCESS_INFO_S cms_process_info{};
  cm_server_ip_info_s address{};  // a configured server's record; its ls_id is the master LS id
  uint64 version = 0;             // only ever raised
};

typedef int32 (*cm_view_print_fn)(void *ctx, CM_LS_VIEW_S *view);

class cm_server_info : public std::enable_shared_from_this<cm_server_info> {
 public:
  cm_server_info(const char *cm_list, const char *cm_name);
  ~cm_server_info();
  cm_server_info(const cm_server_info &) = delete;
  cm_server_info &operator=(const cm_server_info &) = delete;

  // Reads the host list into the server list: 0, or -1 when it cannot be read.
  int32 init();
  torvo::string get_cm_name();
  u32 get_cm_server_num();
  torvo::vector<cm_server_ip_info_s> get_cm_server_address();
  int32 has_server_lsid(u32 ls_id);
  void update_server_address(const torvo::vector<cm_server_ip_info_s> &addresses);

  // The group of that name, made when missing (an md-domain group for CM_CLIENT_TYPE_MDOMAIN); the
  // first group also makes the cluster's partition-view manager. Null on failure.
  std::shared_ptr<local_service_group> create_local_service_group(const torvo::string &name, int32 client_type);
  std::shared_ptr<local_service_group> get_local_service_group(const torvo::string &name);
  std::shared_ptr<local_service_group> get_local_service_group_unsafe(const torvo::string &name);
  std::shared_ptr<local_service> create_local_service(const torvo::string &group_name, u32 ls_id,
                                                      const char *local_ip, int32 client_type);
  std::shared_ptr<local_service> create_local_service(u32 ls_id, const char *local_ip, int32 client_type);
  std::shared_ptr<local_service> get_local_service(const torvo::string &group_name, u32 ls_id);
  std::shared_ptr<local_service> get_local_service(u32 ls_id);
  std::shared_ptr<local_service> get_local_service_unsafe(const torvo::string &group_name, u32 ls_id);
  std::shared_ptr<local_service> get_atleast_one_local_service(u32 ls_id);
  void get_all_local_service(torvo::vector<std::shared_ptr<local_service>> *out);
  void get_all_local_service_group(torvo::vector<std::shared_ptr<local_service_group>> *out);

  u32 get_master_lsid();
  uint64 get_master_version();
  cms_master_info get_master_info();
  int32 get_master_address(cm_server_ip_info_s *out);
  CM_PROCESS_INFO_S get_master_process_info();
  void set_master_process_info(const CM_PROCESS_INFO_S *info);
  // The master becomes the configured server of that LS id: 0, or -1 when none is configured.
  int32 update_master_address(u32 master_lsid);
  void update_master_version(uint64 version);

  // Cached views. An entry keeps its address until it is deleted; names of more than 31 characters
  // are refused (null) before anything is stored.
  CM_LS_VIEW_CACHE_S *create_cache_lsview(const torvo::string &name);
  CM_LS_VIEW_CACHE_S *get_cache_lsview(const torvo::string &name);
  CM_LS_VIEW_CACHE_S *get_cache_lsview_unsafe(const torvo::string &name);
  void deleteCacheLsview(const torvo::string &name);
  void getCacheLsviewName(torvo::vector<torvo::string> &out);
  // Deep copies of every cached view, the caller's to free: 0, or -1 when memory runs out (the copies
  // made so far stay in out).
  int32 CopyCacheLsview(torvo::vector<CM_LS_VIEW_S *> &out);
  void print_cache_lsview(cm_view_print_fn print, void *ctx);
  void dump_lsview(const CM_LS_VIEW_S *view);

  void query_ptview();
  void deal_query_ptview_result(int32 ret, const u32 &query_lsid, CMPTVIEWINFO *ptview);
  void update_ptview(CMPTVIEWINFO *ptview);
  std::shared_ptr<client_ptview_manager> ptview_manager();

 private:
  typedef std::list<CM_LS_VIEW_CACHE_S, torvo::allocator<CM_LS_VIEW_CACHE_S, stl_module_id>> cache_list;

  torvo::string _cm_list;
  torvo::string _cm_name;
  torvo::vector<cm_server_ip_info_s> _cm_address;
  cache_list _cache_lsview_array;
  torvo::map<torvo::string, std::shared_ptr<local_service_group>> _ls_group_map;
  cms_master_info _cm_master_info;
  std::shared_ptr<client_ptview_manager> _client_ptview_manager;
  torvo::cm::common::cm_mutex_lock _lock;
};

// The registry: one per process, made on first use and never destroyed.
class cm_server_info_manager {
 public:
  static cm_server_info_manager *get_instance();

  // The cluster named cm_name, made from cm_list when absent (an existing name wins: cm_list is then
  // not used). Null on failure.
  std::shared_ptr<cm_server_info> create_cm_server_info(const char *cm_list, const char *cm_name);
  std::shared_ptr<cm_server_info> get_cm_server_info(const char *cm_name);
  std::shared_ptr<cm_server_info> get_cm_server_info_by_srv_lsid(u32 srv_lsid);
  // "cluster/group[/...]": the group of that name in the cluster of that name.
  std::shared_ptr<local_service_group> get_local_service_group(const char *group_path);
  void get_all_local_service(torvo::vector<std::shared_ptr<local_service>> *out);
  void get_all_local_service(torvo::vector<std::shared_ptr<local_service>> *out, u32 ls_id);
  void get_all_cm_server_info(torvo::vector<std::shared_ptr<cm_server_info>> *out);
  torvo::vector<std::shared_ptr<cm_server_info>> get_cm_server_info_array();
  // Hands the view to every cluster's partition-view manager, without the registry's lock: a manager's
  // lock comes before the registry's.
  void update_ptview(CMPTVIEWINFO *ptview);

  void set_local_process_info(const CM_PROCESS_INFO_S *info);
  void set_local_node_session(uint64 session);
  uint64 get_local_node_session();
  u32 get_local_process_id();
  u32 get_local_process_session();
  u16 get_local_node_id();
  void set_mid(u32 mid);
  u32 get_mid();

 private:
  cm_server_info_manager();
  ~cm_server_info_manager() = delete;

  torvo::vector<std::shared_ptr<cm_server_info>> _cms_info_array;
  CM_PROCESS_INFO_S _local_process_info;
  // Read by a local service's set-up, which runs under its group's lock: atomic, so that the set-up
  // takes no registry lock after a group's (the registry's comes first).
  std::atomic<u32> _mid;
  torvo::cm::common::cm_mutex_lock _lock;
};

}  // namespace client
}  // namespace cm
}  // namespace torvo
