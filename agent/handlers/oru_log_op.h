// The log operation command: write the run log out now, change the level, switch the backup, the
// flow control or the audit read-only filter, print the flood statistics. Reached through the
// maintenance handler norvane_agent_log_op (codes 0x29 "record log" and 0x505 "tool log op").
#pragma once

#include "utility/request_layouts.h"
#include "utility/nrv_types.h"

struct norvane_agent_req_hdr;
struct norvane_agent_rsp_hdr;

#define LOG_OP_MODE_LEN 48     // operation name field of the request body, NUL-terminated within
#define LOG_OP_NAME_CMP_LEN 32 // characters of the name that are compared
#define LOG_OP_REQ_BODY_LEN 52 // mode[48] + level u32 (host order)

struct log_op_req {
  nrv_s32 type;
  nrv_u32 length;
  char mode[LOG_OP_MODE_LEN];
  nrv_u32 level;
};
static_assert(BodyLayoutSize(kLogOpBody, 0) == LOG_OP_REQ_BODY_LEN &&
              BodyLayoutSize(kToolLogOpBody, 0) == LOG_OP_REQ_BODY_LEN &&
              BodyFieldSize(kLogOpFields[0], 0) == sizeof(log_op_req::mode) &&
              BodyFieldOffset(kLogOpBody, 1, 0) == LOG_OP_MODE_LEN &&
              BodyFieldSize(kLogOpFields[1], 0) == sizeof(log_op_req::level));

// Settings changed here are stored in conf/log.cfg first and set in memory only when that succeeded.
// 0; DA_ERR_PARA for an argument out of range; 1 for an unknown or null name or a failed file write.
int oru_log_op(const char *op, nrv_u32 level);

// Handler: body must be exactly 52 bytes; the answer's status is oru_log_op's result (no body).
int norvane_agent_log_op(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
