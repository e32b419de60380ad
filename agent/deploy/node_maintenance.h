// Node maintenance requests: clearing the node's system environment for the cluster (0x30), the
// MDC / ZooKeeper fault checks and clears (0x3A, tool 0x506) and the RoCE ping latency injection (tool
// 0x525). Request threads; empty answers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "deploy/node_checks.h"  // mdc_zk_operate_req
#include "utility/request_layouts.h"
#include "utility/nrv_req.h"

#define MDC_ZK_OPERATE_REQ_LEN 80
#define ROCE_PING_LAT_REQ_LEN 68

// Body of tool 0x525, used in place in host byte order; longer bodies are accepted.
struct roce_ping_lat_t {
  char src_ip[64];  // the RoCE source address, terminated within 64 bytes
  int32_t delay_time;
};
static_assert(BodyLayoutSize(kRocePingLatBody, 0) == sizeof(roce_ping_lat_t) &&
              BodyLayoutSize(kRocePingLatBody, 0) == ROCE_PING_LAT_REQ_LEN &&
              BodyFieldSize(kRocePingLatFields[0], 0) == sizeof(roce_ping_lat_t::src_ip) &&
              BodyFieldOffset(kRocePingLatBody, 1, 0) == offsetof(roce_ping_lat_t, delay_time) &&
              BodyFieldSize(kRocePingLatFields[1], 0) == sizeof(roce_ping_lat_t::delay_time));
static_assert(BodyLayoutSize(kMdcOperateBody, 0) == sizeof(mdc_zk_operate_req) &&
              BodyLayoutSize(kMdcOperateBody, 0) == MDC_ZK_OPERATE_REQ_LEN &&
              BodyFieldSize(kMdcOperateFields[0], 0) == sizeof(mdc_zk_operate_req::info) &&
              BodyFieldOffset(kMdcOperateBody, 1, 0) == offsetof(mdc_zk_operate_req, meteDiskType) &&
              BodyFieldSize(kMdcOperateFields[1], 0) == sizeof(mdc_zk_operate_req::meteDiskType));
// The address alone: as wide as an address field at the message's version.
static_assert(BodyLayoutSize(kClearSystemEnvBody, 0) == 16 && BodyLayoutSize(kClearSystemEnvBody, 42) == 64);
// The clean-up script failed.
#define DA_ERR_CLEAR_SYSTEM_ENV 50150070

// Body: the management service's address (16 or 64 bytes by version; more is ignored), only checked.
// Status 0, DA_ERR_PARA, DA_ERR_INNER_ERROR, DA_ERR_CLEAR_SYSTEM_ENV.
int norvane_agent_clear_system_environment(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// Body: mdc_zk_operate_req, exactly 80 bytes, both texts terminated. Status DA_ERR_PARA or mdc_operate's.
int norvane_agent_mdc_operate(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// Body: roce_ping_lat_t, at least 68 bytes. Status 0, DA_ERR_PARA, or DA_ERR_INNER_ERROR when the ping
// mesh refuses the latency.
int norvane_agent_roce_ping_lat_inject(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
