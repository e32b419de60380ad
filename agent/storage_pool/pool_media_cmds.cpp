#include "storage_pool/pool_media_cmds.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>

#include <memory>
#include <string>

#include "config/agent_ip.h"
#include "disk/disk_lists.h"
#include "storage_pool/pool_mode_body.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {

constexpr int kCacheScriptTimeout = 600;
constexpr int kShortScriptTimeout = 10;
constexpr size_t kProgressTextLen = 2048;

// "<script dir><script> <word> ...": each word one quoted argument; empty when a word is refused.
std::string script_line(const char *script, std::initializer_list<std::string> words) {
  char dir[256] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return "";
  std::string line = std::string(dir) + script;
  for (const std::string &w : words) {
    std::string q = OruShellQuote(w);
    if (q.empty()) return "";
    line += " " + q;
  }
  return line;
}

// Runs norvane_agent_handle.sh with the words; the result, and the value text into value.
int run_handle(std::initializer_list<std::string> words, char *value, size_t size, int timeout) {
  std::string line = script_line("norvane_agent_handle.sh", words);
  if (line.empty()) return DA_ERR_PARA;
  nrv_s32 status = 0;
  shell_operate_with_size(line.c_str(), &status, value, size, timeout);
  return status;
}

// The shared body of preflush start/query and flush: run, map, build the answer.
void run_progress_command(std::initializer_list<std::string> words, norvane_agent_rsp_hdr *p_rsp, int own_fail,
                          const char *build_fail_text, const char *done_text) {
  p_rsp->status = 0;
  p_rsp->length = 0;
  auto value = std::make_unique<char[]>(kProgressTextLen);
  value[0] = '\0';
  const std::string what = *words.begin();
  int ret = run_handle(words, value.get(), kProgressTextLen, kCacheScriptTimeout);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to call shell_operate command=%s", what.c_str());
    int code = trans_errorcode(ret);
    p_rsp->status = code == -1 ? own_fail : code;
    ORU_LOG(ORU_LOG_ERROR, "error code=%d", p_rsp->status);
    return;
  }
  ORU_LOG(ORU_LOG_INFO, "%s", value.get());
  if (construct_preflush_ssd_cache_ret(value.get(), p_rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s", build_fail_text);
    p_rsp->status = own_fail;
    return;
  }
  ORU_LOG(ORU_LOG_INFO, "%s", done_text);
  p_rsp->status = 0;
}

}  // namespace

int norvane_agent_start_preflush_ssd_cache(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "para  is null.");
    return DA_ERR_PARA;
  }
  run_progress_command({"preflush_ssd_cache", "start"}, p_rsp, DA_ERR_PREFLUSH_SSD_CAHE_FAIL,
                       "construct_partition_space_node_data failed.", "norvane_agent_start_preflush_ssd_cache succeed.");
  return p_rsp->status;
}

int norvane_agent_start_flush_osd_metadata(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "para  is null.");
    return DA_ERR_PARA;
  }
  run_progress_command({"flush_osd_metadata"}, p_rsp, DA_ERR_FLUSH_OSD_METADATA_FAIL,
                       "construct_preflush_ssd_cache_ret failed.", "norvane_agent_start_flush_ssd_cache succeed.");
  return p_rsp->status;
}

int norvane_agent_stop_preflush_ssd_cache(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_rsp is null.");
    return DA_ERR_PARA;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  auto value = std::make_unique<char[]>(kProgressTextLen);
  int ret = run_handle({"preflush_ssd_cache", "stop"}, value.get(), kProgressTextLen, kCacheScriptTimeout);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to call shell_operate command=%s", "preflush_ssd_cache");
    int code = trans_errorcode(ret);
    p_rsp->status = code == -1 ? DA_ERR_PREFLUSH_SSD_CAHE_FAIL : code;
    ORU_LOG(ORU_LOG_ERROR, "error code=%d", p_rsp->status);
  }
  return p_rsp->status;
}

int check_slot_no_is_valid(uint32_t slot_no, const char *esn, char *dev_name) {
  if (esn == nullptr || dev_name == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "parameter is null");
    return 1;
  }
  auto list = std::make_unique<dm_ssd_list>();
  memset(list.get(), 0, sizeof(dm_ssd_list));
  int ret = dm_get_nvme_info(list.get());
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get nvme_info fail");
    return ret;
  }
  const size_t esn_len = strnlen(esn, 64);
  int n = list->dev_disk_num;
  if (n < 0) n = 0;
  if (n > DM_MAX_SSD_CARD_NUM) n = DM_MAX_SSD_CARD_NUM;
  for (int i = 0; i < n; ++i) {
    const dm_ssd_kernel_info_t &d = list->dev_disk_info[i];
    if (d.ssd_slot != (slot_no & 0xFFFFu) || strncmp(d.ssd_serial, esn, esn_len) != 0) continue;
    snprintf(dev_name, 64, "%.*s", 63, d.ssd_dev_name);
    ORU_LOG(ORU_LOG_INFO, "check_slot_no_is_valid, slot_no[%u], dev_name[%s]", slot_no, dev_name);
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "check_slot_no[%u] no dev exist or dev_type not nvme.", slot_no);
  return DA_ERR_DEV_NOT_NVME_OR_SLOT_NOT_EXIST;
}

int norvane_agent_nvme_power_type(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr || p_req == nullptr || p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "para  is null.");
    return DA_ERR_PARA;
  }
  p_rsp->status = 1;
  p_rsp->length = 0;
  // The body is text of the request's length, not necessarily ended by a zero byte.
  std::string body(reinterpret_cast<const char *>(p_req->value), p_req->length);
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(cJSON_Parse(body.c_str()), &cJSON_Delete);
  if (!json) {
    ORU_LOG(ORU_LOG_ERROR, "malloc pJson failed");
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return p_rsp->status;
  }
  const cJSON *slot = cJSON_GetObjectItemCaseSensitive(json.get(), "slotNo");
  const cJSON *type = cJSON_GetObjectItemCaseSensitive(json.get(), "powerType");
  const cJSON *esn = cJSON_GetObjectItemCaseSensitive(json.get(), "esn");
  if (!cJSON_IsNumber(slot) || !cJSON_IsString(type) || type->valuestring == nullptr || !cJSON_IsString(esn) ||
      esn->valuestring == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_req error");
    p_rsp->status = DA_ERR_PARA;
    return p_rsp->status;
  }
  const uint32_t slot_no = static_cast<uint32_t>(slot->valueint);
  char dev_name[64] = {0};
  if (check_slot_no_is_valid(slot_no, esn->valuestring, dev_name) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check_nvme_slot_no[%u] is invalid, esn[%s]", slot_no, esn->valuestring);
    p_rsp->status = DA_ERR_DEV_NOT_NVME_OR_SLOT_NOT_EXIST;
    return p_rsp->status;
  }
  if (strcmp(type->valuestring, "power_off") != 0) {
    ORU_LOG(ORU_LOG_ERROR, "power_type[%s] is invlaid", type->valuestring);
    p_rsp->status = DA_ERR_PARA;
    return p_rsp->status;
  }
  char value[SHELL_RSP_VALUE_LEN] = {0};
  int ret = run_handle({"nvme_power_operation", type->valuestring, dev_name, esn->valuestring}, value, sizeof(value),
                       kShortScriptTimeout);
  if (ret == 2) {
    ORU_LOG(ORU_LOG_ERROR, "the dev not support power_off, slot_no[%u], esn[%s]", slot_no, esn->valuestring);
    p_rsp->status = DA_ERR_DEV_NOT_NVME_OR_SLOT_NOT_EXIST;
  } else if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "power_off nvme_dev failed");
    p_rsp->status = DA_ERR_RUN_SHELL;
  } else {
    ORU_LOG(ORU_LOG_INFO, "norvane_agent_nvme_power_type succeed.");
    p_rsp->status = 0;
  }
  return p_rsp->status;
}

int norvane_agent_change_pool_mode(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "para  is null.");
    return DA_ERR_PARA;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  pool_mode_req body;
  if (pool_mode_body_decode(p_req->value, p_req->length, p_req->version, &body) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "p_req length[%d] error", static_cast<int>(p_req->length));
    p_rsp->status = DA_ERR_PARA;
    return p_rsp->status;
  }
  const char *manager_ip = body.manager_ip;
  const char *process_name = body.process_name;
  const char *pool_mode = body.pool_mode;
  if (command_parameter_check(manager_ip) != 0 || command_parameter_check(pool_mode) != 0 ||
      command_parameter_check(process_name) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "parameter is invalid");
    p_rsp->status = DA_ERR_PARA;
    return p_rsp->status;
  }
  ORU_LOG(ORU_LOG_INFO, "manager_ip=%s, change_process_name=%s, change_pool_mode=%s", manager_ip, process_name,
          pool_mode);
  std::string line = script_line("switch_to_multy_pool.sh", {pool_mode, process_name, manager_ip});
  shell_rsp rsp{};
  if (line.empty()) {
    rsp.status = DA_ERR_PARA;
  } else {
    shell_operate(line.c_str(), &rsp, kShortScriptTimeout);
  }
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "change_pool_mode failed.");
    p_rsp->status = DA_ERR_RUN_SHELL;
  } else {
    ORU_LOG(ORU_LOG_INFO, "norvane_agent_change_pool_mode succeed.");
    p_rsp->status = 0;
  }
  return p_rsp->status;
}
