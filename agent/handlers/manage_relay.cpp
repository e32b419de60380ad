// Relay of manager operations: tool and fault-handling commands forwarded to the management service
// under its own operation codes, and the pass-through of the arbitration-status tool command.
#include "config/agent_ip.h"
#include "core/agent_manage_link.h"
#include "handlers/agent_manage_relay.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

struct oru_manager_handle_op_func {
  uint32_t type;
  const char *name;
  int (*func)(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
};

constexpr oru_manager_handle_op_func g_manager_handle_op_func[] = {
    {ORU_MANAGER_OP_ADD_NORVANE_LOCK, "add_norvane_lock", oru_manager_op_add_norvane_lock},
    {ORU_MANAGER_OP_RELEASE_NORVANE_LOCK, "release_norvane_lock", oru_manager_op_release_norvane_lock},
    {ORU_MANAGER_OP_QUERY_VEMRA_INFO, "query_vemra_info", oru_manager_op_query_vemra_info},
    {ORU_MANAGER_OP_NOTIFY_FAULT_HANDLE, "notify_fault_handle", oru_manager_op_notify_fault_handle},
};

struct agent_2_manager_map_t {
  int32_t tools_type;
  int32_t manager_type;
  const char *name;
};

constexpr agent_2_manager_map_t g_agent_2_manager_map[] = {
    {0x529, static_cast<int32_t>(ORU_MANAGER_OP_NOTIFY_ARB_STATUS), "notify_plonix_arb_status"},
};

// Inbound command -> manager operation of the relay table.
int map_inbound_code(int32_t type, uint32_t *op) {
  switch (type) {
    case 1290: *op = ORU_MANAGER_OP_ADD_NORVANE_LOCK; return 0;
    case 1291: *op = ORU_MANAGER_OP_RELEASE_NORVANE_LOCK; return 0;
    case 1316: *op = ORU_MANAGER_OP_QUERY_VEMRA_INFO; return 0;
    case 1318: *op = ORU_MANAGER_OP_NOTIFY_FAULT_HANDLE; return 0;
    default: return 1;
  }
}

// The lock operations carry exactly one IP text of the message version's width.
int relay_lock(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp, uint32_t op) {
  if (oru_check_input_para(req, rsp) != 0) {
    if (rsp != nullptr) rsp->status = DA_ERR_PARA;
    return 1;
  }
  if (req->length != static_cast<uint32_t>(get_ip_len_from_version(req->version))) {
    ORU_LOG(ORU_LOG_ERROR, " get message length failed, error info: length is %d", static_cast<int>(req->length));
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  req->type = static_cast<int32_t>(op);
  (void)send_req_to_manage(req, rsp);
  return rsp->status != 0 ? 1 : 0;
}

}  // namespace

int oru_manager_op_add_norvane_lock(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  return relay_lock(req, rsp, ORU_MANAGER_OP_ADD_NORVANE_LOCK);
}

int oru_manager_op_release_norvane_lock(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  return relay_lock(req, rsp, ORU_MANAGER_OP_RELEASE_NORVANE_LOCK);
}

int oru_manager_op_query_vemra_info(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (oru_check_input_para(req, rsp) != 0) {
    if (rsp != nullptr) rsp->status = DA_ERR_PARA;
    return 1;
  }
  req->type = static_cast<int32_t>(ORU_MANAGER_OP_QUERY_VEMRA_INFO);
  if (send_req_to_manage(req, rsp) != 0) ORU_LOG(ORU_LOG_ERROR, "send_req_to_manage fail");
  return rsp->status != 0 ? 1 : 0;
}

int oru_manager_op_notify_fault_handle(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (oru_check_input_para(req, rsp) != 0) {
    if (rsp != nullptr) rsp->status = DA_ERR_PARA;
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "[fault_handle]oru_manager_op_notify_fault_handle start.");
  req->type = static_cast<int32_t>(ORU_MANAGER_OP_NOTIFY_FAULT_HANDLE);
  if (send_req_to_manage(req, rsp) != 0) ORU_LOG(ORU_LOG_ERROR, "send_req_to_manage fail");
  if (rsp->status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[fault_handle]oru_manager_op_notify_fault_handle fail.");
    return 1;
  }
  return 0;
}

int norvane_agent_manager_handle(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr) return 1;
  uint32_t op = 0;
  if (map_inbound_code(req->type, &op) != 0) {
    rsp->status = DA_ERR_TYPE;
    ORU_LOG(ORU_LOG_ERROR, "oru manager type analyze error- type=0x%x", static_cast<uint32_t>(req->type));
    return 1;
  }
  for (const auto &row : g_manager_handle_op_func) {
    if (row.type == op) {
      ORU_LOG(ORU_LOG_INFO, "relay type=0x%x to manager as %s(0x%x)", static_cast<uint32_t>(req->type), row.name,
              op);
      (void)row.func(req, rsp);
      return 0;
    }
  }
  rsp->status = DA_ERR_TYPE;
  ORU_LOG(ORU_LOG_ERROR, "oru manager type no exist- type=0x%x", op);
  return 1;
}

int get_manager_type(int type, int *manager_type) {
  if (manager_type != nullptr) {
    for (const auto &row : g_agent_2_manager_map) {
      if (row.tools_type == type) {
        *manager_type = row.manager_type;
        return 0;
      }
    }
  }
  ORU_LOG(ORU_LOG_ERROR, "oru manager type no exist- type=0x%x", static_cast<uint32_t>(type));
  return 1;
}

int pass_through_to_manager_handle(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (oru_check_input_para(req, rsp) != 0) {
    if (rsp != nullptr) rsp->status = DA_ERR_PARA;
    return 1;
  }
  int manager_type = 0;
  if (get_manager_type(req->type, &manager_type) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get manager type by type(0x%x) fail", static_cast<uint32_t>(req->type));
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  req->type = manager_type;
  int ret = send_req_to_manage(req, rsp);
  if (ret != 0) {
    rsp->status = ret;
    ORU_LOG(ORU_LOG_ERROR, "send_req_to_manage fail(%d).", ret);
    return 1;
  }
  if (rsp->status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "pass_through_to_manager_handle fail(%d).", rsp->status);
    return rsp->status;
  }
  return 0;
}

int norvane_agent_add_norvane_lock(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  return norvane_agent_manager_handle(req, rsp);
}

int norvane_agent_release_norvane_lock(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  return norvane_agent_manager_handle(req, rsp);
}

int norvane_agent_query_vemra_info(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  return norvane_agent_manager_handle(req, rsp);
}
