// Dynamic configuration change of the storage processes: the three multi_pool_oper.sh operations and
// the handlers of "common parameter change" (1094) and "remove dynamic config" (3936).
#include <stdio.h>
#include <string.h>

#include <string>

#include "config/oru_conf_var.h"
#include "config/oru_runtime_cfg.h"
#include "config/agent_ip.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {

constexpr const char *kMultiPoolScript = "multi_pool_oper.sh";
constexpr size_t kWriteCmdLen = 8096;   // command and reply capacity of the write and remove operations
constexpr size_t kNotifyCmdLen = 512;
constexpr int kScriptTimeout = 600;
constexpr int kProcessTypes = CHANGE_CFG_INVALID;
constexpr int kIpTextMax = 63;

// "<script dir>multi_pool_oper.sh <operation>", or empty when the directory can't be had.
std::string script_head(const char *operation) {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return std::string();
  return std::string(dir) + kMultiPoolScript + " " + operation;
}

// Appends " <word>" as one shell argument; false when the word holds a line break.
bool append_word(std::string &cmd, const char *word) {
  std::string_view w = word == nullptr ? "" : word;
  std::string q = OruShellQuote(w);
  if (q.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "argument holds a line break, refused");
    return false;
  }
  cmd += ' ';
  cmd += q;
  return true;
}

void append_num(std::string &cmd, long v) {
  cmd += ' ';
  cmd += std::to_string(v);
}

// Runs a write or remove command and reads its reply into a buffer of the script's reply capacity.
int run_sized(const std::string &cmd) {
  if (cmd.size() >= kWriteCmdLen) {
    ORU_LOG(ORU_LOG_ERROR, "command too long (%zu)", cmd.size());
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "command:%s", cmd.c_str());
  std::string value(kWriteCmdLen, '\0');
  nrv_s32 status = 0;
  shell_operate_with_size(cmd.c_str(), &status, value.data(), value.size(), kScriptTimeout);
  return status == 0 ? 0 : 1;
}

// Runs a write command whose value goes to the script's standard input (the runner adds the word that
// says so); no log line shows the reply's value, which a script may echo.
int run_with_secret(const std::string &cmd, const char *value) {
  const std::string shown = cmd + " " ORU_VALUE_ON_STDIN;
  if (shown.size() >= kWriteCmdLen) {
    ORU_LOG(ORU_LOG_ERROR, "command too long (%zu)", shown.size());
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "command:%s", shown.c_str());
  nrv_s32 status = DA_ERR_RUN_SHELL;
  shell_operate_value_on_stdin(cmd.c_str(), value, &status, nullptr, 0, kScriptTimeout);
  return status == 0 ? 0 : 1;
}

// The address text of a change body: at most 63 characters of the field.
void take_ip(const uint8_t *body, int ip_len, char *out, size_t out_len) {
  size_t n = strnlen(reinterpret_cast<const char *>(body), static_cast<size_t>(ip_len));
  if (n > static_cast<size_t>(kIpTextMax)) n = kIpTextMax;
  if (n >= out_len) n = out_len - 1;
  memcpy(out, body, n);
  out[n] = '\0';
}

// Answers 0 so far and takes apart a change body "<manager ip><cfg_change_head><parameters>": the head,
// with the manager address in manager_ip. Null (logged, DA_ERR_PARA answered) when the body is shorter
// than its head says, or, with exact, longer.
cfg_change_head *take_change(const norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp, char *manager_ip,
                             size_t manager_ip_len, bool exact) {
  p_rsp->status = 0;
  p_rsp->length = 0;
  int ip_len = get_ip_len_from_version(p_req->version);
  if (p_req->length < static_cast<uint32_t>(ip_len) + sizeof(cfg_change_head)) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length: %u", p_req->length);
    p_rsp->status = DA_ERR_PARA;
    return nullptr;
  }
  take_ip(p_req->value, ip_len, manager_ip, manager_ip_len);
  auto *cfg = reinterpret_cast<cfg_change_head *>(p_req->value + ip_len);
  nrv_u16 parameter_len = cfg->parameter_len;
  size_t whole = static_cast<uint32_t>(ip_len) + sizeof(cfg_change_head) + parameter_len;
  if (p_req->length < whole || (exact && p_req->length != whole)) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length: %u, parameter_len: %hu", p_req->length, parameter_len);
    p_rsp->status = DA_ERR_PARA;
    return nullptr;
  }
  return cfg;
}

// Notifies each flagged type in order 0..9; 0, or DA_ERR_NOTIFY_PROCESS_FAIL at the first failure.
int notify_flagged(nrv_u16 poolid, const char *manager_ip, const int *process_list) {
  for (int type = 0; type < kProcessTypes; ++type) {
    if (process_list[type] == 0) continue;
    if (dynamic_conf_notify_process_by_sig(poolid, manager_ip, static_cast<nrv_u16>(type), ORU_NOTIFY_SIGNAL) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "notify process(%d) fail(0-osd,1=mdc,2=vbs,3=vfs,4=zk,5=all)", type);
      return DA_ERR_NOTIFY_PROCESS_FAIL;
    }
    ORU_LOG(ORU_LOG_INFO, "notify process(%d) successfully(0-osd,1=mdc,2=vbs,3=vfs,4=zk,5=all)", type);
  }
  return 0;
}

const char *shown_value(const char *key, const char *value) {
  return oru_conf_key_is_secret(key, CFG_CHANGE_KEY_LEN) ? "******" : value;
}

}  // namespace

int dynamic_write_param(nrv_u16 poolid, const char *manager_ip, nrv_u16 process_type, const char *key,
                        const char *value, const char *seg, int add_flag) {
  std::string head = script_head("refresh_config_file");
  if (head.empty()) return 1;
  std::string cmd = head;
  if (!append_word(cmd, manager_ip)) return 1;
  append_num(cmd, process_type);
  if (!append_word(cmd, key)) return 1;
  // The value of a secret-looking key never stands on the command line (where `ps` shows it): an empty
  // word keeps the arguments' places, the last word tells the script to read the value from its
  // standard input.
  const bool secret = oru_conf_key_is_secret(key, CFG_CHANGE_KEY_LEN);
  if (!append_word(cmd, secret ? "" : value)) return 1;
  append_num(cmd, poolid);
  if (!append_word(cmd, seg)) return 1;
  append_num(cmd, add_flag);
  if (!secret) return run_sized(cmd);
  // One line on standard input: a line break would end the value early.
  const char *text = value == nullptr ? "" : value;
  if (strpbrk(text, "\r\n") != nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "argument holds a line break, refused");
    return 1;
  }
  return run_with_secret(cmd, text);
}

int dynamic_remove_param(nrv_u16 poolid, const char *manager_ip, nrv_u16 process_type, const char *key,
                         const char *seg) {
  std::string cmd = script_head("remove_config_file");
  if (cmd.empty()) return 1;
  if (!append_word(cmd, manager_ip)) return 1;
  append_num(cmd, process_type);
  if (!append_word(cmd, key)) return 1;
  append_num(cmd, poolid);
  if (!append_word(cmd, seg)) return 1;
  return run_sized(cmd);
}

int dynamic_conf_notify_process_by_sig(nrv_u16 poolid, const char *manager_ip, nrv_u16 process_type, int sig) {
  std::string cmd = script_head("notify_process");
  if (cmd.empty()) return 1;
  if (!append_word(cmd, manager_ip)) return 1;
  append_num(cmd, process_type);
  append_num(cmd, sig);
  append_num(cmd, poolid);
  if (cmd.size() >= kNotifyCmdLen) {
    ORU_LOG(ORU_LOG_ERROR, "command too long (%zu)", cmd.size());
    return 1;
  }
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kScriptTimeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_INFO, "command:%s", cmd.c_str());
    return 1;
  }
  return 0;
}

int dynamic_cfg_write_common_info(char *manager_ip, cfg_change_head *cfg, int *process_list) {
  if (manager_ip == nullptr || cfg == nullptr || process_list == nullptr) return DA_ERR_PARA;
  if (command_parameter_check(manager_ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "uvi_ip %s parameter error,may leads to cmd intrusion", manager_ip);
    return DA_ERR_PARA;
  }
  nrv_u16 len = cfg->parameter_len;
  if (len > CFG_CHANGE_MAX_LEN) {
    ORU_LOG(ORU_LOG_ERROR, "cfg len %d is invalid", len);
    return DA_ERR_PARA;
  }
  char *records = reinterpret_cast<char *>(cfg + 1);
  uint32_t offset = 0;
  // A tail of 68 bytes or less after the last whole record is ignored.
  while (len - offset > sizeof(cfg_change_param)) {
    cfg_change_param *p = reinterpret_cast<cfg_change_param *>(records + offset);
    nrv_u16 value_len = p->value_len;
    if (value_len == 0 || offset + sizeof(cfg_change_param) + value_len > len) {
      ORU_LOG(ORU_LOG_ERROR, "invalid cfg param length:%d", value_len);
      return DA_ERR_PARA;
    }
    p->key[CFG_CHANGE_KEY_LEN - 1] = '\0';
    p->seg[CFG_CHANGE_SEG_LEN - 1] = '\0';
    p->value[value_len - 1] = '\0';
    nrv_u16 type = p->process_type;
    if (type >= CHANGE_CFG_INVALID) {
      ORU_LOG(ORU_LOG_ERROR, "type invalid process_type=%hu", type);
      return DA_ERR_PARA;
    }
    if (command_parameter_check(p->key) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "key %s parameter error,may leads to cmd intrusion", p->key);
      return DA_ERR_PARA;
    }
    bool secret = oru_conf_key_is_secret(p->key, CFG_CHANGE_KEY_LEN);
    if ((secret ? OruSecretParameterCheck(p->value) : command_parameter_check(p->value)) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "value %s parameter error,may leads to cmd intrusion", shown_value(p->key, p->value));
      return DA_ERR_PARA;
    }
    if (command_parameter_check(p->seg) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "seg %s parameter error,may leads to cmd intrusion", p->seg);
      return DA_ERR_PARA;
    }
    if (dynamic_write_param(cfg->poolid, manager_ip, type, p->key, p->value, p->seg, 1) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write failed, poolid=%hu,uviip=%s,process_type=%hu,key=%s,value=%s,seg=%s",
              cfg->poolid, manager_ip, type, p->key, shown_value(p->key, p->value), p->seg);
      return DA_ERR_INNER_ERROR;
    }
    ORU_LOG(ORU_LOG_INFO, "write successfully, poolid=%hu,uviip=%s,process_type=%hu,key=%s,value=%s,seg=%s",
            cfg->poolid, manager_ip, type, p->key, shown_value(p->key, p->value), p->seg);
    process_list[type] = 1;
    offset += sizeof(cfg_change_param) + value_len;
  }
  return 0;
}

int dynamic_cfg_remove_common_info(cfg_change_head *cfg, char *manager_ip, int *process_list) {
  if (manager_ip == nullptr || cfg == nullptr || process_list == nullptr) return DA_ERR_PARA;
  nrv_u16 len = cfg->parameter_len;
  char *records = reinterpret_cast<char *>(cfg + 1);
  for (uint32_t offset = 0; offset < len; offset += sizeof(cfg_remove_param)) {
    if (len - offset < sizeof(cfg_remove_param)) {
      ORU_LOG(ORU_LOG_ERROR, "param error lenth is not enough");
      return DA_ERR_PARA;
    }
    cfg_remove_param *p = reinterpret_cast<cfg_remove_param *>(records + offset);
    p->key[CFG_CHANGE_KEY_LEN - 1] = '\0';
    p->seg[CFG_CHANGE_SEG_LEN - 1] = '\0';
    nrv_u16 type = p->process_type;
    if (type > CHANGE_CFG_ARDENEL) {
      ORU_LOG(ORU_LOG_ERROR, "type invalid process_type=%hu", type);
      return DA_ERR_PARA;
    }
    if (dynamic_remove_param(cfg->poolid, manager_ip, type, p->key, p->seg) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "remove failed, poolid=%hu,uviip=%s,process_type=%hu,key=%s,seg=%s", cfg->poolid,
              manager_ip, type, p->key, p->seg);
      return DA_ERR_INNER_ERROR;
    }
    ORU_LOG(ORU_LOG_INFO, "remove successfully, key=%s,seg=%s", p->key, p->seg);
    process_list[type] = 1;
  }
  return 0;
}

namespace {

// Takes the change from the request, writes (or removes) its keys and notifies the processes whose
// keys changed; the answer's status carries any failure.
int apply_change(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp, bool remove) {
  char manager_ip[kIpTextMax + 1] = {0};
  cfg_change_head *cfg = take_change(p_req, p_rsp, manager_ip, sizeof(manager_ip), remove);
  if (cfg == nullptr) return 1;
  int process_list[kProcessTypes] = {0};
  int ret = remove ? dynamic_cfg_remove_common_info(cfg, manager_ip, process_list)
                   : dynamic_cfg_write_common_info(manager_ip, cfg, process_list);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s cfg fail (ret=%d)", remove ? "remove" : "write", ret);
    p_rsp->status = ret;
    return ret;
  }
  ret = notify_flagged(cfg->poolid, manager_ip, process_list);
  if (ret != 0) {
    p_rsp->status = ret;
    p_rsp->length = 0;
  }
  return ret;
}

}  // namespace

int norvane_agent_common_cfg_dynamic(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr || p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para failed");
    return 1;
  }
  return apply_change(p_req, p_rsp, false);
}

int norvane_agent_remove_cfg_dynamic(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr || p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", p_req == nullptr ? "p_req" : p_rsp == nullptr ? "p_rsp" : "p_req->value");
    return 1;
  }
  return apply_change(p_req, p_rsp, true);
}
