// Decoders of the binary maintenance bodies of the replication address (0xa9), the file placement
// (0xf38) and the upload to the manager (0x514). Each reads only within the body's length and never
// changes it; they keep no state.
#pragma once

#include <stdint.h>

#include "utility/request_layouts.h"
#include "utility/nrv_req.h"

// 0xa9: both addresses (the version's IP width each, NUL-terminated within it), the big-endian port
// and 16 unread bytes; longer bodies are accepted.
struct vbs_replicate_ip_req {
  char manager_ip[65];
  char replicate_ip[65];
  uint16_t port;  // host order
};
// 0, or DA_ERR_PARA (no body, short body, an address without its NUL).
int decode_vbs_replicate_ip(const norvane_agent_req_hdr *req, vbs_replicate_ip_req *out);

// 0xf38: the target name (one of the allowed names, exactly) and the content inside the body.
struct transfer_file_req {
  char file_name[256];
  const uint8_t *content;
  uint32_t content_len;
};
static_assert(BodyFieldSize(kTransferFileFields[0], 0) == sizeof(transfer_file_req::content_len) &&
              BodyFieldSize(kTransferFileFields[1], 0) == sizeof(transfer_file_req::file_name) &&
              BodyRecordSize(kTransferFileBody, 0) == 1);
// 0, or DA_ERR_PARA (no body, shorter than its head or its content, a name not allowed, content over
// 10,000,000 bytes).
int decode_transfer_file(const norvane_agent_req_hdr *req, transfer_file_req *out);

// 0x514: user (21 bytes) and file path (256 bytes), each with its last byte forced to NUL.
struct upload_file_info {
  char user[21];
  char filepath[256];
};
static_assert(BodyFieldSize(kUploadFileFields[0], 0) == sizeof(upload_file_info::user) &&
              BodyFieldOffset(kUploadFileBody, 1, 0) == sizeof(upload_file_info::user) &&
              BodyFieldSize(kUploadFileFields[1], 0) == sizeof(upload_file_info::filepath));
// 0, or DA_ERR_PARA (no body, a length other than 277).
int decode_upload_file_info(const norvane_agent_req_hdr *req, upload_file_info *out);
