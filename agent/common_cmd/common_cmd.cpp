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

// Turns the fields listed in the code's map line, in place. A code without a line fails even if it
// has a built-in conversion; a line without items succeeds and changes nothing.
int common_cmd_byte_order_convert_by_line(norvane_agent_req_hdr *req) {
  const common_code_entry_t *e = common_cmd_get_entry(req->type);
  if (e == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "cannt found command code info(%d)", req->type);
    return -1;
  }
  list_head_t *pos = nullptr;
  list_for_each(pos, &e->value.offset_list) {
    const auto *item = list_entry(pos, common_offset_t, brother);
    uint32_t width = item->type == INT_16_BIT ? 2 : item->type == INT_32_BIT ? 4 : 0;
    if (width == 0) {
      ORU_LOG(ORU_LOG_ERROR, "have invalid offset(code=%d,offsettyp=%d)", req->type, static_cast<int>(item->type));
      return -1;
    }
    // Offsets count from the body, behind the head room. A 16-bit item at offset 4 sits at bytes
    // 102 and 103, so the request needs a length of at least 104.
    uint32_t at = NRV_MSG_HEAD_LEN + item->offset;
    if (req->length < at + width) {
      ORU_LOG(ORU_LOG_ERROR, "invalid request message length: %u, head len: %u, offset: %hu, value len: %u",
              req->length, NRV_MSG_HEAD_LEN, item->offset, width);
      return -1;
    }
    // Items before a failing one are already turned, so a body refused halfway must not be
    // converted again.
    turn_field_to_host(req->value + at, width);
  }
  return 0;
}

// The built-in conversion of the request's code, if the table has one: 0, or its failure.
int common_cmd_byte_order_convert_callback(norvane_agent_req_hdr *req) {
  // The first row with the code decides. No row counts as success, which leaves the body to the
  // line's items alone.
  size_t rows = 0;
  const common_tran_fun_entry_t *table = GetTranFuntionsTable(&rows);
  for (size_t i = 0; i < rows; ++i) {
    if (table[i].agent_code == req->type) return table[i].tran_f(req);
  }
  return 0;
}

// The steps of common_cmd_with_manager_ip, each logging its own failure.
int prepare_with_manager_ip(norvane_agent_req_hdr *req, char *manager_ip) {
  // The request version sets the width of the leading IP field. Checking the length against it
  // first keeps the later steps from reading or cutting past a short body.
  uint32_t ip_len = is_new_ip_struct_version(req->version) ? 64 : 16;
  if (req->value == nullptr || req->length < ip_len) {
    ORU_LOG(ORU_LOG_ERROR, "request(value ptr or len %u) error", req->length);
    return -1;
  }
  if (analyze_manager_ip_by_version(req, manager_ip, 64) != 0) return -1;
  // The order matters, because item offsets are relative to the body without the IP and with the
  // head room. A body of 23 bytes with a 16-byte IP shrinks to 7 and then grows to 105; adding the
  // head first would put zero bytes where the IP is expected.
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

// Manager IP off the body, head room, byte order: 0 with the manager IP, or -1 (logged for the target
// kind named).
int common_cmd_with_manager_ip(norvane_agent_req_hdr *req, char *manager_ip, const char *kind) {
  if (prepare_with_manager_ip(req, manager_ip) == 0) return 0;
  ORU_LOG(ORU_LOG_ERROR, "common_cmd_%s_with_manager_ip param error", kind);
  return -1;
}

// 0x395: the body (without its head room) to every VBS of the manager, answered here.
int SendMsgToVbs(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data, const char *manager_ip) {
  // This refusal frees nothing and answers nobody, so the request is still the caller's. From here
  // on the function always returns 0 and consumes the request.
  if (req->length < NRV_MSG_HEAD_LEN) {
    ORU_LOG(ORU_LOG_ERROR, "[ntf_vbs] req.length=%u, MSG_HEAD_LEN=%u", req->length, NRV_MSG_HEAD_LEN);
    return 1;
  }
  // The regions may overlap, hence memmove. The buffer keeps its size and only length shrinks, so
  // bytes past the new length are leftovers.
  memmove(req->value, req->value + NRV_MSG_HEAD_LEN, req->length - NRV_MSG_HEAD_LEN);
  req->length -= NRV_MSG_HEAD_LEN;
  norvane_agent_rsp_hdr rsp{0, 0, nullptr};
  // A failed notice is logged and does not stop the answer: the client gets whatever status rsp
  // holds, with an empty body.
  if (notify_vbs_cfg_change(req, manager_ip, &rsp) != 0 || rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[ntf_vbs] notify_vbs failed");
  }
  response_write_aduit_log(fd, req, rsp.status, user_data);
  uvi_agent_comm_struct out{rsp.status, 0, nullptr};
  if (write_data_to_client(fd, &out, user_data) != 0) ORU_LOG(ORU_LOG_ERROR, "[ntf_vbs] write data to client failed");
  // The request and the connection data go last, because the audit log reads the request and both
  // the log and the write use user_data. Returning 0 tells the caller not to answer or free again.
  norvane_agent_req_free(req);
  free_ssl_data(user_data, fd);
  return 0;
}

int common_cmd_vbs_with_manager_ip(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data, uint32_t code) {
  char manager_ip[64] = {0};
  // Each preparation failure becomes the same status, whether the IP, the memory or the byte order
  // was at fault. The request may already have lost its IP or gained head room by then.
  if (common_cmd_with_manager_ip(req, manager_ip, "vbs") != 0) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "send to vbs, uvo_type=0x%x, vbs_cmd_code=0x%x, len=%u, manager_ip=%s", req->type, code,
          req->length, manager_ip);
  // The test comes after the preparation, so 0x395 also needs a map line, and one that targets
  // VBS. Its mapped code is only logged.
  if (req->type == COMMON_CMD_NOTIFY_ALL_VBS) return SendMsgToVbs(req, fd, user_data, manager_ip);
  // On 0 the channel has taken over the request and the answer; on any other result the caller
  // still has both to handle.
  int ret = async_ev_send_msg_2vbs(req, code, fd, user_data, COMMON_CMD_TICKS, nullptr, nullptr, manager_ip);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "snd msg fail");
  return ret;
}

int common_cmd_vfs_with_manager_ip(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data, uint32_t code) {
  char manager_ip[64] = {0};
  // Same preparation as for VBS, but each type goes on to the channel, with none answered here.
  if (common_cmd_with_manager_ip(req, manager_ip, "vfs") != 0) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "send to vfs's ,uvo_type=0x%x,vfs_cmd_code=0x%x len=%u", req->type, code, req->length);
  int ret = async_ev_send_msg_2vfs(req, code, fd, user_data, COMMON_CMD_TICKS, nullptr, manager_ip);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "snd msg fail");
  return ret;
}

int common_cmd_kvs_with_manager_ip(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data, uint32_t code) {
  char manager_ip[64] = {0};
  if (common_cmd_with_manager_ip(req, manager_ip, "kvs") != 0) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "send to kvs's ,uvo_type=0x%x,kvs_cmd_code=0x%x len=%u", req->type, code, req->length);
  int ret = async_ev_send_msg_2kvs(req, code, fd, user_data, COMMON_CMD_TICKS, nullptr, manager_ip);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "snd msg fail");
  return ret;
}

// Head room and byte order for an MDC (whose bodies carry no manager IP): 0, or 500013.
int common_cmd_construct_mdc_msg(norvane_agent_req_hdr *req) {
  // No IP is cut off, so item offsets count from the first byte of the body as received.
  if (common_cmd_malloc_msg_head(req) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "common_cmd_malloc_msg_head exec fail");
    return DA_ERR_MALLOC_FAIL;
  }
  if (common_cmd_byte_order_handler(req) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "common_cmd_byte_order_handler exec fail");
    // A failed conversion shares the status of a failed allocation: a body too short for its count
    // also ends as 500013.
    return DA_ERR_MALLOC_FAIL;
  }
  return 0;
}

int common_cmd_mdc_handler(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data, uint32_t code) {
  int ret = common_cmd_construct_mdc_msg(req);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "common_cmd_construct_mdc_msg exec fail");
    return ret;
  }
  ret = async_ev_send_msg_2mdc(req, code, fd, user_data, COMMON_CMD_TICKS, nullptr);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "snd msg fail");
  return ret;
}

}  // namespace

int common_cmd_malloc_msg_head(norvane_agent_req_hdr *req) {
  if (req == nullptr) return -1;
  // The largest length let through is 0xFFFFFF9D, which plus 98 is 0xFFFFFFFF; one more would wrap
  // to 0 and allocate far too little.
  if (req->length >= kLengthLimit) {
    ORU_LOG(ORU_LOG_ERROR, "req->length invalid: %u.", req->length);
    return -1;
  }
  auto *buf = static_cast<uint8_t *>(ORU_ZMALLOC_SIZE_LIMITED(req->length + NRV_MSG_HEAD_LEN));
  if (buf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc failed");
    return -1;
  }
  // An empty body is valid and yields 98 zero bytes alone, as for a command that carried only its
  // manager IP.
  if (req->value != nullptr && req->length > 0) memcpy(buf + NRV_MSG_HEAD_LEN, req->value, req->length);
  // The old buffer is released only once the new one is filled, so a failed allocation leaves the
  // request unchanged.
  free(req->value);
  req->value = buf;
  req->length += NRV_MSG_HEAD_LEN;
  return 0;
}

int common_cmd_byte_order_handler(norvane_agent_req_hdr *req) {
  if (req == nullptr) return -1;
  // The built-in conversion runs first, and its failure skips the line's items. Both work on the
  // same bytes, so a field handled by the table must not be listed in the map line too, or it
  // would be turned twice.
  int ret = common_cmd_byte_order_convert_callback(req);
  if (ret == 0) ret = common_cmd_byte_order_convert_by_line(req);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "byte order fail(%d)", ret);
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
  // The process receives this mapped code, not the request type; in the tests type 0xe04 reaches
  // the KVS as 0x41000e04.
  const uint32_t code = e->value.dist_cmd_code;
  switch (common_cmd_target(e->value.dist_process_type)) {
    case COMMON_CMD_TARGET_VBS:
      return common_cmd_vbs_with_manager_ip(p_req, fd, p_user_data, code);
    case COMMON_CMD_TARGET_MDC:
      return common_cmd_mdc_handler(p_req, fd, p_user_data, code);
    case COMMON_CMD_TARGET_VFS:
      return common_cmd_vfs_with_manager_ip(p_req, fd, p_user_data, code);
    case COMMON_CMD_TARGET_KVS:
      return common_cmd_kvs_with_manager_ip(p_req, fd, p_user_data, code);
    default:
      ORU_LOG(ORU_LOG_ERROR, "invalid process type(%s)", e->value.dist_process_type);
      return DA_ERR_TYPE;
  }
}
