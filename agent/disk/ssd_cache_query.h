// The maintenance tool's query of the node's SSD cache cards (0x503 of op_tool_api_func).
#pragma once

#include <stdint.h>

#include "utility/nrv_req.h"

#pragma pack(push, 1)
// One card of the answer, host byte order.
struct cache_dev {
  char cache_esn[64];
  uint16_t cache_rack_id;
  uint16_t cache_chassis_id;
  uint16_t cache_server_id;
  uint16_t cache_slot_id;
  uint32_t cache_size;  // decimal gigabytes
};
static_assert(sizeof(cache_dev) == 76, "cache card record is 76 bytes");
#pragma pack(pop)

// The answer's length counts this many bytes per card while a record holds 76; the rest is zero.
inline constexpr uint32_t QUERY_CACHE_RSP_SLOT_LEN = 90;

// Status 0 with the body {cache_num u16, cache_num records of 76 bytes, zeros up to 2 + 90 x cache_num};
// DA_ERR_INQUIRY_DISK_INFO when the card list cannot be read. Returns 0.
int norvane_agent_query_cache_info_from_agent(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
