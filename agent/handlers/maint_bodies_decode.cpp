// The binary maintenance bodies, read strictly within their length.
#include "handlers/maint_bodies_decode.h"

#include <arpa/inet.h>
#include <string.h>

#include "config/agent_ip.h"
#include "handlers/file_transfer.h"
#include "handlers/manager_upload.h"
#include "handlers/vbs_replicate_ip.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

constexpr const char *kAllowedTargets[] = {
    "/opt/kelvane/agent/UvoCertInfo.zip",
    "/opt/kelvane/agent/CertInfo.zip",
    "/opt/kelvane/agent/replicationCertInfo.zip",
    "/opt/kelvane/agent/tool/ops_config",
    "/tmp/service/dr/update/tmpwwnfile",
    "/opt/norvane/service/dr/cloudbackup/tmp/CloudBackupCert.zip",
};

}  // namespace

int decode_vbs_replicate_ip(const norvane_agent_req_hdr *req, vbs_replicate_ip_req *out) {
  memset(out, 0, sizeof *out);
  if (req == nullptr || req->value == nullptr || req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "p_req->value is null");
    return DA_ERR_PARA;
  }
  const unsigned w = static_cast<unsigned>(get_ip_len_from_version(req->version));
  const unsigned need = 2 * w + VBS_REPLICATE_IP_TAIL_LEN;
  if (req->length < need) {
    ORU_LOG(ORU_LOG_ERROR, "check request msg length failed, msg_length=%u, need length:%u", req->length, need);
    return DA_ERR_PARA;
  }
  const char *mgr = reinterpret_cast<const char *>(req->value);
  if (memchr(mgr, '\0', w) == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_req->value( manager ip) strlen is more than %u", w);
    return DA_ERR_PARA;
  }
  const char *rep = mgr + w;
  if (memchr(rep, '\0', w) == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "copy replicate ip failed %d", -1);
    return DA_ERR_PARA;
  }
  memcpy(out->manager_ip, mgr, strlen(mgr));
  memcpy(out->replicate_ip, rep, strlen(rep));
  uint16_t port_be = 0;
  memcpy(&port_be, req->value + 2 * w, sizeof port_be);
  out->port = ntohs(port_be);
  return 0;
}

int decode_transfer_file(const norvane_agent_req_hdr *req, transfer_file_req *out) {
  memset(out, 0, sizeof *out);
  if (req == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", "req");
    return DA_ERR_PARA;
  }
  constexpr uint32_t kHead = BodyLayoutSize(kTransferFileBody, 0);
  if (req->length < kHead) {
    ORU_LOG(ORU_LOG_ERROR, "req mesg len too small,mesg len=%u,check_mesg_len=%u", req->length, kHead);
    return DA_ERR_PARA;
  }
  uint32_t content_len = 0;
  memcpy(&content_len, req->value, sizeof content_len);
  memcpy(out->file_name, req->value + BodyFieldOffset(kTransferFileBody, 1, 0), kTransferFileFields[1].size - 1);
  bool allowed = false;
  for (const char *name : kAllowedTargets) allowed = allowed || strcmp(out->file_name, name) == 0;
  if (!allowed) {
    ORU_LOG(ORU_LOG_ERROR, "invalid file path:%s", out->file_name);
    return DA_ERR_PARA;
  }
  if (content_len > req->length - kHead) {
    ORU_LOG(ORU_LOG_ERROR, "req mesg len too small,mesg len=%u,file_content_len=%u", req->length, content_len);
    return DA_ERR_PARA;
  }
  if (content_len > UVI_TRANSFER_FILE_MAX_CONTENT) {
    ORU_LOG(ORU_LOG_ERROR, "file content len(%u) too large!", content_len);
    return DA_ERR_PARA;
  }
  out->content = req->value + kHead;
  out->content_len = content_len;
  return 0;
}

int decode_upload_file_info(const norvane_agent_req_hdr *req, upload_file_info *out) {
  memset(out, 0, sizeof *out);
  if (req == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_upload_file_to_manager input pointer empty");
    return DA_ERR_PARA;
  }
  if (req->length != BodyLayoutSize(kUploadFileBody, 0)) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_upload_file_to_manager input para error");
    return DA_ERR_PARA;
  }
  memcpy(out->user, req->value, sizeof out->user - 1);
  memcpy(out->filepath, req->value + BodyFieldOffset(kUploadFileBody, 1, 0), sizeof out->filepath - 1);
  return 0;
}
