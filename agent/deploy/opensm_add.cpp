#include "opensm_add.h"

#include <string.h>

#include "config/oru_conf_file.h"
#include "opensm.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

constexpr uint32_t kCountLen = BodyLayoutSize(kAddOpensmBody, 0);

int opensm_start_status(int ret) {
  switch (ret) {
    case 10: return DA_ERR_IB_NIC_NOT_EXISTED;
    case 133: return DA_ERR_OPENSM_SERVICE_NOT_SUPPORT;
    default: return DA_ERR_ADD_OPENSM;
  }
}

int refuse(norvane_agent_rsp_hdr *rsp) {
  rsp->status = DA_ERR_PARA;
  rsp->length = 0;
  return 1;
}

}  // namespace

int CheckAddOpensmParam(const norvane_agent_req_hdr *req) {
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_add_opensm input para error.");
    return 1;
  }
  if (req->length < kCountLen || req->length > sizeof(add_opensm_req)) {
    ORU_LOG(ORU_LOG_ERROR, "get req message length from manager error, p_req->length=%d", req->length);
    return 1;
  }
  if (req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_add_opensm req value error.");
    return 1;
  }
  return 0;
}

void InitialRsp(norvane_agent_rsp_hdr *rsp) {
  rsp->status = 0;
  rsp->length = 0;
  rsp->value = nullptr;
}

int LoopOpenSM(add_opensm_req *p_req, norvane_agent_rsp_hdr *rsp) {
  for (int i = 0; i < p_req->opensm_num; ++i) {
    const char *port = p_req->band_port[i];
    ORU_LOG(ORU_LOG_INFO, "get port=%s", port);
    int ret = start_add_one_opensm(port);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "add opensm fail, ret=%d, port=%d, ib=%s", ret, i, port);
      rsp->status = opensm_start_status(ret);
      return 1;
    }
    if (set_norvane_cluster_opensm_info(port, 1) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "set_norvane_cluster_opensm_info failed, port is %s,opensm_status is %d", port, 1);
      rsp->status = DA_ERR_WRITE_NRV_CLUSTER_FILE_FAIL;
      return 1;
    }
  }
  return 0;
}

int norvane_agent_add_opensm(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent start handle add_opensm request");
  if (rsp == nullptr) return 1;
  if (CheckAddOpensmParam(req) != 0) return refuse(rsp);
  InitialRsp(rsp);
  const uint8_t *b = req->value;
  int32_t num = static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3]);
  ORU_LOG(ORU_LOG_INFO, "opensm num=%d", num);
  if (num < 1 || num > OPENSM_MAX_PORTS) {
    ORU_LOG(ORU_LOG_ERROR, "opensm num=%d, then num not 1 or 2", num);
    return refuse(rsp);
  }
  if (req->length < kCountLen + BodyRecordSize(kAddOpensmBody, req->version) * static_cast<uint32_t>(num)) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length:%d opensm_num:%d", req->length, num);
    return refuse(rsp);
  }
  add_opensm_req body{};
  memcpy(&body, req->value, req->length);
  body.opensm_num = num;
  for (int i = 0; i < num; ++i) {
    body.band_port[i][OPENSM_PORT_LEN - 1] = '\0';
    if (command_parameter_check(body.band_port[i]) == 1) {
      ORU_LOG(ORU_LOG_ERROR, "add opensm band port %s parameter error,may leads to cmd intrusion", body.band_port[i]);
      return refuse(rsp);
    }
  }
  if (LoopOpenSM(&body, rsp) != 0) return 1;
  char file[ORU_DIR_LEN] = {0};
  if (DumpOruConfClusterInfoFilePath(file, sizeof(file)) != 0 || refresh_file_to_usb(file) != 0) {
    rsp->status = DA_ERR_WRITE_NRV_CLUSTER_FILE_FAIL;
    return 1;
  }
  return 0;
}
