// Writers the storage processes' configuration files share: the parameter-list writer (the records of
// a request into NRV_GLOBAL or NRV_POOL in one read-modify-write), the address-list writers (one key
// whose value lists entries joined by ","), the ZooKeeper entries of the MDC file and the RSS keys of
// an OSD file. Every change goes through the ini functions, so it is serialised by g_conf_file_mutex
// and replaces the file whole.
//
// Address lists: an entry is cut to its limit; before each entry the space left in the value buffer
// must exceed the limit, else nothing is written and DA_ERR_PARA is returned. An empty list gives an
// empty value, which the ini writer refuses: DA_ERR_WRITE_NORVANE_FILE.
#pragma once

#include <stdint.h>

#include "config/oru_runtime_cfg.h"
#include "handlers/deploy_records.h"

// mdc_info (36 bytes), the versioned MDC entries and ADDR_TYPE are the configuration layer's.
using tag_mdc_info_v1 = mdc_info_v1;                    // 68 bytes
using tag_mdc_info_v51_from_v1 = mdc_info_v51_from_v1;  // 260 bytes
using tag_mdc_info_v52_from_v1 = mdc_info_v52_from_v1;  // 644 bytes

#pragma pack(push, 1)
struct zk_info_v51_t {
  nrv_u16 zk_id;
  char zookeeper_ip[64];
  nrv_u16 client_port;
  nrv_u16 port1;
  nrv_u16 port2;
  char zk_role[16];
};
static_assert(sizeof(zk_info_v51_t) == 88, "zk_info_v51_t is 88 bytes");

struct vbs_id_port_info {
  nrv_u32 vbs_nid;
  nrv_u16 vbs_port;
};
static_assert(sizeof(vbs_id_port_info) == 6, "vbs_id_port_info is 6 bytes");

struct block_split_port_info {
  nrv_u32 vbs_nid;
  nrv_u16 block_split_port;
  nrv_u16 block_split_data_port;
};
static_assert(sizeof(block_split_port_info) == 8, "block_split_port_info is 8 bytes");

struct vbs_iscsi_url_info {
  nrv_u32 vbs_nid;
  char iscsi_ip[16];
  char iscsi_port[16];
};
static_assert(sizeof(vbs_iscsi_url_info) == 36, "vbs_iscsi_url_info is 36 bytes");
struct vbs_iscsi_url_info_v51 {
  nrv_u32 vbs_nid;
  char iscsi_ip[64];
  char iscsi_port[16];
};
static_assert(sizeof(vbs_iscsi_url_info_v51) == 84, "vbs_iscsi_url_info_v51 is 84 bytes");
#pragma pack(pop)

// ---- Parameter lists ----

// 0, or DA_ERR_PARA for parameter_len 0 or a null pointer.
int pool_info_param_check(uint16_t parameter_len, const parameter *parameters, const char *proc_name);
// 0 when key and value are present and non-empty; 1 otherwise. Stores nothing.
int check_and_set_global_value(const char *key, int key_len, const char *value, int value_len);
// flag 0: the records into NRV_GLOBAL (network-type keys also set their derived key); flag 1: into
// NRV_POOL. All or nothing: 0; DA_ERR_PARA; DA_ERR_WRITE_NORVANE_FILE when a record is refused (the
// file keeps its text); -1 when the file is missing or cannot be loaded or written back.
int write_global_and_pool_conf_to_norvane_cfg_file_once(uint16_t parameter_len, const parameter *parameters,
                                                        const char *p_file, const char *proc_name, uint8_t flag);

// ---- Address lists (0, DA_ERR_PARA, DA_ERR_WRITE_NORVANE_FILE) ----

int write_mdc_info_cfg_file(const mdc_info *p_info, int num, const char *p_name, const char *p_mid, const char *p_file,
                            ADDR_TYPE addr_type);
int write_mdc_info_cfg_file_for_ips(const mdc_info *p_info, int num, const char *p_name, const char *p_mid,
                                    const char *p_file, ADDR_TYPE addr_type);
int mdc_v1_write_mdc_info_cfg_file_no_azId(const tag_mdc_info_v1 *p_info, int num, const char *p_name,
                                           const char *p_mid, const char *p_file, ADDR_TYPE addr_type);
int mdc_v51_write_mdc_info_cfg_file_no_azId(const tag_mdc_info_v51_from_v1 *p_info, int num, const char *p_name,
                                            const char *p_mid, const char *p_file, ADDR_TYPE addr_type);
int mdc_v52_write_mdc_info_cfg_file_no_azId(const tag_mdc_info_v52_from_v1 *p_info, int num, const char *p_name,
                                            const char *p_mid, const char *p_file, ADDR_TYPE addr_type);
// The line with the zone prefix ("0:id:addr:port", ...), entries of 644 bytes in the list class and of
// 260 bytes otherwise. An empty list gives an empty value, which is refused.
int mdc_v52_write_mdc_info_cfg_file(const void *p_info, int num, const char *p_name, const char *p_mid,
                                    const char *p_file, ADDR_TYPE addr_type, uint8_t version);
// Entry size by message version: 644 bytes for multi-IP versions, 260 for every other non-zero
// version (the versioned bodies carry no 68-byte entries), 36 for version 0. mdc_info_len in bytes.
int write_mdc_info_cfg_file_factory(const void *p_mdc_info, int mdc_info_len, const char *p_name, const char *p_mid,
                                    const char *p_file, uint8_t version, ADDR_TYPE addr_type);
// Into the MDC configuration file.
int write_zk_info_cfg_file(const zk_info *p_info, int num, const char *p_name, const char *p_mid);
int write_zk_info_cfg_file_v51(const zk_info_v51_t *p_info_v51, int num, const char *p_name, const char *p_mid);
int write_vbs_id_port_cfg_file(const vbs_id_port_info *p_info, int num, const char *p_name, const char *p_mid,
                               const char *p_file);
// Keys block_split_vbs_url and block_split_data_vbs_url.
int write_block_split_port_cfg_file(const block_split_port_info *p_info, int num, const char *p_mid, const char *p_file);
// 84-byte entries for new-IP versions, else 36-byte ones.
int write_vbs_iscsi_cfg_file(const void *p_iscsi_info, int num, uint8_t version, const char *p_name, const char *p_mid,
                             const char *p_file);
// Appends the entries to the key's current value.
int write_expansion_vbs_iscsi_cfg_file(const void *p_iscsi_info, uint8_t version, int num, const char *p_name,
                                       const char *p_mid, const char *p_file);

// ---- ZooKeeper entries of the MDC file ----

// zk_start_port and zk_end_port into NRV_MID_ZK, the global parameters into NRV_GLOBAL, then the
// backup copy. 0; DA_ERR_PARA; DA_ERR_WRITE_NORVANE_FILE.
int write_zk_conf_to_norvane_cfg_file(const add_zk_req *p_zk);

// ---- RSS keys of an OSD file ----

// 0 (written, or nothing to write: no port isolation); 1 when the hardware JSON file or its devices
// item fails; the failing device entry's code (DA_ERR_WRITE_NORVANE_FILE or DA_ERR_PARA).
int write_osd_cfg_file_rsskeyinfo(const char *osd_conf);
int agent_get_nictype_info(char *nictype, const char *osd_conf);
// The hardware JSON file's text in a new buffer (free()), or null.
char *get_armbind_jsonconfig_data();
