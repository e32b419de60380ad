// Forwarding of common commands.
#include <stdlib.h>
#include <string.h>

#include "client_pool/agent_async_ev.h"
#include "client_pool/agent_vbs_cmd.h"
#include "client_pool/agent_vbs_notice.h"
#include "common_cmd/agent_common_cmd.h"
#include "config/agent_ip.h"
#include "config/common_cmd_map.h"
#include "core/agent_frame.h"
#include "core/agent_intake.h"
#include "rivnet/nrv_message_head.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_audit_log.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

constexpr uint32_t kLengthLimit = 0xFFFFFF9Eu;  // length + 98 must not wrap

int ConvertByLine(norvane_agent_req_hdr *req) {
  const common_code_entry_t *e = common_cmd_get_entry(req->type);
  if (e == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "cannt found command code info(%d)", req->type);
    return -1;
  }
  list_head_t *pos = nullptr;
  list_for_each(pos, &e->value.offset_list) {
    const auto *item = list_entry(pos, common_offset_t, brother);
    uint32_t width = item->type == 0 ? 2 : item->type == 1 ? 4 : 0;
    if (width == 0) {
      ORU_LOG(ORU_LOG_ERROR, "have invalid offset(code=%d,offsettyp=%u)", req->type, item->type);
      return -1;
    }
    uint32_t at = NRV_MSG_HEAD_LEN + item->offset;
    if (req->length < at + width) {
      ORU_LOG(ORU_LOG_ERROR, "invalid request message length: %u, head len: %u, offset: %hu, value len: %u",
              req->length, NRV_MSG_HEAD_LEN, item->offset, width);
      return -1;
    }
    turn_field_to_host(req->value + at, width);
  }
  return 0;
}

// Manager IP off the body, head room, byte order: 0 with the manager IP, or -1.
int WithManagerIp(norvane_agent_req_hdr *req, char *manager_ip) {
  uint32_t ip_len = is_new_ip_struct_version(req->version) ? 64 : 16;
  if (req->value == nullptr || req->length < ip_len) {
    ORU_LOG(ORU_LOG_ERROR, "request(value ptr or len %u) error", req->length);
    return -1;
  }
  if (analyze_manager_ip_by_version(req, manager_ip, 64) != 0) return -1;
  if (op_request_del_manger_ip(req, ip_len) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "del manager ip fail,uvi ip:%s", manager_ip);
    return -1;
  }
  if (common_cmd_malloc_msg_head(req) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "malloc_msg_head fail,uvi ip:%s", manager_ip);
    return -1;
  }
  if (common_cmd_byte_order_handler(req) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "byte_order_handler fail,uvi ip:%s", manager_ip);
    return -1;
  }
  return 0;
}

// 0x395: the body (without its head room) to every VBS of the manager, answered here.
int SendMsgToVbs(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data, const char *manager_ip) {
  if (req->length < NRV_MSG_HEAD_LEN) {
    ORU_LOG(ORU_LOG_ERROR, "[ntf_vbs] req.length=%u, MSG_HEAD_LEN=%u", req->length, NRV_MSG_HEAD_LEN);
    return 1;
  }
  memmove(req->value, req->value + NRV_MSG_HEAD_LEN, req->length - NRV_MSG_HEAD_LEN);
  req->length -= NRV_MSG_HEAD_LEN;
  norvane_agent_rsp_hdr rsp{0, 0, nullptr};
  if (notify_vbs_cfg_change(req, manager_ip, &rsp) != 0 || rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[ntf_vbs] notify_vbs failed");
  }
  response_write_aduit_log(fd, req, rsp.status);
  uvi_agent_comm_struct out{rsp.status, 0, nullptr};
  if (write_data_to_client(fd, &out, user_data) != 0) ORU_LOG(ORU_LOG_ERROR, "[ntf_vbs] write data to client failed");
  norvane_agent_req_free(req);
  free_ssl_data(user_data, fd);
  return 0;
}

int ToProcess(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data, const common_code_entry_t *e,
              int target) {
  const char *kind = target == COMMON_CMD_TARGET_VBS ? "vbs" : target == COMMON_CMD_TARGET_VFS ? "vfs" : "kvs";
  char manager_ip[64] = {0};
  if (WithManagerIp(req, manager_ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "common_cmd_%s_with_manager_ip param error", kind);
    return DA_ERR_PARA;
  }
  uint32_t code = e->value.dist_cmd_code;
  int ret;
  if (target == COMMON_CMD_TARGET_VBS) {
    ORU_LOG(ORU_LOG_INFO, "send to vbs, uvo_type=0x%x, vbs_cmd_code=0x%x, len=%u, manager_ip=%s", req->type, code,
            req->length, manager_ip);
    if (req->type == COMMON_CMD_NOTIFY_ALL_VBS) return SendMsgToVbs(req, fd, user_data, manager_ip);
    ret = async_ev_send_msg_2vbs(req, code, fd, user_data, COMMON_CMD_TICKS, nullptr, nullptr, manager_ip);
  } else if (target == COMMON_CMD_TARGET_VFS) {
    ORU_LOG(ORU_LOG_INFO, "send to vfs's ,uvo_type=0x%x,vfs_cmd_code=0x%x len=%u", req->type, code, req->length);
    ret = async_ev_send_msg_2vfs(req, code, fd, user_data, COMMON_CMD_TICKS, nullptr, manager_ip);
  } else {
    ORU_LOG(ORU_LOG_INFO, "send to kvs's ,uvo_type=0x%x,kvs_cmd_code=0x%x len=%u", req->type, code, req->length);
    ret = async_ev_send_msg_2kvs(req, code, fd, user_data, COMMON_CMD_TICKS, nullptr, manager_ip);
  }
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "snd msg fail");
  return ret;
}

int ToMdc(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data, const common_code_entry_t *e) {
  if (common_cmd_malloc_msg_head(req) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "common_cmd_malloc_msg_head exec fail");
    ORU_LOG(ORU_LOG_ERROR, "common_cmd_construct_mdc_msg exec fail");
    return DA_ERR_MALLOC_FAIL;
  }
  if (common_cmd_byte_order_handler(req) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "common_cmd_byte_order_handler exec fail");
    ORU_LOG(ORU_LOG_ERROR, "common_cmd_construct_mdc_msg exec fail");
    return DA_ERR_MALLOC_FAIL;
  }
  int ret = async_ev_send_msg_2mdc(req, e->value.dist_cmd_code, fd, user_data, COMMON_CMD_TICKS, nullptr);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "snd msg fail");
  return ret;
}

}  // namespace

int common_cmd_malloc_msg_head(norvane_agent_req_hdr *req) {
  if (req == nullptr) return -1;
  if (req->length >= kLengthLimit) {
    ORU_LOG(ORU_LOG_ERROR, "req->length invalid: %u.", req->length);
    return -1;
  }
  auto *buf = static_cast<uint8_t *>(ORU_ZMALLOC_SIZE_LIMITED(req->length + NRV_MSG_HEAD_LEN));
  if (buf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc failed");
    return -1;
  }
  if (req->value != nullptr && req->length > 0) memcpy(buf + NRV_MSG_HEAD_LEN, req->value, req->length);
  free(req->value);
  req->value = buf;
  req->length += NRV_MSG_HEAD_LEN;
  return 0;
}

int common_cmd_byte_order_handler(norvane_agent_req_hdr *req) {
  if (req == nullptr) return -1;
  size_t rows = 0;
  const common_tran_fun_entry_t *table = GetTranFuntionsTable(&rows);
  for (size_t i = 0; i < rows; ++i) {
    if (table[i].agent_code != req->type) continue;
    int ret = table[i].tran_f(req);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "byte order fail(%d)", ret);
      return -1;
    }
    break;
  }
  if (ConvertByLine(req) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "byte order fail(%d)", -1);
    return -1;
  }
  return 0;
}

int norvane_agent_common_cmd_handle(norvane_agent_req_hdr *p_req, int fd, ev_user_data_t *p_user_data) {
  if (p_req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para failed");
    return 1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "type=0x%x len=%u", p_req->type, p_req->length);
  const common_code_entry_t *e = common_cmd_get_entry(p_req->type);
  if (e == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "invalid command type(0x%x)", p_req->type);
    return -1;
  }
  int target = common_cmd_target(e->value.dist_process_type);
  switch (target) {
    case COMMON_CMD_TARGET_VBS:
    case COMMON_CMD_TARGET_VFS:
    case COMMON_CMD_TARGET_KVS:
      return ToProcess(p_req, fd, p_user_data, e, target);
    case COMMON_CMD_TARGET_MDC:
      return ToMdc(p_req, fd, p_user_data, e);
    default:
      ORU_LOG(ORU_LOG_ERROR, "invalid process type(%s)", e->value.dist_process_type);
      return DA_ERR_TYPE;
  }
}
