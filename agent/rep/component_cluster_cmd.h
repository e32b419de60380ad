// How component processes reach their clusters: a new ZooKeeper address list written into a
// component's configuration with a restart of its processes (0xF92), the cluster-manager address list
// of the service-node monitor (0xF103), and a white-listed component script's action on its process
// cluster (0xF93). All answer with a status and no body.
#pragma once

#include <stddef.h>

#include "utility/request_layouts.h"
#include "utility/nrv_req.h"
#include "utility/nrv_types.h"

#pragma pack(push, 1)
// 0xF92 head; a u16 list length and the list follow.
struct component_flush_zk_url_req_t {
  char component_type[64];
  char process_type[32];
  nrv_u32 controlClusterId;
  char reserved[64];
  char section[64];
  char cluster_sn[256];
  char script_path[256];  // "daz": the service's script; others: the component's install path
  char config_path[256];
};
// 0xF103; bytes beyond it are ignored.
struct component_update_olm_cfg_req_t {
  char update_type[32];  // "add" or "delete"
  char component_type[64];
  char process_type[32];
  nrv_u32 controlClusterId;
  char reserved[64];
  char section[64];
  char config_path[256];
  char cm_ip_list[1024];
};
// 0xF93; bytes beyond it are ignored.
struct component_check_process_cluster_req_t {
  char process_type[32];
  char reserved[64];
  char action[64];
  char script[256];
};
#pragma pack(pop)
static_assert(sizeof(component_flush_zk_url_req_t) == 996, "0xF92 head is 996 bytes");
static_assert(sizeof(component_update_olm_cfg_req_t) == 1540, "0xF103 body is 1540 bytes");
static_assert(BodyLayoutSize(kUpdateOlmCfgBody, 0) == sizeof(component_update_olm_cfg_req_t) &&
              BodyFieldSize(kUpdateOlmCfgFields[0], 0) == sizeof(component_update_olm_cfg_req_t::update_type) &&
              BodyFieldOffset(kUpdateOlmCfgBody, 1, 0) == offsetof(component_update_olm_cfg_req_t, component_type) &&
              BodyFieldSize(kUpdateOlmCfgFields[1], 0) == sizeof(component_update_olm_cfg_req_t::component_type) &&
              BodyFieldOffset(kUpdateOlmCfgBody, 2, 0) == offsetof(component_update_olm_cfg_req_t, process_type) &&
              BodyFieldSize(kUpdateOlmCfgFields[2], 0) == sizeof(component_update_olm_cfg_req_t::process_type) &&
              BodyFieldOffset(kUpdateOlmCfgBody, 3, 0) == offsetof(component_update_olm_cfg_req_t, controlClusterId) &&
              BodyFieldSize(kUpdateOlmCfgFields[3], 0) == sizeof(component_update_olm_cfg_req_t::controlClusterId) &&
              BodyFieldOffset(kUpdateOlmCfgBody, 4, 0) == offsetof(component_update_olm_cfg_req_t, reserved) &&
              BodyFieldSize(kUpdateOlmCfgFields[4], 0) == sizeof(component_update_olm_cfg_req_t::reserved) &&
              BodyFieldOffset(kUpdateOlmCfgBody, 5, 0) == offsetof(component_update_olm_cfg_req_t, section) &&
              BodyFieldSize(kUpdateOlmCfgFields[5], 0) == sizeof(component_update_olm_cfg_req_t::section) &&
              BodyFieldOffset(kUpdateOlmCfgBody, 6, 0) == offsetof(component_update_olm_cfg_req_t, config_path) &&
              BodyFieldSize(kUpdateOlmCfgFields[6], 0) == sizeof(component_update_olm_cfg_req_t::config_path) &&
              BodyFieldOffset(kUpdateOlmCfgBody, 7, 0) == offsetof(component_update_olm_cfg_req_t, cm_ip_list) &&
              BodyFieldSize(kUpdateOlmCfgFields[7], 0) == sizeof(component_update_olm_cfg_req_t::cm_ip_list));
static_assert(sizeof(component_check_process_cluster_req_t) == 416, "0xF93 body is 416 bytes");
static_assert(BodyLayoutSize(kProcessClusterBody, 0) == sizeof(component_check_process_cluster_req_t) &&
              BodyFieldSize(kProcessClusterFields[0], 0) ==
                  sizeof(component_check_process_cluster_req_t::process_type) &&
              BodyFieldOffset(kProcessClusterBody, 1, 0) == offsetof(component_check_process_cluster_req_t, reserved) &&
              BodyFieldSize(kProcessClusterFields[1], 0) == sizeof(component_check_process_cluster_req_t::reserved) &&
              BodyFieldOffset(kProcessClusterBody, 2, 0) == offsetof(component_check_process_cluster_req_t, action) &&
              BodyFieldSize(kProcessClusterFields[2], 0) == sizeof(component_check_process_cluster_req_t::action) &&
              BodyFieldOffset(kProcessClusterBody, 3, 0) == offsetof(component_check_process_cluster_req_t, script) &&
              BodyFieldSize(kProcessClusterFields[3], 0) == sizeof(component_check_process_cluster_req_t::script));

int norvane_agent_flush_zk_url_for_component(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_update_olm_cfg_for_cm_ip_list(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int norvane_agent_handle_process_cluster(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);

// The checks of 0xF92 up to the list length: true with the head copied (NULs forced), false with the
// status set.
bool CheckFlushZkUrlRequest(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp,
                            component_flush_zk_url_req_t *head, nrv_u32 need_len);
