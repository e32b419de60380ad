#include "fault/fault_handle.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "config/oru_cluster_info.h"
#include "config/oru_ini.h"
#include "disk/board_identity.h"
#include "disk/disk_owner.h"
#include "fault/fault_bodies.h"
#include "handlers/agent_manage_relay.h"
#include "storage_pool/opposite_pool.h"
#include "supervision/osd_dual_ctrl.h"
#include "supervision/osd_entries.h"
#include "supervision/storage_pool_conf.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "version/v1/osd_add.h"

namespace {

constexpr int kScriptTimeout = 600;
constexpr const char *kClusterSection = "NORVANE_CLUSTER_INFO";

nrv_s32 *status_field(int fault_type) {
  switch (fault_type) {
    case FAULT_TYPE_NODE:
      return &norvane_cluster_status_info.node_fault_status;
    case FAULT_TYPE_NET:
      return &norvane_cluster_status_info.net_fault_status;
    case FAULT_TYPE_NET_SUBHEALTH:
      return &norvane_cluster_status_info.net_subhealth_fault_status;
    case FAULT_TYPE_RECOVER:
      return &norvane_cluster_status_info.fault_recover_status;
    default:
      return nullptr;
  }
}

bool in_progress(int s) { return s != 0 && s != 100; }

void log_statuses() {
  const norvane_cluster_info &c = norvane_cluster_status_info;
  ORU_LOG(ORU_LOG_INFO,
          "[fault_handle]node_fault_status=%d, net_fault_status=%d, net_subhealth_fault_status=%d, "
          "fault_recover_status=%d.",
          c.node_fault_status, c.net_fault_status, c.net_subhealth_fault_status, c.fault_recover_status);
}

// Query answer: "n..." is a negative answer. 0 yes, 1 script failure, 2 no, DA_ERR_PARA bad address.
int ask(const char *ip, int query_type) {
  char answer[2] = {0};
  int r = is_fault_or_opposite_server(ip, query_type, answer, sizeof(answer));
  if (r != 0) return r;
  if (answer[0] == 'n') {
    ORU_LOG(ORU_LOG_INFO, "[fault_handle]this is not opposite server.");
    return 2;
  }
  return 0;
}

int grant_expanders(int server_type, int op) {
  expander_info_t info{};
  int r = GetExpanderInfo(server_type, &info);
  if (r != 0) return r;
  return expander_handle(op, info.expander_id, info.expander_count);
}

}  // namespace

const char *get_fault_status_name(int fault_type) {
  switch (fault_type) {
    case FAULT_TYPE_NODE:
      return "node_fault_status";
    case FAULT_TYPE_NET:
      return "net_fault_status";
    case FAULT_TYPE_NET_SUBHEALTH:
      return "net_subhealth_fault_status";
    case FAULT_TYPE_RECOVER:
      return "fault_recover_status";
    default:
      return "";
  }
}

int tavirn_set_progress(int fault_type, int status) {
  nrv_s32 *field = status_field(fault_type);
  const char *key = get_fault_status_name(fault_type);
  char path[256] = {0};
  (void)DumpOruConfClusterInfoFilePath(path, sizeof(path));
  const std::string value = std::to_string(status);
  if (field == nullptr || key[0] == '\0' ||
      write_profile_string(kClusterSection, key, value.c_str(), path) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]set progress of fault type %d to %d failed.", fault_type, status);
    return 1;
  }
  *field = status;
  log_statuses();
  return 0;
}

bool is_fault_handle_running() {
  const norvane_cluster_info &c = norvane_cluster_status_info;
  return in_progress(c.node_fault_status) || in_progress(c.net_fault_status) ||
         in_progress(c.net_subhealth_fault_status);
}

bool is_fault_handle_finished() {
  const norvane_cluster_info &c = norvane_cluster_status_info;
  return c.fault_recover_status == 0 &&
         (c.node_fault_status == 100 || c.net_fault_status == 100 || c.net_subhealth_fault_status == 100);
}

bool is_recover_running() { return norvane_cluster_status_info.fault_recover_status != 0; }

int is_fault_or_opposite_server(const char *ip, int query_type, char *out, int out_size) {
  if (ip == nullptr || out == nullptr || out_size <= 0) return 1;
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return 1;
  // The address comes from the request: one quoted argument, whatever it holds.
  const std::string quoted = OruShellQuote(ip);
  if (quoted.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]the address is refused.");
    return DA_ERR_PARA;
  }
  shell_rsp rsp{};
  int r = ShellOperateCmdArgList(&rsp, kScriptTimeout, "%s%s %s %s %d", dir, "tavirn_handle.sh",
                                 "is_fault_or_opposite_server", quoted.c_str(), query_type);
  if (r != 0 || rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]is_fault_or_opposite_server failed.");
    return 1;
  }
  snprintf(out, static_cast<size_t>(out_size), "%s", rsp.value);
  return 0;
}

int fault_handle(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr || req->value == nullptr || req->length < sizeof(ardenel_notify_uvo_req_t)) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]param is wrong.");
    return DA_ERR_PARA;
  }
  ardenel_notify_uvo_req_t notice{};
  std::string ip;
  if (fault_notice_decode(req->value, req->length, &notice, &ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]the fault address has no end.");
    return DA_ERR_PARA;
  }
  const int board = GetCtrlBoardType();
  if (board != BASEBOARD_TAVIRN_4861 && board != BASEBOARD_GLESK_38240_FAILOVER) {
    ORU_LOG(ORU_LOG_INFO, "[fault_handle]this is not 4861 or 38240-failover server.");
    return 0;
  }
  const int type = static_cast<int>(notice.fault_type);
  int r = ask(ip.c_str(), 0);
  if (r == 2) return 0;
  if (r != 0) return r;
  if (is_fault_handle_running() || is_fault_handle_finished()) {
    ORU_LOG(ORU_LOG_INFO, "[fault_handle]fault handling...................");
    log_statuses();
    return 0;
  }
  if (tavirn_set_progress(type, 20) != 0) return 1;
  if (board == BASEBOARD_TAVIRN_4861) {
    r = grant_expanders(0, 1);
    if (r != 0) return r;
  }
  if (tavirn_set_progress(type, 40) != 0) return 1;
  r = tavirn_switch_osd_v51();
  if (r != 0) return r;
  if (tavirn_set_progress(type, 80) != 0) return 1;
  // The management service learns of the take-over; its answer does not stop it.
  (void)norvane_agent_manager_handle(req, rsp);
  if (tavirn_set_progress(type, 100) != 0) return 1;
  if (tavirn_set_progress(FAULT_TYPE_RECOVER, 0) != 0) return 1;
  return 0;
}

int fault_recover_notify(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr) return DA_ERR_PARA;
  if (is_recover_running()) {
    ORU_LOG(ORU_LOG_INFO, "[fault_handle]fault handling...................");
    return 0;
  }
  return norvane_agent_manager_handle(req, rsp);
}

int fault_recover_process(const char *ip) {
  int r = ask(ip, 1);
  if (r == 2) return 0;
  if (r != 0) return r;
  if (tavirn_set_progress(FAULT_TYPE_RECOVER, 20) != 0) return 1;
  r = grant_expanders(1, 1);
  if (r != 0) return r;
  if (tavirn_set_progress(FAULT_TYPE_RECOVER, 60) != 0) return 1;
  r = tavirn_start_osd_server_for_recover();
  if (r != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]tavirn_start_osd_server_for_recover fail.");
    return r;
  }
  return tavirn_set_progress(FAULT_TYPE_RECOVER, 100);
}

int opposite_fault_recover_process_handle_osd() {
  auto rec = std::make_unique<storage_param>();
  if (tavirn_del_pool_opposite_info(rec.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "read pool opposite params and update g_storage_info failed.");
    return DA_ERR_NO_HAVE_POOL_INFO;
  }
  int r = refresh_norvane_cluster_osd(static_cast<nrv_u32>(rec->osd_status), static_cast<int>(rec->osd_min_slot),
                                      static_cast<int>(rec->osd_max_slot), rec->osd_slot_list, POOL_OSD_SLOT_NUM,
                                      rec.get(), 1);
  if (r != 0) {
    ORU_LOG(ORU_LOG_ERROR, "save storage 2 conf failed.");
    return r;
  }
  const nrv_u16 pool = rec->pool_param.poolId;
  (void)del_opposite_memory_from_own(pool);
  (void)del_opposite_conf_from_own(pool);
  if (tavirn_set_progress(FAULT_TYPE_RECOVER, 40) != 0) return 1;
  return tavirn_stop_opposite_osd_server(pool);
}

int opposite_fault_recover_process(const char *ip) {
  int r = ask(ip, 0);
  if (r == 2) return 0;
  if (r != 0) return r;
  if (tavirn_set_progress(FAULT_TYPE_RECOVER, 20) != 0) return 1;
  r = opposite_fault_recover_process_handle_osd();
  if (r != 0) return r;
  if (tavirn_set_progress(FAULT_TYPE_RECOVER, 80) != 0) return 1;
  r = grant_expanders(0, 2);
  if (r != 0) return r;
  if (tavirn_set_progress(FAULT_TYPE_RECOVER, 100) != 0) return 1;
  return tavirn_set_progress(FAULT_TYPE_NODE, 0);
}

int norvane_agent_fault_recover_or_query(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return DA_ERR_PARA;
  if (req == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]param is wrong.");
    rsp->status = DA_ERR_PARA;
    return rsp->status;
  }
  rsp->status = 0;
  rsp->length = 0;
  constexpr uint32_t kLen = BodyLayoutSize(kFaultOpBody, 0);
  if (req->length < kLen) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]msg len is wrong,need_len=%u real_len=%u.", static_cast<unsigned>(kLen),
            req->length);
    rsp->status = DA_ERR_PARA;
    return rsp->status;
  }
  fault_op_req_t op{};
  std::string ip;
  if (fault_op_req_decode(req->value, req->length, &op, &ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]the fault address has no end.");
    rsp->status = DA_ERR_PARA;
    return rsp->status;
  }
  ORU_LOG(ORU_LOG_INFO, "[fault_handle] fault_ip=%s node_type=%d.", ip.c_str(), static_cast<int>(op.op_type));
  switch (op.op_type) {
    case 2:
      if (opposite_fault_recover_process(ip.c_str()) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "[fault_handle]opposite_fault_recover_process fail.");
        rsp->status = 1;
      }
      break;
    case 1:
      if (fault_recover_process(ip.c_str()) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "[fault_handle]fault_recover_process fail");
        rsp->status = 1;
      }
      break;
    case 0: {
      auto *body = static_cast<uint8_t *>(malloc(sizeof(uint32_t)));
      if (body == nullptr) {
        ORU_LOG(ORU_LOG_ERROR, "[tavirn_init]malloc fail");
        rsp->status = DA_ERR_INNER_ERROR;
        break;
      }
      const uint32_t state = is_fault_handle_running() ? 3 : (is_fault_handle_finished() ? 1 : 0);
      memcpy(body, &state, sizeof(state));
      free(rsp->value);
      rsp->value = body;
      rsp->length = sizeof(state);
      break;
    }
    default:
      break;
  }
  return rsp->status;
}

int regist_fault_to_ardenel(int own_side) {
  if (own_side != 1) return 0;
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return 1;
  shell_rsp rsp{};
  int r = ShellOperateCmdArgList(&rsp, kScriptTimeout, "%s%s %s", dir, "tavirn_handle.sh", "regist_fault_to_ardenel");
  if (r != 0 || rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "cmd: %s%s %s execute fail", dir, "tavirn_handle.sh", "regist_fault_to_ardenel");
    return 1;
  }
  return 0;
}
