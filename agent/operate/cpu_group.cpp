#include "operate/cpu_group.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kCpuGroupTimeout = 300;
constexpr uint32_t kCpuIdsMaxLen = 2048;
constexpr size_t kCpuInfoLen = 4096;
constexpr size_t kAddHeadLen = 8;  // coreNum, cpuIdsLen

// "<script dir>norvane_cpu_group.sh <sub-command>", or empty when the folder is unknown.
std::string CpuGroupCommand(const char *sub) {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return std::string();
  return std::string(dir) + "norvane_cpu_group.sh " + sub;
}

void StartAnswer(norvane_agent_rsp_hdr *rsp) {
  rsp->status = 0;
  rsp->length = 0;
  rsp->value = nullptr;
}

}  // namespace

int QueryCpuGroupInfo(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "QueryCpuGroupInfo input pointer empty.");
    return 1;
  }
  StartAnswer(rsp);
  std::string cmd = CpuGroupCommand("query_cpu_info");
  nrv_s32 status = 1;
  char *value = static_cast<char *>(calloc(1, kCpuInfoLen));
  if (value == nullptr || cmd.empty()) {
    free(value);
    rsp->status = 1;
    return 1;
  }
  shell_operate_with_size(cmd.c_str(), &status, value, kCpuInfoLen, kCpuGroupTimeout);
  if (status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Fail to query cpu group info, cmdRsp[%d].", status);
    free(value);
    rsp->status = 1;
    return 1;
  }
  size_t len = strnlen(value, kCpuInfoLen);
  if (len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid length of status string %zu.", len);
    free(value);
    rsp->status = 1;
    return 1;
  }
  // The body is the text with its NUL; the buffer is handed over as it is.
  rsp->value = reinterpret_cast<uint8_t *>(value);
  rsp->length = static_cast<uint32_t>(len + 1);
  return 0;
}

int RevokeAddCpuGroup(uint32_t coreNum, uint32_t cpuIdsLen, const char *cpuIds) {
  if (cpuIds == nullptr) return 1;
  std::string cmd = CpuGroupCommand("add_cpu_group");
  // The CPU id text comes from the request: one argument whatever it holds.
  std::string ids = OruShellQuote(std::string_view(cpuIds, strnlen(cpuIds, cpuIdsLen)));
  if (cmd.empty() || ids.empty()) return 1;
  cmd += " " + ids + " " + std::to_string(coreNum);
  shell_rsp out{};
  shell_operate(cmd.c_str(), &out, kCpuGroupTimeout);
  return out.status;
}

int AddCpuGroup(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "AddCpuGroup input pointer empty.");
    return 1;
  }
  StartAnswer(rsp);
  if (req->value == nullptr || req->length <= kAddHeadLen) {
    ORU_LOG(ORU_LOG_ERROR, "Invalid parameter: the actual length of string is less than described length!");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  uint32_t coreNum = 0;
  uint32_t cpuIdsLen = 0;
  memcpy(&coreNum, req->value, sizeof coreNum);
  memcpy(&cpuIdsLen, req->value + 4, sizeof cpuIdsLen);
  if (cpuIdsLen > kCpuIdsMaxLen) {
    ORU_LOG(ORU_LOG_ERROR, "The length of cpuIds beyond [%u].", kCpuIdsMaxLen);
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  if (req->length < cpuIdsLen + kAddHeadLen) {
    ORU_LOG(ORU_LOG_ERROR, "Invalid parameter: the actual length of req is greater than req->length.");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  std::string ids(reinterpret_cast<const char *>(req->value) + kAddHeadLen, cpuIdsLen);
  int ret = RevokeAddCpuGroup(coreNum, cpuIdsLen, ids.c_str());
  rsp->status = ret;
  ORU_LOG(ORU_LOG_INFO, "AddCpuGroup end, ret[%d].", ret);
  return ret == 0 ? 0 : 1;
}

int DelCpuGroup(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "DelCpuGroup input pointer empty.");
    return 1;
  }
  StartAnswer(rsp);
  std::string cmd = CpuGroupCommand("del_cpu_group");
  if (cmd.empty()) {
    rsp->status = 1;
    return 1;
  }
  shell_rsp out{};
  shell_operate(cmd.c_str(), &out, kCpuGroupTimeout);
  rsp->status = out.status;
  ORU_LOG(ORU_LOG_INFO, "DelCpuGroup end, rsp->status[%d].", rsp->status);
  return rsp->status == 0 ? 0 : 1;
}
