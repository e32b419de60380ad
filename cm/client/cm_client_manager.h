// The client manager: the process-wide table of open clients by id (0 to 59, the lowest free first),
// and the look-ups from the keys that arrive in messages and calls to clusters ("global"), local
// services ("instance"), clients ("virtual", by virtual DS name) and client ids.
//
// The look-ups take the locks of the objects they ask one at a time; most callers hold the big lock.
// Shared references are null when nothing is found; ids are CM_INVALID_CLIENT_ID.
#pragma once

#include <memory>

#include "cm_client.h"
#include "cm_local_service.h"
#include "cm_local_service_group.h"
#include "cm_server_info.h"

namespace torvo {
namespace cm {
namespace client {

typedef uint64_t tvuc_eid_t;

class cm_client_manager {
 public:
  static cm_client_manager *get_instance();

  // A client of the kind the record names, with the lowest free id; null when 60 are open, the kind is
  // unknown or memory is short (the id stays free).
  std::shared_ptr<cm_client> create_client(const CM_REG_COMMON_LS_S *reg, const std::shared_ptr<local_service> &ls);
  std::shared_ptr<cm_client> get_client(u32 client_id);
  std::shared_ptr<cm_client> remove_client(u32 client_id);
  // Appends every open client in id order.
  void get_all_client(torvo::vector<std::shared_ptr<cm_client>> *out);

 private:
  cm_client_manager() = default;
  ~cm_client_manager() = delete;
  u32 create_client_id();

  u32 _index = 0;
  torvo::map<u32, std::shared_ptr<cm_client>> _client_map;
  torvo::cm::common::cm_mutex_lock _lock;  // held while a client is made
};

// Clusters.
std::shared_ptr<cm_server_info> cm_get_client_global_by_srv_lsid(u32 srv_lsid);
std::shared_ptr<cm_server_info> cm_get_client_global_by_host(const char *host);

// Local services.
std::shared_ptr<local_service> cm_get_client_instance_by_global(const std::shared_ptr<cm_server_info> &global,
                                                                const char *md_name, u32 ls_id);
std::shared_ptr<local_service> cm_get_client_instance_by_global(const std::shared_ptr<cm_server_info> &global,
                                                                u32 ls_id);
std::shared_ptr<local_service> cm_get_client_instance_by_group(const std::shared_ptr<local_service_group> &group,
                                                               u32 ls_id);
std::shared_ptr<local_service> cm_get_client_instance_by_srv_lsid(u32 srv_lsid, const char *md_name, u32 ls_id);
std::shared_ptr<local_service> cm_get_client_instance_by_srv_lsid(u32 srv_lsid, u32 ls_id);
std::shared_ptr<local_service> cm_get_client_instance_by_srv_eid(tvuc_eid_t srv_eid, const char *md_name, u32 ls_id);
std::shared_ptr<local_service> cm_get_client_instance_by_srv_eid(tvuc_eid_t srv_eid, u32 ls_id);
std::shared_ptr<local_service> cm_get_client_instance_by_cluster_name(const char *cluster_name, const char *md_name,
                                                                      u32 ls_id);
void cm_get_all_client_instance_by_lsid(u32 ls_id, torvo::vector<std::shared_ptr<local_service>> *out);
std::shared_ptr<local_service> cm_get_first_client_instance_by_lsid(u32 ls_id);
// 0 with the client's local service in *out, else -1.
int32 cm_get_client_instance_by_client_id(u32 client_id, std::shared_ptr<local_service> *out);
// As above, and the local service's heartbeat in CONNECT or WORK: 0, else 1.
int32 cm_get_connected_client_instance_by_client_id(u32 client_id, std::shared_ptr<local_service> *out);

// Clients: the first, in order of addition, whose DS name is the whole virtual_ds_name; the
// have-command forms take only a client with a command handler.
std::shared_ptr<cm_client> cm_get_client_virtual_by_instance(const std::shared_ptr<local_service> &ls,
                                                             const char *virtual_ds_name);
std::shared_ptr<cm_client> cm_get_client_virtual_have_command_by_instance(const std::shared_ptr<local_service> &ls,
                                                                          const char *virtual_ds_name);
std::shared_ptr<cm_client> cm_get_client_virtual_by_global(const std::shared_ptr<cm_server_info> &global, u32 ls_id,
                                                           const char *virtual_ds_name);
std::shared_ptr<cm_client> cm_get_client_virtual_have_command_by_global(const std::shared_ptr<cm_server_info> &global,
                                                                        u32 ls_id, const char *virtual_ds_name);
std::shared_ptr<cm_client> cm_get_client_virtual_by_group(const std::shared_ptr<local_service_group> &group, u32 ls_id,
                                                          const char *virtual_ds_name);
std::shared_ptr<cm_client> cm_get_client_virtual_have_command_by_group(
    const std::shared_ptr<local_service_group> &group, u32 ls_id, const char *virtual_ds_name);
std::shared_ptr<cm_client> cm_get_client_virtual_by_srv_eid(tvuc_eid_t srv_eid, const char *md_name, u32 ls_id,
                                                            const char *virtual_ds_name);
std::shared_ptr<cm_client> cm_get_client_virtual_by_srv_eid(tvuc_eid_t srv_eid, u32 ls_id,
                                                            const char *virtual_ds_name);
std::shared_ptr<cm_client> cm_get_client_virtual_have_command_by_srv_eid(tvuc_eid_t srv_eid, const char *md_name,
                                                                         u32 ls_id, const char *virtual_ds_name);
std::shared_ptr<cm_client> cm_get_client_virtual_have_command_by_srv_eid(tvuc_eid_t srv_eid, u32 ls_id,
                                                                         const char *virtual_ds_name);
std::shared_ptr<cm_client> cm_get_client_virtual_by_srv_lsid(u32 srv_lsid, const char *md_name, u32 ls_id,
                                                             const char *virtual_ds_name);
std::shared_ptr<cm_client> cm_get_client_virtual_by_srv_lsid(u32 srv_lsid, u32 ls_id, const char *virtual_ds_name);
std::shared_ptr<cm_client> cm_get_client_virtual_have_command_by_srv_lsid(u32 srv_lsid, const char *md_name,
                                                                          u32 ls_id, const char *virtual_ds_name);
std::shared_ptr<cm_client> cm_get_client_virtual_by_cluster_name(const char *cluster_name, const char *md_name,
                                                                 u32 ls_id, const char *virtual_ds_name);
std::shared_ptr<cm_client> cm_get_client_virtual_have_command_by_cluster_name(const char *cluster_name,
                                                                              const char *md_name, u32 ls_id,
                                                                              const char *virtual_ds_name);

// Ids.
u32 cm_get_srv_lsid_by_eid(u32 srv_lsid, tvuc_eid_t srv_eid);
u32 cm_get_client_id_by_srv_lsid(u32 srv_lsid, const char *md_name, u32 ls_id, const char *virtual_ds_name);
u32 cm_get_client_id_by_srv_lsid(u32 srv_lsid, u32 ls_id, const char *virtual_ds_name);
u32 cm_get_client_id_by_srv_eid(tvuc_eid_t srv_eid, const char *md_name, u32 ls_id, const char *virtual_ds_name);
u32 cm_get_client_id_by_srv_eid(tvuc_eid_t srv_eid, u32 ls_id, const char *virtual_ds_name);

}  // namespace client
}  // namespace cm
}  // namespace torvo
