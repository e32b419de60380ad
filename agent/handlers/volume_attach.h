// Volume attach (0x89) and detach (0x8B) through the handle script, the node's record of attached
// volumes kept by the refresh script, and the SDI card operations the SDI queue wraps around them.
// Handlers of op_func; they keep no shared state and run on the thread of their queue.
#pragma once

#include <stdint.h>

#include "utility/request_layouts.h"
#include "utility/nrv_req.h"

// Body lengths by message version (is_new_ip_struct_version).
inline constexpr uint32_t VOLUME_INFO_LEN_NEW = 168;
inline constexpr uint32_t VOLUME_INFO_LEN_OLD = 120;
inline constexpr uint32_t ATTACH_VOLUME_RSP_LEN = 140;
inline constexpr uint32_t ATTACH_VOLUME_DEV_NAME_OFFSET = 4;
inline constexpr uint32_t ATTACH_VOLUME_DEV_NAME_LEN = 128;

// The decoded volume of a request (in memory only).
struct st_volume_info {
  char manager_ip[64];
  char vol_name[96];
  uint8_t resvered[8];
};
// The body: the address (the version's width), then the name and the 8 bytes as st_volume_info holds them.
static_assert(BodyLayoutSize(kAttachVolumeBody, 42) == VOLUME_INFO_LEN_NEW &&
              BodyLayoutSize(kAttachVolumeBody, 0) == VOLUME_INFO_LEN_OLD &&
              BodyLayoutSize(kDetachVolumeBody, 42) == VOLUME_INFO_LEN_NEW &&
              BodyFieldSize(kVolumeFields[0], 42) == sizeof(st_volume_info::manager_ip) &&
              BodyFieldSize(kVolumeFields[1], 0) == sizeof(st_volume_info::vol_name) &&
              BodyFieldSize(kVolumeFields[2], 0) == sizeof(st_volume_info::resvered));

// 0 with *volume filled (both texts terminated), or 1 (wrong length, unusable address).
int analyze_volume_info(norvane_agent_req_hdr *req, st_volume_info *volume);

// 0x89: rsp->status 0 or DA_ERR_VOLUME_HAVE_ATTACHED with the 140-byte body holding the device name;
// DA_ERR_PARA for a bad body; any other script status as it is, without a body. Returns 0.
int norvane_agent_attach_volume(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// 0x8B: no body; rsp->status 0, DA_ERR_PARA or the script's status. Returns 0.
int norvane_agent_detach_volume(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);

// Maps (137) or unmaps (139) the request's volume on the SDI card: 0 or the SDI script's status; 1
// for a bad body or another code (no script runs then).
int sdi_volume_handle(int cmd_type, norvane_agent_req_hdr *req);
// Detaches the request's volume again and records the detach: 0, or 1 on any failure.
int sdi_detach_vol(norvane_agent_req_hdr *req);
