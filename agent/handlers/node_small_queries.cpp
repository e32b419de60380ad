// Wear degree, consistency check, floating manager address and host name.
#include "handlers/node_small_queries.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <charconv>
#include <string>

#include "config/agent_ip.h"
#include "config/oru_conf_var.h"
#include "handlers/body_decode.h"
#include "handlers/handler_util.h"
#include "utility/request_layouts.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {

constexpr int kWearTimeout = 180;
constexpr size_t kWearValueLen = 4096;
constexpr int kCheckTimeout = 60;
constexpr int kQueryTimeout = 600;
constexpr uint32_t kSpeedLen = BodyFieldSize(kStartCheckFields[0], 0);

using handler_util::ScriptDir;

// "<dir>norvane_agent_handle.sh <word> <args>": the run's status (500000 when not built).
int RunHandle(const std::string &args, int timeout, shell_rsp *out) {
  const std::string dir = ScriptDir();
  if (dir.empty()) return DA_ERR_INNER_ERROR;
  const std::string cmd = dir + "norvane_agent_handle.sh " + args;
  if (cmd.size() >= 512) return DA_ERR_INNER_ERROR;
  shell_operate(cmd.c_str(), out, timeout);
  return out->status;
}

using handler_util::Clear;

// The pool id at pos; false (logged, status DA_ERR_PARA) when the body is short.
bool PoolAt(norvane_agent_req_hdr *req, int pos, uint16_t *pool, norvane_agent_rsp_hdr *rsp) {
  if (analyze_uint16_t(req, pos, pool) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "error to analyze_uint16_t pool_id");
    rsp->status = DA_ERR_PARA;
    return false;
  }
  return true;
}

}  // namespace

int norvane_agent_query_wear_degree_and_running_days(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", req == nullptr ? "p_req" : "p_rsp");
    return DA_ERR_PARA;
  }
  const std::string dir = ScriptDir();
  const std::string cmd = dir + "norvane_agent_query_disk_info.sh disk_wear_degree_and_running_days";
  if (dir.empty() || cmd.size() > 511) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_query_wear_degree_and_running_days:generate cmd fail.");
    rsp->status = DA_ERR_INNER_ERROR;
    return 1;
  }
  std::string value(kWearValueLen, '\0');
  nrv_s32 status = 0;
  shell_operate_with_size(cmd.c_str(), &status, value.data(), value.size(), kWearTimeout);
  if (status != 0) {
    rsp->status = DA_ERR_RUN_SHELL;
    return 1;
  }
  const uint32_t text_len = static_cast<uint32_t>(strnlen(value.data(), value.size() - 1));
  auto *buf = static_cast<uint8_t *>(calloc(1, text_len + 5U));
  if (buf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_query_wear_degree_and_running_days: malloc mem:%u byte failed, errno is %d(%s)",
            text_len + 5U, errno, strerror(errno));
    rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  const uint32_t count = text_len + 1;
  memcpy(buf, &count, sizeof(count));
  memcpy(buf + 4, value.data(), text_len);
  rsp->status = 0;
  rsp->length = text_len + 5U;
  rsp->value = buf;
  return 0;
}

int norvane_agent_start_check_consistency(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_DEBUG, "norvane_agent_start_check_consistency start.");
  if (req == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_start_check_consistency input pointer empty");
    return 1;
  }
  if (req->value == nullptr || req->length < kSpeedLen) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u.", kSpeedLen, req->length);
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  char speed[kSpeedLen] = {0};
  memcpy(speed, req->value, kSpeedLen - 1);
  uint16_t batch = 0;
  uint16_t pool = 0x7fff;
  if (analyze_uint16_t(req, static_cast<int>(BodyFieldOffset(kStartCheckBody, 1, 0)), &batch) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "error to analyze_uint16_t batchNum");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  if (!PoolAt(req, static_cast<int>(BodyFieldOffset(kStartCheckBody, 2, 0)), &pool, rsp)) return 1;
  const std::string quoted = OruShellQuote(speed);
  if (command_parameter_check(speed) != 0 || quoted.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "check speed is invalid");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  shell_rsp out{};
  const std::string args = "start_check_consistency " + quoted + " " + std::to_string(batch) + " " + std::to_string(pool);
  const int ret = RunHandle(args, kCheckTimeout, &out);
  Clear(rsp);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "run shell %s failed, ret_code=%d", "start_check_consistency", ret);
    rsp->status = ret;
    return 1;
  }
  return 0;
}

int norvane_agent_stop_check_consistency(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_stop_check_consistency start");
  if (req == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_stop_check_consistency input pointer empty");
    return 1;
  }
  uint16_t pool = 0x7fff;
  if (!PoolAt(req, static_cast<int>(BodyFieldOffset(kStopCheckBody, 0, 0)), &pool, rsp)) return 1;
  shell_rsp out{};
  const int ret = RunHandle("stop_check_consistency " + std::to_string(pool), kCheckTimeout, &out);
  Clear(rsp);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "run shell %s failed, ret_code=%d", "stop_check_consistency", ret);
    rsp->status = ret;
    return 1;
  }
  return 0;
}

int GetResultForCheckConsistency(int32_t progress, const char *result, norvane_agent_rsp_hdr *rsp) {
  auto *buf = static_cast<uint8_t *>(calloc(1, 4 + CONSISTENCY_RESULT_LEN));
  if (buf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc p_rsp->value failed.");
    rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  memcpy(buf, &progress, sizeof(progress));
  memcpy(buf + 4, result, strnlen(result, CONSISTENCY_RESULT_LEN));
  rsp->value = buf;
  rsp->length = 4 + CONSISTENCY_RESULT_LEN;
  return 0;
}

int norvane_agent_query_check_consistency(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_DEBUG, "norvane_agent_query_check_consistency request.");
  if (req == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", req == nullptr ? "p_req" : "p_rsp");
    return DA_ERR_PARA;
  }
  Clear(rsp);
  uint16_t pool = 0x7fff;
  if (!PoolAt(req, static_cast<int>(BodyFieldOffset(kQueryCheckBody, 0, 0)), &pool, rsp)) return 1;
  shell_rsp out{};
  if (RunHandle("query_check_consistency_progress " + std::to_string(pool), kQueryTimeout, &out) != 0) {
    rsp->status = DA_ERR_RUN_SHELL;
    return 1;
  }
  int32_t progress = 0;
  const char *end = out.value + strnlen(out.value, sizeof(out.value));
  auto parsed = std::from_chars(out.value, end, progress);
  if (parsed.ec != std::errc() || parsed.ptr != end || parsed.ptr == out.value) {
    ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp failed,rsp=%s", out.value);
    rsp->status = DA_FAIL;
    return 1;
  }
  shell_rsp result{};
  if (RunHandle("query_check_consistency_result " + std::to_string(pool), kQueryTimeout, &result) != 0) {
    rsp->status = DA_ERR_RUN_SHELL;
    return 1;
  }
  return GetResultForCheckConsistency(progress, result.value, rsp);
}

int norvane_agent_get_norvane_manager_float_ip(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_get_norvane_manager_float_ip request");
  if (req == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input pointer is empty");
    return 1;
  }
  Clear(rsp);
  char conf[256] = {0};
  std::string file;
  if (DumpOruConfigDirPath(conf, sizeof(conf)) == 0) file = std::string(conf) + "norvane_manager_ip";
  char *ip = nullptr;
  if (file.empty() || get_conf_var(file.c_str(), "norvane_manager_ip", &ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get manager ip from file=%s key=%s failed", file.c_str(), "norvane_manager_ip");
    rsp->status = DA_ERR_OPEN_FILE;
    return 1;
  }
  const uint32_t width = is_new_ip_struct_version(req->version) ? 64 : 16;
  auto *buf = static_cast<uint8_t *>(calloc(1, width));
  if (buf == nullptr) {
    free(ip);
    ORU_LOG(ORU_LOG_ERROR, "malloc p_rsp->value failed");
    rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  memcpy(buf, ip, strnlen(ip, width));
  free(ip);
  rsp->value = buf;
  rsp->length = width;
  return 0;
}

int norvane_agent_query_host_name(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_query_host_name request");
  if (req == nullptr || rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_query_host_name input pointer empty");
    return 1;
  }
  Clear(rsp);
  char name[HOST_NAME_ANSWER_LEN] = {0};
  if (gethostname(name, sizeof(name) - 1) != 0) {
    rsp->status = DA_ERR_INNER_ERROR;
    return 1;
  }
  auto *buf = static_cast<uint8_t *>(calloc(1, HOST_NAME_ANSWER_LEN));
  if (buf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc p_rsp->value failed.");
    rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  memcpy(buf, name, sizeof(name));
  rsp->value = buf;
  rsp->length = HOST_NAME_ANSWER_LEN;
  return 0;
}
