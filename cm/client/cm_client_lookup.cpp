// The client look-ups: from message and call keys to clusters, local services, clients and ids.
#include <new>

#include "cm_client_manager.h"
#include "cm_host_list.h"
#include "cm_client_fsm.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "tvuc.h"

namespace torvo {
namespace cm {
namespace client {

namespace {

std::shared_ptr<cm_client> client_of(const std::shared_ptr<local_service> &ls, const char *name, bool have_command) {
  if (ls == nullptr) return nullptr;
  return have_command ? ls->get_client_have_command(name) : ls->get_client(name);
}

std::shared_ptr<local_service> instance_in_group(const std::shared_ptr<cm_server_info> &global, const char *md_name,
                                                 u32 ls_id) {
  if (global == nullptr || md_name == nullptr) return nullptr;
  try {
    return global->get_local_service(torvo::string(md_name), ls_id);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

std::shared_ptr<cm_client> virtual_by_global(const std::shared_ptr<cm_server_info> &global, u32 ls_id,
                                             const char *name, bool have_command) {
  if (global == nullptr) return nullptr;
  std::shared_ptr<local_service> ls = cm_get_client_instance_by_global(global, ls_id);
  if (ls == nullptr) {
    CM_LOG(CM_LOG_WARN, "client instance NOT found. Ls_id=%u.", ls_id);
    return nullptr;
  }
  return client_of(ls, name, have_command);
}

std::shared_ptr<cm_client> virtual_by_group(const std::shared_ptr<local_service_group> &group, u32 ls_id,
                                            const char *name, bool have_command) {
  if (group == nullptr) return nullptr;
  std::shared_ptr<local_service> ls = cm_get_client_instance_by_group(group, ls_id);
  if (ls == nullptr) {
    CM_LOG(CM_LOG_WARN, "client instance not found ,ls_id=%u, group_name=%s", ls_id, group->get_group_name().c_str());
    return nullptr;
  }
  return client_of(ls, name, have_command);
}

std::shared_ptr<cm_client> virtual_by_srv_lsid(u32 srv_lsid, const char *md_name, u32 ls_id, const char *name,
                                               bool have_command) {
  std::shared_ptr<local_service> ls = cm_get_client_instance_by_srv_lsid(srv_lsid, md_name, ls_id);
  if (ls == nullptr) {
    CM_LOG(CM_LOG_WARN, "client instance NOT found. Ls_id=%u.", ls_id);
    return nullptr;
  }
  return client_of(ls, name, have_command);
}

}  // namespace

std::shared_ptr<cm_server_info> cm_get_client_global_by_srv_lsid(u32 srv_lsid) {
  cm_server_info_manager *registry = cm_server_info_manager::get_instance();
  return registry != nullptr ? registry->get_cm_server_info_by_srv_lsid(srv_lsid) : nullptr;
}

std::shared_ptr<cm_server_info> cm_get_client_global_by_host(const char *host) {
  cm_server_info_manager *registry = cm_server_info_manager::get_instance();
  if (registry == nullptr || host == nullptr) return nullptr;
  if (std::shared_ptr<cm_server_info> named = registry->get_cm_server_info(host)) return named;
  cm_server_ip_info_s ips[CM_MAX_SERVER_NUM] = {};
  u32 num = 0;
  const s32 ret = cm_get_ip_info(host, ips, &num);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_get_ip_info failed, host=%s, ret=%d", host, ret);
    return nullptr;
  }
  // A text that yields no address names no server.
  if (num == 0) return nullptr;
  return registry->get_cm_server_info_by_srv_lsid(ips[0].ls_id);
}

std::shared_ptr<local_service> cm_get_client_instance_by_global(const std::shared_ptr<cm_server_info> &global,
                                                                const char *md_name, u32 ls_id) {
  return instance_in_group(global, md_name, ls_id);
}

std::shared_ptr<local_service> cm_get_client_instance_by_global(const std::shared_ptr<cm_server_info> &global,
                                                                u32 ls_id) {
  return instance_in_group(global, CM_DEFAULT_GROUP_NAME, ls_id);
}

std::shared_ptr<local_service> cm_get_client_instance_by_group(const std::shared_ptr<local_service_group> &group,
                                                               u32 ls_id) {
  return group != nullptr ? group->get_local_service(ls_id) : nullptr;
}

std::shared_ptr<local_service> cm_get_client_instance_by_srv_lsid(u32 srv_lsid, const char *md_name, u32 ls_id) {
  return instance_in_group(cm_get_client_global_by_srv_lsid(srv_lsid), md_name, ls_id);
}

std::shared_ptr<local_service> cm_get_client_instance_by_srv_lsid(u32 srv_lsid, u32 ls_id) {
  return cm_get_client_instance_by_srv_lsid(srv_lsid, CM_DEFAULT_GROUP_NAME, ls_id);
}

std::shared_ptr<local_service> cm_get_client_instance_by_srv_eid(tvuc_eid_t srv_eid, const char *md_name, u32 ls_id) {
  return cm_get_client_instance_by_srv_lsid(tvuc_get_serviceid_from_eid(srv_eid, __func__), md_name, ls_id);
}

std::shared_ptr<local_service> cm_get_client_instance_by_srv_eid(tvuc_eid_t srv_eid, u32 ls_id) {
  return cm_get_client_instance_by_srv_eid(srv_eid, CM_DEFAULT_GROUP_NAME, ls_id);
}

std::shared_ptr<local_service> cm_get_client_instance_by_cluster_name(const char *cluster_name, const char *md_name,
                                                                      u32 ls_id) {
  cm_server_info_manager *registry = cm_server_info_manager::get_instance();
  std::shared_ptr<cm_server_info> global = registry != nullptr ? registry->get_cm_server_info(cluster_name) : nullptr;
  if (global == nullptr) {
    CM_LOG(CM_LOG_ERR, "global info NOT found, cluster_name:(%s)", cluster_name != nullptr ? cluster_name : "");
    return nullptr;
  }
  return instance_in_group(global, md_name, ls_id);
}

void cm_get_all_client_instance_by_lsid(u32 ls_id, torvo::vector<std::shared_ptr<local_service>> *out) {
  if (out == nullptr) {
    CM_LOG(CM_LOG_ERR, "client instance array is nullptr.");
    return;
  }
  if (cm_server_info_manager *registry = cm_server_info_manager::get_instance()) {
    registry->get_all_local_service(out, ls_id);
  }
}

std::shared_ptr<local_service> cm_get_first_client_instance_by_lsid(u32 ls_id) {
  torvo::vector<std::shared_ptr<local_service>> all;
  cm_get_all_client_instance_by_lsid(ls_id, &all);
  for (auto &ls : all) {
    if (ls != nullptr) return ls;
  }
  return nullptr;
}

int32 cm_get_client_instance_by_client_id(u32 client_id, std::shared_ptr<local_service> *out) {
  if (out == nullptr) return -1;
  cm_client_manager *mgr = cm_client_manager::get_instance();
  std::shared_ptr<cm_client> client = mgr != nullptr ? mgr->get_client(client_id) : nullptr;
  if (client == nullptr) {
    CM_LOG(CM_LOG_ERR, "get_client fail, clientId=%u", client_id);
    return -1;
  }
  *out = client->get_local_service();
  return *out != nullptr ? 0 : -1;
}

int32 cm_get_connected_client_instance_by_client_id(u32 client_id, std::shared_ptr<local_service> *out) {
  if (cm_get_client_instance_by_client_id(client_id, out) != 0) {
    CM_LOG(CM_LOG_ERR, "Get ls_id failed, clientId=%u.", client_id);
    return 1;
  }
  if ((*out)->is_hb_fsm_state_valid() != 1) {
    CM_LOG(CM_LOG_ERR, "Client isn't working, clientId=%u.", client_id);
    return 1;
  }
  return 0;
}

std::shared_ptr<cm_client> cm_get_client_virtual_by_instance(const std::shared_ptr<local_service> &ls,
                                                             const char *virtual_ds_name) {
  return client_of(ls, virtual_ds_name, false);
}

std::shared_ptr<cm_client> cm_get_client_virtual_have_command_by_instance(const std::shared_ptr<local_service> &ls,
                                                                          const char *virtual_ds_name) {
  return client_of(ls, virtual_ds_name, true);
}

std::shared_ptr<cm_client> cm_get_client_virtual_by_global(const std::shared_ptr<cm_server_info> &global, u32 ls_id,
                                                           const char *virtual_ds_name) {
  return virtual_by_global(global, ls_id, virtual_ds_name, false);
}

std::shared_ptr<cm_client> cm_get_client_virtual_have_command_by_global(const std::shared_ptr<cm_server_info> &global,
                                                                        u32 ls_id, const char *virtual_ds_name) {
  return virtual_by_global(global, ls_id, virtual_ds_name, true);
}

std::shared_ptr<cm_client> cm_get_client_virtual_by_group(const std::shared_ptr<local_service_group> &group, u32 ls_id,
                                                          const char *virtual_ds_name) {
  return virtual_by_group(group, ls_id, virtual_ds_name, false);
}

std::shared_ptr<cm_client> cm_get_client_virtual_have_command_by_group(
    const std::shared_ptr<local_service_group> &group, u32 ls_id, const char *virtual_ds_name) {
  return virtual_by_group(group, ls_id, virtual_ds_name, true);
}

std::shared_ptr<cm_client> cm_get_client_virtual_by_srv_eid(tvuc_eid_t srv_eid, const char *md_name, u32 ls_id,
                                                            const char *virtual_ds_name) {
  return virtual_by_srv_lsid(tvuc_get_serviceid_from_eid(srv_eid, __func__), md_name, ls_id, virtual_ds_name, false);
}

std::shared_ptr<cm_client> cm_get_client_virtual_by_srv_eid(tvuc_eid_t srv_eid, u32 ls_id,
                                                            const char *virtual_ds_name) {
  return cm_get_client_virtual_by_srv_eid(srv_eid, CM_DEFAULT_GROUP_NAME, ls_id, virtual_ds_name);
}

std::shared_ptr<cm_client> cm_get_client_virtual_have_command_by_srv_eid(tvuc_eid_t srv_eid, const char *md_name,
                                                                         u32 ls_id, const char *virtual_ds_name) {
  return virtual_by_srv_lsid(tvuc_get_serviceid_from_eid(srv_eid, __func__), md_name, ls_id, virtual_ds_name, true);
}

std::shared_ptr<cm_client> cm_get_client_virtual_have_command_by_srv_eid(tvuc_eid_t srv_eid, u32 ls_id,
                                                                         const char *virtual_ds_name) {
  return cm_get_client_virtual_have_command_by_srv_eid(srv_eid, CM_DEFAULT_GROUP_NAME, ls_id, virtual_ds_name);
}

std::shared_ptr<cm_client> cm_get_client_virtual_by_srv_lsid(u32 srv_lsid, const char *md_name, u32 ls_id,
                                                             const char *virtual_ds_name) {
  return virtual_by_srv_lsid(srv_lsid, md_name, ls_id, virtual_ds_name, false);
}

std::shared_ptr<cm_client> cm_get_client_virtual_by_srv_lsid(u32 srv_lsid, u32 ls_id, const char *virtual_ds_name) {
  return cm_get_client_virtual_by_srv_lsid(srv_lsid, CM_DEFAULT_GROUP_NAME, ls_id, virtual_ds_name);
}

std::shared_ptr<cm_client> cm_get_client_virtual_have_command_by_srv_lsid(u32 srv_lsid, const char *md_name,
                                                                          u32 ls_id, const char *virtual_ds_name) {
  return virtual_by_srv_lsid(srv_lsid, md_name, ls_id, virtual_ds_name, true);
}

namespace {

std::shared_ptr<cm_client> virtual_by_cluster_name(const char *cluster_name, const char *md_name, u32 ls_id,
                                                   const char *name, bool have_command) {
  std::shared_ptr<local_service> ls = cm_get_client_instance_by_cluster_name(cluster_name, md_name, ls_id);
  if (ls == nullptr) {
    // The two look-ups keep their own lines, each with its own limit.
    const char *cluster = cluster_name != nullptr ? cluster_name : "";
    if (have_command) {
      CM_LOG(CM_LOG_WARN, "client instnace NOT found. Ls_id=%u cluster_name=%s", ls_id, cluster);
    } else {
      CM_LOG(CM_LOG_WARN, "client instance NOT found. Ls_id=%u cluster_name=%s", ls_id, cluster);
    }
    return nullptr;
  }
  return client_of(ls, name, have_command);
}

}  // namespace

std::shared_ptr<cm_client> cm_get_client_virtual_by_cluster_name(const char *cluster_name, const char *md_name,
                                                                 u32 ls_id, const char *virtual_ds_name) {
  return virtual_by_cluster_name(cluster_name, md_name, ls_id, virtual_ds_name, false);
}

std::shared_ptr<cm_client> cm_get_client_virtual_have_command_by_cluster_name(const char *cluster_name,
                                                                              const char *md_name, u32 ls_id,
                                                                              const char *virtual_ds_name) {
  return virtual_by_cluster_name(cluster_name, md_name, ls_id, virtual_ds_name, true);
}

u32 cm_get_srv_lsid_by_eid(u32 srv_lsid, tvuc_eid_t srv_eid) {
  return srv_lsid != 0 ? srv_lsid : tvuc_get_serviceid_from_eid(srv_eid, __func__);
}

u32 cm_get_client_id_by_srv_lsid(u32 srv_lsid, const char *md_name, u32 ls_id, const char *virtual_ds_name) {
  std::shared_ptr<cm_server_info> global = cm_get_client_global_by_srv_lsid(srv_lsid);
  if (global == nullptr) return CM_INVALID_CLIENT_ID;
  std::shared_ptr<local_service> ls = cm_get_client_instance_by_global(global, md_name, ls_id);
  if (ls == nullptr) {
    CM_LOG(CM_LOG_WARN, "Client_inst is nullptr.");
    return CM_INVALID_CLIENT_ID;
  }
  std::shared_ptr<cm_client> client = cm_get_client_virtual_by_instance(ls, virtual_ds_name);
  return client != nullptr ? client->get_client_id() : CM_INVALID_CLIENT_ID;
}

u32 cm_get_client_id_by_srv_lsid(u32 srv_lsid, u32 ls_id, const char *virtual_ds_name) {
  return cm_get_client_id_by_srv_lsid(srv_lsid, CM_DEFAULT_GROUP_NAME, ls_id, virtual_ds_name);
}

u32 cm_get_client_id_by_srv_eid(tvuc_eid_t srv_eid, const char *md_name, u32 ls_id, const char *virtual_ds_name) {
  std::shared_ptr<cm_client> client = cm_get_client_virtual_by_srv_eid(srv_eid, md_name, ls_id, virtual_ds_name);
  return client != nullptr ? client->get_client_id() : CM_INVALID_CLIENT_ID;
}

u32 cm_get_client_id_by_srv_eid(tvuc_eid_t srv_eid, u32 ls_id, const char *virtual_ds_name) {
  return cm_get_client_id_by_srv_eid(srv_eid, CM_DEFAULT_GROUP_NAME, ls_id, virtual_ds_name);
}

}  // namespace client
}  // namespace cm
}  // namespace torvo
