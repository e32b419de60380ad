// The VBS configuration file: written in full when a cluster's first VBS processes are added, extended
// when more are added (expansion) and handed back to the node's script when an expansion is undone.
// Every key write is a read-modify-write of the whole file (oru_ini.h), so each is serialised by
// g_conf_file_mutex; a writer stops at its first failed step and leaves the keys before it in place.
//
// Records: a version-0 request is an add_vbs_req (36-byte MDC and iSCSI entries). Every versioned
// request, of the old class too, reaches these writers as the add_vbs_req_v52 the versioned decoder
// builds (260- or 644-byte MDC entries, 84-byte iSCSI entries); the old class (versions 1 to 41 and
// 50) is written with the key set of version 0, the wide class (42 and above but 50) with its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "deploy/vbs_deploy_seams.h"
#include "handlers/conf_writers.h"
#include "handlers/osd_vbs_conf.h"

// One VBS instance's port groups.
struct instance_portgroup_info {
  uint32_t pg_count;
  port_group_info *pg_info;
};
// portgroup_info.instance_pg_info points to instance_count of these.

// The version-0 add-VBS request; lengths in bytes.
struct add_vbs_req {
  char *manager_ip;
  char *vbs_ip;
  uint16_t vbs_info_len;
  vbs_id_port_info *vbs_info;
  uint16_t mdc_info_len;
  ::mdc_info *mdc_info;  // 36-byte entries
  uint16_t vbs_parameter_len;
  parameter *vbs_parameter;
  uint16_t global_parameter_len;
  parameter *global_parameter;
  uint16_t iscsi_url_len;
  vbs_iscsi_url_info *iscsi_url_info;
  uint16_t iscsi_parameter_len;
  parameter *iscsi_parameter;
  uint16_t split_info_len;
  block_split_port_info *block_split_port;
  portgroup_info pg_info;
};

#define DA_ERR_WRITE_VBS_CFG_FILE 501071

// The whole file of an add. p_vbs_info is an add_vbs_req for version 0, else an add_vbs_req_v52.
// 0 or the first failing step's code; DA_ERR_PARA for a null argument. No backup copy.
int write_vbs_cfg_file(void *p_vbs_info, char *vbs_conf_file, uint8_t version);
// Without the wide address form: the VBS keys, then the MDC lists.
int write_vbs_param_to_cfg_file(add_vbs_req *p_vbs, const char *vbs_conf_file, uint8_t version);
// The MDC lists: version 0 the 36-byte entries under their four plain keys and the two "@" keys, any
// other version its own entries under the four "_2" keys. 0 or DA_ERR_WRITE_NORVANE_FILE.
int wirte_mdc_info_to_vbs_cfg_file(void *mdc_inf, uint16_t mdc_inf_len, char *vbs_conf_file, uint8_t version);
// The wide address form.
int write_vbs_cfg_file_v52(void *p_vbs_info, char *vbs_conf_file, uint8_t version);
int write_vbs_param_to_cfg_file_v52(add_vbs_req_v52 *p_vbs, const char *vbs_conf_file, uint8_t version);
// slow_io_opt_max_que_depth, az_id, vbs_mirror_dup_ip and vbs_mirror_dup_port. 0 or the writer's -1.
int write_const_info_to_vbs_cfg_v52(const char *vbs_config_file);
int write_vbs_slow_io_cfg_info(const char *vbs_config_file);
// vbs_ip_2, plogclient_ip_2, conn_vbs_ip, libclient_local_ip and the manager address. 0 or the code.
int write_ip_to_vbs_cfg_v52(const char *ctrl_ip, const char *vbs_ip, const char *mgr_ip, const char *vbs_config_file);

// Appends manager_ip and "," to vbs_manager_ips of the VBS cluster file, then its backup copy. 0 or
// DA_ERR_WRITE_NORVANE_FILE (also for a value not ending with ",").
int write_vbs_cluster_info(const char *manager_ip);
// The global parameters, with the node's VBS service level in place of the manager's when a VBS ran
// before. 0; 1 when the service level cannot be asked; DA_ERR_WRITE_NORVANE_FILE.
int write_global_conf_to_vbs_cfg_file(parameter *global_parameter, uint16_t global_parameter_len,
                                      const char *vbs_conf_file);
// Each group's key with its new value (the old one appended after ".") into NRV_GLOBAL, NRV_MID_VBS
// and NRV_MID_CLIENT of the file and GLOBAL of dr_driver.cfg. The request's values are changed in
// place. 0; 1 when an old value cannot be read; DA_ERR_WRITE_NORVANE_FILE.
int write_port_group_info_vbs_file(portgroup_info *pg_info, const char *conf_file);
// pellory_url from the backup-service entries. 0 or DA_ERR_WRITE_VBS_CFG_FILE.
int write_cloudbackup_info_vbs_file(add_vbs_req_v52 *req, const char *conf_file);
// The request's own section/key/value items. 0; DA_ERR_PARA for a malformed list (items before the
// fault stay written); DA_ERR_WRITE_NORVANE_FILE.
int write_conjoined_xml_list_to_profile(const xml_item *xml_list, size_t xml_list_len, const char *profile);
// The items, then plogclient_url. 0; DA_ERR_PARA; 1; DA_ERR_WRITE_NORVANE_FILE.
int write_plogclient_info_to_profile(const plogclient_param *p_param, const char *profile);
// "nid:port" entries joined by ","; info_len in bytes. 0; DA_ERR_PARA; 1 when buf is too short.
int format_plogclient_port_info_to_buf(const plogclient_port_info *p_info, int info_len, char *buf, size_t buf_len);
// The entries appended to plogclient_url. 0; DA_ERR_PARA; 1; DA_ERR_WRITE_NORVANE_FILE.
int append_plogclient_port_info_to_profile(const plogclient_port_info *p_info, int info_len, const char *profile);

// ---- Expansion and its rollback ----

// p_vbs as write_vbs_cfg_file's. 0 or the failing step's code; then the backup copy.
int write_expansion_vbs_cfg_file(void *p_vbs, const char *vbs_conf_file, uint8_t version);
int write_expansion_vbs_param_to_cfg_file(add_vbs_req *p_vbs, const char *vbs_conf_file, uint8_t version);
int write_expansion_vbs_param_to_cfg_file_v52(add_vbs_req_v52 *p_vbs, const char *vbs_conf_file, uint8_t version);
// vbs_url: the manager's registered instances, then the new ones (at most 10 in all). 0; 1 when the
// write fails; DA_ERR_WRITE_NORVANE_FILE.
int write_add_vbs_id_port_cfg_file(const char *manager_ip, vbs_id_port_info *vbs_info, uint16_t vbs_num,
                                   const char *vbs_conf_file);
// Appends to both block-split keys; a failed second write puts its old value back. 0 or 501009.
int write_add_vbs_id_block_split_cfg_file(block_split_port_info *block_split_port, uint16_t num,
                                          const char *vbs_conf_file);
// The node's script undoes the expansion of one VBS; then the backup copy. 0; DA_ERR_PARA; 501009.
int rolback_expansion_vbs_cfg_file(const char *p_ip, int32_t vbs_id, const char *vbs_conf_file);
