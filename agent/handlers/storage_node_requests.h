// Requests about the node's storage pools: the OSD and cache description forwarded to the MDC (add
// storage node, power-off condition, change disk), the check script run before a deletion, and the
// deletion of a pool at the local MDC. Synchronous handlers; failures carry no body.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "utility/request_layouts.h"
#include "utility/nrv_req.h"

#define NRV_CMD_AGENT_EXPAND_CAPACITY 0x19000005
#define NRV_CMD_AGENT_QRY_POWER_OFF_CONDITION 0x1900002B
#define NRV_CMD_AGENT_REPLACE_OSD 0x19000055
#define NRV_CMD_AGENT_DEL_POOL 0x1900001D

#pragma pack(push, 1)
// To the MDC, host order, behind the 98-byte head.
struct agt_del_storage_pool_body_t {
  uint16_t pool_id;
  uint8_t force_flag;
  uint8_t is_rollback_del;
  uint8_t reserved[6];
};
static_assert(sizeof(agt_del_storage_pool_body_t) == 10, "pool deletion body");
// The request (0x35) carries the same first fields, the pool id big-endian.
static_assert(BodyLayoutSize(kDelPoolBody, 0) == offsetof(agt_del_storage_pool_body_t, reserved) &&
              BodyFieldSize(kDelPoolFields[0], 0) == sizeof(agt_del_storage_pool_body_t::pool_id) &&
              BodyFieldOffset(kDelPoolBody, 1, 0) == offsetof(agt_del_storage_pool_body_t, force_flag) &&
              BodyFieldSize(kDelPoolFields[1], 0) == sizeof(agt_del_storage_pool_body_t::force_flag) &&
              BodyFieldOffset(kDelPoolBody, 2, 0) == offsetof(agt_del_storage_pool_body_t, is_rollback_del) &&
              BodyFieldSize(kDelPoolFields[2], 0) == sizeof(agt_del_storage_pool_body_t::is_rollback_del));
#pragma pack(pop)

// 0xF0A, 0x17, 0x11: the MDC's or the forwarder's status.
int norvane_agent_add_storage_node(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int norvane_query_power_off_requirement(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int norvane_agent_change_disk(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// 0x600: JSON {"processScriptPath": "<allow-listed script>"}. DA_ERR_PARA, DA_FAIL, DA_ERR_MALLOC_FAIL,
// the runner's code or the script's result.
int norvane_agent_check_before_del(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// 0x35: pool id (BE u16), optional force flag and rollback flag. DA_ERR_ANALYZE_REQ_HDR, the exchange's
// codes, or the MDC's result.
int norvane_agent_del_storage_pool(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
