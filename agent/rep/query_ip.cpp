#include "rep/query_ip.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {
constexpr size_t kIpCmdMax = 1023;
constexpr int kQueryTimeout = 10;
}  // namespace

nrv_u32 switch_ip_to_num(const nrv_u32 *b) {
  return ((b[0] & 0xFFu) << 24) | ((b[1] & 0xFFu) << 16) | ((b[2] & 0xFFu) << 8) | (b[3] & 0xFFu);
}

int get_ip_from_value_v51(const char *text, ip_resq_info_v51 *answer) {
  if (text == nullptr || answer == nullptr) return -1;
  std::string all = text;
  size_t from = 0;
  while (from < all.size()) {
    size_t at = all.find('@', from);
    std::string piece = all.substr(from, at == std::string::npos ? std::string::npos : at - from);
    from = at == std::string::npos ? all.size() : at + 1;
    if (piece.empty()) continue;
    if (answer->ip_num >= QUERY_IP_MAX) return -2;
    memcpy(answer->ip_info[answer->ip_num], piece.data(), piece.size() < QUERY_IP_LEN ? piece.size() : QUERY_IP_LEN);
    ORU_LOG(ORU_LOG_INFO, "ip = %.64s", answer->ip_info[answer->ip_num]);
    ++answer->ip_num;
  }
  if (answer->ip_num == 0) {
    ORU_LOG(ORU_LOG_ERROR, "no ip num.");
    return -1;
  }
  return 0;
}

int norvane_agent_query_ip_by_mask(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr || p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is wrong");
    if (p_rsp != nullptr) p_rsp->status = DA_ERR_PARA;
    return DA_ERR_PARA;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  constexpr uint32_t kLen = BodyLayoutSize(kQueryIpBody, 0);
  if (p_req->length != kLen) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u", static_cast<unsigned>(kLen), p_req->length);
    p_rsp->status = DA_ERR_PARA;
    return p_rsp->status;
  }
  const auto *req = reinterpret_cast<const ip_req_info *>(p_req->value);
  char mask[64] = {0};
  char port[256] = {0};
  snprintf(mask, sizeof(mask), "%.63s", req->ip_mask);
  snprintf(port, sizeof(port), "%.255s", req->net_port);
  ORU_LOG(ORU_LOG_INFO, "to be query ip. ip_mask=%s net_port=%s", mask, port);
  // Both fields come from the request: each reaches the script as exactly one argument, an empty
  // one included.
  std::string qm = OruShellQuote(mask);
  std::string qp = OruShellQuote(port);
  std::string cmd = nrv_rooted("/opt/kelvane/agent/script/comm_adapter/inquery_ip.sh") + " " +
                    (mask[0] != '\0' ? "get_ips" : "get_netport") + " " + qm + " " + qp;
  shell_rsp rsp{};
  if (qm.empty() || qp.empty() || cmd.size() > kIpCmdMax) {
    rsp.status = 1;
  } else {
    shell_operate(cmd.c_str(), &rsp, kQueryTimeout);
  }
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "ip_mask or net_port param error. ip_mask=%s net_port=%s", mask, port);
    p_rsp->status = DA_ERR_GET_IP_FAIL;
    return p_rsp->status;
  }
  if (strcmp(rsp.value, "no_ip") == 0) {
    ORU_LOG(ORU_LOG_ERROR, "not find ip. ip_mask=%s  net_port=%s", mask, port);
    p_rsp->status = DA_ERR_GET_IP_FAIL;
    return p_rsp->status;
  }
  auto *answer = static_cast<ip_resq_info_v51 *>(calloc(1, sizeof(ip_resq_info_v51)));
  if (answer == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc resp fail.");
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return p_rsp->status;
  }
  int ret = get_ip_from_value_v51(rsp.value, answer);
  if (ret == -1) {
    ORU_LOG(ORU_LOG_ERROR, "get_ip_from_value fail.");
    free(answer);
    p_rsp->status = DA_ERR_GET_IP_FAIL;
    return p_rsp->status;
  }
  if (ret == -2) {
    ORU_LOG(ORU_LOG_ERROR, "ip num error.");
    p_rsp->status = DA_ERR_GET_IP_FAIL;
  }
  p_rsp->value = reinterpret_cast<uint8_t *>(answer);
  p_rsp->length = sizeof(ip_resq_info_v51);
  return p_rsp->status;
}
