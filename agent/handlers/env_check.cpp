// The environment questions: each runs its script (or asks the platform library) and answers a JSON
// text, a 4-byte number, the label text or a bare status.
#include "handlers/env_check.h"

#include <cjson/cJSON.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "handlers/handler_util.h"
#include "tvax.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

env_check_hooks g_env_check_hooks;

namespace {

constexpr int kMemTimeout = 600;
constexpr int kShortTimeout = 10;
constexpr int kDsmTimeout = 5;
// The label program has no time limit of its own; a hung one must not hold the request thread.
constexpr int kLabelTimeout = 60;
constexpr size_t kLabelLen = 128;

using handler_util::Clear;

void Fail(norvane_agent_rsp_hdr *rsp, int status) {
  free(rsp->value);
  rsp->status = status;
  rsp->length = 0;
  rsp->value = nullptr;
}

std::string Script(const char *script, const char *words) {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0) return std::string();
  return std::string(dir) + script + " " + words;
}

// {"<member>": number} printed unformatted as the body, its NUL counted: 0 or DA_ERR_MALLOC_FAIL.
int JsonNumberAnswer(const char *member, double number, norvane_agent_rsp_hdr *rsp) {
  cJSON *json = cJSON_CreateObject();
  if (json == nullptr || cJSON_AddNumberToObject(json, member, number) == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc pJson failed");
    cJSON_Delete(json);
    return DA_ERR_MALLOC_FAIL;
  }
  char *text = cJSON_PrintUnformatted(json);
  cJSON_Delete(json);
  if (text == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc p_rsp->value failed");
    return DA_ERR_MALLOC_FAIL;
  }
  size_t len = strlen(text) + 1;
  auto *body = static_cast<uint8_t *>(malloc(len));
  if (body != nullptr) memcpy(body, text, len);
  cJSON_free(text);
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc p_rsp->value failed");
    return DA_ERR_MALLOC_FAIL;
  }
  rsp->status = 0;
  rsp->length = static_cast<uint32_t>(len);
  rsp->value = body;
  return 0;
}

int IntAnswer(int32_t number, norvane_agent_rsp_hdr *rsp) {
  auto *body = static_cast<uint8_t *>(malloc(sizeof number));
  if (body == nullptr) return DA_ERR_MALLOC_FAIL;
  memcpy(body, &number, sizeof number);
  rsp->status = 0;
  rsp->length = sizeof number;
  rsp->value = body;
  return 0;
}

// The memory script's one number: 0 with *out, the script's status, or DA_ERR_INNER_ERROR when the
// value is not one number.
int MemoryNumber(const char *sub, unsigned long long *out) {
  std::string cmd = Script("norvane_agent_handle.sh", sub);
  if (cmd.empty()) return DA_ERR_RUN_SHELL;
  shell_rsp sh;
  memset(&sh, 0, sizeof sh);
  shell_operate(cmd.c_str(), &sh, kMemTimeout);
  if (sh.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Parse shell failed, rsp status [%d]", sh.status);
    return sh.status;
  }
  static const shell_rsp_parser_body kNumber[] = {{"%llu", 0, 0}};
  unsigned long long number = 0;
  if (parser_shell_rsp(&sh, &number, sizeof number, 1, kNumber, 1) != 1) {
    ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp failed return string=%s ", sh.value);
    return DA_ERR_INNER_ERROR;
  }
  *out = number;
  return 0;
}

// A script's value scanned as one decimal number, its status not looked at: true with *out.
bool ScriptInt(const char *script, const char *sub, int timeout, int32_t *out, std::string *value) {
  std::string cmd = Script(script, sub);
  if (cmd.empty()) return false;
  shell_rsp sh;
  memset(&sh, 0, sizeof sh);
  shell_operate(cmd.c_str(), &sh, timeout);
  sh.value[sizeof sh.value - 1] = '\0';
  *value = sh.value;
  int number = 0;
  if (sscanf(sh.value, "%d", &number) != 1) return false;
  *out = number;
  return true;
}

}  // namespace

void record_responce(norvane_agent_rsp_hdr *rsp) { Fail(rsp, DA_ERR_MALLOC_FAIL); }

int meminfo_check(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *rsp) {
  Clear(rsp);
  ORU_LOG(ORU_LOG_INFO, "meminfo_check start");
  unsigned long long free_mem = 0;
  int ret = MemoryNumber("meminfo_check", &free_mem);
  if (ret == 0) ret = JsonNumberAnswer("free_mem", static_cast<double>(free_mem), rsp);
  if (ret != 0) Fail(rsp, ret);
  ORU_LOG(ORU_LOG_INFO, "meminfo_check end");
  return ret;
}

int total_meminfo_check(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *rsp) {
  Clear(rsp);
  unsigned long long total = 0;
  int ret = MemoryNumber("query_mem_total", &total);
  if (ret == 0) ret = JsonNumberAnswer("total_mem", static_cast<double>(total), rsp);
  if (ret != 0) {
    record_responce(rsp);
    return DA_ERR_MALLOC_FAIL;
  }
  return 0;
}

int environment_type_check(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *rsp) {
  Clear(rsp);
  ORU_LOG(ORU_LOG_INFO, "environment_type_check start");
  int type = tvax_get_machine_type();
  ORU_LOG(ORU_LOG_INFO, "env type is %d", type);
  int ret = JsonNumberAnswer("env_type", type, rsp);
  if (ret != 0) Fail(rsp, ret);
  return ret;
}

int norvane_agent_query_electronic_label(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *rsp) {
  Clear(rsp);
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_query_electronic_label start...");
  char dir[ORU_DIR_LEN] = {0};
  char *out = nullptr;
  if (DumpOruScriptDirPath(dir, sizeof dir) == 0) {
    // The exact line the command check knows; no request word is in it.
    std::string cmd = std::string("python ") + dir + "modify_electronic_label.py \"get_label_from_broad\"";
    out = run_command(cmd.c_str(), kLabelTimeout, 4096);
  }
  if (out == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get label from broad failed.");
    rsp->status = DA_FAIL;
    return DA_FAIL;
  }
  // The first line, its line feed kept, at most 127 characters; zeros after it.
  auto *body = static_cast<uint8_t *>(calloc(1, kLabelLen));
  if (body == nullptr) {
    free(out);
    ORU_LOG(ORU_LOG_ERROR, "malloc p_rsp->value failed error.");
    rsp->status = DA_ERR_MALLOC_FAIL;
    return DA_ERR_MALLOC_FAIL;
  }
  size_t n = 0;
  while (n < kLabelLen - 1 && out[n] != '\0') {
    body[n] = static_cast<uint8_t>(out[n]);
    if (out[n++] == '\n') break;
  }
  free(out);
  rsp->length = kLabelLen;
  rsp->value = body;
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_query_electronic_label end,value(%s)", reinterpret_cast<char *>(body));
  return 0;
}

int norvane_agent_query_bios_info(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *rsp) {
  Clear(rsp);
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_query_bios_info start...");
  int32_t type = 0;
  std::string value;
  if (!ScriptInt("norvane_agent_handle.sh", "query_bios_type", kShortTimeout, &type, &value)) {
    ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp failed errno=%d (%s),rsp=%s", 0, "no number", value.c_str());
    rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return DA_ERR_ANALYZE_REQ_HDR;
  }
  int ret = IntAnswer(type, rsp);
  if (ret != 0) Fail(rsp, ret);
  return ret;
}

int norvane_agent_query_bbu_memory_size(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *rsp) {
  Clear(rsp);
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_query_bbu_memory_size start...");
  if (g_env_check_hooks.m2_memory_size == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get m2 memory size faild: no M.2 size reader registered");
    rsp->status = DA_FAIL;
    return DA_FAIL;
  }
  int size = g_env_check_hooks.m2_memory_size();
  if (size <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "get m2 memory size faild, memory_size:%d", size);
    rsp->status = DA_FAIL;
    return DA_FAIL;
  }
  int ret = IntAnswer(size, rsp);
  if (ret != 0) Fail(rsp, ret);
  return ret;
}

int query_driver_support_dsm(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *rsp) {
  Clear(rsp);
  std::string cmd = Script("network_command.sh", "net_op query_driver_support_dsm");
  if (cmd.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "generate command failed");
    rsp->status = DA_FAIL;
    return DA_FAIL;
  }
  shell_rsp sh;
  memset(&sh, 0, sizeof sh);
  shell_operate(cmd.c_str(), &sh, kDsmTimeout);
  if (sh.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "query_driver_support_dsm fail, cmd=%s status=%d.", cmd.c_str(), sh.status);
    rsp->status = DA_FAIL;
    return DA_FAIL;
  }
  ORU_LOG(ORU_LOG_INFO, "query driver support dsm success");
  return 0;
}

int CheckCgroupConfig(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *rsp) {
  Clear(rsp);
  int32_t value = 0;
  std::string text;
  if (!ScriptInt("norvane_agent_handle.sh", "check_cgroup_config", kShortTimeout, &value, &text)) {
    ORU_LOG(ORU_LOG_ERROR, "sscanf_s cmd_rsp.value failed");
    rsp->status = DA_FAIL;
    return DA_FAIL;
  }
  if (IntAnswer(value, rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "malloc p_rsp->value failed");
    Fail(rsp, DA_FAIL);
    return DA_FAIL;
  }
  return 0;
}
