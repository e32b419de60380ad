// The local VBS's answers the statistics cycle asks for over its request connection: the volumes
// attached on this node (device names and pools) and the storage pools it serves. Layouts in host byte
// order, no padding (the VBS runs on the same host), behind the 98-byte message head.
//
// Threads: the statistics thread; each query opens and closes its own connection.
#pragma once

#include <stddef.h>

#include <vector>

#include "client_pool/agent_client_pool.h"
#include "utility/nrv_types.h"

#define NRV_CMD_VBS_QUERY_ALL_ATTACH_INFO 0x2900002Bu
#define NRV_CMD_VBS_QUERY_CAPACITY 0x2900001Du

#pragma pack(push, 1)
struct vbs_query_all_attach_res {
  nrv_s32 retcode;  // not looked at
  nrv_u8 reserved[8];
  nrv_s32 attach_cnt;  // read as unsigned
};
struct vbs_attach_info {
  char vol_name[96];
  char dev_name[128];  // block device of the attached volume, such as /dev/sdc
  nrv_u32 status;
  nrv_u32 vol_size;
  nrv_u32 pool_id;  // used as a 16-bit pool id
  nrv_u8 reserverd[8];
};
struct vbs_query_pool_capacity_req {
  nrv_u32 pool_id;  // 0xFFFFFFFF: all pools
  nrv_u8 reserved[16];
};
struct vbs_query_all_pool_capacity {
  nrv_s32 retcode;
  nrv_u8 reserved[8];
  nrv_u16 pool_num;
};
struct vbs_pool_capacity_info {
  nrv_u32 pool_id;
  nrv_u64 total_capacity;
  nrv_u64 alloc_capacity;
  nrv_u64 used_capacity;
  nrv_u8 pool_model;
  nrv_u8 reserved[15];
};
#pragma pack(pop)
static_assert(sizeof(vbs_query_all_attach_res) == 16, "attach reply body head is 16 bytes");
static_assert(sizeof(vbs_attach_info) == 244, "an attach record is 244 bytes");
static_assert(sizeof(vbs_query_pool_capacity_req) == 20, "pool query body is 20 bytes");
static_assert(sizeof(vbs_query_all_pool_capacity) == 14, "pool reply body head is 14 bytes");
static_assert(sizeof(vbs_pool_capacity_info) == 44, "a pool record is 44 bytes");

// Largest attach count whose reply length (114 + 244 * count) fits 32 bits.
#define VBS_ATTACH_CNT_MAX 17602324u

// The attached volumes of the VBS (record, node id and port). 0 with *out filled (empty when the VBS
// has none); non-zero when the query failed or the reply was refused (logged).
int get_scsi_volume_attach_info(const vbs_op_info_s_m *vbs, nrv_u32 vbs_nid, nrv_u16 vbs_port,
                                std::vector<vbs_attach_info> *out);
// Checks and copies the records of an attach reply (head included). 0 with *out filled (empty for a
// count of 0); non-zero for a reply that is too short or announces more records than it holds (logged
// with a dump of the reply).
int ParseVolumeAttachInfoRsp(const char *reply, nrv_u32 length, std::vector<vbs_attach_info> *out);
// The pools the VBS serves. 0 with *out filled (empty when none); non-zero on failure.
int get_all_pool_from_vbs(const vbs_op_info_s_m *vbs, nrv_u32 vbs_nid, nrv_u16 vbs_port,
                          std::vector<vbs_pool_capacity_info> *out);
// Checks and copies the records of a pool reply (head included). 0 with *out filled (empty for a count
// of 0); non-zero for a reply of 97 bytes or less or one shorter than its 112 + 44 * pool_num bytes
// (logged with a dump of the reply).
int getPoolCapacityInfoTail(const char *reply, nrv_u32 length, std::vector<vbs_pool_capacity_info> *out);
