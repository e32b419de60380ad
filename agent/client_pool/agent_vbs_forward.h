// Forwarding of the management service's volume, snapshot, iSCSI-user and pool-capacity requests to a
// VBS of the named management service through the asynchronous channel: the manager IP leaves the
// body, the code is mapped, the head is made room for and the listed fields turn to host order.
// Every entry returns 0 when the request went to a VBS (the channel answers later), else the status
// the caller answers with at once; the request then stays with the caller.
#pragma once

#include <stdint.h>

#include "utility/nrv_req.h"

// Channel ticks (100 ms) of a forwarded request: 120 s.
#define VBS_FORWARD_TICKS 1200

#pragma pack(push, 1)
struct vbs_query_pool_alloc_capacity_api_res {
  int32_t retcode;
  uint8_t new_type_flag;
  uint8_t reserved[7];
  uint16_t pool_num;
};
struct vbs_fl_pool_volume_info_api_t {
  uint32_t poolid;
  uint64_t total_capacity;
  uint64_t alloc_capacity;
  uint64_t used_capacity;
  uint8_t pool_model;
  uint8_t pool_type;
  uint64_t used_space_after_dedup;
  uint64_t used_space_after_compress;
  uint64_t metadata_space;
  uint64_t total_raw_capacity;
  uint8_t media_type;
  uint8_t dedup_compress_attr;
  uint64_t mark_del_capacity;
  uint64_t writable_phy_total_capacity;
  uint8_t reserved[48];
};
struct vbs_pool_volume_info_t {
  uint32_t poolid;
  uint64_t total_capacity;
  uint64_t alloc_capacity;
  uint64_t used_capacity;
  uint64_t mark_del_capacity;
  uint64_t total_available_capacity;
};
#pragma pack(pop)
static_assert(sizeof(vbs_query_pool_alloc_capacity_api_res) == 14, "pool capacity head is 14 bytes");
static_assert(sizeof(vbs_fl_pool_volume_info_api_t) == 128, "VBS pool record is 128 bytes");
static_assert(sizeof(vbs_pool_volume_info_t) == 44, "manager pool record is 44 bytes");

// Entries by layout: old (16-byte manager IP field) and version 51 (64 bytes).
int agent_op_vbs_api(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data);
int agent_op_vbs_api_v51(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data);
int agent_op_vbs_mng(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data);
int agent_op_vbs_mng_v51(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data);
int agent_op_vbs_with_manager_ip(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data);
int agent_op_vbs_with_manager_ip_ipv6(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data);
int agent_op_vbs_with_manager_ip_v51(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data);
int agent_op_vbs_without_manager_ip(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data);
// Command-line volume create/delete: {float IP[64]; volume name[96]; ...}.
int agent_op_vbs_cli(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data);
// 0 when the body holds a float IP and a volume name (copied out) and, mapped by analyze_req, passes
// its length check; -1 otherwise.
int check_req_value_cli_v51(norvane_agent_req_hdr *req, char *manager_float_ip, int ip_len, char *vol_name,
                            int name_len);
// Replaces the command-line code by its API code and drops the first ip_len body bytes: 0 / -1.
int analyze_req(norvane_agent_req_hdr *req, int ip_len);
// Custom commands: the VBS code travels in the body, unmapped.
int agent_op_vbs_custom_cmd(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data);
int agent_op_vbs_custom_cmd_v51(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data);

// Completion callbacks. The pool-capacity reply (0x6D) becomes 14 + 44 x n bytes; others unchanged.
void handle_vbs_message_callback(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp, void *args);
// After a successful command-line create/delete, norvane_agent_refresh_volume.sh records the volume.
void refresh_volume_info_to_file(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp, void *args);
// One pool record for the manager; capacities beyond the u64 range are clamped to its maximum.
void compute_one_pool_capacity(vbs_pool_volume_info_t *result, const vbs_fl_pool_volume_info_api_t *pool);

// Asynchronous handlers of the dispatch table: the wide (version 51) or narrow layout by the request's
// message version. 1 for a missing request, connection data or body.
int norvane_agent_op_vbs_api(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data);
int norvane_agent_op_vbs_mng(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data);
int norvane_agent_op_vbs_cli(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data);
int norvane_agent_vbs_custom_cmd(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data);
