// Storage-pool requests relayed to the node's MDC: the pool's OSDs, cache devices and parameters are
// translated into the MDC's record layout of the cluster's address form (IPv4, IPv6, or several
// addresses per plane), sent as one message, and the MDC's verdict answered.
#pragma once

#include <stdint.h>

#include "config/agent_ip.h"
#include "handlers/deploy_records.h"
#include "handlers/mdc_exchange.h"
#include "utility/nrv_req.h"

#define NRV_CMD_AGENT_CREATE_POOL 0x19000045
#define NRV_CMD_AGENT_MANUAL_REPLACE_OSD 0x19000079

#define AGT_OSD_MAX_NUM 49152

enum IP_TYPE { IP_TYPE_IPV4 = 0, IP_TYPE_IPV6 = 1, IP_TYPE_MULTI_IP = 2 };

#pragma pack(push, 1)
struct agt_osd_info_t {
  char osd_sn[64];
  uint16_t pool_id;
  uint16_t rack_no;
  uint16_t chassis_no;
  uint16_t server_no;
  uint16_t slot_no;
  uint32_t osd_ips[2];  // network order
  uint16_t port;
  uint8_t osd_status;
  uint32_t total_cap;
  uint32_t used_cap;
  uint8_t az_id;
  uint32_t osd_be_ips[2];
  uint16_t vnode_id;
  uint8_t reserverd[6];
};
struct agt_osd_info_ipv6_t {
  char osd_sn[64];
  uint16_t pool_id;
  uint16_t rack_no;
  uint16_t chassis_no;
  uint16_t server_no;
  uint16_t slot_no;
  msg_ip_addr_t osd_ips[2];
  uint16_t port;
  uint8_t osd_status;
  uint32_t total_cap;
  uint32_t used_cap;
  uint8_t az_id;
  msg_ip_addr_t osd_be_ips[2];
  uint16_t vnode_id;
  uint8_t reserverd[6];
};
struct agt_osd_info_mi_t {
  char osd_sn[64];
  uint16_t pool_id;
  uint16_t rack_no;
  uint16_t chassis_no;
  uint16_t server_no;
  uint16_t slot_no;
  uint8_t osd_ips_num;
  msg_ip_addr_t osd_ips[8];
  uint16_t port;
  uint8_t osd_status;
  uint32_t total_cap;
  uint32_t used_cap;
  uint8_t az_id;
  uint8_t osd_be_ips_num;
  msg_ip_addr_t osd_be_ips[8];
  uint16_t vnode_id;
  uint8_t reserverd[6];
};
// The 22 wire bytes of the pool parameters' head.
struct agt_osd_param_wire {
  uint16_t belong_sp_id;
  uint16_t belong_main_dp_id;
  uint16_t belong_scm_dp_id;
  uint8_t current_dp_role;
  uint8_t current_dp_disk_type;
  uint16_t current_dp_id;
  uint32_t internal_pool_id;
  uint32_t version;
  uint32_t param_len;
};
struct create_storage_pool_rsp {
  uint16_t pool_id;
  uint8_t reserve[2];
  uint32_t part_num;
};
#pragma pack(pop)
static_assert(sizeof(agt_osd_info_t) == 110, "IPv4 OSD record");
static_assert(sizeof(agt_osd_info_ipv6_t) == 350 && offsetof(agt_osd_info_ipv6_t, osd_be_ips) == 214 &&
                  offsetof(agt_osd_info_ipv6_t, vnode_id) == 342,
              "IPv6 OSD record");
static_assert(sizeof(agt_osd_info_mi_t) == 1120 && offsetof(agt_osd_info_mi_t, port) == 587 &&
                  offsetof(agt_osd_info_mi_t, osd_be_ips) == 600 && offsetof(agt_osd_info_mi_t, vnode_id) == 1112,
              "several-address OSD record");
static_assert(sizeof(agt_osd_param_wire) == 22, "parameter head");
static_assert(sizeof(create_storage_pool_rsp) == 8, "pool answer");

struct agt_osd_param {
  agt_osd_param_wire head;
  parameter *params;  // param_len bytes
};

// One record of the form's type; 0, DA_ERR_PARA for a serial with a shell character, 1 for another type.
// For IP_TYPE_IPV4 record is an agt_osd_info_t, IPV6 an agt_osd_info_ipv6_t, MULTI_IP an agt_osd_info_mi_t.
int translate_osd_info_from_v52_to_agt(const osd_info_v52 *osd, IP_TYPE type, void *record);
// The cache records as decoded (owned by the result; free(cache->cache_info)). 0 or DA_ERR_MALLOC_FAIL.
int translate_cache_req_from_v52_to_agt(const add_storage_pool_req_v52 *req, agt_cache_req_t *cache);
// Always 0.
int translate_osd_param_from_v52_to_agt(const add_storage_pool_req_v52 *req, agt_osd_param *param);

// The MDC message of a decoded request in the given form: 0 with *msg (caller destroys) and *pool_id
// (the first OSD record's), or 1 with rsp->status set. The request's parameter bytes are taken over.
int agent_post_osd_cache_info_to_mdc_form(add_storage_pool_req_v52 *req, IP_TYPE type, int32_t command,
                                          norvane_agent_rsp_hdr *rsp, send_to_mdc_msg **msg, uint16_t *pool_id);
// Sends msg (always destroyed), reads the MDC's result and partition count and answers
// create_storage_pool_rsp. 0, or 1 with rsp->status set.
int norvane_agent_handle_mdc_msg(send_to_mdc_msg *msg, norvane_agent_rsp_hdr *rsp, uint16_t pool_id);
// The whole exchange for one request. 0, or 1 with rsp->status set.
int agent_post_osd_cache_info_to_mdc(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp, int32_t command);

// Requests 0xF05 (create the pool) and 0xC / 0xFFD (report a replaced disk). 0, or 1 with the status.
int norvane_agent_add_storagePool(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int norvane_agent_manual_replace_disk_to_mdc(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
