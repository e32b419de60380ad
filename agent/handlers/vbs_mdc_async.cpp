// The asynchronous VBS and MDC handlers: VBS I/O-limit parameters, disk-pool status, detach by IP.
#include "handlers/vbs_mdc_async.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <string>
#include <vector>

#include "client_pool/agent_async_ev.h"
#include "client_pool/agent_vbs_forward.h"
#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "core/agent_async_answer.h"
#include "core/agent_manage_link.h"
#include "utility/request_layouts.h"
#include "handlers/vbs_mdc_bodies.h"
#include "rivnet/nrv_message_head.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {

constexpr uint32_t kIpField = BodyFieldSize(kVbsLimitFields[0], 0);
constexpr uint32_t kFlagEnd = BodyFieldOffset(kVbsLimitBody, 2, 0);
constexpr uint32_t kMdcTicks = 1200;  // 120 s in ticks of 100 ms

// The six I/O-limit keys in the order of the script's arguments.
constexpr std::array<const char *, 6> kLimitKeys = {
    "g_iops_limit_per_vbs",   "g_iobw_limit_per_vbs",           "g_io_limit_alarm_ratio",
    "g_io_limit_restore_ratio", "g_io_limit_alarm_time_threshold", "g_io_limit_alarm_report_period"};

uint32_t BeU32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return ntohl(v);
}

// A field of the body as text, its last byte taken as NUL.
std::string Field(const uint8_t *p, size_t width) {
  return std::string(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), width - 1));
}

std::string VbsConfFile() {
  char file[ORU_DIR_LEN] = {0};
  return OruDumpVbsConfigFilePath(file, sizeof file) == 0 ? file : "";
}

// The local change: every record written to the VBS configuration, then the six values applied by
// the handle script. 0, 1, or DA_ERR_RUN_SHELL.
int dynamic_modify_vbs_para_new(const std::vector<vbs_limit_record> &records, const std::string &file) {
  std::array<std::string, kLimitKeys.size()> slots;
  for (const vbs_limit_record &rec : records) {
    size_t slot = kLimitKeys.size();
    for (size_t k = 0; k < kLimitKeys.size(); ++k) {
      if (strncmp(rec.key.c_str(), kLimitKeys[k], VBS_LIMIT_FIELD_LEN) == 0) slot = k;
    }
    if (slot == kLimitKeys.size()) {
      ORU_LOG(ORU_LOG_ERROR, "input para %s invalid!", rec.key.c_str());
      return 1;
    }
    slots[slot] = rec.value;
    if (operate_profile(rec.key.c_str(), rec.value.c_str(), file.c_str()) != 0) return 1;
  }
  for (const std::string &v : slots) {
    if (command_parameter_check(v.c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "input para invalid!");
      return 1;
    }
  }
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0) return 1;
  // Each value reaches the script as one argument, an empty one as an empty argument.
  std::string cmd = std::string(dir) + "norvane_agent_handle.sh mod_vbs_proc_cfg " + OruShellQuote(file);
  for (const std::string &v : slots) {
    std::string word = OruShellQuote(v);
    if (word.empty()) return 1;
    cmd += " " + word;
  }
  ORU_LOG(ORU_LOG_INFO, "cmd: %s", cmd.c_str());
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, 600);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "operate_vbs_process_cfg error, the retcode is %u", static_cast<unsigned>(rsp.status));
    return DA_ERR_RUN_SHELL;
  }
  return 0;
}

// The local change as a synchronous handler: its result is the answer's status.
int norvane_agent_dynamic_modify_vbs_para_new(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  rsp->length = 0;
  rsp->value = nullptr;
  std::vector<vbs_limit_record> records;
  std::string file = VbsConfFile();
  int ret = analyze_vbs_limit_req(req, &records);
  if (ret == 0) ret = file.empty() ? 1 : dynamic_modify_vbs_para_new(records, file);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "modify para fail(%d)", ret);
  rsp->status = ret;
  return 0;
}

}  // namespace

int operate_profile(const char *key, const char *value, const char *file) {
  if (key == nullptr || value == nullptr || file == nullptr) return 1;
  char backup[VBS_LIMIT_FIELD_LEN] = {0};
  int ret = read_profile_string("NRV_GLOBAL", key, backup, sizeof backup, "0", file);
  if (ret < 0) {
    ORU_LOG(ORU_LOG_ERROR, "read_profile_string error, the retcode is %u", static_cast<unsigned>(ret));
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  ret = write_profile_string("NRV_GLOBAL", key, value, file);
  if (ret != 0) {
    // The writer leaves the file unchanged on failure; the old value is written back all the same.
    (void)write_profile_string("NRV_GLOBAL", key, backup, file);
    ORU_LOG(ORU_LOG_ERROR, "write_profile_string error, the retcode is %u", static_cast<unsigned>(ret));
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  return 0;
}

int norvane_agent_dynamic_modify_vbs_para(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data) {
  if (req == nullptr || user_data == nullptr || req->value == nullptr || req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_dynamic_modify_vbs_para input para or value error.");
    return 1;
  }
  if (req->length < kFlagEnd) {
    ORU_LOG(ORU_LOG_ERROR, "Parameter length error.");
    return 1;
  }
  std::string manager_ip = Field(req->value, kIpField);
  if (command_parameter_check(manager_ip.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "manager ip is invalid");
    return 1;
  }
  uint32_t flag = BeU32(req->value + kIpField);
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_dynamic_modify_vbs_para start, manager_ip=%s, flag=%d", manager_ip.c_str(),
          static_cast<int>(flag));
  if (flag == 1) {
    // Answered here with the change's result; a failed answer leaves the request to the thread.
    return handle_async_req_by_sync_handler(req, fd, user_data, norvane_agent_dynamic_modify_vbs_para_new);
  }
  if (req->length != VBS_LIMIT_RECORDS_AT + VBS_LIMIT_RECORD_LEN) {
    ORU_LOG(ORU_LOG_ERROR, "Parameter length error.");
    return 1;
  }
  std::string key = vbs_limit_field(req->value + VBS_LIMIT_RECORDS_AT);
  std::string value = vbs_limit_field(req->value + VBS_LIMIT_RECORDS_AT + VBS_LIMIT_FIELD_LEN);
  std::string file = VbsConfFile();
  if (file.empty() || operate_profile(key.c_str(), value.c_str(), file.c_str()) != 0) return 1;
  int ret = norvane_agent_op_vbs_mng(req, fd, user_data);
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_dynamic_modify_vbs_para end......");
  return ret;
}

int norvane_agent_get_norvane_status(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data) {
  if (req == nullptr || req->value == nullptr || req->length == 0) return 1;
  if (req->length != BodyLayoutSize(kDiskPoolStatusBody, req->version)) {
    ORU_LOG(ORU_LOG_ERROR,
            "analyze norvane_agent_get_norvane_status hdr (req_value_length) error, error_info : req_value_length is %d",
            static_cast<int>(req->length));
    return 1;
  }
  uint16_t pool_be;
  memcpy(&pool_be, req->value, sizeof pool_be);
  uint16_t pool_id = ntohs(pool_be);
  ORU_LOG(ORU_LOG_INFO, "pool_id=%d ", pool_id);
  // The MDC's request: its head, then the pool id (host order) and 8 zero bytes.
  auto *msg = static_cast<uint8_t *>(calloc(1, NRV_MSG_HEAD_LEN + 10));
  if (msg == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "common_cmd_malloc_msg_head exec fail");
    return 1;
  }
  memcpy(msg + NRV_MSG_HEAD_LEN, &pool_id, sizeof pool_id);
  free(req->value);
  req->value = msg;
  req->length = NRV_MSG_HEAD_LEN + 10;
  int ret = async_ev_send_msg_2mdc(req, NRV_CMD_AGENT_GET_SYS_STATUS, fd, user_data, kMdcTicks,
                                   get_norvane_status_callback);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "snd msg fail");
  return ret;
}

int norvane_agent_detach_volume_by_ip(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data) {
  if (req == nullptr || req->value == nullptr || req->length == 0) return 1;
  norvane_agent_rsp_hdr answer{};
  int ret = send_req_to_manage(req, &answer);
  if (ret != 0 || answer.status != 0) {
    int status = answer.status != 0 ? answer.status : DA_FAIL;
    ORU_LOG(ORU_LOG_ERROR, "detach volume by ip to manage fail(result code:%d).", status);
    free(answer.value);
    return status;
  }
  free(req->value);
  req->value = answer.value;
  req->length = answer.length;
  ret = norvane_agent_op_vbs_api(req, fd, user_data);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "operate fail(%d)", ret);
  return ret;
}
