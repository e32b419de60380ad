#include "component_monitor/component_script.h"

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <thread>

#include "component_monitor/component_alarm.h"
#include "component_monitor/component_hb.h"
#include "config/oru_conf_var.h"
#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_cmd_check.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_log_fold.h"
#include "utility/oru_setting_number.h"
#include "utility/oru_shell.h"

int g_component_start_timeout = 30;
int g_component_setup_timeout = 300;
int g_component_query_timeout = 5;
int g_component_stop_timeout = 60;
int g_component_clear_timeout = 60;
int g_component_check_timeout = 30;
int g_check_send_count = 3;
int g_change_disk_recover_period = 1440;
int g_component_monitor_interval_ms = 10000;
int g_component_start_check_interval_ms = 2000;

namespace {

constexpr size_t kScriptPathMax = 511;
constexpr size_t kActionCmdMax = 511;
constexpr size_t kMonitorCmdMax = 1023;
constexpr int kSyncStartChecks = 90;
constexpr int kProcessActionTimeout = 60;

const component_conf_entry_t g_scripte_timeout_tbl[] = {
    {"component_start_timeout", &g_component_start_timeout, 30, 1, 1000},
    {"component_setup_timeout", &g_component_setup_timeout, 300, 1, 1000},
    {"component_query_timeout", &g_component_query_timeout, 5, 1, 1000},
    {"component_stop_timeout", &g_component_stop_timeout, 60, 1, 1000},
    {"component_clear_timeout", &g_component_clear_timeout, 60, 1, 1000},
    {"component_check_timeout", &g_component_check_timeout, 30, 1, 1000},
    {"check_send_count", &g_check_send_count, 3, 1, 100},
    {"change_disk_recover_period", &g_change_disk_recover_period, 1440, 1, 43200},
    {"component_monitor_interval_ms", &g_component_monitor_interval_ms, 10000, 1, 600000},
    {"component_start_check_interval_ms", &g_component_start_check_interval_ms, 2000, 1, 600000},
};

void log_identity(const process_logo *logo) {
  ORU_LOG(ORU_LOG_INFO, "component_type=%s clusterId=%u process_type=%s nodeId=%s", logo->component_type,
          logo->clusterId, logo->process_type, logo->para);
}

// "<script> <action> '<para>'", or empty when it does not fit.
std::string action_cmd(const process_logo *logo, const std::string &script, const char *action) {
  std::string q = OruShellQuote(logo->para);
  if (q.empty()) return {};
  std::string cmd = script + " " + action + " " + q;
  return cmd.size() > kActionCmdMax ? std::string() : cmd;
}

// -1 refused, 0 started and up, 1 start again, 2 keep waiting.
int get_starting_process_status(const process_logo *logo, int key) {
  core_agent_msg_t hb{};
  if (logo->mon_type == fifo_type && component_hb_get(key, &hb) == 0) {
    switch (hb.retcode) {
      case INIT_OK_AGENT_RESPAWN:
        ORU_LOG(ORU_LOG_INFO, "start process success");
        log_identity(logo);
        return 0;
      case INIT_ERR_AGENT_NOT_RESPAWN:
        ORU_LOG(ORU_LOG_ERROR, "process no need pull");
        log_identity(logo);
        return -1;
      case INIT_ERR_AGENT_NOT_RESPAWN_SEND_WARN:
        ORU_LOG(ORU_LOG_ERROR, "process no need pull but alarm");
        log_identity(logo);
        send_mon_alarm_now_by_logo(logo, 0);
        return -1;
      default:
        break;
    }
  }
  int st = exec_script_get_process_run_status(logo);
  if (logo->mon_type == fifo_type) return (st == 0 || st == 4) ? 2 : 1;
  if (st == 0) return 0;
  return st == 4 ? 2 : 1;
}

// Runs "start" with its result code: true when the script answered 0; *act is the action's result.
bool run_start(const process_logo *logo, int *error_code, int *act) {
  *error_code = 0;
  *act = exec_script_for_action_with_error_code(logo, "start", g_component_start_timeout, error_code);
  return *act == 0 && *error_code == 0;
}

}  // namespace

void get_rep_timeout_from_cfg(const char *file, const component_conf_entry_t *entry) {
  if (file == nullptr || entry == nullptr || entry->key == nullptr || entry->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param error");
    return;
  }
  char *text = nullptr;
  if (get_conf_var(file, entry->key, &text) != 0 || text == nullptr) return;
  int v = 0;
  std::string refusal;
  const bool taken = OruSettingTake(file, entry->key, text, &v, &refusal, {entry->min, entry->max});
  ORU_LOG(ORU_LOG_INFO, "get progress monitor timeout from  %s file, %s is %s", file, entry->key, text);
  if (taken) {
    *entry->value = v;
  } else {
    ORU_LOG(ORU_LOG_ERROR, "g_component_scripte_timeout illegal (%s)", refusal.c_str());
  }
  free(text);
}

void component_get_conf() {
  std::string file = nrv_rooted("/opt/kelvane/agent/conf/norvane_agent_conf");
  // The resulting values, a line each, would be ten lines of the start: one line names them all.
  OruLogFold values = ORU_LOG_FOLD(ORU_LOG_INFO, "", ",");
  for (const component_conf_entry_t &row : g_scripte_timeout_tbl) {
    *row.value = row.def;
    get_rep_timeout_from_cfg(file.c_str(), &row);
    values.Add(" %s is %d", row.key, *row.value);
  }
}

std::string component_script_path(const process_logo &logo) {
  std::string p = nrv_rooted(std::string(logo.install_path) + "/" + logo.process_type + "/script/" +
                             logo.component_type + "_" + logo.process_type + ".sh");
  return p.size() > kScriptPathMax ? std::string() : p;
}

int is_uvo_shell_error(int status) {
  switch (status) {
    case DA_ERR_INNER_ERROR:
    case DA_ERR_RUN_SHELL:
    case DA_ERR_SERVICE_BUSY:
    case DA_ERR_SERVICE_SHELL_RUNNING:
      return 0;
    default:
      return 1;
  }
}

// The component's script, when it can be named and is on the allowed list: 0; 1 (no name) or
// DA_ERR_PARA (not allowed), logged.
static int allowed_component_script(const process_logo &logo, std::string *script) {
  *script = component_script_path(logo);
  if (script->empty()) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf failed (install_path=%s, process_type=%s, component_type=%s)",
            logo.install_path, logo.process_type, logo.component_type);
    return 1;
  }
  if (!is_script_in_white_list(script->c_str())) {
    ORU_LOG(ORU_LOG_ERROR, "invalid script[%s] to be executed", script->c_str());
    return DA_ERR_PARA;
  }
  return 0;
}

int exec_script_for_action_with_error_code(const process_logo *logo, const char *action, int timeout,
                                           int *error_code) {
  if (logo == nullptr || action == nullptr || error_code == nullptr) return 1;
  std::string script;
  if (int rc = allowed_component_script(*logo, &script); rc != 0) return rc;
  std::string cmd = action_cmd(logo, script, action);
  if (cmd.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "(install_path=%s, component_type=%s process_type=%s clusterId=%u process=%s)",
            logo->install_path, logo->component_type, logo->process_type, logo->clusterId, logo->para);
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "start run cmd:%s", cmd.c_str());
  shell_rsp rsp{};
  shell_operate_by_component(cmd.c_str(), &rsp, timeout);
  if (is_uvo_shell_error(rsp.status) == 1) {
    *error_code = rsp.status;
    ORU_LOG(ORU_LOG_INFO, "success run cmd:%s, result: %d", cmd.c_str(), rsp.status);
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "fail to run cmd: %s", cmd.c_str());
  return 1;
}

int exec_script_for_action(const process_logo *logo, const char *action, int timeout) {
  if (logo == nullptr || action == nullptr) return 1;
  std::string script;
  if (int rc = allowed_component_script(*logo, &script); rc != 0) return rc;
  std::string cmd = action_cmd(logo, script, action);
  if (cmd.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf failed (script=%s, action=%s, param=%s)", script.c_str(), action, logo->para);
    return 1;
  }
  shell_rsp rsp{};
  shell_operate_by_component(cmd.c_str(), &rsp, timeout);
  if (rsp.status == 0) {
    ORU_LOG(ORU_LOG_INFO, "success run cmd:%s", cmd.c_str());
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "fail to run cmd: %s", cmd.c_str());
  return 1;
}

int exec_script_get_process_run_status(const process_logo *logo) {
  if (logo == nullptr) return 2;
  std::string script = component_script_path(*logo);
  std::string cmd = script.empty() ? std::string() : action_cmd(logo, script, "status");
  if (cmd.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "(component_type=%s process_type=%s clusterId=%u process=%s)", logo->component_type,
            logo->process_type, logo->clusterId, logo->para);
    return 2;
  }
  ORU_LOG(ORU_LOG_DEBUG, "begin to run cmd: %s", cmd.c_str());
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, g_component_query_timeout);
  if (rsp.status == DA_ERR_RUN_SHELL || rsp.status == DA_ERR_INNER_ERROR) {
    ORU_LOG(ORU_LOG_ERROR, "fail to run cmd: %s", cmd.c_str());
    return 2;
  }
  if (rsp.status == DA_ERR_SERVICE_BUSY) {
    ORU_LOG(ORU_LOG_INFO, "service is not ready");
    return 4;
  }
  if (strcmp(rsp.value, "runing") == 0 || strcmp(rsp.value, "running") == 0) {
    ORU_LOG(ORU_LOG_DEBUG, "%s result:%s", logo->process_type, rsp.value);
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "%s result:%s", logo->process_type, rsp.value);
  return 1;
}

int component_sync_start_process(const process_logo *logo, int *error_code) {
  if (logo == nullptr || error_code == nullptr) return 1;
  ORU_LOG(ORU_LOG_INFO, "to be start process");
  log_identity(logo);
  int key = -1;
  if (logo->mon_type == fifo_type) {
    int ret = component_hb_add_mon(logo, nullptr, &key);
    if (ret == 1 || ret == DA_ERR_CREATE_FIFO_FAIL) {
      ORU_LOG(ORU_LOG_ERROR, "add mon fail");
      log_identity(logo);
      return ret;
    }
  }
  int act = 0;
  if (!run_start(logo, error_code, &act)) return act;
  for (int i = 1; i <= kSyncStartChecks; ++i) {
    ORU_LOG(ORU_LOG_INFO, "check process start status.times(%d)", i);
    std::this_thread::sleep_for(std::chrono::milliseconds(g_component_start_check_interval_ms));
    switch (get_starting_process_status(logo, key)) {
      case 2:
        continue;
      case 1:
        if (!run_start(logo, error_code, &act)) {
          ORU_LOG(ORU_LOG_ERROR, "start process fail");
          log_identity(logo);
          return act;
        }
        continue;
      case 0:
        ORU_LOG(ORU_LOG_INFO, "start process success");
        log_identity(logo);
        return 0;
      default:
        ORU_LOG(ORU_LOG_ERROR, "process exit");
        log_identity(logo);
        return 1;
    }
  }
  ORU_LOG(ORU_LOG_ERROR, "start process fail");
  log_identity(logo);
  return 1;
}

int component_setup_process_with_error_code(const process_logo *logo, int *error_code) {
  return exec_script_for_action_with_error_code(logo, "setup", g_component_setup_timeout, error_code);
}

namespace {
int plain_action(const process_logo *logo, const char *action, int timeout, const char *ok, const char *fail) {
  int ret = exec_script_for_action(logo, action, timeout);
  ORU_LOG(ret == 0 ? ORU_LOG_INFO : ORU_LOG_ERROR, "%s", ret == 0 ? ok : fail);
  if (logo != nullptr) log_identity(logo);
  return ret == 0 ? 0 : 1;
}
}  // namespace

int component_stop_process(const process_logo *logo) {
  return plain_action(logo, "stop", g_component_stop_timeout, "stop process success", "stop process fail");
}

int component_clear_process(const process_logo *logo) {
  return plain_action(logo, "clear", g_component_clear_timeout, "clear process success", "clear process fail");
}

int component_clear_process_data(const process_logo *logo) {
  return plain_action(logo, "cleardata", g_component_clear_timeout, "clear process data success",
                      "clear process data fail");
}

int start_component_process_for_monitor(const process_logo *logo, int timeout) {
  if (logo == nullptr) return 1;
  ORU_LOG(ORU_LOG_INFO, "start %s %s begin", logo->component_type, logo->process_type);
  char dir[ORU_DIR_LEN] = {0};
  int ret = DumpOruScriptDirPath(dir, sizeof(dir));
  std::string cmd = std::string(dir) + "component_process_monitor.sh start_async";
  for (const std::string &w : {nrv_rooted(logo->install_path), std::string(logo->component_type),
                               std::string(logo->process_type), std::string(logo->para)}) {
    std::string q = OruShellQuote(w);
    if (q.empty()) ret = 1;
    cmd += " " + q;
  }
  if (ret != 0 || cmd.size() > kMonitorCmdMax) {
    ORU_LOG(ORU_LOG_ERROR, "get start cmd fail(%d)", ret);
    return 1;
  }
  shell_rsp rsp{};
  shell_operate_by_component(cmd.c_str(), &rsp, timeout);
  if (rsp.status == 0) {
    ORU_LOG(ORU_LOG_INFO, "start %s %s successfully", logo->component_type, logo->process_type);
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "start process fail, %d", rsp.status);
  return 1;
}

int component_restart_process(nrv_u32 controlClusterId, const char *component_type, const char *process_type,
                              const char *script_path) {
  if (component_type == nullptr || process_type == nullptr || script_path == nullptr) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_INFO, "flush zk url for dr process_type:(%s),script_path:(%s)", process_type, script_path);
  auto reader = component_rep().read_process_ids;
  nrv_u32 *ids = nullptr;
  int count = 0;
  if (reader == nullptr || reader(component_type, controlClusterId, process_type, &ids, &count) != 0) {
    return DA_ERR_READ_NORVANE_FILE;
  }
  if (count <= 0) {
    free(ids);
    ORU_LOG(ORU_LOG_INFO, "file is not exist or can not find the number, no need to start process");
    return 0;
  }
  int result = 0;
  for (int i = 0; i < count && result == 0; ++i) {
    process_logo logo{};
    snprintf(logo.component_type, sizeof(logo.component_type), "%s", component_type);
    logo.clusterId = controlClusterId;
    snprintf(logo.process_type, sizeof(logo.process_type), "%s", process_type);
    snprintf(logo.para, sizeof(logo.para), "%u", ids[i]);
    snprintf(logo.install_path, sizeof(logo.install_path), "%s", script_path);
    if (component_stop_process(&logo) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "stop process fail. component type=%s clusterId=%u process type=%s nodeId=%s",
              component_type, controlClusterId, process_type, logo.para);
      result = 1;
      break;
    }
    int code = 0;
    int ret = component_setup_process_with_error_code(&logo, &code);
    if (ret != 0 || code != 0) {
      ORU_LOG(ORU_LOG_ERROR, "setup fail type=%s clusterId=%u type=%s nodeId=%s, error_code=%d", component_type,
              controlClusterId, process_type, logo.para, code);
      result = code != 0 ? code : ret;
      break;
    }
    ret = exec_script_for_action_with_error_code(&logo, "start", g_component_start_timeout, &code);
    if (ret != 0 || code != 0) {
      ORU_LOG(ORU_LOG_ERROR, "flush zk url for dr start faild, error_code:%d", code);
      result = code != 0 ? code : ret;
      break;
    }
  }
  free(ids);
  if (result == 0) ORU_LOG(ORU_LOG_INFO, "flush zk url for dr end.");
  return result;
}

int component_process_action(const char *action, const char *script) {
  if (action == nullptr || script == nullptr) return 1;
  // The action is the request's text: one argument, whatever it holds.
  std::string q = OruShellQuote(action);
  std::string cmd = std::string(script) + " " + q;
  if (q.empty() || cmd.size() > kActionCmdMax) {
    ORU_LOG(ORU_LOG_ERROR, "(script=%s, action=%s)", script, action);
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "start run cmd:%s", cmd.c_str());
  shell_rsp rsp{};
  shell_operate_by_component(cmd.c_str(), &rsp, kProcessActionTimeout);
  if (is_uvo_shell_error(rsp.status) == 1) {
    ORU_LOG(ORU_LOG_INFO, "action end. %u", static_cast<unsigned>(rsp.status));
    return rsp.status;
  }
  ORU_LOG(ORU_LOG_ERROR, "fail to run cmd: %s", cmd.c_str());
  return 1;
}
