#include "daz/daz_global_cfg.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "config/oru_conf_file.h"
#include "config/oru_conf_mutex.h"
#include "config/oru_ini.h"
#include "config/oru_runtime_cfg.h"
#include "config/oru_sys_val.h"
#include "daz/daz_bodies.h"
#include "daz/daz_process.h"
#include "nrv_root.h"
#include "rep/component_names.h"
#include "secretmask/secret_mask.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_cmd_check.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kNotifyTimeout = 600;
constexpr const char *kDrDriverCfg = "/opt/norvane/vbs/conf/dr_driver.cfg";

bool value_safe(const char *v) {
  for (const char *c = v; *c != '\0'; ++c) {
    if (OruIsShellMetachar(*c) || *c == '\n' || *c == '\r') return false;
  }
  return true;
}

// The process table's "<type>_<suffix>", refused when it could alter a command. 0 or 1.
int table_value(const char *type, const char *suffix, std::string *out) {
  char *v = nullptr;
  if (getDazProcessTableValue(type, suffix, &v) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get %s_%s from process table failed.", type, suffix);
    return 1;
  }
  const bool ok = value_safe(v);
  if (!ok) ORU_LOG(ORU_LOG_ERROR, "value(%s) is invalid in file(%s) key(%s_%s).", v, DAZ_PROCESS_TABLE_FILE, type, suffix);
  *out = v;
  free(v);
  return ok ? 0 : 1;
}

// Runs the process's notification script with the operation and, when not empty, the parameter text
// as one argument. The script's status.
int NotifyCfgChangeOperation(const char *process_type, const char *operation, const char *param) {
  std::string script;
  if (table_value(process_type, "processNotifyScriptPath", &script) != 0) return 1;
  std::string cmd = nrv_rooted(oru_unrooted_path(script.c_str())) + " " + operation;
  if (param != nullptr && param[0] != '\0') {
    const std::string quoted = OruShellQuote(param);
    if (quoted.empty()) {
      ORU_LOG(ORU_LOG_ERROR, "parameter text cannot be passed to %s", script.c_str());
      return 1;
    }
    cmd += " " + quoted;
  }
  shell_rsp rsp{};
  shell_operate_by_component(cmd.c_str(), &rsp, kNotifyTimeout);
  if (rsp.status != 0) ORU_LOG(ORU_LOG_ERROR, "notify process(%s) %s failed(%d).", process_type, operation, rsp.status);
  return rsp.status;
}

int RefreshProcessCfgGlobalParams(const char *process_type, const DazParamBlock &params, bool add) {
  std::string cfg;
  if (table_value(process_type, "processConfigFile", &cfg) != 0) return 1;
  const std::string file = nrv_rooted(oru_unrooted_path(cfg.c_str()));
  int ret = RefreshFileGlobalParams(file.c_str(), "GLOBAL", params.records(), params.len, add);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh process(%s) cfg file(%s) failed(%d).", process_type, cfg.c_str(), ret);
    return ret;
  }
  refresh_config_file(file.c_str());
  return 0;
}

int CheckCfgChange(const OperateCfgChangeReq *req, const uint8_t *rest, nrv_u32 rest_len, const char *operation) {
  DazParamBlock params;
  int ret = daz_read_param_block(rest, rest_len, &params);
  if (ret != 0) return ret;
  char text[1024] = {0};  // at most 1023 characters
  if (GetParamStr(params.records(), params.len, text, sizeof(text)) != 0) return 1;
  return NotifyCfgChangeOperation(req->processType, operation, text);
}

int PreProcessCfgChange(const OperateCfgChangeReq *req, const uint8_t *, nrv_u32, const char *operation) {
  return NotifyCfgChangeOperation(req->processType, operation, nullptr);
}

int CommitCfgChange(const OperateCfgChangeReq *req, const uint8_t *rest, nrv_u32 rest_len, const char *operation) {
  DazParamBlock params;
  int ret = daz_read_param_block(rest, rest_len, &params);
  if (ret != 0) return ret;
  ret = RefreshProcessCfgGlobalParams(req->processType, params, true);
  if (ret != 0) return ret;
  return NotifyCfgChangeOperation(req->processType, operation, nullptr);
}

int AbortCfgChange(const OperateCfgChangeReq *req, const uint8_t *rest, nrv_u32 rest_len, const char *operation) {
  if (rest_len > 0 && strcmp(req->failedAction, "commit") == 0) {
    DazParamBlock params;
    int ret = daz_read_param_block(rest, rest_len, &params);
    if (ret != 0) return ret;
    ret = RefreshProcessCfgGlobalParams(req->processType, params, true);
    if (ret != 0) return ret;
  }
  char failed_op[CFG_CHANGE_TEXT_LEN] = {0};
  int ret = GetOperationByAction(req->processType, req->failedAction, failed_op);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get operation by action(%s) failed(%d)", req->failedAction, ret);
    return 1;
  }
  return NotifyCfgChangeOperation(req->processType, operation, failed_op);
}

int RefreshCfgChange(const OperateCfgChangeReq *req, const uint8_t *rest, nrv_u32 rest_len, const char *) {
  DazParamBlock params;
  int ret = daz_read_param_block(rest, rest_len, &params);
  if (ret != 0) return ret;
  return RefreshProcessCfgGlobalParams(req->processType, params, false);
}

int RefreshVbsCfgChange(const OperateCfgChangeReq *req, const uint8_t *rest, nrv_u32 rest_len, const char *) {
  DazParamBlock params;
  int ret = daz_read_param_block(rest, rest_len, &params);
  if (ret != 0) return ret;
  char vbs[ORU_DIR_LEN] = {0};
  norvane_agent_get_process_conf_file(PROCESS_VBS, g_agent_sys_val.g_cluster_sn, vbs, sizeof(vbs));
  ret = RefreshFileGlobalParams(vbs, "NRV_GLOBAL", params.records(), params.len, false);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh process(%s) cfg (%s) params by process para cfg file(%s) failed(%d).",
            req->processType, "NRV_GLOBAL", vbs, ret);
    return ret;
  }
  const std::string driver = nrv_rooted(kDrDriverCfg);
  ret = RefreshFileGlobalParams(driver.c_str(), "NRV_DR_DRIVER", params.records(), params.len, false);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh process(%s) cfg (%s) params by process para cfg file(%s) failed(%d).",
            req->processType, "NRV_DR_DRIVER", kDrDriverCfg, ret);
  }
  return ret;
}

int refresh_by_records(const OperateCfgChangeReq *req, const uint8_t *rest, nrv_u32 rest_len, nrv_u16 kind,
                       const char *section) {
  DazParamBlock params;
  int ret = daz_read_param_block(rest, rest_len, &params);
  if (ret != 0) return ret;
  return daz_for_each_record(params.records(), params.len, [&](const char *key, const char *value) {
    if (dynamic_write_param(0xFFFF, g_agent_sys_val.manager_ip, kind, key, value, section, 0) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "refresh process(%s) key(%s) value(%s) failed.", req->processType, key,
              nrv_secret_shown(key, value));
      return 1;
    }
    return 0;
  });
}

int RefreshArdenelCfgChange(const OperateCfgChangeReq *req, const uint8_t *rest, nrv_u32 rest_len, const char *) {
  return refresh_by_records(req, rest, rest_len, CHANGE_CFG_ARDENEL, "GLOBAL");
}

int RefreshOsdCfgChange(const OperateCfgChangeReq *req, const uint8_t *rest, nrv_u32 rest_len, const char *) {
  return refresh_by_records(req, rest, rest_len, CHANGE_CFG_OSD, "NRV_GLOBAL");
}

}  // namespace

const CfgActionOpEntry g_cfgActionOpEntry[CFG_ACTION_OP_NUM] = {
    {"ccdbx", "check", "check", CheckCfgChange},
    {"ccdbx", "preCommit", "pre_transfer", PreProcessCfgChange},
    {"ccdbx", "commit", "transfer", CommitCfgChange},
    {"ccdbx", "abort", "notify_fail", AbortCfgChange},
    {"arb_ctrl_agent", "refreshCfg", "", RefreshCfgChange},
    {"EBSCtrl", "refreshCfg", "", RefreshCfgChange},
    {"ardenel", "refreshCfg", "", RefreshArdenelCfgChange},
    {"ccdb_monitor", "refreshCfg", "", RefreshCfgChange},
    {"ccdb_server", "refreshCfg", "", RefreshCfgChange},
    {"djob", "refreshCfg", "", RefreshCfgChange},
    {"dlm_vm", "refreshCfg", "", RefreshCfgChange},
    {"dlm_mm", "refreshCfg", "", RefreshCfgChange},
    {"kmm_server", "refreshCfg", "", RefreshCfgChange},
    {"cmsworker", "refreshCfg", "", RefreshCfgChange},
    {"vemraCore", "refreshCfg", "", RefreshCfgChange},
    {"cm", "refreshCfg", "", RefreshCfgChange},
    {"vbs", "refreshCfg", "", RefreshVbsCfgChange},
    {"ccdbx", "refreshCfg", "", RefreshCfgChange},
    {"osd", "refreshCfg", "", RefreshOsdCfgChange},
};

namespace {

const CfgActionOpEntry *find_entry(const char *process_type, const char *action) {
  for (const CfgActionOpEntry &e : g_cfgActionOpEntry) {
    if (strcmp(e.processType, process_type) == 0 && strcmp(e.action, action) == 0) return &e;
  }
  return nullptr;
}

}  // namespace

int GetOperationByAction(const char *process_type, const char *action, char *operation) {
  if (process_type == nullptr || action == nullptr || operation == nullptr) return 1;
  const CfgActionOpEntry *e = find_entry(process_type, action);
  if (e == nullptr) return 1;
  memcpy(operation, e->operation, CFG_CHANGE_TEXT_LEN);
  return 0;
}

int RefreshFileGlobalParams(const char *file, const char *section, const parameter *params, nrv_u32 params_len,
                            bool add) {
  char *buf = static_cast<char *>(calloc(1, MAX_FILE_SIZE));
  if (buf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc(MAX_FILE_SIZE) failed.");
    return -1;
  }
  int ret = 0;
  {
    ConfFileLock lock;
    int size = 0;
    ret = load_ini_file(file, buf, &size);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "Load File failed %d, %s.", ret, file);
      ret = -1;
    } else {
      ret = daz_for_each_record(params, params_len, [&](const char *key, const char *value) {
        if (key[0] == '\0' || value[0] == '\0' || command_parameter_check(key) != 0 ||
            command_parameter_check(value) != 0 ||
            ReplaceProfileString(section, key, value, buf, MAX_FILE_SIZE, add ? 1 : 0) != 0) {
          ORU_LOG(ORU_LOG_ERROR, "write key(%s) into section(%s) of %s failed.", key, section, file);
          return static_cast<int>(DA_ERR_WRITE_NORVANE_FILE);
        }
        return 0;
      });
      if (ret == 0) ret = write_string_file_operation_with_return(0, file, buf);
    }
  }
  free(buf);
  return ret;
}

int OprerateGlobalCfgChange(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  p_rsp->length = 0;
  if (p_req == nullptr || p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "OprerateGlobalCfgChange value input pointer empty.");
    p_rsp->status = DA_ERR_PARA;
    return p_rsp->status;
  }
  if (p_req->length < sizeof(OperateCfgChangeReq)) {
    ORU_LOG(ORU_LOG_ERROR, "req mesg len too small,mesg len=%u,check_mesg_len=%u", p_req->length,
            static_cast<unsigned>(sizeof(OperateCfgChangeReq)));
    p_rsp->status = DA_ERR_PARA;
    return p_rsp->status;
  }
  OperateCfgChangeReq head{};
  memcpy(&head, p_req->value, sizeof(head));
  head.processType[CFG_CHANGE_TEXT_LEN - 1] = '\0';
  head.action[CFG_CHANGE_TEXT_LEN - 1] = '\0';
  head.failedAction[CFG_CHANGE_TEXT_LEN - 1] = '\0';
  ORU_LOG(ORU_LOG_INFO, "update process(%s) cfg, action(%s).", head.processType, head.action);
  const CfgActionOpEntry *e = find_entry(head.processType, head.action);
  if (e == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get update cfg action entry failed.");
    p_rsp->status = 1;
    return p_rsp->status;
  }
  const uint8_t *rest = static_cast<const uint8_t *>(p_req->value) + sizeof(head);
  int ret = e->func(&head, rest, p_req->length - static_cast<nrv_u32>(sizeof(head)), e->operation);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "update process(%s) cfg file failed(%d).", head.processType, ret);
  p_rsp->status = ret;
  return ret;
}
