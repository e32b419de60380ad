// Forwarding of management requests to a VBS of the named management service.
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "client_pool/agent_async_ev.h"
#include "client_pool/agent_vbs_cmd.h"
#include "client_pool/agent_vbs_forward.h"
#include "client_pool/table_common.h"
#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "net/agent_net_msg.h"
#include "rivnet/nrv_message_head.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

constexpr uint32_t kOldIpLen = 16;
constexpr uint32_t kWideIpLen = 64;
constexpr uint32_t kNameLen = 96;
constexpr uint32_t kCliHead = kWideIpLen + kNameLen;
constexpr uint32_t kCodeLen = 4;
constexpr uint32_t kNoLength = 0xFFFFFFFFu;

int Send(norvane_agent_req_hdr *req, uint32_t vbs_code, int fd, ev_user_data_t *user_data, south_msg_callback_f cb,
         void *args, const char *manager_ip) {
  int ret = async_ev_send_msg_2vbs(req, vbs_code, fd, user_data, VBS_FORWARD_TICKS, cb, args, manager_ip);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "async snd msg fail,(%d).", ret);
  return ret;
}

// The first width body bytes as text, the last of them forced to NUL.
std::string FieldText(const norvane_agent_req_hdr *req, uint32_t width) {
  return std::string(reinterpret_cast<const char *>(req->value), strnlen(reinterpret_cast<const char *>(req->value),
                                                                         width - 1));
}

bool TextRefused(const std::string &text) { return command_parameter_check(text.c_str()) != 0; }

// The old IPv6 form: four host-order words (the conversion turns each to network order).
bool Ipv6FieldText(const norvane_agent_req_hdr *req, char *out, uint32_t size) {
  uint32_t words[4];
  memcpy(words, req->value, sizeof(words));
  if (nrv_addr_ntop_ipv6(words, out, size) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get manager_ip fail, manager_ipv6=%u", words[0]);
    return false;
  }
  return true;
}

uint32_t Code(const norvane_agent_req_hdr *req) { return static_cast<uint32_t>(req->type); }

// Drops the manager IP field, makes the message and sends it with the pool-capacity callback.
int ForwardAfterIp(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data, uint32_t ip_len,
                   const std::string &manager_ip) {
  uint32_t vbs_code = get_cmd(Code(req));
  if (vbs_code == 0) {
    ORU_LOG(ORU_LOG_ERROR, "error, can not find req->type=%d", req->type);
    return DA_ERR_TYPE;
  }
  if (op_request_del_manger_ip(req, ip_len) != 0 || op_alloc_head_and_byte_order(req) != 0) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "send to vbs's cmdcode=0x%x len=%u", vbs_code, req->length);
  return Send(req, vbs_code, fd, user_data, handle_vbs_message_callback, nullptr, manager_ip.c_str());
}

const char *ManagerLoopIp() {
  return g_inet_family[g_agent_sys_val.manager_ip_family == IP_FAMILY_IPV6 ? 1 : 0].loop_ip;
}

// The message dump of a custom command: its body only when it carries no key or certificate.
void DumpCustom(int level, uint32_t vbs_code, norvane_agent_req_hdr *req) {
  if (nrv_msg_body_is_secret(vbs_code)) {
    ORU_LOG(level, "custom command 0x%x: %u bytes, body not shown", vbs_code, req->length);
    return;
  }
  oru_hex_log(level, __FILE__, __LINE__, __func__, req->value, static_cast<int>(req->length));
}

int ForwardCustom(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data, uint32_t ip_len,
                  const std::string &manager_ip, int dump_level) {
  uint32_t vbs_code;
  memcpy(&vbs_code, req->value + ip_len, kCodeLen);
  ORU_LOG(ORU_LOG_INFO, "req_cmd_code is 0x%x", vbs_code);
  if (op_request_del_manger_ip(req, ip_len) != 0 || op_request_del_cmd_code(req) != 0 ||
      op_alloc_head_and_byte_order(req) != 0) {
    return DA_ERR_PARA;
  }
  ORU_LOG(ORU_LOG_INFO, "send custom command to vbs cmdcode=0x%x len=%u", vbs_code, req->length);
  DumpCustom(dump_level, vbs_code, req);
  return Send(req, vbs_code, fd, user_data, nullptr, nullptr, manager_ip.c_str());
}

// The command-line volume operations: the code the manager sends, the API code the VBS gets and the
// operation word the volume record script takes.
struct CliRow {
  uint32_t cli;
  uint32_t api;
  const char *operation;
};
constexpr CliRow kCliRows[] = {
    {0x85, 0x710, "0"},  // create
    {0x87, 0x53, "1"},   // delete
    {0x89, 0x59, "2"},   // attach
    {0x8B, 0x5B, "3"},   // detach
};

// The row whose field (cli or api) is code, or null.
const CliRow *CliRowOf(uint32_t code, uint32_t CliRow::*field) {
  for (const CliRow &row : kCliRows) {
    if (row.*field == code) return &row;
  }
  return nullptr;
}

// A double in the u64 range, truncated; beyond it the maximum, below it (or no number) 0.
uint64_t ClampU64(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

}  // namespace

int agent_op_vbs_without_manager_ip(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data) {
  uint32_t vbs_code = get_cmd(Code(req));
  if (vbs_code == 0) {
    ORU_LOG(ORU_LOG_ERROR, "error, can not find cmd type(%d)", req->type);
    return DA_ERR_TYPE;
  }
  if (op_alloc_head_and_byte_order(req) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "byte order convert fail");
    return DA_ERR_PARA;
  }
  return Send(req, vbs_code, fd, user_data, handle_vbs_message_callback, nullptr, ManagerLoopIp());
}

int agent_op_vbs_with_manager_ip(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data) {
  if (req->length < kOldIpLen || req->length == kNoLength) {
    ORU_LOG(ORU_LOG_ERROR, "request length(%u) error!", req->length);
    return DA_ERR_TYPE;
  }
  if (req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "req->value is NULL");
    return DA_ERR_PARA;
  }
  std::string ip = FieldText(req, kOldIpLen);
  if (TextRefused(ip)) {
    ORU_LOG(ORU_LOG_ERROR, "manager ip is invalid");
    return DA_ERR_PARA;
  }
  return ForwardAfterIp(req, fd, user_data, kOldIpLen, ip);
}

int agent_op_vbs_with_manager_ip_ipv6(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data) {
  if (req->length <= 15 || req->length == kNoLength || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "request length error");
    return DA_ERR_TYPE;
  }
  char ip[64] = {0};
  if (!Ipv6FieldText(req, ip, sizeof(ip))) return DA_ERR_TYPE;
  return ForwardAfterIp(req, fd, user_data, kOldIpLen, ip);
}

int agent_op_vbs_with_manager_ip_v51(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data) {
  if (req->length < kWideIpLen || req->length == kNoLength || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "request length error");
    return DA_ERR_TYPE;
  }
  return ForwardAfterIp(req, fd, user_data, kWideIpLen, FieldText(req, kWideIpLen));
}

int agent_op_vbs_api(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data) {
  if (req->length <= 15 || req->value == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "req length < 16.");
    return agent_op_vbs_without_manager_ip(req, fd, user_data);
  }
  switch (g_agent_sys_val.manager_ip_family) {
    case IP_FAMILY_IPV4: {
      ORU_LOG(ORU_LOG_INFO, "req->type 0x%x,req->version %d", req->type, req->version);
      std::string ip = FieldText(req, kOldIpLen);
      if (TextRefused(ip)) {
        ORU_LOG(ORU_LOG_ERROR, "manager ip is invalid");
        return 1;
      }
      if (is_ip_valid_with_family(ip.c_str(), IP_FAMILY_IPV4)) return agent_op_vbs_with_manager_ip(req, fd, user_data);
      ORU_LOG(ORU_LOG_INFO, "deal with vbs op api without manager ip");
      return agent_op_vbs_without_manager_ip(req, fd, user_data);
    }
    case IP_FAMILY_IPV6:
      if ((Code(req) & 0xFFFF) == 0x806) return agent_op_vbs_without_manager_ip(req, fd, user_data);
      return agent_op_vbs_with_manager_ip_ipv6(req, fd, user_data);
    default:
      ORU_LOG(ORU_LOG_ERROR, "never be here");
      return -1;
  }
}

int agent_op_vbs_api_v51(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data) {
  if (req->length >= kWideIpLen && req->value != nullptr) {
    std::string ip = FieldText(req, kWideIpLen);
    if (TextRefused(ip)) {
      ORU_LOG(ORU_LOG_ERROR, "manager ip is invalid");
      return 1;
    }
    if (is_ip_valid_with_family(ip.c_str(), g_agent_sys_val.manager_ip_family)) {
      return agent_op_vbs_with_manager_ip_v51(req, fd, user_data);
    }
  }
  return agent_op_vbs_without_manager_ip(req, fd, user_data);
}

int agent_op_vbs_mng(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data) {
  if (check_req_value(req) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "param is wrong");
    return DA_ERR_PARA;
  }
  switch (g_agent_sys_val.manager_ip_family) {
    case IP_FAMILY_IPV4:
      return agent_op_vbs_with_manager_ip(req, fd, user_data);
    case IP_FAMILY_IPV6:
      return agent_op_vbs_with_manager_ip_ipv6(req, fd, user_data);
    default:
      ORU_LOG(ORU_LOG_ERROR, "get manager_ip_family invaild, manager_ip_family=%d", g_agent_sys_val.manager_ip_family);
      return DA_ERR_TYPE;
  }
}

int agent_op_vbs_mng_v51(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data) {
  if (check_req_value(req) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "param is wrong");
    return DA_ERR_PARA;
  }
  return agent_op_vbs_with_manager_ip_v51(req, fd, user_data);
}

int analyze_req(norvane_agent_req_hdr *req, int ip_len) {
  if (req == nullptr || ip_len < 0) return -1;
  const CliRow *row = CliRowOf(Code(req) & 0xFFFF, &CliRow::cli);
  if (row == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "can not find type match:%d", req->type);
    return -1;
  }
  if (req->length < static_cast<uint32_t>(ip_len)) {
    ORU_LOG(ORU_LOG_ERROR, "length of req less than ip_len: length is %u, ip_len=%d", req->length, ip_len);
    return -1;
  }
  req->type = static_cast<int32_t>((Code(req) & 0xFFFF0000u) | row->api);
  return op_request_del_manger_ip(req, static_cast<uint32_t>(ip_len));
}

int check_req_value_cli_v51(norvane_agent_req_hdr *req, char *manager_float_ip, int ip_len, char *vol_name,
                            int name_len) {
  if (req == nullptr || req->value == nullptr || manager_float_ip == nullptr || vol_name == nullptr || ip_len <= 0 ||
      name_len <= 0) {
    return -1;
  }
  if (req->length < static_cast<uint32_t>(ip_len + name_len)) {
    ORU_LOG(ORU_LOG_ERROR, "length of req less than IPV6_BUF_LEN, length is %u", req->length);
    return -1;
  }
  const auto *text = reinterpret_cast<const char *>(req->value);
  size_t ip_chars = strnlen(text, static_cast<size_t>(ip_len));
  if (ip_chars == static_cast<size_t>(ip_len)) {
    ORU_LOG(ORU_LOG_ERROR, "string copy failed %d, source str: [%s]", -1, "manager_float_ip");
    return -1;
  }
  memcpy(manager_float_ip, text, ip_chars + 1);
  ORU_LOG(ORU_LOG_INFO, "manager_float_ip,%s", manager_float_ip);
  if (ip_chars == 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_manager_float_ip failed");
    return -1;
  }
  memcpy(vol_name, text + ip_len, static_cast<size_t>(name_len));
  vol_name[name_len - 1] = '\0';
  ORU_LOG(ORU_LOG_INFO, "vol_name,%s", vol_name);
  if (vol_name[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "get_vol_name failed");
    return -1;
  }
  if (analyze_req(req, ip_len) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_req failed");
    return -1;
  }
  return check_req_value(req);
}

int agent_op_vbs_cli(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data) {
  char block[kCliHead] = {0};
  if (check_req_value_cli_v51(req, block, kWideIpLen, block + kWideIpLen, kNameLen) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "param is invalid");
    return DA_ERR_PARA;
  }
  uint32_t vbs_code = get_cmd(Code(req));
  if (vbs_code == 0) {
    ORU_LOG(ORU_LOG_ERROR, "request cmd code(%d) error.", req->type);
    return DA_ERR_TYPE;
  }
  if (op_alloc_head_and_byte_order(req) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "alloc head or byte order fail");
    return DA_ERR_PARA;
  }
  auto *args = static_cast<char *>(malloc(kCliHead));
  if (args == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc memory fail");
    return DA_ERR_MALLOC_FAIL;
  }
  memcpy(args, block, kCliHead);
  int ret = Send(req, vbs_code, fd, user_data, refresh_volume_info_to_file, args, block);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "send 2 vbs fail,(uvi=%s,volume name=%s)", block, block + kWideIpLen);
    free(args);
  }
  return ret;
}

int agent_op_vbs_custom_cmd(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data) {
  if (req->length < kOldIpLen + kCodeLen || req->length == kNoLength || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "request length(%u) error!", req->length);
    return DA_ERR_TYPE;
  }
  std::string ip;
  if (g_agent_sys_val.manager_ip_family == IP_FAMILY_IPV6) {
    char text[64] = {0};
    if (!Ipv6FieldText(req, text, sizeof(text))) return DA_ERR_TYPE;
    ip = text;
  } else {
    ip = FieldText(req, kOldIpLen);
  }
  return ForwardCustom(req, fd, user_data, kOldIpLen, ip, ORU_LOG_DEBUG);
}

int agent_op_vbs_custom_cmd_v51(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data) {
  if (req->length <= kWideIpLen + kCodeLen - 1 || req->length == kNoLength || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "request length(%u) error!", req->length);
    return DA_ERR_PARA;
  }
  const auto *text = reinterpret_cast<const char *>(req->value);
  if (strnlen(text, kWideIpLen) == kWideIpLen) {
    ORU_LOG(ORU_LOG_ERROR, "req->value length is more than %u.", kWideIpLen);
    return DA_ERR_PARA;
  }
  std::string ip(text);
  if (TextRefused(ip)) {
    ORU_LOG(ORU_LOG_ERROR, "manager ip is invalid");
    return DA_ERR_PARA;
  }
  return ForwardCustom(req, fd, user_data, kWideIpLen, ip, ORU_LOG_INFO);
}

void compute_one_pool_capacity(vbs_pool_volume_info_t *result, const vbs_fl_pool_volume_info_api_t *pool) {
  if (result == nullptr || pool == nullptr) return;
  *result = {};
  result->poolid = pool->poolid;
  result->alloc_capacity = pool->alloc_capacity;
  if (pool->pool_type == 0) {
    ORU_LOG(ORU_LOG_DEBUG, "dl pool %u", pool->poolid);
    result->total_capacity = pool->total_capacity;
    result->used_capacity = pool->used_capacity < pool->total_capacity ? pool->used_capacity : pool->total_capacity;
    return;
  }
  ORU_LOG(ORU_LOG_DEBUG,
          "fl pool %u: total %llu used %llu metadata %llu compressed %llu writable %llu raw %llu media %u attr %u",
          pool->poolid, static_cast<unsigned long long>(pool->total_capacity),
          static_cast<unsigned long long>(pool->used_capacity), static_cast<unsigned long long>(pool->metadata_space),
          static_cast<unsigned long long>(pool->used_space_after_compress),
          static_cast<unsigned long long>(pool->writable_phy_total_capacity),
          static_cast<unsigned long long>(pool->total_raw_capacity), pool->media_type, pool->dedup_compress_attr);
  double used = static_cast<double>(pool->used_capacity) + static_cast<double>(pool->metadata_space);
  double compressed = static_cast<double>(pool->used_space_after_compress) + static_cast<double>(pool->metadata_space);
  double total;
  if (used != 0.0 && compressed != 0.0) {
    double rate = compressed / static_cast<double>(pool->writable_phy_total_capacity);
    total = used / rate;
  } else {
    total = static_cast<double>(pool->total_capacity);
    if (pool->dedup_compress_attr == 1) {
      double diff = pool->media_type == 5 ? 0.0 : pool->media_type == 4 ? 0.058 : 0.015;
      total = ((1.0 - diff) * (0.9 * static_cast<double>(pool->total_raw_capacity))) * 1.4;
    }
  }
  uint64_t total_u = ClampU64(total);
  uint64_t used_u = ClampU64(used);
  result->total_capacity = total_u > pool->total_capacity ? total_u : pool->total_capacity;
  result->used_capacity = total_u < used_u ? total_u : used_u;
  result->mark_del_capacity = pool->mark_del_capacity;
  result->total_available_capacity = pool->total_capacity;
}

void handle_vbs_message_callback(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp, void *) {
  if (req == nullptr || rsp == nullptr || (Code(req) & 0xFFFF) != 0x6D) return;
  constexpr uint32_t kHead = sizeof(vbs_query_pool_alloc_capacity_api_res);
  if (rsp->status != 0 || rsp->length < kHead || rsp->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "rsp status %d is not 0 or length %u is less than %u.", rsp->status, rsp->length, kHead);
    return;
  }
  vbs_query_pool_alloc_capacity_api_res head;
  memcpy(&head, rsp->value, kHead);
  if (head.new_type_flag == 0 || head.pool_num == 0) return;
  uint64_t need = kHead + static_cast<uint64_t>(sizeof(vbs_fl_pool_volume_info_api_t)) * head.pool_num;
  if (rsp->length < need) {
    ORU_LOG(ORU_LOG_ERROR, "pool capacity reply of %u bytes is short of %u pools", rsp->length, head.pool_num);
    return;
  }
  uint32_t out_len = kHead + static_cast<uint32_t>(sizeof(vbs_pool_volume_info_t)) * head.pool_num;
  auto *out = static_cast<uint8_t *>(malloc(out_len));
  if (out == nullptr) return;
  memcpy(out, rsp->value, kHead);
  for (uint32_t i = 0; i < head.pool_num; ++i) {
    vbs_fl_pool_volume_info_api_t pool;
    memcpy(&pool, rsp->value + kHead + i * sizeof(pool), sizeof(pool));
    vbs_pool_volume_info_t one;
    compute_one_pool_capacity(&one, &pool);
    memcpy(out + kHead + i * sizeof(one), &one, sizeof(one));
  }
  free(rsp->value);
  rsp->value = out;
  rsp->length = out_len;
}

void refresh_volume_info_to_file(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp, void *args) {
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "req is null");
    return;
  }
  if (rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "rsp is null");
    return;
  }
  if (args == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "args is null");
    return;
  }
  const auto *block = static_cast<const char *>(args);
  std::string ip(block, strnlen(block, kWideIpLen - 1));
  std::string name(block + kWideIpLen, strnlen(block + kWideIpLen, kNameLen - 1));
  if (rsp->status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "volume operate fail(%d).type=0x%x,uviip=%s,volume name=%s", rsp->status, req->type,
            ip.c_str(), name.c_str());
    return;
  }
  const CliRow *row = CliRowOf(Code(req) & 0xFFFF, &CliRow::api);
  if (row == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "invalid type:%d", req->type);
    return;
  }
  if (client_pool::RunAgentScript("norvane_agent_refresh_volume.sh", {ip, name, row->operation}, 600) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "excute script refresh volume info failed- status=%d, value=%s", 1, name.c_str());
    return;
  }
  ORU_LOG(ORU_LOG_INFO, "volume write to file success");
}

namespace {

// False (logged, headed by who) when the request cannot be read.
bool Readable(const norvane_agent_req_hdr *req, const ev_user_data_t *user_data, const char *who) {
  if (req == nullptr || user_data == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%sinput para failed", who);
    return false;
  }
  if (req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%sinput value failed", who);
    return false;
  }
  return true;
}

}  // namespace

int norvane_agent_op_vbs_api(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data) {
  if (!Readable(req, user_data, "norvane_agent_op_vbs ")) return 1;
  return is_new_ip_struct_version(req->version) ? agent_op_vbs_api_v51(req, fd, user_data)
                                                : agent_op_vbs_api(req, fd, user_data);
}

int norvane_agent_op_vbs_mng(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data) {
  if (!Readable(req, user_data, "norvane_agent_op_vbs ")) return 1;
  int ret = is_new_ip_struct_version(req->version) ? agent_op_vbs_mng_v51(req, fd, user_data)
                                                   : agent_op_vbs_mng(req, fd, user_data);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "call agent_op_vbs_mng failed(%d)", ret);
  return ret;
}

int norvane_agent_op_vbs_cli(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data) {
  if (req == nullptr || req->value == nullptr) return 1;
  int ret = agent_op_vbs_cli(req, fd, user_data);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "operate fail(%d)", ret);
  return ret;
}

int norvane_agent_vbs_custom_cmd(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data) {
  if (!Readable(req, user_data, "")) return 1;
  return is_new_ip_struct_version(req->version) ? agent_op_vbs_custom_cmd_v51(req, fd, user_data)
                                                : agent_op_vbs_custom_cmd(req, fd, user_data);
}
