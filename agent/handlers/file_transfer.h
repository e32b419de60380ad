// 0xf38: the management service places a small file (certificates, a tool configuration) at one of a
// few fixed paths on the node, some under folders other users can write (/tmp). The content is written
// only when every folder on the way is a real folder of root or the agent's user and the name is no
// link (utility/oru_owned_file.h); it goes to a temporary file created exclusively beside the target,
// synced and renamed over it, so no tail of an older, longer file remains. Synchronous handler of
// op_func.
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

// rsp->status 0, DA_ERR_PARA (short body, a name not allowed, too much content), DA_ERR_OPEN_FILE (a
// missing folder, a link on the way or at the name, a folder or file of another user: nothing written)
// or DA_ERR_TRANSFER_FILE_LOCAL_FAIL; never a body. Returns 0.
int uvi_transfer_file_to_local(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
