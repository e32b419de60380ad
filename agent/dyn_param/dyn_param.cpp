// Dynamic parameter changes: the change tool for the running processes, the dynamic-change script for
// their files.
#include "dyn_param/dyn_param.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client_pool/agent_cluster_entries.h"
#include "config/agent_ip.h"
#include "config/oru_cluster_info.h"
#include "config/oru_conf_var.h"
#include "config/oru_runtime_cfg.h"
#include "handlers/body_decode.h"
#include "handlers/cluster_info_entries.h"
#include "nrv_root.h"
#include "supervision/storage_pool.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kScriptTimeout = 600;
constexpr uint16_t kAllPools = 65535;
constexpr int kRereadSignal = 12;

constexpr const char *kPlogSwitches[] = {"p_delta_ec_switch=",        "g_client_detect_io_switch=",
                                         "g_client_io_subhealth_switch=", "g_osd_detect_slow_io_switch=",
                                         "g_client_fast_path_switch=", "g_client_discreate_mode="};

// The name test: the received text is a leading part of name, compared over at most max characters.
bool NameIs(const char *text, const char *name, size_t max) {
  return strncmp(text, name, strnlen(text, max)) == 0;
}

bool StartsWith(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

const char *ProcessName(uint16_t type) {
  switch (type) {
    case DYN_PROC_OSD:
      return "osd";
    case DYN_PROC_MDC:
      return "mdc";
    case DYN_PROC_VBS:
      return "vbs";
    case DYN_PROC_VFS:
      return "vfs";
    case DYN_PROC_ZK:
      return "zk";
    case DYN_PROC_KVS:
      return "kvs";
    default:
      return nullptr;
  }
}

// Walks the checked records of a request.
template <typename F>
int ForEachParameter(const dynamic_mod_para_req *p, F fn) {
  const auto *base = reinterpret_cast<const uint8_t *>(p->parameter);
  for (uint32_t off = 0; off + PARAMETER_HEAD_LEN <= p->parameter_len;) {
    const auto *rec = reinterpret_cast<const parameter *>(base + off);
    int ret = fn(rec);
    if (ret != 0) return ret;
    off += PARAMETER_HEAD_LEN + rec->value_len;
  }
  return 0;
}

// The change text for a log line: the values of secret-looking keys masked.
std::string MaskedText(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    size_t at = text.find('@');
    std::string_view piece = text.substr(0, at);
    size_t eq = piece.find('=');
    std::string key(piece.substr(0, eq));
    if (!out.empty()) out += "@";
    out += eq != std::string_view::npos && oru_conf_key_is_secret(key.c_str(), static_cast<int>(key.size()))
               ? key + "=*****"
               : std::string(piece);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return out;
}

constexpr int kNotFormed = -1;

// Runs a script with every word quoted as one argument: its status, or kNotFormed (nothing run) when a
// word cannot be quoted or the command would reach max_len. secret_at: the index of a word that holds a
// secret: it never stands on the command line, which every account reads; its word is empty and it goes
// to the script's standard input (docs/scripts.md), and the log line shows masked in its place.
int RunScript(const std::string &script_path, std::initializer_list<std::string_view> words, size_t max_len,
              int secret_at = -1, const std::string &masked = "") {
  std::string cmd = script_path, shown = script_path;
  std::string secret;
  int i = 0;
  for (std::string_view w : words) {
    const bool hidden = i++ == secret_at;
    std::string q = OruShellQuote(hidden ? std::string_view() : w);
    if (q.empty() || (hidden && OruShellQuote(w).empty())) return kNotFormed;
    if (hidden) secret = w;
    cmd.append(" ").append(q);
    shown.append(" ").append(hidden ? OruShellQuote(masked) : q);
  }
  const bool on_stdin = secret_at >= 0 && secret_at < i;
  const size_t len = cmd.size() + (on_stdin ? strlen(" " ORU_VALUE_ON_STDIN) : 0);
  if (len >= max_len) {
    ORU_LOG(ORU_LOG_ERROR, "command too long (%zu)", len);
    return kNotFormed;
  }
  ORU_LOG(ORU_LOG_INFO, "command:%s%s", shown.c_str(), on_stdin ? " " ORU_VALUE_ON_STDIN : "");
  shell_rsp rsp{};
  if (!on_stdin) {
    shell_operate(cmd.c_str(), &rsp, kScriptTimeout);
    return rsp.status;
  }
  shell_operate_value_on_stdin(cmd.c_str(), secret.c_str(), &rsp.status, nullptr, 0, kScriptTimeout);
  explicit_bzero(secret.data(), secret.size());
  return rsp.status;
}

std::string ScriptPath(const char *name) {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0) return "";
  return std::string(dir) + name;
}

// Whether the persistence-layer client took the delta EC switch: the check's status is 2 (not
// applicable) or the requested value.
int CheckDeltaEcSwitch(const parameter *rec) {
  std::string script = ScriptPath("norvane_agent_handle.sh");
  if (script.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "generate query delta_ec_switch command failed");
    return 1;
  }
  std::string cmd = script + " query_delta_ec_switch";
  ORU_LOG(ORU_LOG_INFO, "command:%s", cmd.c_str());
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kScriptTimeout);
  if (rsp.status == 2 || rsp.status == atoi(rec->value)) return 0;
  ORU_LOG(ORU_LOG_ERROR, "delta_ec_switch is %d, not %s", rsp.status, rec->value);
  return 1;
}

}  // namespace

int getModParaErrorCode(int result, uint16_t type) {
  if (result == 2) return DA_ERR_DYNAMIC_MOD_PARA_NOT_SUPPORT;
  if (result == DA_ERR_DYNAMIC_MOD_PARA_ERROR) return DA_ERR_DYNAMIC_MOD_PARA_ERROR;  // not run
  if (type == DYN_PROC_MDC) return NRV_MDC_CONNECT_FAILED;
  if (type == DYN_PROC_VBS) return DA_ERR_NO_AVALIABLE_VBS;
  return DA_ERR_DYNAMIC_MOD_PARA_ERROR;
}

int dynamic_conf_notity_process_by_norvane_insight(const char *type, const char *seg, uint16_t pool_id,
                                                   const char *manager_ip, uint16_t process_type, const char *text) {
  const char *name = ProcessName(process_type);
  if (name == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "process_type error:%d", process_type);
    return 1;
  }
  // Every word from the request is one argument; a command that does not fit is refused, never cut.
  std::string tool = nrv_rooted(std::string(ORU_AGENT_DIR) + "/tool/dynamic_mod_para.sh");
  const std::string pool = std::to_string(pool_id);
  // A change text in which the mask hid a secret key's value goes on the tool's standard input.
  const std::string masked = MaskedText(text);
  const int secret_at = masked != text ? 3 : -1;
  int ret = RunScript(tool, {name, seg, type, text, pool, manager_ip}, DYN_TOOL_CMD_LEN, secret_at, masked);
  return ret == kNotFormed ? DA_ERR_DYNAMIC_MOD_PARA_ERROR : ret;
}

int need_dynamic_modify_parameter(uint16_t type, const dynamic_mod_para_req *p) {
  ORU_LOG(ORU_LOG_INFO, "need_dynamic_modify_parameter start");
  switch (type) {
    case DYN_PROC_OSD: {
      auto pool = std::make_unique<storage_param>();
      return norvane_agent_qry_pool_stoarge_info(p->pool_id, pool.get()) == 0 && pool->osd_status == 1 ? 0 : 1;
    }
    case DYN_PROC_MDC:
      return norvane_cluster_status_info.mdc_status == 1 ? 0 : 1;
    case DYN_PROC_VBS: {
      const cluster_vbs_info_t *c = get_vbs_cluster_info_by_manager_ip(p->manager_ip);
      return c != nullptr && c->vbs_status == 1 ? 0 : 1;
    }
    case DYN_PROC_VFS: {
      const vfs_cluster_info *c = get_vfs_cluster_info_by_manager_ip(p->manager_ip);
      return c != nullptr && c->vfs_status == 1 ? 0 : 1;
    }
    case DYN_PROC_KVS: {
      const process_cluster_info *c = get_process_cluster_info_by_manager_ip(p->manager_ip);
      return c != nullptr && c->process_status == 1 ? 0 : 1;
    }
    case DYN_PROC_PLOG_CLIENT:
      return 0;
    default:
      return 1;
  }
}

int dynamic_modify_parameter(uint16_t type, const dynamic_mod_para_req *p, const char *text) {
  return ForEachParameter(p, [&](const parameter *rec) {
    if (dynamic_write_param(p->pool_id, p->manager_ip, type, rec->key, rec->value, p->seg, 1) != 0) return 1;
    if (type != DYN_PROC_PLOG_CLIENT) return 0;
    ORU_LOG(ORU_LOG_INFO, "process type is plogClient, start info process");
    if (dynamic_conf_notify_process_by_sig(kAllPools, p->manager_ip, type, kRereadSignal) != 0) {
      return DA_ERR_DYNAMIC_MOD_PARA_ERROR;
    }
    return StartsWith(text, "p_delta_ec_switch=") ? CheckDeltaEcSwitch(rec) : 0;
  });
}

int dynamic_modify_parameter_by_process_type(uint16_t type, dynamic_mod_para_req *p, const char *text) {
  ORU_LOG(ORU_LOG_INFO, "dynamic_modify_parameter_by_process_type start ,process type:%d", type);
  if (type != DYN_PROC_OSD && type != DYN_PROC_MDC && type != DYN_PROC_VBS && type != DYN_PROC_VFS &&
      type != DYN_PROC_KVS && type != DYN_PROC_PLOG_CLIENT) {
    ORU_LOG(ORU_LOG_ERROR, "process type error:%d", type);
    return DA_ERR_DYNAMIC_MOD_PARA_ERROR;
  }
  if (p == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_para is null.");
    return DA_ERR_DYNAMIC_MOD_PARA_ERROR;
  }
  if (type != DYN_PROC_PLOG_CLIENT && !StartsWith(text, "p_pool_tier=")) {
    int r = dynamic_conf_notity_process_by_norvane_insight(p->type, p->seg, p->pool_id, p->manager_ip, type, text);
    if (r != 0) return getModParaErrorCode(r, type);
  }
  if (need_dynamic_modify_parameter(type, p) != 0) {
    ORU_LOG(ORU_LOG_INFO, "do not need to modify process:%d", type);
    return 0;
  }
  ORU_LOG(ORU_LOG_INFO, "begin to nodify process:%d", type);
  return dynamic_modify_parameter(type, p, text) == 0 ? 0 : DA_ERR_DYNAMIC_MOD_PARA_ERROR;
}

int dynamic_modify_parameter_by_osd(uint16_t type, dynamic_mod_para_req *p, const char *text) {
  if (type != DYN_PROC_OSD) {
    ORU_LOG(ORU_LOG_ERROR, "process type error:%d", type);
    return DA_ERR_DYNAMIC_MOD_PARA_ERROR;
  }
  if (p == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_para is null.");
    return DA_ERR_DYNAMIC_MOD_PARA_ERROR;
  }
  // Pool ids only: the records are copied under the list's lock and the changes run without it.
  std::vector<uint16_t> ids;
  {
    const size_t n = pool_storage_info_snapshot(nullptr, SIZE_MAX);
    if (n == 0) {
      ORU_LOG(ORU_LOG_INFO, "storage info is empty,no osd processes!");
      return 0;
    }
    std::vector<storage_param> copy(n);
    const size_t got = pool_storage_info_snapshot(copy.data(), n);
    for (size_t i = 0; i < got; ++i) ids.push_back(copy[i].pool_param.poolId);
  }
  int ret = 0;
  for (uint16_t id : ids) {
    p->pool_id = id;
    ret = dynamic_modify_parameter_by_process_type(DYN_PROC_OSD, p, text);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "failed to modify pool(%hu) parameter", id);
      break;
    }
  }
  return ret;
}

int dynamic_modify_vbs_conf(dynamic_mod_para_req *p) {
  ORU_LOG(ORU_LOG_INFO, "dynamic_modify_vbs_conf start.");
  if (p == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_para is null.");
    return DA_ERR_DYNAMIC_MOD_PARA_ERROR;
  }
  if (need_dynamic_modify_parameter(DYN_PROC_VBS, p) != 0) {
    ORU_LOG(ORU_LOG_INFO, "do not need to modify process:%d", DYN_PROC_VBS);
    return 0;
  }
  bool force_detach = false;
  int ret = ForEachParameter(p, [&](const parameter *rec) {
    if (NameIs(rec->key, "vsc_ko_load_list", 32)) {
      std::string check = nrv_rooted(std::string(ORU_VBS_DIR) + "/script/vsc/vsc_ko_load_list_check.sh");
      if (RunScript(check, {rec->value}, DYN_TOOL_CMD_LEN) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "param vsc_ko_load_list value %s invalid.", rec->value);
        return DA_ERR_DYNAMIC_MOD_PARA_ERROR;
      }
    }
    if (dynamic_write_param(p->pool_id, p->manager_ip, DYN_PROC_VBS, rec->key, rec->value, p->seg, 1) != 0) {
      return DA_ERR_DYNAMIC_MOD_PARA_ERROR;
    }
    if (NameIs(rec->key, "force_detach_vol_switch", 32) && NameIs(rec->value, "1", 4)) {
      ORU_LOG(ORU_LOG_INFO, "para key:%s, value:%s, need to change attach file.", rec->key, rec->value);
      force_detach = true;
    }
    return 0;
  });
  if (ret != 0) return ret;
  ORU_LOG(ORU_LOG_INFO, "begin to notify process:%d", DYN_PROC_VBS);
  if (dynamic_conf_notify_process_by_sig(kAllPools, p->manager_ip, DYN_PROC_VBS, kRereadSignal) != 0) {
    return DA_ERR_DYNAMIC_MOD_PARA_ERROR;
  }
  if (!force_detach) return 0;
  std::string script = ScriptPath("multi_pool_oper.sh");
  if (script.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "generate backup file name failed %d", 1);
    return 1;
  }
  ret = RunScript(script, {"add_vol_id_to_attach_file"}, DYN_TOOL_CMD_LEN);
  return ret == kNotFormed ? 1 : ret;
}

int ModifyGlobalParameter(dynamic_mod_para_req *p, const char *text) {
  for (const char *sw : kPlogSwitches) {
    if (!StartsWith(text, sw)) continue;
    ORU_LOG(ORU_LOG_INFO, "Start change plogclient switch");
    int ret = dynamic_modify_parameter_by_process_type(DYN_PROC_PLOG_CLIENT, p, text);
    if (ret != 0) return ret;
    if (StartsWith(text, "g_client_discreate_mode=")) {
      ORU_LOG(ORU_LOG_INFO, "g_client_discreate_mode only funcs in plogclient");
      return 0;
    }
    if (StartsWith(text, "g_client_fast_path_switch=")) {
      ORU_LOG(ORU_LOG_INFO, "g_client_fast_path_switch only modify plogclient.");
      return 0;
    }
    break;
  }
  int ret = dynamic_modify_parameter_by_process_type(DYN_PROC_MDC, p, text);
  if (ret == 0) ret = dynamic_modify_parameter_by_osd(DYN_PROC_OSD, p, text);
  if (ret == 0) ret = dynamic_modify_parameter_by_process_type(DYN_PROC_VBS, p, text);
  if (ret == 0) ret = dynamic_modify_parameter_by_process_type(DYN_PROC_VFS, p, text);
  return ret;
}

int check_seg_to_dynamic_modify_parameter(dynamic_mod_para_req *p, const char *text) {
  if (NameIs(p->seg, "global", 16)) return ModifyGlobalParameter(p, text);
  if (NameIs(p->seg, "pool", 16)) {
    int ret = dynamic_modify_parameter_by_process_type(DYN_PROC_OSD, p, text);
    return ret != 0 ? ret : dynamic_modify_parameter_by_process_type(DYN_PROC_VFS, p, text);
  }
  if (NameIs(p->seg, "vbs", 16)) return dynamic_modify_vbs_conf(p);
  ORU_LOG(ORU_LOG_ERROR, "dynamic_modify_parameter fail.process type: %s", p->seg);
  return DA_ERR_DYNAMIC_MOD_PARA_ERROR;
}

int norvane_agent_dynamic_modify_parameter(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_dynamic_modify_parameter start");
  if (p_req == nullptr || p_rsp == nullptr || p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", p_req == nullptr ? "p_req" : p_rsp == nullptr ? "p_rsp" : "p_req->value");
    return 1;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  std::unique_ptr<dynamic_mod_para_req, void (*)(dynamic_mod_para_req *)> p(
      analyze_dynamic_modify_parameter(p_req), free_dynamic_modify_parameter);
  if (!p) {
    p_rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 1;
  }
  // One pass with every parameter: the change text names them all.
  const std::string text = dynamic_change_text(p->parameter, p->parameter_len);
  ORU_LOG(ORU_LOG_INFO, "dynamic_modify_parameter seg is %s.", p->seg);
  int ret = check_seg_to_dynamic_modify_parameter(p.get(), text.c_str());
  if (ret != 0) {
    p_rsp->status = ret;
    p_rsp->length = 0;
    ORU_LOG(ORU_LOG_ERROR, "can not check seg");
    return 1;
  }
  p_rsp->status = 0;
  return 0;
}

int norvane_agent_dynamic_modify_parameter_in_zk(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_dynamic_modify_parameter_in_zk start");
  if (p_req == nullptr || p_rsp == nullptr || p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para failed");
    return 1;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  std::unique_ptr<dynamic_mod_para_req, void (*)(dynamic_mod_para_req *)> p(
      analyze_dynamic_modify_parameter(p_req), free_dynamic_modify_parameter);
  if (!p) {
    p_rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 1;
  }
  const std::string text = dynamic_change_text(p->parameter, p->parameter_len);
  if (command_parameter_check(p->type) != 0 || command_parameter_check(p->seg) != 0 ||
      command_parameter_check(p->manager_ip) != 0 || command_parameter_check(text.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "parameter is invalid");
    p_rsp->status = DA_FAIL;
    return 1;
  }
  if (dynamic_conf_notity_process_by_norvane_insight(p->type, p->seg, p->pool_id, p->manager_ip, DYN_PROC_ZK,
                                                      text.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "dynamic_modify_parameter_in_zk fail");
    p_rsp->status = DA_ERR_DYNAMIC_MOD_PARA_ERROR;
    return 1;
  }
  return 0;
}
