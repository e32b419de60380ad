// Process, ACL and LS operations of the management service (0xB38, 0xB39, 0xB3A), run through
// operate_process.sh (and cm_handle.sh for the arbitration steps). Request bodies are host order with
// NUL-padded texts; the last byte of each text is forced to NUL before use.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "utility/request_layouts.h"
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
static_assert(BodyLayoutSize(kOperateProcessBody, 0) == sizeof(OperateProcessReq) &&
              BodyFieldSize(kOperateProcessFields[0], 0) == sizeof(OperateProcessReq::processType) &&
              BodyFieldOffset(kOperateProcessBody, 1, 0) == offsetof(OperateProcessReq, operateProcessType) &&
              BodyFieldSize(kOperateProcessFields[1], 0) == sizeof(OperateProcessReq::operateProcessType) &&
              BodyFieldOffset(kOperateProcessBody, 2, 0) == offsetof(OperateProcessReq, action) &&
              BodyFieldSize(kOperateProcessFields[2], 0) == sizeof(OperateProcessReq::action) &&
              BodyFieldOffset(kOperateProcessBody, 3, 0) == offsetof(OperateProcessReq, subAction) &&
              BodyFieldSize(kOperateProcessFields[3], 0) == sizeof(OperateProcessReq::subAction) &&
              BodyFieldOffset(kOperateProcessBody, 4, 0) == offsetof(OperateProcessReq, reserved) &&
              BodyFieldSize(kOperateProcessFields[4], 0) == sizeof(OperateProcessReq::reserved));
static_assert(BodyLayoutSize(kOperateAclBody, 0) == sizeof(OperateAclReq) &&
              BodyFieldSize(kOperateAclFields[0], 0) == sizeof(OperateAclReq::serviceType) &&
              BodyFieldOffset(kOperateAclBody, 1, 0) == offsetof(OperateAclReq, controlClusterId) &&
              BodyFieldSize(kOperateAclFields[1], 0) == sizeof(OperateAclReq::controlClusterId) &&
              BodyFieldOffset(kOperateAclBody, 2, 0) == offsetof(OperateAclReq, action) &&
              BodyFieldSize(kOperateAclFields[2], 0) == sizeof(OperateAclReq::action) &&
              BodyFieldOffset(kOperateAclBody, 3, 0) == offsetof(OperateAclReq, clusterIp) &&
              BodyFieldSize(kOperateAclFields[3], 0) == sizeof(OperateAclReq::clusterIp) &&
              BodyFieldOffset(kOperateAclBody, 4, 0) == offsetof(OperateAclReq, reserved) &&
              BodyFieldSize(kOperateAclFields[4], 0) == sizeof(OperateAclReq::reserved));
static_assert(BodyLayoutSize(kOperateLsBody, 0) == sizeof(OperateLsReq) &&
              BodyFieldSize(kOperateLsFields[0], 0) == sizeof(OperateLsReq::processType) &&
              BodyFieldOffset(kOperateLsBody, 1, 0) == offsetof(OperateLsReq, action) &&
              BodyFieldSize(kOperateLsFields[1], 0) == sizeof(OperateLsReq::action) &&
              BodyFieldOffset(kOperateLsBody, 2, 0) == offsetof(OperateLsReq, position) &&
              BodyFieldSize(kOperateLsFields[2], 0) == sizeof(OperateLsReq::position) &&
              BodyFieldOffset(kOperateLsBody, 3, 0) == offsetof(OperateLsReq, reserved) &&
              BodyFieldSize(kOperateLsFields[3], 0) == sizeof(OperateLsReq::reserved));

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
