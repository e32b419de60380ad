// Maintenance commands relayed to the node's MDC as one exchange each: force an SSD cache card out of
// a pool (0x1B), a pool's capacity (0x66A), replace a pool's cache card (0x1E) and the fast kick-out
// of OSDs (0xF4F). The management service's big-endian body becomes the MDC's host-order record; the
// MDC's result code is the answer's status. Handlers of op_func, no shared state.
#pragma once

#include <stdint.h>

#include "utility/nrv_req.h"

#define NRV_CMD_AGT_FORCE_SSD_CACHE_OUT 0x19000031
#define NRV_CMD_AGENT_QUERY_CAPACITY 0x19A00140
#define NRV_CMD_AGT_REPLACE_SSD_CACHE 0x1900002F
#define NRV_CMD_AGENT_FAST_KICK_OUT_OSD 0x19000154

// Records sent to and read from the MDC: packed, host byte order.
#pragma pack(push, 1)
struct agt_force_ssd_cache_out_req {
  uint16_t pool_id;
  char cache_esn[64];
  uint8_t reserved[8];
};
static_assert(sizeof(agt_force_ssd_cache_out_req) == 74, "force-out record is 74 bytes");

struct agt_query_pool_capacity_from_mdc_req {
  uint16_t pool_id;
  uint8_t reserved[2];
};
static_assert(sizeof(agt_query_pool_capacity_from_mdc_req) == 4, "capacity request is 4 bytes");

struct agt_query_pool_capacity_from_mdc_res {
  int32_t retcode;
  uint16_t pool_id;
  uint64_t total_capacity;
  uint64_t used_capacity;
};
static_assert(sizeof(agt_query_pool_capacity_from_mdc_res) == 22, "capacity reply is 22 bytes");

// The answer body of 0x66A.
struct query_pool_capacity_rsp {
  uint16_t pool_id;
  uint64_t total_capacity;
  uint64_t used_capacity;
};
static_assert(sizeof(query_pool_capacity_rsp) == 18, "capacity answer is 18 bytes");

struct agt_cache_info {
  char cache_esn[64];
  uint16_t pool_id;
  uint8_t cache_type;
  uint16_t rack_id;
  uint16_t chassis_id;
  uint16_t server_id;
  uint32_t cache_physical_size;
  uint32_t cache_used_size;
  uint8_t cache_status;
  uint8_t reserve[8];
};
static_assert(sizeof(agt_cache_info) == 90, "cache record is 90 bytes");

// Head of the replace-cache value; cache_num agt_cache_info records follow it.
struct agt_replace_ssd_cache_head {
  uint16_t pool_id;
  uint8_t reserved[8];
  uint16_t cache_num;
};
static_assert(sizeof(agt_replace_ssd_cache_head) == 12, "replace-cache head is 12 bytes");

struct agent_fast_kick_osd_info_t {
  char osd_esn[64];
  uint8_t reserve[8];
};

struct agent_fast_knick_out_disk_req {
  uint16_t pool_id;
  uint8_t data_redundancy;
  uint16_t osd_num;
  agent_fast_kick_osd_info_t osds[36];
  uint8_t reserve[32];
};
static_assert(sizeof(agent_fast_knick_out_disk_req) == 2629, "kick-out record is 2,629 bytes");
#pragma pack(pop)

// Each answers through rsp->status (0, the MDC's retcode, or the failure's status) and returns 0.
int norvane_agent_force_ssd_card_out(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// Status 0 comes with the 18-byte query_pool_capacity_rsp body.
int norvane_agent_query_capacity_info_from_mdc(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int norvane_agent_replace_cache(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int norvane_agent_fast_knick_out_disk(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
