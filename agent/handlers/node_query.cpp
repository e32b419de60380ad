// The cluster serial number, its check against a foreign one, the server type and the CPU answers.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/agent_intake.h"
#include "handlers/agent_cluster_check.h"
#include "handlers/node_query.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"

namespace {

constexpr size_t kEsnAnswerLen = 64;

// "<script folder>norvane_agent_handle.sh <sub-command>" (fixed words only).
std::string HandleScript(const char *sub) {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0) return "";
  return std::string(dir) + "norvane_agent_handle.sh " + sub;
}

// Hands a new zero-filled body of len bytes to the answer; false when it cannot be allocated.
bool NewBody(norvane_agent_rsp_hdr *rsp, size_t len) {
  rsp->value = static_cast<uint8_t *>(calloc(1, len));
  if (rsp->value == nullptr) {
    rsp->status = DA_ERR_MALLOC_FAIL;
    return false;
  }
  rsp->length = static_cast<nrv_u32>(len);
  return true;
}

}  // namespace

int norvane_agent_get_esn(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  shell_rsp rsp{};
  std::string cmd = HandleScript("query_cluster_sn");
  rsp.status = DA_ERR_RUN_SHELL;
  if (!cmd.empty()) shell_operate(cmd.c_str(), &rsp, 60);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "query cluster sn error");
    p_rsp->status = DA_ERR_RUN_SHELL;
    return 0;
  }
  ORU_LOG(ORU_LOG_INFO, "esn is %s", rsp.value);
  if (!NewBody(p_rsp, kEsnAnswerLen)) return 0;
  // Four zero bytes, then the serial as text in the remaining 60.
  memcpy(p_rsp->value + 4, rsp.value, strnlen(rsp.value, kEsnAnswerLen - 5));
  p_rsp->status = 0;
  return 0;
}

int agent_check_esn(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  if (p_req == nullptr || p_req->value == nullptr || p_req->length == 0) {
    // Without a serial there is nothing to vouch for: refused as a malformed body.
    ORU_LOG(ORU_LOG_ERROR, "agent_check_esn value input pointer empty");
    p_rsp->status = DA_ERR_PARA;
    return 0;
  }
  constexpr uint32_t kNeed = BodyLayoutSize(kCheckEsnBody, 0);
  if (p_req->length < kNeed) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u.", static_cast<unsigned>(kNeed), p_req->length);
    p_rsp->status = DA_ERR_PARA;
    return 0;
  }
  char esn[kCheckEsnFields[0].size + 1] = {0};
  memcpy(esn, p_req->value, kCheckEsnFields[0].size);
  int ret = norvane_agent_check_esn(esn);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "agent_check_esn clear %s failed, status:%d", esn, ret);
    p_rsp->status = DA_ERR_CLUSTER_ESN_IS_DIFFERENT;
    return 0;
  }
  p_rsp->status = 0;
  return 0;
}

int handle_query_server_type(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_handle_query_server_type start");
  constexpr size_t len = sizeof(g_agent_server_flag.str_server_type);
  if (!NewBody(p_rsp, len)) return 0;
  memcpy(p_rsp->value, g_agent_server_flag.str_server_type, len - 1);
  p_rsp->status = 0;
  return 0;
}

int norvane_agent_get_node_cpu_info(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  shell_rsp rsp{};
  std::string cmd = HandleScript("query_node_cpu_info");
  rsp.status = DA_ERR_RUN_SHELL;
  if (!cmd.empty()) shell_operate(cmd.c_str(), &rsp, 20);
  s_node_cpu_info info{};
  unsigned cores = 0;
  char tail = 0;
  int ret = rsp.status == 0 ? sscanf(rsp.value, "%31[^@]@%u%c", info.cpu_type, &cores, &tail) : 0;
  // Both parts present, the count a plain number, the type within its 31 characters.
  if (rsp.status != 0 || ret != 2) {
    ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp failed return string=%s status=%d ret=%d", rsp.value,
            rsp.status, ret);
    p_rsp->status = DA_FAIL;
    return 0;
  }
  info.cpu_cores = cores;
  ORU_LOG(ORU_LOG_INFO, "cpu_type=%s, cpu_cores=%d", info.cpu_type, static_cast<int>(cores));
  if (!NewBody(p_rsp, sizeof info)) return 0;
  memcpy(p_rsp->value, &info, sizeof info);
  p_rsp->status = 0;
  return 0;
}
