// The add-MDC body (command 0xf0c): the local node block, then the MDC cluster list, the ZooKeeper
// list, the MDC parameters, the global parameters and the server groups, each list and block a u16
// byte count followed by its bytes. Parts are located in place at a running offset; the NUL ends of
// their texts are written into the body.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "utility/nrv_req.h"
#include "version/v1/zk_body.h"

#pragma pack(push, 1)
// 838 bytes in the list class; the older classes send the first 390 (no ctrl_ip, 128 bytes of back-end
// addresses), read into a zeroed record.
struct tag_mdc_local_info_v52 {
  uint16_t mdc_id;
  char mdc_ips[128];
  uint16_t mdc_port;
  char mdc_ips_zk[128];
  uint16_t mdc_port_zk;
  char mdc_be_ips[512];
  char ctrl_ip[64];
};
static_assert(sizeof(tag_mdc_local_info_v52) == 838, "tag_mdc_local_info_v52 is 838 bytes");
static_assert(offsetof(tag_mdc_local_info_v52, ctrl_ip) == 774, "ctrl_ip at 774");

// A ZooKeeper server of the add-MDC body, 72 bytes (the ZooKeeper commands' entries carry a role too).
struct mdc_zk_info_v51_t {
  uint16_t zk_id;
  char zookeeper_ip[64];
  uint16_t client_port;
  uint16_t port1;
  uint16_t port2;
};
static_assert(sizeof(mdc_zk_info_v51_t) == 72, "mdc_zk_info_v51_t is 72 bytes");

struct tag_server_group_info_v51_from_v1 {
  uint16_t server_id;
  uint16_t rack_id;
  uint16_t is_ctrl_cluster;
  char mdc_ips[256];
  char mdc_be_ips[256];
};
static_assert(sizeof(tag_server_group_info_v51_from_v1) == 518, "server group entry is 518 bytes");
#pragma pack(pop)

constexpr uint32_t MDC_LOCAL_INFO_OLD_LEN = 390;
constexpr uint32_t MDC_ZK_INFO_MAX = 9;
constexpr uint32_t MDC_SERVER_GROUP_MAX = 96;

// One part in place: len bytes at data (data is null for len 0).
struct mdc_body_part {
  uint8_t *data = nullptr;
  uint16_t len = 0;
};

// The four parts after the MDC cluster list.
struct mdc_cfg_parts {
  mdc_body_part zk;
  comm_parameter *mdc_param = nullptr;
  comm_parameter *global_param = nullptr;
  mdc_body_part server_group;
};

// The node block at *offset into a zeroed record, texts NUL-ended; *offset moves past it. 0 or DA_ERR_PARA.
int read_mdc_local_info(const norvane_agent_req_hdr *req, uint32_t *offset, tag_mdc_local_info_v52 *node);
// The MDC cluster list at *offset: *offset moves past it; entries are NUL-ended in place, count set.
// 0, or DA_ERR_PARA when the list does not fit in the body or holds more than 96 entries.
int locate_mdc_cluster_list(norvane_agent_req_hdr *req, uint32_t *offset, uint8_t **entries, uint32_t *count);
// Locates the ZooKeeper list, both parameter blocks and the server groups, and checks the MDC
// parameters; the cluster serial and the global parameters are the handler's to check. 0 or DA_ERR_PARA.
int locate_mdc_cfg_parts(norvane_agent_req_hdr *req, uint32_t *offset, mdc_cfg_parts *parts);
// NUL-ending passes over entries in the body; the ZooKeeper list is given as its byte count.
void mdc_zk_info_string_ending_v51(mdc_zk_info_v51_t *list, uint32_t count);
void server_group_info_string_ending_v51(tag_server_group_info_v51_from_v1 *list, uint32_t byte_count);
