// Command 0xf07 of message version 1 and above: check node.
#include "version/v1/node_check.h"

#include <string.h>
#include <strings.h>

#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "disk/dido_types.h"
#include "supervision/presence.h"
#include "supervision/process_monitor.h"
#include "supervision/storage_pool.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

constexpr uint16_t kNoPool = 0xFFFF;

template <typename Req>
int multi_fs(const Req *req) {
  const int multi = g_agent_sys_val.sys_multi_fs_switch;
  ORU_LOG(ORU_LOG_INFO, "multi support status [%d], multi flag [%d], current manager ip [%s],     param manager ip[%s]",
          multi, req->multi_flag, g_agent_sys_val.manager_ip, req->manager_ip);
  if (strncmp(req->manager_ip, g_agent_sys_val.manager_ip, sizeof(req->manager_ip)) == 0) return 0;
  nrv_u32 mdc = 0, zk = 0, osd = 0, vbs = 0, kvs = 0;
  if (check_node_process_existence(&mdc, &zk, &osd, &vbs, &kvs) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check check_node_process_existence failed");
    return 1;
  }
  if (mdc == 0 && zk == 0 && osd == 0 && vbs == 0 && kvs == 0) return 0;
  if (strcasecmp(req->type, "osd") == 0 && osd != 0) {
    ORU_LOG(ORU_LOG_ERROR, "osd process exists, not support fs multi");
    return 1;
  }
  return multi == 1 && req->multi_flag == 1 ? 0 : 1;
}

template <typename Req>
int for_osd(const Req *req) {
  if (req->poolId != kNoPool && check_process_status("OSD", "check_osd", nullptr, req->poolId) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "have pool(%hu) osd info", req->poolId);
    return 1;
  }
  for (uint16_t i = 0; i < req->media_num; ++i) {
    const check_media_entry &m = req->media_entrys[i];
    const uint32_t slot = m.slot;
    if (m.media_type != DIDO_MEDIA_TYPE_PCIE_SSD && m.media_type != DIDO_MEDIA_TYPE_NVME_SSD &&
        oper_osd_check_slot_is_exist(static_cast<int>(slot)) == 0) {
      ORU_LOG(ORU_LOG_ERROR, "slot=%d is exist monitor list", static_cast<int>(slot));
      return 1;
    }
    if (m.dev_esn[0] == '\0') {
      ORU_LOG(ORU_LOG_INFO, "slot=%d media,esn is null,meybe no have device", static_cast<int>(slot));
      continue;
    }
    if (check_node_esn_is_monitor(m.dev_esn) == 0) {
      ORU_LOG(ORU_LOG_ERROR, "esn=%s is exist monitor list", m.dev_esn);
      return 1;
    }
  }
  return 0;
}

template <typename Req>
int for_others(const Req *req) {
  const char *type = req->type;
  const uint16_t pool = req->poolId;
  if (strcmp(type, "mdc") == 0) {
    if (check_process_status("ZK", "check_zk", nullptr, pool) != 0) return NRV_ERROR_ZK_EXIST;
    return check_process_status("MDC", "check_mdc", nullptr, pool) != 0 ? NRV_ERROR_MDC_EXIST : 0;
  }
  if (strcmp(type, "only_mdc") == 0) {
    return check_process_status("MDC", "check_mdc", nullptr, pool) != 0 ? NRV_ERROR_MDC_EXIST : 0;
  }
  if (strcmp(type, "vbs") == 0) {
    return check_process_status("VBS", "check_vbs", req->manager_ip, pool) != 0 ? NRV_ERROR_VBS_EXIST : 0;
  }
  if (strcmp(type, "vfs") == 0) {
    return check_process_status("VFS", "check_vfs", req->manager_ip, pool) != 0 ? DA_ERR_CHECK_NODE : 0;
  }
  if (strcmp(type, "kvs") == 0) {
    return check_process_status("KVS", "check_kvs", req->manager_ip, pool) != 0 ? DA_ERR_CHECK_NODE : 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "check_node input para error");
  return DA_ERR_CHECK_NODE;
}

template <typename Req>
int in_process(const Req *req) {
  int ret;
  if (strcasecmp(req->type, "osd") == 0) {
    ret = for_osd(req) != 0 ? NRV_ERROR_OSD_EXIST : 0;
  } else {
    ret = for_others(req);
  }
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "type=%s check node fail", req->type);
  return ret;
}

template <typename Req>
int check(norvane_agent_req_hdr *p_req, int (*verify)(norvane_agent_req_hdr *)) {
  if (verify(p_req) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "req is invalid");
    return DA_ERR_PARA;
  }
  const auto *req = reinterpret_cast<const Req *>(p_req->value);
  const int multi = multi_fs(req);
  if (multi != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to check multi fs suport ret [%d]", multi);
    return DA_ERR_CHECK_NODE;
  }
  return in_process(req);
}

}  // namespace

int check_node_esn_is_monitor(const char *esn) {
  if (esn == nullptr) return 1;
  process_node_s copy{};
  if (process_monitor_get_process("OSD", esn, &copy) != 0) {
    ORU_LOG(ORU_LOG_INFO, "esn:%s not in monitor", esn);
    return 1;
  }
  // is_monitor 0 is a supervised OSD; a suspended one counts only while it is out.
  if (copy.process.is_monitor == 0 || copy.process.out_reason != 0) {
    ORU_LOG(ORU_LOG_INFO, "esn:%s in monitor", esn);
    return 0;
  }
  return 1;
}

int check_multi_fs_support(const check_node_v1_req *req) { return multi_fs(req); }
int check_multi_fs_support_v51(const check_node_v51_req *req) { return multi_fs(req); }
int check_node_in_process(const check_node_v1_req *req) { return in_process(req); }
int check_node_in_process_v51(const check_node_v51_req *req) { return in_process(req); }
int check_node_for_osd(const check_node_v1_req *req) { return for_osd(req); }
int check_node_for_osd_v51(const check_node_v51_req *req) { return for_osd(req); }
int check_node_for_others(const check_node_v1_req *req) { return for_others(req); }
int check_node_for_others_v51(const check_node_v51_req *req) { return for_others(req); }

int check_node_v1(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_INFO, "check_node_v1 begin");
  if (p_rsp == nullptr) return DA_ERR_PARA;
  p_rsp->length = 0;
  if (p_req == nullptr || p_req->value == nullptr || p_req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "input pointer empty");
    p_rsp->status = DA_ERR_PARA;
    return DA_ERR_PARA;
  }
  const int ret = is_new_ip_struct_version(p_req->version) ? check<check_node_v51_req>(p_req, verification_request_v51)
                                                           : check<check_node_v1_req>(p_req, verification_request);
  p_rsp->status = ret;
  ORU_LOG(ORU_LOG_INFO, "check_node_v1 end");
  return ret;
}
