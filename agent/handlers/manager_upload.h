// Tool command 0x514: push one node file to the management service. The upload account's password is
// asked of the management service (request 0x4001 carrying the user name) only after both words passed
// the injection check, and reaches the upload script on its standard input only.
#pragma once

#include <stdint.h>

#include "utility/request_layouts.h"
#include "utility/nrv_req.h"

inline constexpr uint32_t UPLOAD_FILE_USER_LEN = 21;
inline constexpr uint32_t UPLOAD_FILE_PATH_LEN = 256;
inline constexpr uint32_t UPLOAD_FILE_INFO_LEN = UPLOAD_FILE_USER_LEN + UPLOAD_FILE_PATH_LEN;  // 277
static_assert(BodyLayoutSize(kUploadFileBody, 0) == UPLOAD_FILE_INFO_LEN &&
              BodyFieldSize(kUploadFileFields[0], 0) == UPLOAD_FILE_USER_LEN &&
              BodyFieldSize(kUploadFileFields[1], 0) == UPLOAD_FILE_PATH_LEN);
inline constexpr int32_t ORU_MANAGER_OP_GET_UPLOAD_PASSWD = 0x4001;
// The password is the answer's text up to its first NUL, at most this many characters.
inline constexpr uint32_t UPLOAD_FILE_PASSWD_MAX = 32;

// rsp->status 0, DA_ERR_PARA, the relay's failure (1), the management service's status, DA_FAIL (an
// answer without a body) or the script's status; never a body. Returns 0.
int norvane_agent_upload_file_to_manager(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
