// Process, ACL and LS operations of the management service (0xB38, 0xB39, 0xB3A), run through
// operate_process.sh (and cm_handle.sh for the arbitration steps). Request bodies are host order with
// NUL-padded texts; the last byte of each text is forced to NUL before use.
#pragma once

#include <stdint.h>

#include "utility/nrv_req.h"

#pragma pack(push, 1)
struct OperateProcessReq {
  char processType[32];
  char operateProcessType[32];
  char action[32];
  char subAction[32];
  char reserved[256];
};
struct OperateAclReq {
  char serviceType[32];
  uint32_t controlClusterId;
  char action[32];
  char clusterIp[64];
  char reserved[256];
};
struct OperateLsReq {
  char processType[32];
  char action[32];
  char position[64];
  char reserved[256];
};
#pragma pack(pop)
static_assert(sizeof(OperateProcessReq) == 384, "operate process request");
static_assert(sizeof(OperateAclReq) == 388, "operate acl request");
static_assert(sizeof(OperateLsReq) == 384, "operate ls request");

int DoOperateProcess(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int DoOperateAcl(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int DoOperateLsReq(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);

// The first row of the allowed-operation table matching all four texts runs: its converted result;
// 0 when no row matches (nothing runs).
int OperateProcess(OperateProcessReq *req);
int OperateAcl(OperateAclReq *req);
int OperateLs(OperateLsReq *req);

// Runs a command line in component mode: 0, or the script's converted result code.
int OperateByShell(const char *cmd, int timeout);
// A script's result 1 becomes -1; every other value stays.
int TransferShellErrorCode2Agent(int result);
