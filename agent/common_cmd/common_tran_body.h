// The bodies of the common commands that have a built-in conversion: a small header and a counted
// array of records, in network byte order as they come from the management service. Packed, field
// by field as they cross the wire; a header's size leaves out its record array.
#pragma once

#include <stdint.h>

#include "config/agent_ip.h"

#define AGT_QUERY_SCALE_MAX_NODE 96
#define AGT_IP_GROUP_MAX_HOST 14441

#pragma pack(push, 1)

struct ip_address_s {
  uint32_t ip[2];
  uint16_t port;
};
struct ip_address_s_ipv6 {
  msg_ip_addr_t ip[2];
  uint16_t port;
};
static_assert(sizeof(msg_ip_addr_t) == 64, "address record");
static_assert(sizeof(ip_address_s) == 10 && sizeof(ip_address_s_ipv6) == 130, "address pairs");

// LUN mapping (0x390, 0x392).
struct volume_info_s {
  char vol_name[96];
  uint16_t lun_id;
  uint8_t reserved[64];
};
struct vbs_add_lun_mapping_req_s {
  char host_name[32];
  uint16_t vol_cnt;
  uint8_t reserved[64];
  volume_info_s volume_info[];
};
static_assert(sizeof(vbs_add_lun_mapping_req_s) == 98 && sizeof(volume_info_s) == 162, "LUN mapping");

// Add MDC information (0x444), IPv4 and IPv6 forms.
struct agt_mdc_info {
  uint32_t mdc_nid;
  ip_address_s mdc_addr;
  uint8_t mdc_status;
  uint16_t az_id;
  uint32_t mdc_be_ip[2];
  uint8_t reserve[8];
};
struct agt_mdc_info_ipv6 {
  uint32_t mdc_nid;
  ip_address_s_ipv6 mdc_addr;
  uint8_t mdc_status;
  uint16_t az_id;
  msg_ip_addr_t mdc_be_ip[2];
  uint8_t reserve[8];
};
struct agt_add_mdc_req {
  uint8_t reserved[8];
  uint16_t mdc_num;
  agt_mdc_info mdc_info[];
};
struct agt_add_mdc_req_ipv6 {
  uint8_t reserved[8];
  uint16_t mdc_num;
  agt_mdc_info_ipv6 mdc_info[];
};
static_assert(sizeof(agt_add_mdc_req) == 10 && sizeof(agt_add_mdc_req_ipv6) == 10, "add MDC headers");
static_assert(sizeof(agt_mdc_info) == 33 && sizeof(agt_mdc_info_ipv6) == 273, "MDC records");

// Delete MDC information (0x44a).
struct agt_del_mdc_req {
  uint8_t reserved[8];
  uint16_t mdc_num;
  uint32_t mdc_nid[];
};
static_assert(sizeof(agt_del_mdc_req) == 10, "delete MDC header");

// Query scale (0xb176).
struct agt_check_rmv_node_info {
  uint16_t rack_id;
  uint16_t server_id;
  uint8_t reserved[32];
};
struct agt_check_rmv_osds_mdc_req {
  uint8_t reserved[32];
  uint16_t pool_id;
  uint16_t node_num;
  agt_check_rmv_node_info node_info[];
};
static_assert(sizeof(agt_check_rmv_osds_mdc_req) == 36 && sizeof(agt_check_rmv_node_info) == 36, "query scale");

// Remove storage node (0xf0b): IPv4, IPv6 and multi-IP forms.
struct agt_osd_info {
  char osd_sn[64];
  uint16_t pool_id, rack_no, chassis_no, server_no, slot_no;
  uint32_t osd_ips[2];
  uint16_t port;
  uint8_t osd_status;
  uint32_t total_cap, used_cap;
  uint8_t az_id;
  uint32_t osd_be_ips[2];
  uint16_t vnode_id;
  uint8_t reserverd[6];
};
struct agt_osd_info_ipv6 {
  char osd_sn[64];
  uint16_t pool_id, rack_no, chassis_no, server_no, slot_no;
  msg_ip_addr_t osd_ips[2];
  uint16_t port;
  uint8_t osd_status;
  uint32_t total_cap, used_cap;
  uint8_t az_id;
  msg_ip_addr_t osd_be_ips[2];
  uint16_t vnode_id;
  uint8_t reserverd[6];
};
struct agt_osd_info_mi {
  char osd_sn[64];
  uint16_t pool_id, rack_no, chassis_no, server_no, slot_no;
  uint8_t osd_ips_num;
  msg_ip_addr_t osd_ips[8];
  uint16_t port;
  uint8_t osd_status;
  uint32_t total_cap, used_cap;
  uint8_t az_id;
  uint8_t osd_be_ips_num;
  msg_ip_addr_t osd_be_ips[8];
  uint16_t vnode_id;
  uint8_t reserverd[6];
};
struct agt_rmv_osd_req {
  uint8_t reserve[8];
  uint16_t osd_num;
  agt_osd_info osd_info[];
};
struct agt_rmv_osd_req_ipv6 {
  uint8_t reserve[8];
  uint16_t osd_num;
  agt_osd_info_ipv6 osd_info[];
};
struct agt_rmv_osd_req_mi {
  uint8_t reserve[8];
  uint16_t osd_num;
  agt_osd_info_mi osd_info[];
};
static_assert(sizeof(agt_rmv_osd_req) == 10 && sizeof(agt_rmv_osd_req_ipv6) == 10 && sizeof(agt_rmv_osd_req_mi) == 10,
              "remove node headers");
static_assert(sizeof(agt_osd_info) == 110 && sizeof(agt_osd_info_ipv6) == 350 && sizeof(agt_osd_info_mi) == 1120,
              "OSD records");

// Recovery media (0x44d, 0x554) and force media out (0x44f, 0x3f0).
struct agt_media_info {
  char media_esn[64];
  uint16_t media_type, rack_no, chassis_no, server_no, slot_no;
  uint32_t cache_size;
  uint8_t reserve[4];
};
struct media_pair {
  agt_media_info old_media;
  agt_media_info new_media;
};
struct agt_recovery_req {
  uint8_t reserve[8];
  uint16_t pool_id;
  uint16_t media_pair_num;
  media_pair media_pairs[];
};
struct agt_force_media_out_req {
  uint8_t reserve[8];
  uint16_t pool_id;
  uint16_t old_media_num;
  agt_media_info old_media[];
};
static_assert(sizeof(agt_media_info) == 82 && sizeof(media_pair) == 164, "media records");
static_assert(sizeof(agt_recovery_req) == 12 && sizeof(agt_force_media_out_req) == 12, "media headers");

// VFS, service port and namespace records to the MDC (0x400, 0x401, 0x403, 0x404, 0x406).
struct vfs_info_s {
  uint32_t vfs_id;
  uint32_t ips[2];
  uint16_t data_port;
  uint8_t vfs_type;
  char net_dev[256];
  uint8_t reserved[64];
};
struct vfs_info_s_ipv6 {
  uint32_t vfs_id;
  msg_ip_addr_t ips[2];
  uint16_t data_port;
  uint8_t vfs_type;
  char net_dev[256];
  uint8_t reserved[64];
};
struct mdc_add_vfs_req_s {
  uint8_t reserved[64];
  uint16_t vfs_num;
  vfs_info_s vfs_info[];
};
struct mdc_add_vfs_req_s_ipv6 {
  uint8_t reserved[64];
  uint16_t vfs_num;
  vfs_info_s_ipv6 vfs_info[];
};
struct mdc_del_vfs_req_s {
  uint8_t reserved[64];
  uint16_t vfs_num;
  uint32_t vfs_id[];
};
struct vfs_srvport_info_s {
  uint32_t srv_port;
  uint32_t net_mask;
  uint32_t gate_way;
  uint8_t reserved[64];
};
struct vfs_srvport_info_s_ipv6 {
  uint32_t srv_port;
  msg_ip_addr_t net_mask;
  msg_ip_addr_t gate_way;
  uint8_t reserved[64];
};
struct mdc_add_vfs_srvport_req_s {
  uint8_t reserved[64];
  uint16_t srvport_num;
  vfs_srvport_info_s srvport_info[];
};
struct mdc_add_vfs_srvport_req_s_ipv6 {
  uint8_t reserved[64];
  uint16_t srvport_num;
  vfs_srvport_info_s_ipv6 srvport_info[];
};
struct mdc_del_vfs_srvport_req_s {
  uint8_t reserved[64];
  uint16_t srvport_num;
  uint32_t srv_port[];
};
struct vfs_namespace_info_s {
  char ns_name[64];
  char vol_name[128];
  char vfs_dir[1024];
  uint32_t service_port;
  uint32_t vol_size;
  uint32_t pool_id;
  uint32_t status;
  uint32_t phase;
  uint8_t reserved[64];
};
struct vfs_create_namespace_req_s {
  uint8_t reserved[64];
  uint16_t ns_num;
  vfs_namespace_info_s ns_info[];
};
static_assert(sizeof(mdc_add_vfs_req_s) == 66 && sizeof(mdc_add_vfs_req_s_ipv6) == 66 &&
                  sizeof(mdc_del_vfs_req_s) == 66 && sizeof(mdc_add_vfs_srvport_req_s_ipv6) == 66 &&
                  sizeof(mdc_add_vfs_srvport_req_s) == 66 && sizeof(mdc_del_vfs_srvport_req_s) == 66 &&
                  sizeof(vfs_create_namespace_req_s) == 66,
              "VFS family headers");
static_assert(sizeof(vfs_info_s) == 335 && sizeof(vfs_info_s_ipv6) == 455, "VFS records");
static_assert(sizeof(vfs_srvport_info_s) == 76 && sizeof(vfs_srvport_info_s_ipv6) == 196, "service port records");
static_assert(sizeof(vfs_namespace_info_s) == 1300, "namespace record");

// Inform the MDC of all IPs (0x603): room for every host, ip_group_num of them in use.
struct ip_group_s {
  msg_ip_addr_t business_ip[2];
  msg_ip_addr_t manage_ip;
  uint8_t reserve[4];
};
struct agt_ip_group_s {
  uint32_t ip_group_num;
  uint8_t reserve[12];
  ip_group_s ip_group[AGT_IP_GROUP_MAX_HOST];
};
static_assert(sizeof(ip_group_s) == 196, "IP group");
static_assert(sizeof(agt_ip_group_s) == 2830452, "all IPs body");

#pragma pack(pop)
