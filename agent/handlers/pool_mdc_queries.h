// Pool queries at the local MDC and the InfiniBand rate query: a pool's partition rebalance (0x23,
// synchronous), the pool's status and capacity (0x25, asynchronous: answered when the MDC replies) and
// the node's InfiniBand devices with their rates (0x27, from the network script).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "utility/nrv_req.h"

#define NRV_CMD_AGENT_QUERY_RB_INFO 0x19000015
#define NRV_CMD_AGENT_GET_STORAGE_POOL_INFO 0x19A00158
#define DA_ERR_NIC_NOT_EXISTED 50501100
#define DA_ERR_QUERY_IB_DEV_RATE_FAIL 543056
#define IB_DEV_RATE_MAX_NUM 16
#define POOL_STATUS_ANSWER_LEN 34

#pragma pack(push, 1)
// One partition in the MDC's answer (from offset 116) and in ours (the first 16 bytes).
struct agt_part_rebalance_info_t {
  uint32_t partid;
  uint32_t steal_osdid;
  int32_t status;
  int32_t progress;
  uint8_t resvered[8];
};
static_assert(sizeof(agt_part_rebalance_info_t) == 24, "rebalance entry");

struct ib_dev_rate_t {
  char ib_name[32];
  uint32_t ib_rate;
  uint8_t reserved[64];
};
static_assert(sizeof(ib_dev_rate_t) == 100, "InfiniBand rate record");
#pragma pack(pop)

// 0x23: body pool id (BE u16, exactly 2 bytes). Answer: pool_id u16, part_num u32, 16 bytes per part.
// An MDC answer too short for its part_num entries is refused with DA_ERR_NET_RECV.
int norvane_agent_query_rebalance_info(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// 0x27: u32 count, then ib_dev_rate_t records (the first 16 items of the script's value).
int norvane_agent_query_ib_dev_rate(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// 0x25 of async_op_func: 0 once the request is on its way to the MDC, else 1 or the send's code.
int norvane_agent_get_storage_pool_status(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data);
// The reading halves, apart from the exchanges. The MDC's rebalance reply to the 0x23 answer (status
// DA_ERR_NET_RECV when short, else the MDC's retcode); 0 or 1.
int agent_rebalance_from_reply(const char *reply, size_t size, norvane_agent_rsp_hdr *rsp);
// The script's "name,rate,...@..." text (changed in place) to the 0x27 answer; 0, or 1 (no memory).
int agent_ib_dev_rate_answer(char *text, norvane_agent_rsp_hdr *rsp);
// The MDC's answer in rsp: retcode 0 leaves the 34 bytes after it; non-zero becomes the status.
void get_storage_pool_status_callback(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp, void *args);
