// The state of some storage pools as the node's block-client tooling sees it (0xB3): the handle
// script answers "code=..@desc=.." items per pool; when every VBS of the manager has been abnormal for
// a while the results that only say the block client is missing are softened.
#pragma once

#include <stdint.h>

#include "utility/request_layouts.h"
#include "utility/nrv_req.h"

#define POOL_STATUS_MAX_POOLS 128
#define POOL_STATUS_DESC_LEN 128
#define POOL_STATUS_INVALID_GRACE_S 240
#define POOL_STATUS_VBS_APP_BASE 0x20000

#pragma pack(push, 1)
struct pool_status {
  uint16_t pool_id;
  int32_t pool_ret_code;
  char pool_ret_desc[POOL_STATUS_DESC_LEN];
};
static_assert(sizeof(pool_status) == 134, "pool result is 134 bytes");

struct query_pool_status_rsp {
  int32_t query_ret_code;
  char query_ret_desc[POOL_STATUS_DESC_LEN];
  uint16_t pool_num;
  uint8_t reserved[16];
  pool_status pool_infos[];
};
static_assert(sizeof(query_pool_status_rsp) == 150, "pool status answer head is 150 bytes");
#pragma pack(pop)

// The request read (in memory only): the address, then the pool ids in host order.
struct query_pool_status_req {
  uint16_t pool_num;
  const uint8_t *pool_ids;  // pool_num big-endian ids inside the request body
};
// The body: the address (the version's width), the u16 count, 16 unread bytes, then u16 pool ids.
static_assert(BodyLayoutSize(kPoolStatusBody, 0) == 16 + 18 && BodyLayoutSize(kPoolStatusBody, 42) == 64 + 18 &&
              BodyFieldSize(kPoolStatusFields[1], 0) == sizeof(query_pool_status_req::pool_num) &&
              BodyRecordSize(kPoolStatusBody, 42) == sizeof(uint16_t));

// 0 with *query_req set, or DA_ERR_PARA (body shorter than the address and 18 bytes, pool_num 0, or
// too short for its ids).
int OruParseQueryPoolStatusRequest(const norvane_agent_req_hdr *req, query_pool_status_req *query_req);
// Whether the block-client resources of the manager count as available (see the header comment).
bool is_vbs_cli_res_available(const char *mgr_ip);
// Reads the script's value (cut in place at '@'). 0, or 1 for more than max pools.
int ParsePoolStatusRes(char *value, int *pool_no, int32_t *query_ret_code, bool is_ava, char *query_ret_desc,
                       pool_status *pools, int max);
// The answer body from the value: 0, or 1 (parse failure, no pool read, no memory).
int construct_pool_status_res(const char *ip, char *value, norvane_agent_rsp_hdr *rsp);
// 0xB3: rsp->status 0 with the body; DA_ERR_PARA; DA_ERR_QUERY_POOL_STATUS_FAIL. Returns 0.
int norvane_agent_query_pool_status(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);

// Clears the time of the first "invalid" report (tests).
void TEST_reset_status_invalid_begin_time();
