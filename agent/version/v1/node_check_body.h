// The versioned check-node body (command 0xf07): the asking management service, the role, the pool,
// the multi-file-system flag and the media meant for OSDs. The old class uses 16-byte addresses, the
// wide and list classes 64-byte ones. Checked in place; the NUL ends are written into the body.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "utility/request_layouts.h"
#include "utility/nrv_req.h"

#define CHECK_NODE_MEDIA_MAX 128

#pragma pack(push, 1)
struct check_media_entry {
  uint8_t media_type;
  uint32_t slot;
  char dev_esn[64];
};
static_assert(sizeof(check_media_entry) == 69, "check_media_entry is 69 bytes");

struct check_node_v1_req {
  char manager_ip[16];
  char type[16];
  uint16_t poolId;
  uint16_t multi_flag;
  uint16_t media_num;
  check_media_entry media_entrys[];
};
static_assert(sizeof(check_node_v1_req) == 38, "check_node_v1_req head is 38 bytes");

struct check_node_v51_req {
  char manager_ip[64];
  char type[16];
  uint16_t poolId;
  uint16_t multi_flag;
  uint16_t media_num;
  check_media_entry media_entrys[];
};
static_assert(sizeof(check_node_v51_req) == 86, "check_node_v51_req head is 86 bytes");
#pragma pack(pop)
// The short head is the old class's, the long one the wide and list classes' (message version 42 on).
static_assert(BodyLayoutSize(kCheckNodeBody, 0) == sizeof(check_node_v1_req) &&
              BodyFieldSize(kCheckNodeFields[0], 0) == sizeof(check_node_v1_req::manager_ip) &&
              BodyFieldOffset(kCheckNodeBody, 1, 0) == offsetof(check_node_v1_req, type) &&
              BodyFieldSize(kCheckNodeFields[1], 0) == sizeof(check_node_v1_req::type) &&
              BodyFieldOffset(kCheckNodeBody, 2, 0) == offsetof(check_node_v1_req, poolId) &&
              BodyFieldSize(kCheckNodeFields[2], 0) == sizeof(check_node_v1_req::poolId) &&
              BodyFieldOffset(kCheckNodeBody, 3, 0) == offsetof(check_node_v1_req, multi_flag) &&
              BodyFieldSize(kCheckNodeFields[3], 0) == sizeof(check_node_v1_req::multi_flag) &&
              BodyFieldOffset(kCheckNodeBody, 4, 0) == offsetof(check_node_v1_req, media_num) &&
              BodyFieldSize(kCheckNodeFields[4], 0) == sizeof(check_node_v1_req::media_num));
static_assert(BodyLayoutSize(kCheckNodeBody, 42) == sizeof(check_node_v51_req) &&
              BodyFieldSize(kCheckNodeFields[0], 42) == sizeof(check_node_v51_req::manager_ip) &&
              BodyFieldOffset(kCheckNodeBody, 1, 42) == offsetof(check_node_v51_req, type) &&
              BodyFieldSize(kCheckNodeFields[1], 42) == sizeof(check_node_v51_req::type) &&
              BodyFieldOffset(kCheckNodeBody, 2, 42) == offsetof(check_node_v51_req, poolId) &&
              BodyFieldSize(kCheckNodeFields[2], 42) == sizeof(check_node_v51_req::poolId) &&
              BodyFieldOffset(kCheckNodeBody, 3, 42) == offsetof(check_node_v51_req, multi_flag) &&
              BodyFieldSize(kCheckNodeFields[3], 42) == sizeof(check_node_v51_req::multi_flag) &&
              BodyFieldOffset(kCheckNodeBody, 4, 42) == offsetof(check_node_v51_req, media_num) &&
              BodyFieldSize(kCheckNodeFields[4], 42) == sizeof(check_node_v51_req::media_num));
static_assert(BodyRecordSize(kCheckNodeBody, 0) == sizeof(check_media_entry) &&
              BodyFieldSize(kCheckNodeMediaFields[0], 0) == sizeof(check_media_entry::media_type) &&
              BodyFieldSize(kCheckNodeMediaFields[1], 0) == sizeof(check_media_entry::slot) &&
              offsetof(check_media_entry, slot) == sizeof(check_media_entry::media_type) &&
              BodyFieldSize(kCheckNodeMediaFields[2], 0) == sizeof(check_media_entry::dev_esn) &&
              offsetof(check_media_entry, dev_esn) == offsetof(check_media_entry, slot) + sizeof(check_media_entry::slot));

// 0 when the body has exactly its head and media_num (at most 128) entries; its texts are then ended
// in place. 1 otherwise.
int verification_request(norvane_agent_req_hdr *p_req);
int verification_request_v51(norvane_agent_req_hdr *p_req);
