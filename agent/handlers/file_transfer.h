// 0xf38: the management service places a small file (certificates, a tool configuration) at one of a
// few fixed paths on the node. The new content goes to a temporary file created exclusively beside the
// target, synced and renamed over it, so a link planted at the allowed name is replaced, never
// followed, and no tail of an older, longer file remains. Synchronous handler of op_func.
#pragma once

#include <stdint.h>

#include "utility/request_layouts.h"
#include "utility/nrv_req.h"

// Body: u32 content length (host order), 256-byte target name (byte 259 forced to NUL), content.
inline constexpr uint32_t UVI_TRANSFER_FILE_HEAD_LEN = 260;
inline constexpr uint32_t UVI_TRANSFER_FILE_NAME_LEN = 256;
inline constexpr uint32_t UVI_TRANSFER_FILE_MAX_CONTENT = 10000000;
static_assert(BodyLayoutSize(kTransferFileBody, 0) == UVI_TRANSFER_FILE_HEAD_LEN &&
              BodyFieldSize(kTransferFileFields[1], 0) == UVI_TRANSFER_FILE_NAME_LEN);

// rsp->status 0, DA_ERR_PARA (short body, a name not allowed, too much content), DA_ERR_OPEN_FILE or
// DA_ERR_TRANSFER_FILE_LOCAL_FAIL; never a body. Returns 0.
int uvi_transfer_file_to_local(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
