// Decoders of the deployment request bodies: add ZooKeeper, add and delete VBS at the MDC, SSD cache
// change, add storage pool, disk expansion and SSD repair. Each gives a new record or null; a refused
// body leaves nothing allocated. Release a record with its free function (null accepted).
#pragma once

#include <stdint.h>

#include "handlers/body_decode.h"
#include "handlers/deploy_records.h"
#include "utility/nrv_req_text.h"  // analyze_vbs_ip, analyze_vbs_manager_ip

#define ADD_ZK_INFO_LEN_MAX 239
#define VBS_NUM_MAX 10240
#define CACHE_NUM_MAX 49152
#define POOL_CACHE_INFO_LEN_LIMIT 4423770u  // 90 x 49,153: refused from here on
#define POOL_PARAM_LEN_MAX 4146000u
#define REPAIR_SSD_INFO_LEN_MAX 8319u

add_zk_req *analyze_add_zk_req(const norvane_agent_req_hdr *req);
int AnalyseAddZkReq(const norvane_agent_req_hdr *req, add_zk_req *rec, int pos);
void free_add_zk_req(add_zk_req *rec);

agt_add_vbs_to_mdc_req_t *analyze_add_vbs_to_mdc_req(const norvane_agent_req_hdr *req);
void free_add_vbs_info(agt_add_vbs_to_mdc_req_t *rec);
agt_del_vbs_from_mdc_req_t *analyze_del_vbs_from_mdc_req(const norvane_agent_req_hdr *req);
void free_del_vbs_info(agt_del_vbs_from_mdc_req_t *rec);

// No free function: free cache_info, then the record.
agt_cache_req_t *analyze_change_cache_to_mdc(const norvane_agent_req_hdr *req);

add_storage_pool_req_v52 *analyze_add_storage_pool_req_v52(const norvane_agent_req_hdr *req);
int analyze_osd_info_for_add_storage_pool_v52(const norvane_agent_req_hdr *req, add_storage_pool_req_v52 *rec,
                                              int *pos);
int analyze_cache_info_for_add_storage_pool_v52(const norvane_agent_req_hdr *req, add_storage_pool_req_v52 *rec,
                                                int *pos);
add_storage_pool_req_v52 *analyze_param_info_for_add_storage_pool_v52(const norvane_agent_req_hdr *req,
                                                                      add_storage_pool_req_v52 *rec, int *pos);
void free_add_storage_pool_v52(add_storage_pool_req_v52 *rec);

// type is logged; "expansion_disk" is the one the handlers pass.
add_osd_req_v52 *analyze_add_osd_req_v52(const norvane_agent_req_hdr *req, const char *type);
int analyze_add_osd_for_all_osd_info_v52(const norvane_agent_req_hdr *req, add_osd_req_v52 *rec, int *pos);
int analyze_add_osd_for_osd_info_v52(const norvane_agent_req_hdr *req, uint32_t *len, osd_info_v52 **list, int *pos,
                                     int is_opposite);
// The main-storage and cache serial lists (host-order u16 byte lengths, 64-byte texts); 0 or 1.
int analyze_all_storage_cache_parameter(const norvane_agent_req_hdr *req, add_osd_req_v52 *rec, int *pos);
void free_add_osd_req_v52(add_osd_req_v52 *rec);

repair_ssd_req *analyze_repair_ssd_req(const norvane_agent_req_hdr *req);
void free_repair_ssd_req(repair_ssd_req *rec);

