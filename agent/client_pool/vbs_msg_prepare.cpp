// Preparing a management request for a storage process.
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include "client_pool/agent_vbs_cmd.h"
#include "rivnet/nrv_message_head.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

// Bodies of this size and more lose their leading fields whole.
constexpr uint32_t kDropWholeFrom = 163850;
constexpr uint32_t kCmdCodeLen = 4;
constexpr uint32_t kLengthLimit = 0xFFFFFF9Eu;  // length + 98 must not wrap

// Removes the first n body bytes, or the whole body when it is not longer than n or too long.
int DropLeading(norvane_agent_req_hdr *req, uint32_t n, bool upper_bound, const char *why) {
  if (req->length > n && (!upper_bound || req->length < kDropWholeFrom)) {
    auto *body = static_cast<uint8_t *>(malloc(req->length - n));
    if (body == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "malloc fail len(%u)", req->length - n);
      return -1;
    }
    memcpy(body, req->value + n, req->length - n);
    free(req->value);
    req->value = body;
    req->length -= n;
    return 0;
  }
  ORU_LOG(ORU_LOG_INFO, "%s", why);
  free(req->value);
  req->value = nullptr;
  req->length = 0;
  return 0;
}

}  // namespace

uint32_t get_cmd(uint32_t code) {
  if (code == 0x51) return 0x29A0043D;
  if (code == 0x29A00528) return 0x29A00528;
  for (const auto &row : g_cmdmaptable) {
    if (row.cmd_vrm == code) return row.cmd_vbs;
  }
  return 0;
}

uint32_t get_len(uint32_t code) {
  for (const auto &row : g_cmdmaptable) {
    if (row.cmd_vrm == code) return row.size;
  }
  return 0;
}

int check_req_value(const norvane_agent_req_hdr *req) {
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "check_req: para is NULL");
    return -1;
  }
  if (req->length >= kLengthLimit) {
    ORU_LOG(ORU_LOG_ERROR, "req->length invalid: %u.", req->length);
    return -1;
  }
  uint32_t need = get_len(static_cast<uint32_t>(req->type));
  if (req->length + NRV_MSG_HEAD_LEN < need) {
    ORU_LOG(ORU_LOG_ERROR, "check para len failed  cmdlen=%u req->length=%u.", need, req->length);
    return -1;
  }
  return 0;
}

int op_request_del_manger_ip(norvane_agent_req_hdr *req, uint32_t ip_len) {
  if (req == nullptr) return -1;
  return DropLeading(req, ip_len, true, "req->length is less than ip_len or more than 163850");
}

int op_request_del_cmd_code(norvane_agent_req_hdr *req) {
  if (req == nullptr) return -1;
  return DropLeading(req, kCmdCodeLen, false, "req->length is less than VBS_COMMAND_CODE_LENGTH");
}

int byte_order_convert_n2h(uint8_t *buffer, uint32_t code, uint32_t total_length) {
  if (buffer == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "pinput is null");
    return -1;
  }
  for (const auto &row : g_op_tran) {
    if (row.cmd_type != code) continue;
    uint32_t width = row.type == 0 ? 2 : 4;
    if (total_length < row.offset + width) {
      ORU_LOG(ORU_LOG_ERROR, "length is error");
      return -1;
    }
    turn_field_to_host(buffer + row.offset, width);
  }
  return 0;
}

int op_alloc_head_and_byte_order(norvane_agent_req_hdr *req) {
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "req is null");
    return -1;
  }
  if ((req->value == nullptr) != (req->length == 0)) {
    ORU_LOG(ORU_LOG_ERROR, "new req->length=%u", req->length);
    return -1;
  }
  if (req->length >= kLengthLimit) {
    ORU_LOG(ORU_LOG_ERROR, "req->length invalid: %u.", req->length);
    return -1;
  }
  auto *buf = static_cast<uint8_t *>(ORU_ZMALLOC_SIZE_LIMITED(req->length + NRV_MSG_HEAD_LEN));
  if (buf == nullptr) return -1;
  if (req->value != nullptr) {
    memcpy(buf + NRV_MSG_HEAD_LEN, req->value, req->length);
    if (byte_order_convert_n2h(buf, static_cast<uint32_t>(req->type), req->length + NRV_MSG_HEAD_LEN) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "order_convert fail");
      free(buf);
      return -1;
    }
    free(req->value);
  }
  req->value = buf;
  req->length += NRV_MSG_HEAD_LEN;
  return 0;
}
