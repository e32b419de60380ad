// Process status from the service-node monitor (one or a batch), and the QoS overload-control and cache
// performance-switch records forwarded to the local service a request names.
#pragma once

#include <stdint.h>

#include "core/agent_async_answer.h"
#include "utility/request_layouts.h"
#include "utility/nrv_req.h"

#define QOS_OVERLOAD_INFO_LEN 108u
#define QOS_LEVEL_MAX 12
#define QOS_THRESHOLD_NUM 13
#define CACHE_SWITCH_INFO_LEN 496u
#define CACHE_CLI_PARAM_NUM 11
#define RPC_OPCODE_QOS_OVERLOAD_CHANGE 0x08C80002u
#define RPC_OPCODE_QOS_OVERLOAD_QUERY 0x08C80003u
#define RPC_OPCODE_CACHE_SWITCH_SET 0x08E8001Eu
#define RPC_OPCODE_CACHE_SWITCH_GET 0x08E8001Fu

#pragma pack(push, 1)
struct CMD_OVERLOAD_CONTROL_INFO_S {
  int32_t service;
  int32_t type;
  int32_t ctrl_switch;
  int32_t level;
  int32_t threshold[QOS_THRESHOLD_NUM];
  uint8_t reserve[40];
};
struct CACHE_CLI_PARAM_S {
  char name[20];
  char value[20];
};
struct CMD_CACHE_PERFORMENS_SWITCH_INFO_S {
  char cliKey[52];
  int32_t paramNum;
  CACHE_CLI_PARAM_S params[CACHE_CLI_PARAM_NUM];
};
#pragma pack(pop)
static_assert(sizeof(CMD_OVERLOAD_CONTROL_INFO_S) == QOS_OVERLOAD_INFO_LEN);
static_assert(sizeof(CMD_CACHE_PERFORMENS_SWITCH_INFO_S) == CACHE_SWITCH_INFO_LEN);
// 0x708 and 0x836 carry 32-bit LS ids as the monitor takes them, 0x836 after a 32-bit count.
static_assert(BodyLayoutSize(kOlmStatusBody, 0) == sizeof(uint32_t) &&
              BodyLayoutSize(kOlmStatusBatchBody, 0) == sizeof(int32_t) &&
              BodyRecordSize(kOlmStatusBatchBody, 0) == sizeof(uint32_t));

// The monitor call's result (0 success, *status set), or -1 for a body shorter than an LS id.
int handleQueryOlmMonitorProcessStatus(uint32_t msgLen, const char *value, uint32_t *status);
// Body: u32 count, then {LS id, status or the monitor's error} per id. 0, or -1 (no body left set).
int handleBatchQueryOlmMonitorProcessStatus(int32_t processNum, char *ids, uint32_t len, norvane_agent_rsp_hdr *rsp);
// 0: the call was started and its reply answers the context; -1: refused, nothing sent; else the
// start's failure.
int qos_handleOverloadControlSwitchOrThreshold(async_cfg_obj_cont_s *cont);
int cache_handleCachePerformensSwitch(async_cfg_obj_cont_s *cont);

// Handlers of the dispatch tables: 0x708 and 0x836 (synchronous), 0x769/0x770 and 0x775/0x776.
int queryOlmMonitorProcessStatus(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int batchQueryOlmMonitorProcessStatus(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
int asyncHandleOverloadControlSwitchOrThreshold(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data);
int asyncHandleCachePerformanceSwitchProcess(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data);
