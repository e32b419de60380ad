// Request bodies of the versioned ZooKeeper commands (add, restore, tool restore, modify, flush to the
// MDC): a head describing the local server and its disk, the list of every server of the cluster and
// up to three blocks of key/value records. Packed, host byte order.
//
// The readers check a body and hand out pointers into it; nothing is copied. Each takes a running
// length that it advances past what it consumes and compares with the body length before touching
// the data. They write a terminating zero into the last byte of each text field they hand out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "utility/nrv_req.h"
#include "utility/oru_util.h"

#pragma pack(push, 1)
// Add, 64-byte addresses.
struct add_zk_req_v51 {
  uint16_t zk_id;
  uint16_t zk_slot;  // 1024 partition, 129/130 no disk of its own, else the slot of a whole disk
  char disk_sn[64];
  char local_zk_ip[64];
  char local_zk_manage_ip[64];
  uint16_t zk_trelm_port;
  char zk_role[16];
  char zk_partition_name[64];
};
static_assert(sizeof(add_zk_req_v51) == 278, "add_zk_req_v51 is 278 bytes on the wire");
static_assert(offsetof(add_zk_req_v51, zk_trelm_port) == 196 && offsetof(add_zk_req_v51, zk_partition_name) == 214,
              "add_zk_req_v51 field offsets");

// Restore, modify, flush and tool restore, 64-byte addresses.
struct restore_zk_req_v51 {
  uint16_t zk_id;
  uint16_t zk_slot;
  char disk_sn[64];
  char local_zk_ip[64];
  char local_manage_ip[64];
  uint16_t zk_trelm_port;
  char zk_role[16];
  char zk_partition_name[64];
};
static_assert(sizeof(restore_zk_req_v51) == 278, "restore_zk_req_v51 is 278 bytes on the wire");

// The same, 16-byte addresses.
struct restore_zk_req_v1 {
  uint16_t zk_id;
  uint16_t zk_slot;
  char disk_sn[64];
  char local_zk_ip[16];
  char local_zk_manage_ip[16];
  uint16_t zk_trelm_port;
  char zk_role[16];
  char zk_partition_name[64];
};
static_assert(sizeof(restore_zk_req_v1) == 182, "restore_zk_req_v1 is 182 bytes on the wire");
static_assert(offsetof(restore_zk_req_v1, zk_trelm_port) == 100 && offsetof(restore_zk_req_v1, zk_partition_name) == 118,
              "restore_zk_req_v1 field offsets");

struct zk_info_v51 {
  uint16_t zk_id;
  char zookeeper_ip[64];
  uint16_t client_port;  // for clients (the MDC's server list); not written into the zoo files
  uint16_t port1;        // the two peer ports of the server line
  uint16_t port2;
  char zk_role[16];
};
static_assert(sizeof(zk_info_v51) == 88, "zk_info_v51 is 88 bytes on the wire");
static_assert(offsetof(zk_info_v51, client_port) == 66 && offsetof(zk_info_v51, zk_role) == 72,
              "zk_info_v51 field offsets");

struct zk_info_v1 {
  uint16_t zk_id;
  char zookeeper_ip[16];
  uint16_t client_port;
  uint16_t port1;
  uint16_t port2;
  char zk_role[16];
};
static_assert(sizeof(zk_info_v1) == 40, "zk_info_v1 is 40 bytes on the wire");
static_assert(offsetof(zk_info_v1, client_port) == 18 && offsetof(zk_info_v1, zk_role) == 24, "zk_info_v1 field offsets");

// Server lists: zk_info_len bytes of entries follow; a remainder shorter than one entry is ignored.
struct zk_infomation_v51 {
  uint16_t zk_info_len;
  zk_info_v51 zk_info[];
};
struct zk_infomation_v1 {
  uint16_t zk_info_len;
  zk_info_v1 zk_info[];
};

// A block of parameter records (utility/oru_util.h), parameter_len bytes.
struct comm_parameter {
  uint16_t parameter_len;
  char parameter[];
};
#pragma pack(pop)

// List lengths at and above these are refused (at most nine servers).
constexpr uint32_t ZK_INFO_V51_LEN_LIMIT = 880;
constexpr uint32_t ZK_INFO_V1_LEN_LIMIT = 400;

// The parameter blocks of a body, in this order; a missing block is null.
enum { ZK_PARAM_BLOCK = 0, ZK_GLOBAL_BLOCK = 1, ZK_MEDIA_BLOCK = 2, ZK_BLOCK_NUM = 3 };

inline uint32_t zk_entry_count(uint16_t zk_info_len, size_t entry_size) {
  return static_cast<uint32_t>(zk_info_len / entry_size);
}
inline const parameter *zk_block_records(const comm_parameter *block) {
  return block == nullptr ? nullptr : reinterpret_cast<const parameter *>(block->parameter);
}

// Every reader returns 0 or DA_ERR_PARA; on failure the out-pointers are left unset.
int parse_add_zk_head_info(norvane_agent_req_hdr *req, uint32_t *check_mesg_len, add_zk_req_v51 **head);
int parse_restore_zk_head_info(norvane_agent_req_hdr *req, uint32_t *check_mesg_len, restore_zk_req_v51 **head);
int parse_restore_zk_v1_head_info(norvane_agent_req_hdr *req, uint32_t *check_mesg_len, restore_zk_req_v1 **head);
int parse_zk_info(norvane_agent_req_hdr *req, uint32_t *check_mesg_len, zk_infomation_v51 **list);
int parse_zk_info_v1(norvane_agent_req_hdr *req, uint32_t *check_mesg_len, zk_infomation_v1 **list);
// One parameter block, records not checked.
int parse_comm_param(norvane_agent_req_hdr *req, uint32_t *check_mesg_len, comm_parameter **block);
// One parameter block whose records pass norvane_agent_check_parameter (at least one record).
int parse_and_check_comm_param(norvane_agent_req_hdr *req, uint32_t *check_mesg_len, comm_parameter **block);

// Whole bodies. The add body is always in the 64-byte form; restore and modify by form.
int parse_add_zk_info_param(norvane_agent_req_hdr *req, add_zk_req_v51 **head, zk_infomation_v51 **list,
                            comm_parameter *blocks[ZK_BLOCK_NUM]);
int parse_restore_zk_info_param(norvane_agent_req_hdr *req, restore_zk_req_v51 **head, zk_infomation_v51 **list,
                                comm_parameter *blocks[ZK_BLOCK_NUM]);
int parse_restore_zk_v1_info_param(norvane_agent_req_hdr *req, restore_zk_req_v1 **head, zk_infomation_v1 **list,
                                   comm_parameter *blocks[ZK_BLOCK_NUM]);
