// The VBS deployment the versioned add-VBS commands hand their parsed request to: the add and the
// expansion of VBS processes under monitoring, and the removal of listed VBS processes that undoes a
// failed expansion (deploy/vbs_monitor_add.h). Tests put a double in place of each.
//
// The VBS configuration-file writers the deployment runs belong to the configuration writers; they are
// registered here at start (main's wiring). Until one is registered its seam logs and answers failure,
// so no add reports success for a file it did not write.
#pragma once

#include <stdint.h>

#include "handlers/conf_writers.h"  // vbs_id_port_info, block_split_port_info, vbs_iscsi_url_info_v51
#include "utility/oru_util.h"

#pragma pack(push, 1)
// A plog-client configuration record: section, key, value_len, then value_len bytes of value.
struct xml_item {
  char section[48];
  char key[48];
  uint16_t value_len;
  char value[];
};
struct plogclient_port_info {
  uint32_t vbs_nid;
  uint16_t plogclient_port;
};
#pragma pack(pop)
static_assert(sizeof(xml_item) == 98, "xml_item head is 98 bytes");
static_assert(sizeof(plogclient_port_info) == 6, "plogclient_port_info is 6 bytes");

struct portgroup_info {
  uint32_t instance_count;
  void *instance_pg_info;
};

// Byte runs copied as they came; the deployment checks them.
struct plogclient_param {
  uint8_t *p_xml_list;
  uint16_t xml_list_len;
  uint8_t *p_port_info;
  uint16_t port_len;
};

// A parsed add-VBS request; every pointer owns its buffer (free_add_vbs_req_v52).
struct add_vbs_req_v52 {
  int32_t type;
  uint32_t length;
  char *manager_ip;           // 64-byte copy
  char *vbs_ip;               // 128-byte copy
  char *vbs_be_ip;            // 128-byte copy
  char *ctrl_ip_and_ctrl_ip;  // 128-byte copy
  uint16_t vbs_info_len;      // bytes
  vbs_id_port_info *vbs_info;
  uint16_t mdc_info_len;  // bytes: 644-byte entries in the list class, 260-byte ones otherwise
  void *mdc_info;
  char ctrl_ip[64];  // list class
  uint16_t vbs_parameter_len;
  parameter *vbs_parameter;
  uint16_t global_parameter_len;
  parameter *global_parameter;
  uint16_t iscsi_url_len;
  vbs_iscsi_url_info_v51 *iscsi_url_info;
  uint16_t iscsi_parameter_len;
  parameter *iscsi_parameter;
  uint16_t split_info_len;
  block_split_port_info *block_split_port;
  portgroup_info pg_info;  // not filled by the parser
  uint16_t pellory_parameter_len;  // entries, not bytes
  vbs_id_port_info *pellory_parameter;
  ::plogclient_param plogclient_param;
};

// The configuration-file writers: write_vbs_cfg_file, write_expansion_vbs_cfg_file,
// write_port_group_info_vbs_file, rolback_expansion_vbs_cfg_file. 0 or the writer's code.
struct vbs_cfg_writers {
  int (*write_cfg)(add_vbs_req_v52 *req, const char *vbs_conf_file, uint8_t version);
  int (*write_expansion_cfg)(add_vbs_req_v52 *req, const char *vbs_conf_file, uint8_t version);
  int (*write_port_groups)(portgroup_info *pg_info, const char *vbs_conf_file);
  int (*rollback_expansion_cfg)(const char *manager_ip, int32_t vbs_id, const char *vbs_conf_file);
};
// Registers the writers (a null member puts that seam's failing default back).
void set_vbs_cfg_writers(const vbs_cfg_writers &writers);
// The seams: unregistered, each logs and answers DA_ERR_WRITE_NORVANE_FILE.
int vbs_deploy_write_cfg(add_vbs_req_v52 *req, const char *vbs_conf_file, uint8_t version);
int vbs_deploy_write_expansion_cfg(add_vbs_req_v52 *req, const char *vbs_conf_file, uint8_t version);
int vbs_deploy_write_port_groups(portgroup_info *pg_info, const char *vbs_conf_file);
int vbs_deploy_rollback_expansion_cfg(const char *manager_ip, int32_t vbs_id, const char *vbs_conf_file);

// 0 or the deployment's status; the request stays the caller's.
int start_add_vbs_to_monitor_v52(add_vbs_req_v52 *req, uint8_t version);
int start_expansion_vbs_to_monitor_v52(add_vbs_req_v52 *req, uint8_t version);
// Stops and clears each listed VBS of the management address. 0, or 1 for a null address or list.
int remove_vbs_process(const char *manager_ip, const vbs_id_port_info *vbs, int vbs_num);

// A double in place of each (null puts the deployment back).
void TEST_set_start_add_vbs_to_monitor_v52(int (*fn)(add_vbs_req_v52 *req, uint8_t version));
void TEST_set_start_expansion_vbs_to_monitor_v52(int (*fn)(add_vbs_req_v52 *req, uint8_t version));
void TEST_set_remove_vbs_process(int (*fn)(const char *manager_ip, const vbs_id_port_info *vbs, int vbs_num));
