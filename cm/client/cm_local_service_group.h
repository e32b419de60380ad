// Local-service groups: the default group "root--mdomain", whose master is the cluster's CM master,
// and md-domain groups, whose master is the CM worker of their domain in the partition view. A group
// makes and owns its local services, one per LS id, and answers their questions about the master; when
// its cluster or its domain is gone it answers the fixed "none" values.
#pragma once

#include <memory>

#include "cm_client_ptview_manager.h"
#include "cm_server_info.h"

namespace torvo {
namespace cm {
namespace client {

class local_service;

typedef enum group_type_e {
  CM_LOCAL_SERVICE_GROUP_DEFAULT = 0,
  CM_LOCAL_SERVICE_GROUP_MDOMAIN = 1,
  CM_LOCAL_SERVICE_GROUP_BUT = 2,
} group_type_e;

class local_service_group : public std::enable_shared_from_this<local_service_group> {
 public:
  local_service_group(const torvo::string &group_name, group_type_e type,
                      const std::shared_ptr<cm_server_info> &server_info);
  virtual ~local_service_group();
  local_service_group(const local_service_group &) = delete;
  local_service_group &operator=(const local_service_group &) = delete;

  // The local service of that LS id, made and initialised when missing (local_ip is then used); a
  // failed init inserts nothing. Null on failure.
  virtual std::shared_ptr<local_service> create_local_service(u32 ls_id, const char *local_ip);
  virtual std::shared_ptr<local_service> get_local_service(u32 ls_id);
  virtual int32 is_need_query_ptview();
  virtual int32 get_master_address(cm_server_ip_info_s *out);
  // Appends the local services in ascending LS-id order.
  virtual void get_all_local_service(torvo::vector<std::shared_ptr<local_service>> *out);
  virtual u32 get_master_lsid();
  virtual int32 update_master_address(u32 ls_id);
  virtual void update_master_version(uint64 version);
  virtual uint64 get_master_version();
  virtual cms_master_info get_master_info();
  virtual torvo::vector<cm_server_ip_info_s> get_cm_server_address();
  virtual std::shared_ptr<cm_server_info> get_cm_server_info();
  // "cluster/group"; "" when the cluster is gone.
  virtual torvo::string get_local_service_group_path();
  virtual void remove_local_service(u32 ls_id);
  virtual void set_master_process_info(const CM_PROCESS_INFO_S *info);
  // The md domains of the cluster's partition view: 0 and out, or CM_ERROR_CODE_NOT_EXIST. Blocks up to
  // about 1,000 s for a view: call it without the big lock.
  virtual int32 get_mdomains(torvo::vector<cm_md_info_s> &out);
  virtual std::shared_ptr<local_service> get_local_service_unsafe(u32 ls_id);

  torvo::string get_group_name() const { return _group_name; }
  torvo::string get_cluster_name();
  group_type_e get_type() const { return _type; }

 protected:
  torvo::string _group_name;
  group_type_e _type;
  torvo::map<u32, std::shared_ptr<local_service>> _ls_map;
  std::weak_ptr<cm_server_info> _server_info;
  torvo::cm::common::cm_mutex_lock _lock;  // held while a local service is made and initialised
};

class local_service_mdomain : public local_service_group {
 public:
  local_service_mdomain(const torvo::string &group_name, const std::shared_ptr<cm_server_info> &server_info,
                        const std::shared_ptr<client_ptview_manager> &ptview_mgr);
  ~local_service_mdomain() override;

  int32 is_need_query_ptview() override;
  int32 get_master_address(cm_server_ip_info_s *out) override;
  u32 get_master_lsid() override;
  int32 update_master_address(u32 ls_id) override;
  void update_master_version(uint64 version) override;
  uint64 get_master_version() override;
  cms_master_info get_master_info() override;
  torvo::vector<cm_server_ip_info_s> get_cm_server_address() override;
  int32 get_mdomains(torvo::vector<cm_md_info_s> &out) override;

 private:
  std::shared_ptr<client_ptview_manager> _ptview_mgr;
  uint64 _master_version = 0;
};

}  // namespace client
}  // namespace cm
}  // namespace torvo
