// Address by section, attached volumes, the OSD ESNs of conf/agentMonitor and the highest message
// version.
#include "handlers/node_plan_query.h"

#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <string>
#include <vector>

#include "config/oru_ini.h"
#include "handlers/handler_util.h"
#include "ip_addr/ip_section.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

static_assert(BodyLayoutSize(kIpSectionBody, 0) == IP_SECTION_TEXT_LEN, "0x10E body: one section text");

namespace {

constexpr int kPlanScriptTimeout = 600;
constexpr size_t kIpAnswerLen = 64;
constexpr size_t kEsnLen = 64;
constexpr size_t kIpListLen = 8192;

using handler_util::ScriptDir;

std::string AgentMonitorFile() {
  char dir[ORU_DIR_LEN] = {0};
  return DumpOruConfigDirPath(dir, sizeof dir) == 0 ? std::string(dir) + "agentMonitor" : "";
}

// A zeroed answer body of len bytes, or false with DA_ERR_MALLOC_FAIL.
bool Answer(norvane_agent_rsp_hdr *p_rsp, size_t len) {
  p_rsp->value = static_cast<uint8_t *>(calloc(1, len));
  if (p_rsp->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc p_rsp->value failed");
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return false;
  }
  p_rsp->length = static_cast<nrv_u32>(len);
  return true;
}

}  // namespace

int CheckParaForGetIp(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input parameter invalid, p_req->value is NULL");
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  if (p_req->length < BodyLayoutSize(kIpSectionBody, 0)) {
    ORU_LOG(ORU_LOG_ERROR, "input parameter invalid, p_req->length=%d", static_cast<int>(p_req->length));
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  return 0;
}

int get_ip_by_ip_section(const char *begin_ip, const char *end_ip, int ip_type, char *result_ip, size_t ip_len,
                         norvane_agent_rsp_hdr *p_rsp) {
  std::string dir = ScriptDir();
  std::string cmd = dir + "network_command.sh get_all_ip_by_type " + std::to_string(ip_type);
  std::vector<char> list(kIpListLen, 0);
  nrv_s32 status = DA_ERR_RUN_SHELL;
  if (!dir.empty()) shell_operate_with_size(cmd.c_str(), &status, list.data(), list.size(), kPlanScriptTimeout);
  if (status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to execute: command=%s", cmd.c_str());
    p_rsp->status = DA_ERR_RUN_SHELL;
    return 1;
  }
  bool found = false;
  char *save = nullptr;
  for (char *ip = strtok_r(list.data(), "@", &save); ip != nullptr; ip = strtok_r(nullptr, "@", &save)) {
    int low = 0;
    int high = 0;
    if (ip_compare_by_value(ip, begin_ip, ip_type, &low) != 0 || ip_compare_by_value(ip, end_ip, ip_type, &high) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "fail to get ip by ip_section");
      p_rsp->status = DA_ERR_PARA;
      return 1;
    }
    if (low == 1 || high == -1) continue;  // below the first or above the last address
    if (found) {
      ORU_LOG(ORU_LOG_ERROR, "find more than one ip(%s) by ip_section", ip);
      p_rsp->status = DA_ERR_NETWORK_PLAN_IP_IS_MORE_THAN_2;
      return 1;
    }
    found = true;
    snprintf(result_ip, ip_len, "%s", ip);
  }
  if (!found) {
    ORU_LOG(ORU_LOG_ERROR, "no find ip by ip_section");
    p_rsp->status = DA_ERR_GET_NODE_IP;
    return 1;
  }
  return 0;
}

int norvane_agent_get_ip_by_ip_section(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (check_input_para(p_req, p_rsp) != 0) return DA_ERR_PARA;
  p_rsp->length = 0;
  p_rsp->value = nullptr;
  if (CheckParaForGetIp(p_req, p_rsp) != 0) return 0;
  char section[IP_SECTION_TEXT_LEN] = {0};
  memcpy(section, p_req->value, IP_SECTION_TEXT_LEN - 1);
  char begin_ip[IP_SECTION_TEXT_LEN] = {0};
  char end_ip[IP_SECTION_TEXT_LEN] = {0};
  int ip_type = -1;
  if (ip_section_resolve(section, begin_ip, end_ip, &ip_type) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to get ip by ip_section=%s", section);
    p_rsp->status = DA_ERR_PARA;
    return 0;
  }
  ORU_LOG(ORU_LOG_INFO, "begin_ip=%s, end_ip=%s, ip_type=%d", begin_ip, end_ip, ip_type);
  char result_ip[kIpAnswerLen] = {0};
  if (get_ip_by_ip_section(begin_ip, end_ip, ip_type, result_ip, sizeof result_ip, p_rsp) != 0) return 0;
  if (!Answer(p_rsp, kIpAnswerLen)) return 0;
  memcpy(p_rsp->value, result_ip, sizeof result_ip);
  ORU_LOG(ORU_LOG_INFO, "get result_ip=%s by ip section=%s", result_ip, section);
  p_rsp->status = 0;
  return 0;
}

int norvane_agent_query_node_attach_volume(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (check_input_para(p_req, p_rsp) != 0) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "norvane agent start norvane_agent_query_node_volume_attach.");
  p_rsp->length = 0;
  p_rsp->value = nullptr;
  std::string dir = ScriptDir();
  std::string cmd = dir + "norvane_agent_handle.sh query_node_volume_attach";
  shell_rsp rsp{};
  rsp.status = DA_ERR_RUN_SHELL;
  if (!dir.empty()) shell_operate(cmd.c_str(), &rsp, kPlanScriptTimeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to call shell_operate command=%s", cmd.c_str());
    p_rsp->status = DA_ERR_QUERY_ATTACH_VOLUME_FAIL;
    return 0;
  }
  if (!Answer(p_rsp, 9)) return 0;
  p_rsp->value[0] = rsp.value[0] != '0' ? 1 : 0;
  p_rsp->status = 0;
  return 0;
}

int read_agent_monitor(query_esn_rsp *rsp, int n, const query_esn_req *req) {
  std::string file = AgentMonitorFile();
  for (int i = 1; i <= n; ++i) {
    std::string key = "osd_" + std::to_string(req->poolId) + "_" + std::to_string(i) + "_para";
    char buf[kEsnLen] = {0};
    if (file.empty() ||
        read_profile_string("OSD_PROCESS", key.c_str(), buf, sizeof buf, "", file.c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "read_profile_string error, key=%s, buf=%s", key.c_str(), buf);
      return 1;
    }
    memcpy(rsp->esns[i - 1].esn, buf, sizeof buf);
  }
  return 0;
}

int query_esn_from_agent_monitor(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (check_input_para(p_req, p_rsp) != 0) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "query_esn_from_agent_monitor start.");
  p_rsp->status = DA_FAIL;
  p_rsp->length = 0;
  p_rsp->value = nullptr;
  nrv_u32 len = p_req->value == nullptr ? 0 : p_req->length;
  constexpr nrv_u32 kNeed = BodyLayoutSize(kQueryEsnBody, 0);
  if (len < kNeed) {
    ORU_LOG(ORU_LOG_ERROR, "req len(%d) is smaller than need len(%u).", static_cast<int>(len),
            static_cast<unsigned>(kNeed));
    p_rsp->status = DA_ERR_PARA;
    return 0;
  }
  query_esn_req req{};
  memcpy(&req, p_req->value, sizeof req);
  std::string file = AgentMonitorFile();
  std::string key = "osd_" + std::to_string(req.poolId) + "_num";
  char num_text[32] = {0};
  if (file.empty() ||
      read_profile_string("OSD_PROCESS", key.c_str(), num_text, sizeof num_text, "", file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "read_profile_string error, key=%s_num.", "osd");
    return 0;
  }
  // The count sizes the answer: only a whole decimal number that fits the answer's 16-bit count.
  int n = -1;
  const char *end = num_text + strlen(num_text);
  auto [ptr, ec] = std::from_chars(num_text, end, n);
  if (ec != std::errc() || ptr != end || n < 0 || n > 0xFFFF) {
    ORU_LOG(ORU_LOG_ERROR, "osd number(%s) of pool %u is invalid", num_text, static_cast<unsigned>(req.poolId));
    return 0;
  }
  size_t size = sizeof(query_esn_rsp) + kEsnLen * static_cast<size_t>(n);
  auto *rsp = static_cast<query_esn_rsp *>(calloc(1, size));
  if (rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "mlloc memory  fail.");
    return 0;
  }
  rsp->esn_num = static_cast<nrv_u16>(n);
  if (read_agent_monitor(rsp, n, &req) != 0) {
    free(rsp);
    return 0;
  }
  p_rsp->value = reinterpret_cast<uint8_t *>(rsp);
  p_rsp->length = static_cast<nrv_u32>(size);
  p_rsp->status = 0;
  ORU_LOG(ORU_LOG_INFO, "query_esn_from_agent_monitor end.");
  return 0;
}

int query_agent_max_cmd_version(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  p_rsp->length = 0;
  p_rsp->value = static_cast<uint8_t *>(malloc(sizeof(nrv_s32)));
  if (p_rsp->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc p_rsp.value failed");
    return 0;
  }
  nrv_s32 version = AGENT_MAX_CMD_VERSION;
  memcpy(p_rsp->value, &version, sizeof version);
  p_rsp->length = sizeof version;
  p_rsp->status = 0;
  return 0;
}
