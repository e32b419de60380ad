// The storage data-path switches read or set through the handle script. Every ESN of a request
// reaches the script as one quoted argument, in list order.
#include "handlers/storage_switch.h"

#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>

#include "handlers/handler_util.h"
#include "handlers/mdc_exchange.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {

using handler_util::BodyLen;

// Runs "norvane_agent_handle.sh <words>" and gives its status and value; DA_ERR_RUN_SHELL when the
// script folder is unknown.
nrv_s32 RunSwitchHandle(const std::string &words, int timeout, shell_rsp *rsp) {
  char dir[ORU_DIR_LEN] = {0};
  rsp->status = DA_ERR_RUN_SHELL;
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0) return rsp->status;
  shell_operate((std::string(dir) + "norvane_agent_handle.sh " + words).c_str(), rsp, timeout);
  return rsp->status;
}

// The script's value as a whole decimal number into a 4-byte answer: 0, else DA_FAIL.
template <typename T>
int AnswerNumber(const shell_rsp &rsp, norvane_agent_rsp_hdr *p_rsp, int alloc_fail = DA_FAIL) {
  T v{};
  const char *end = rsp.value + strnlen(rsp.value, sizeof rsp.value);
  auto [ptr, ec] = std::from_chars(rsp.value, end, v);
  if (ec != std::errc() || ptr == rsp.value) {
    ORU_LOG(ORU_LOG_ERROR, "sscanf_s cmd_rsp.value failed");
    p_rsp->status = DA_FAIL;
    return DA_FAIL;
  }
  p_rsp->value = static_cast<uint8_t *>(malloc(sizeof v));
  if (p_rsp->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc p_rsp->value failed");
    p_rsp->status = alloc_fail;
    return alloc_fail;
  }
  memcpy(p_rsp->value, &v, sizeof v);
  p_rsp->length = sizeof v;
  p_rsp->status = 0;
  return 0;
}

void NoBody(norvane_agent_rsp_hdr *p_rsp) {
  p_rsp->length = 0;
  p_rsp->value = nullptr;
}

// 0xb28 and 0xb27: one algorithm, two sub-command pairs.
int GetEsnSwitch(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp, const char *sub, const char *arg) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  NoBody(p_rsp);
  std::vector<std::string> esns;
  if (BodyLen(p_req) == 0) ORU_LOG(ORU_LOG_ERROR, "input pointer empty");
  if (AnalyzeReqEsnInfo(p_req, &esns) != 0) {
    p_rsp->status = DA_FAIL;
    return 0;
  }
  std::string words = GetEsnsStr(esns);
  if (words.empty()) {
    p_rsp->status = DA_FAIL;
    return 0;
  }
  shell_rsp rsp{};
  (void)RunSwitchHandle(std::string(sub) + " " + arg + " " + words, 300, &rsp);
  if (AnswerNumber<nrv_s32>(rsp, p_rsp) == 0 && strcmp(sub, "query_trim_switch_new") == 0) {
    ORU_LOG(ORU_LOG_INFO, "trim_switch(%d)", *reinterpret_cast<nrv_s32 *>(p_rsp->value));
  }
  return 0;
}

}  // namespace

std::string GetEsnsStr(const std::vector<std::string> &esns) {
  if (esns.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "esn number(%u) is invalid", 0u);
    return "";
  }
  std::string out;
  for (const std::string &esn : esns) {
    std::string q = OruShellQuote(esn);
    if (q.empty()) return "";
    out += (out.empty() ? "" : " ") + q;
  }
  return out;
}

int set_dido_switch_close_dido(int dido_switch) {
  ORU_LOG(ORU_LOG_INFO, "dido_switch=%d", dido_switch);
  const char *op = dido_switch == 1 ? "close_inquiry_disk_all_ko" : "load_inquiry_disk_ko";
  return norvane_agent_load_ko(op, 0xFFFF) == 0 ? 0 : static_cast<int>(DA_ERR_KO_LOAD);
}

int norvane_agent_set_dido_switch(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  NoBody(p_rsp);
  if (BodyLen(p_req) != BodyLayoutSize(kDidoSwitchBody, 0)) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u.", 4u, BodyLen(p_req));
    p_rsp->status = DA_ERR_PARA;
    return 0;
  }
  nrv_s32 value = 0;
  memcpy(&value, p_req->value, sizeof value);
  shell_rsp rsp{};
  int ret = RunSwitchHandle("set_dido_switch dido_switch " + std::to_string(value), 600, &rsp);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set switch error %d,%d.", ret, value);
    p_rsp->status = DA_ERR_KO_LOAD;
    return 0;
  }
  ret = RunSwitchHandle("ko_operate check_smartdata_path_exist", 600, &rsp);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_INFO, "no need unload or load %d,%d.", ret, value);
    p_rsp->status = 0;
    return 0;
  }
  ret = set_dido_switch_close_dido(value);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "unload or load %d,%d.", ret, value);
    p_rsp->status = DA_ERR_KO_LOAD;
    return 0;
  }
  p_rsp->status = 0;
  return 0;
}

int norvane_agent_get_nvme_driver(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  NoBody(p_rsp);
  shell_rsp rsp{};
  nrv_s32 result = RunSwitchHandle("check_nvme_driver", 600, &rsp);
  ORU_LOG(ORU_LOG_INFO, "get nvme install error %d.", result);
  p_rsp->value = static_cast<uint8_t *>(malloc(sizeof result));
  if (p_rsp->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc mem  (msg type %llu) failed.", 0xF94ULL);
    p_rsp->status = DA_ERR_PARA;
    return 0;
  }
  memcpy(p_rsp->value, &result, sizeof result);
  p_rsp->length = sizeof result;
  p_rsp->status = 0;
  return 0;
}

int norvane_agent_get_spdk_switch(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  NoBody(p_rsp);
  const char *query = nullptr;
  std::vector<std::string> esns;
  if (analyze_spdk_request(p_req, &query, &esns) != 0) {
    p_rsp->status = DA_FAIL;
    return 0;
  }
  std::string words = std::string("query_spdk_switch ") + query;
  if (!esns.empty()) {
    std::string list = GetEsnsStr(esns);
    if (list.empty()) {
      p_rsp->status = DA_FAIL;
      return 0;
    }
    words += " " + list;
  }
  shell_rsp rsp{};
  (void)RunSwitchHandle(words, 180, &rsp);
  (void)AnswerNumber<nrv_s32>(rsp, p_rsp);
  return 0;
}

int norvane_agent_set_spdk_switch(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  NoBody(p_rsp);
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_set_spdk_switch start.");
  if (BodyLen(p_req) < BodyLayoutSize(kSpdkSwitchBody, 0)) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u.", 4u, BodyLen(p_req));
    p_rsp->status = DA_ERR_PARA;
    return 0;
  }
  nrv_u32 value = 0;
  memcpy(&value, p_req->value, sizeof value);
  shell_rsp rsp{};
  int ret = RunSwitchHandle("set_spdk_switch " + std::to_string(static_cast<int>(value)), 180, &rsp);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_set_spdk_switch failed, err_code=%d", ret);
    p_rsp->status = DA_FAIL;
    return 0;
  }
  p_rsp->status = 0;
  return 0;
}

int norvane_agent_get_trim_switch_new(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  return GetEsnSwitch(p_req, p_rsp, "query_trim_switch_new", "query_trim_cap");
}

int norvane_agent_get_forceWb_switch(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  return GetEsnSwitch(p_req, p_rsp, "query_force_wb_switch", "query_forcewb_cap");
}

int norvaneAgentGetTrimSwitch(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  NoBody(p_rsp);
  if (BodyLen(p_req) < BodyLayoutSize(kTrimSwitchBody, 0)) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u.", SWITCH_ESN_LEN, BodyLen(p_req));
    p_rsp->status = DA_ERR_PARA;
    return 0;
  }
  const char *text = reinterpret_cast<const char *>(p_req->value);
  std::string esn = GetEsnsStr({std::string(text, strnlen(text, SWITCH_ESN_LEN - 1))});
  shell_rsp rsp{};
  if (esn.empty() || RunSwitchHandle("query_trim_switch " + esn, 60, &rsp) != 0) {
    p_rsp->status = DA_FAIL;
    return 0;
  }
  (void)AnswerNumber<nrv_u32>(rsp, p_rsp);
  return 0;
}

int norvaneAgentGetInstanceSwitch(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  NoBody(p_rsp);
  if (BodyLen(p_req) == 0) ORU_LOG(ORU_LOG_ERROR, "input pointer empty");
  std::vector<std::string> esns;
  if (int ret = AnalyzeGetInstanceRequest(p_req, &esns); ret != 0) {
    p_rsp->status = ret;
    return 0;
  }
  std::string words = GetEsnsStr(esns);
  if (words.empty()) {
    p_rsp->status = DA_FAIL;
    return 0;
  }
  ORU_LOG(ORU_LOG_INFO, "esns=%s.", words.c_str());
  shell_rsp rsp{};
  int ret = RunSwitchHandle("query_instance_switch " + words, 60, &rsp);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvaneAgentGetInstanceSwitch failed, err_code=%d", ret);
    p_rsp->status = DA_FAIL;
    return 0;
  }
  (void)AnswerNumber<nrv_s32>(rsp, p_rsp);
  return 0;
}

int query_plog_client_process(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  NoBody(p_rsp);
  shell_rsp rsp{};
  int ret = RunSwitchHandle("query_plog_client_process_info", 10, &rsp);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "query_plog_client_process failed, err_code=%d", ret);
    p_rsp->status = DA_FAIL;
    return 0;
  }
  (void)AnswerNumber<nrv_u32>(rsp, p_rsp);
  return 0;
}
