// Commands 0xf08 (add VBS) and 0xf30 (expansion VBS).
#include "version/v1/vbs_add.h"

#include <memory>

#include "deploy/node_clear.h"
#include "deploy/vbs_deploy_seams.h"
#include "handlers/cluster_sn_params.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

using Rec = std::unique_ptr<add_vbs_req_v52, decltype(&free_add_vbs_req_v52)>;

// The parsed request, or null with the status set: the addresses reach scripts, so a manager or VBS
// address with a shell metacharacter is refused like an unreadable body.
Rec parse(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  Rec rec(analyze_add_vbs_req_v52(p_req), &free_add_vbs_req_v52);
  if (!rec || command_parameter_check(rec->manager_ip) != 0 || command_parameter_check(rec->vbs_ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "analyze add vbs req failed");
    p_rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return Rec(nullptr, &free_add_vbs_req_v52);
  }
  return rec;
}

}  // namespace

int add_vbs_v52(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  p_rsp->length = 0;
  if (p_req == nullptr || p_req->value == nullptr || p_req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "add_vbs_v52 input para failed");
    p_rsp->status = DA_ERR_PARA;
    return DA_ERR_PARA;
  }
  ORU_LOG(ORU_LOG_INFO, "add_vbs_v52 start");
  p_rsp->status = 0;
  Rec rec = parse(p_req, p_rsp);
  if (!rec) return p_rsp->status;
  if (p_req->version > 42) {
    const int sn = norvane_agent_check_esn4params(rec->global_parameter_len, rec->global_parameter);
    if (sn != 0) ORU_LOG(ORU_LOG_ERROR, "Check cluster sn failed(ret:%d), continue to start vbs", sn);
  }
  const int ret = start_add_vbs_to_monitor_v52(rec.get(), p_req->version);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "start vbs fail,ret code(%d)", ret);
    rollback_process_server("VBS", 0xFFFF, "null", rec->manager_ip);
  }
  p_rsp->status = ret;
  ORU_LOG(ORU_LOG_INFO, "add_vbs_v52 result=%d", ret);
  return ret;
}

int add_vbs_v1(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) { return add_vbs_v52(p_req, p_rsp); }

int agent_expansion_vbs_v52(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  p_rsp->length = 0;
  if (p_req == nullptr || p_req->value == nullptr || p_req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "agent_expansion_vbs input para failed");
    p_rsp->status = DA_ERR_PARA;
    return DA_ERR_PARA;
  }
  ORU_LOG(ORU_LOG_INFO, "agent_expansion_vbs start");
  p_rsp->status = 0;
  Rec rec = parse(p_req, p_rsp);
  if (!rec) return p_rsp->status;
  const int ret = start_expansion_vbs_to_monitor_v52(rec.get(), p_req->version);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "start vbs fail,ret code(%d)", ret);
    (void)remove_vbs_process(rec->manager_ip, rec->vbs_info, rec->vbs_info_len / static_cast<int>(sizeof(vbs_id_port_info)));
  }
  p_rsp->status = ret;
  ORU_LOG(ORU_LOG_INFO, "add_vbs_v52 result=%d", ret);
  return ret;
}

int agent_expansion_vbs(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  return agent_expansion_vbs_v52(p_req, p_rsp);
}
