#include "daz/daz_process.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "component_monitor/component_script.h"
#include "config/oru_conf_var.h"
#include "config/oru_ini.h"
#include "daz/daz_bodies.h"
#include "disk/disk_records.h"
#include "file_config/oru_sudo_user.h"
#include "nrv_root.h"
#include "rep/component_add.h"
#include "rep/component_cfg.h"
#include "rep/component_names.h"
#include "rep/agent_tvuc_param.h"
#include "rep/lvm_flow.h"
#include "report/process_version.h"
#include "secretmask/secret_mask.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_cmd_check.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

void (*g_daz_poll_sleep_ms)(int ms) = [](int ms) { (void)nrv_millisecond(ms); };

namespace {

constexpr int kScriptRunShell = 500005;
constexpr int kScriptInner = 500000;
constexpr int kScriptNotReady = 543053;
constexpr int kScriptNotReady2 = 543054;
constexpr const char *kAppctlDaz = "/opt/norvane/daz/daz/script/appctl_uvo.sh";
constexpr const char *kVemraService = "/opt/kelvane/vemra/script/vemra_uvi_service_handle.sh";
constexpr const char *kDazCcdbSlotInfo = "/opt/norvane/agent/conf/daz_ccdb_slot_info";
constexpr const char *kDazEbsConf = "/opt/norvane/daz/daz/conf/ebs_server.conf";
constexpr const char *kDazFEbsConf = "/opt/norvane/daz/daz-f/conf/ebs_server.conf";
constexpr const char *kCmrCmConf = "/opt/dr/config/cmr_cm.cfg";
constexpr const char *kBindCoreScript = "/opt/kelvane/agent_safe/script/rootScript/bind_core_cfg_info.sh";

// The one scratch file all adds build their configuration in.
pthread_mutex_t g_add_mutex = PTHREAD_MUTEX_INITIALIZER;

const char *product(const char *path) { return oru_unrooted_path(path); }

bool in_list(const char *script, const char *const *list, int n) {
  for (int i = 0; i < n; ++i) {
    if (strcmp(product(script), list[i]) == 0) return true;
  }
  return false;
}

int start_timeout(const char *script) {
  return in_list(script, g_need_upd_timeout, DAZ_NEED_UPD_TIMEOUT_NUM) ? 300 : g_component_start_timeout;
}
int query_timeout(const char *script) {
  if (in_list(script, g_need_upd_timeout, DAZ_NEED_UPD_TIMEOUT_NUM)) return 300;
  if (strcmp(product(script), kAppctlDaz) == 0) return 10;
  return g_component_query_timeout;
}
int stop_timeout(const char *script) { return in_list(script, g_need_upd_timeout, 5) ? 300 : g_component_stop_timeout; }

// "<script> <action>" with the script under the sandbox root; the runner puts the mapped user in front.
void run_script(const char *script, const char *action, int timeout, shell_rsp *rsp) {
  const std::string cmd = nrv_rooted(product(script)) + " " + action;
  shell_operate_by_component(cmd.c_str(), rsp, timeout);
}

bool is_script_failure(int status) {
  return status == kScriptRunShell || status == kScriptInner || status == kScriptNotReady ||
         status == kScriptNotReady2 || status == 1;
}

bool CheckVemraFileNotExit(const char *script) {
  if (strcmp(product(script), kVemraService) != 0) return false;
  char user[FILE_MANAGEMENT_USER_BUF] = {0};
  return GetFileUser(kVemraService, user, sizeof(user)) != 0;
}

// A text field that must end within its width.
bool terminated(const char *field, size_t width) { return memchr(field, '\0', width) != nullptr; }

std::string agent_file(const char *rel) { return std::string(g_uvi_agent_dir) + rel; }

void set_rsp(norvane_agent_rsp_hdr *p_rsp, int status) {
  p_rsp->status = status;
  p_rsp->length = 0;
}

// "local_ip" of section GLOBAL of a service's configuration written as key into section GLOBAL of file.
int copy_local_ip(const char *src, const char *key, const char *file, const char *get_fail, const char *write_fail) {
  char ip[256] = {0};
  if (read_profile_string("GLOBAL", "local_ip", ip, sizeof(ip), "", nrv_rooted(src).c_str()) != 0 || ip[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "%s", get_fail);
    return 1;
  }
  if (write_profile_string("GLOBAL", key, ip, file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s", write_fail);
    return 1;
  }
  return 0;
}

int write_rest_server_ips(const char *file) {
  if (copy_local_ip(kDazFEbsConf, "dazCtrlLocalIp", file, "get local_ip conf from daz fail.",
                    "write dazCtrlLocalIp to rest_server conf fail.") != 0) {
    return 1;
  }
  return copy_local_ip(kCmrCmConf, "cmrCmLocalIp", file, "get local_ip conf from cmrcm fail.",
                       "write cmrCmLocalIp to rest_server conf fail.");
}

void ModifyBindCoreCfg(const char *process_type) {
  const char *arg = strstr(process_type, "EBSCtrl_") != nullptr ? "osc" : "daz";
  char cmd[256] = {0};
  if (snprintf(cmd, sizeof(cmd), "%s modify_bind_core_cfg %s", nrv_rooted(kBindCoreScript).c_str(), arg) >=
      static_cast<int>(sizeof(cmd))) {
    ORU_LOG(ORU_LOG_ERROR, "bind core command does not fit");
    return;
  }
  shell_rsp rsp{};
  int ret = shell_operate_with_return(cmd, &rsp, 30);
  if (ret != 0 || rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to modify bind core cfg by [%s], error code[%d]", arg, ret != 0 ? ret : rsp.status);
  }
}

// Removes a process configuration file through the root file script. 0 or 1.
int remove_cfg_file(const char *path) {
  if (shell_operate_for_operate_file("rm_file", nrv_rooted(product(path)).c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "remove config file %s failed", path);
    return 1;
  }
  return 0;
}

void reset_daz_ccdb_disk() {
  (void)remove_cfg_file(kDazCcdbSlotInfo);
  g_ds_need_resume_daz_ccdb = true;
  pthread_mutex_lock(&g_ds_metadisk_info_daz_ccdb.ds_disk_info_lock);
  g_ds_metadisk_info_daz_ccdb.dev_slot = -1;
  memset(g_ds_metadisk_info_daz_ccdb.dev_esn, 0, sizeof(g_ds_metadisk_info_daz_ccdb.dev_esn));
  memset(g_ds_metadisk_info_daz_ccdb.dev_name, 0, sizeof(g_ds_metadisk_info_daz_ccdb.dev_name));
  pthread_mutex_unlock(&g_ds_metadisk_info_daz_ccdb.ds_disk_info_lock);
}

// Stop, clear and remove the configuration of one process. 0, or 501002.
int clearAndStopDazServiceProcess(const char *type, const char *script, const char *cfg) {
  if (daz_service_exec_script_stop_process(script, type) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to stop process %s.", type);
    return DA_ERR_CLEAR_NODE;
  }
  (void)daz_service_exec_script_clear_process(script);
  if (remove_cfg_file(cfg) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to clear process configuration file.");
    return DA_ERR_CLEAR_NODE;
  }
  ORU_LOG(ORU_LOG_INFO, "delete process successfully, process_name(%s)", type);
  return 0;
}

int clearSpecifiedProcess(const char *type) {
  char *cfg = nullptr;
  char *script = nullptr;
  const std::string table = agent_file(DAZ_PROCESS_TABLE_FILE);
  if (getDazProcessTableValue(type, "processConfigFile", &cfg) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Can't get keyName(%s) config file from(%s).", type, table.c_str());
    return 1;
  }
  if (getDazScriptPath(type, &script) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Can't get keyName(%s) script path from(%s).", type, table.c_str());
    free(cfg);
    return 1;
  }
  if (strcmp(type, "ccdb_server") == 0 && clear_lvm_flow_control("daz_ccdb") != 0) {
    ORU_LOG(ORU_LOG_ERROR, "clear ccdb flow control failed");
  }
  int ret = clearAndStopDazServiceProcess(type, script, cfg);
  free(cfg);
  free(script);
  return ret != 0 ? 1 : 0;
}

// Builds the add's configuration into file. 0 or 1.
int norvane_agent_generate_process_config_file(const uint8_t *body, nrv_u32 length, const char *file) {
  component_add_process_req_t head{};
  memcpy(&head, body, sizeof(head));
  const size_t records_at = sizeof(head) + static_cast<size_t>(sizeof(process_info)) * head.process_num;
  if (length < records_at || length - records_at < head.tlv_len) {
    ORU_LOG(ORU_LOG_ERROR, "invalid add request length %u", length);
    return 1;
  }
  int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s", strerror(errno));
    ORU_LOG(ORU_LOG_ERROR, "can't create file(%s)", file);
    return 1;
  }
  (void)fchmod(fd, 0600);  // an earlier scratch file may have another mode
  close(fd);
  char section[sizeof(head.section)] = {0};
  memcpy(section, head.section, sizeof(section) - 1);
  char process_type[sizeof(head.process_type)] = {0};
  memcpy(process_type, head.process_type, sizeof(process_type) - 1);
  // The writers may end texts in place: they get a copy of the records.
  std::vector<uint8_t> records(body + records_at, body + records_at + head.tlv_len);
  records.push_back(0);
  parameter *params = reinterpret_cast<parameter *>(records.data());
  write_daz_cfg(section, head.tlv_len, params, file);
  write_cpu_bind_optimize_conf(&head, head.tlv_len, params);
  if (strncmp(process_type, "rest_server", 11) == 0) {
    if (write_rest_server_ips(file) != 0) return 1;
  } else if (strncmp(process_type, "ls", 2) == 0) {
    char ip[256] = {0};
    if (read_profile_string("GLOBAL", "local_ip", ip, sizeof(ip), "", nrv_rooted(kDazEbsConf).c_str()) != 0 ||
        ip[0] == '\0') {
      ORU_LOG(ORU_LOG_ERROR, "get local_ip from daz conf[%s] fail!!!", kDazEbsConf);
      return 1;
    }
    if (write_profile_string("GLOBAL", "dazCtrlLocalIp", ip, file) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write dazCtrlLocalIp[%s] to ls conf fail.", ip);
      return 1;
    }
  }
  if (set_agent_tvuc_param(file, section) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set agent tvuc param fail");
    return 1;
  }
  refresh_config_file(file);
  return 0;
}

int add_locked(const uint8_t *body, nrv_u32 length, norvane_agent_rsp_hdr *p_rsp) {
  component_add_process_req_t head{};
  memcpy(&head, body, sizeof(head));
  char process_type[sizeof(head.process_type)] = {0};
  memcpy(process_type, head.process_type, sizeof(process_type) - 1);
  char section[sizeof(head.section)] = {0};
  memcpy(section, head.section, sizeof(section) - 1);
  const std::string tmp = agent_file(DAZ_PROCESS_CFG_TMP);
  int ret = norvane_agent_generate_process_config_file(body, length, tmp.c_str());
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "generate process config file failed, return %d.", ret);
    set_rsp(p_rsp, DA_ERR_WRITE_NORVANE_FILE);
    return p_rsp->status;
  }
  if (strstr(process_type, "EBSCtrl") != nullptr) {
    ORU_LOG(ORU_LOG_INFO, "start to flush bind core info: %s", process_type);
    ModifyBindCoreCfg(process_type);
  }
  char cfg[256] = {0};
  ret = read_profile_string(section, "processConfigFile", cfg, sizeof(cfg), "/dev/null", tmp.c_str());
  if (ret < 0) {
    ORU_LOG(ORU_LOG_ERROR, "read %s from %s failed, return %d.", "processConfigFile", tmp.c_str(), ret);
    set_rsp(p_rsp, DA_ERR_READ_NORVANE_FILE);
    return p_rsp->status;
  }
  if (!daz_cfg_file_in_white_list(cfg)) {
    ORU_LOG(ORU_LOG_ERROR, "the config file[%s] to be modified is not in white list", cfg);
    set_rsp(p_rsp, DA_ERR_PARA);
    return p_rsp->status;
  }
  char script[256] = {0};
  ret = read_profile_string(section, "processScriptPath", script, sizeof(script), "/dev/null", tmp.c_str());
  if (ret < 0) {
    ORU_LOG(ORU_LOG_ERROR, "read %s from %s failed, return %d.", "processScriptPath", tmp.c_str(), ret);
    set_rsp(p_rsp, DA_ERR_READ_NORVANE_FILE);
    return p_rsp->status;
  }
  const std::string dst = nrv_rooted(cfg);
  if (shell_operate_for_mv_file(tmp.c_str(), dst.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "mv %s to %s failed.", tmp.c_str(), cfg);
    set_rsp(p_rsp, DA_ERR_READ_NORVANE_FILE);
    return p_rsp->status;
  }
  if (strncmp(process_type, "ccdb_server", 11) == 0 && set_lvm_flow_control("daz_ccdb", nullptr) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set ccdb server lvm  flow control failed");
  }
  int code = 0;
  if (head.onlyWriteCfg == 0 && daz::norvane_agent_start_daz_service_process(process_type, script, &code) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "start process failed");
    set_rsp(p_rsp, DA_ERR_PROCESS_START);
    return p_rsp->status;
  }
  notifyUpdateProcessDynamicInfo(process_type);
  uint8_t *value = static_cast<uint8_t *>(malloc(sizeof(nrv_u32)));
  if (value == nullptr) {
    set_rsp(p_rsp, DA_ERR_MALLOC_FAIL);
    return p_rsp->status;
  }
  nrv_u32 out = static_cast<nrv_u32>(code);
  memcpy(value, &out, sizeof(out));
  p_rsp->status = 0;
  p_rsp->value = value;
  p_rsp->length = sizeof(out);
  ORU_LOG(ORU_LOG_INFO, "add process end, error_code:%d", code);
  return 0;
}

// The power requests' common checks: 0 with the process type and script, else the status set.
int power_prepare(const uint8_t *body, norvane_agent_rsp_hdr *p_rsp, std::string *type, std::string *script) {
  process_start_or_stop_req_t req{};
  memcpy(&req, body, sizeof(req));
  set_rsp(p_rsp, 0);
  if (check_service_name_legal(req.component_type, sizeof(req.component_type)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "component_type or process_type illegal");
    set_rsp(p_rsp, DA_ERR_ANALYZE_REQ_HDR);
    return p_rsp->status;
  }
  if (!terminated(req.reserved, sizeof(req.reserved))) {
    ORU_LOG(ORU_LOG_ERROR, "script path is not terminated within its field");
    set_rsp(p_rsp, DA_ERR_PARA);
    return p_rsp->status;
  }
  req.process_type[sizeof(req.process_type) - 1] = '\0';
  *type = req.process_type;
  *script = req.reserved;
  return 0;
}

}  // namespace

int getDazProcessTableValue(const char *type, const char *suffix, char **value) {
  if (type == nullptr || suffix == nullptr || value == nullptr) return 1;
  char key[1024] = {0};
  if (snprintf(key, sizeof(key), "%s_%s", type, suffix) >= static_cast<int>(sizeof(key))) return 1;
  return get_conf_var(agent_file(DAZ_PROCESS_TABLE_FILE).c_str(), key, value) != 0 ? 1 : 0;
}

int getDazScriptPath(const char *type, char **path) { return getDazProcessTableValue(type, "processScriptPath", path); }

int getDazCfgFilePath(char **path, int service_type) {
  return getDazProcessTableValue(service_type == 1 ? "daz" : "edsf", "processConfigFile", path);
}

int daz_service_exec_script_start_process(const char *script, int *start_error_code) {
  if (script == nullptr || start_error_code == nullptr || command_parameter_check(script) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "action or script illegal");
    return 1;
  }
  if (!is_script_in_white_list(script)) {
    ORU_LOG(ORU_LOG_ERROR, "script path(%s) invalid.", script);
    return 1;
  }
  const int timeout = start_timeout(script);
  shell_rsp rsp{};
  run_script(script, "stop", timeout, &rsp);  // a clean start; its answer does not matter
  rsp = shell_rsp{};
  run_script(script, "start", timeout, &rsp);
  if (is_script_failure(rsp.status)) {
    ORU_LOG(ORU_LOG_ERROR, "fail to run cmd: %s start, result(%d)", script, rsp.status);
    return 1;
  }
  *start_error_code = rsp.status;
  return 0;
}

int daz_service_exec_script_get_process_status(const char *script) {
  if (script == nullptr) return kDazStatusNotRunning;
  shell_rsp rsp{};
  run_script(script, "check_status", query_timeout(script), &rsp);
  if (rsp.status == kScriptRunShell || rsp.status == kScriptInner) return kDazStatusNoAnswer;
  if (rsp.status == kScriptNotReady) {
    ORU_LOG(ORU_LOG_INFO, "service is not ready");
    return kDazStatusNotReady;
  }
  if (strcmp(rsp.value, "running") == 0 || strcmp(rsp.value, "runing") == 0) return kDazStatusRunning;
  ORU_LOG(ORU_LOG_INFO, "result:%s", rsp.value);
  return kDazStatusNotRunning;
}

int daz_service_exec_script_stop_process(const char *script, const char *process_type) {
  if (script == nullptr || process_type == nullptr || command_parameter_check(script) != 0 ||
      !is_script_in_white_list(script)) {
    ORU_LOG(ORU_LOG_ERROR, "action or script illegal");
    return 1;
  }
  shell_rsp rsp{};
  run_script(script, "stop", stop_timeout(script), &rsp);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to run cmd: %s stop", script);
    return 1;
  }
  static const char *const kNoPoll[] = {"daz_repair", "edsf_repair", "EBSCtrl", "daz", "edsf",
                                        "plogClient", "plogClientDPC", "ardenel"};
  for (const char *t : kNoPoll) {
    if (strcmp(process_type, t) == 0) {
      ORU_LOG(ORU_LOG_INFO, "daz or plogClient don't need check status.");
      return 0;
    }
  }
  if (strncmp(process_type, "EBSCtrl_", 8) == 0) return 0;
  for (int i = 0; i < 30; ++i) {
    if (daz_service_exec_script_get_process_status(script) == kDazStatusNotRunning) return 0;
    ORU_LOG(ORU_LOG_INFO, "check process start is running.");
    g_daz_poll_sleep_ms(2000);
  }
  return 1;
}

int daz_service_exec_script_clear_process(const char *script) {
  if (script == nullptr || command_parameter_check(script) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "action or script illegal");
    return 1;
  }
  shell_rsp rsp{};
  run_script(script, "clear", g_component_stop_timeout, &rsp);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to run cmd: %s clear,result:%d", script, rsp.status);
    return 1;
  }
  return 0;
}

int loop_check_process_status(const char *script) {
  for (int i = 0; i < 120; ++i) {
    g_daz_poll_sleep_ms(2000);
    int status = daz_service_exec_script_get_process_status(script);
    if (status == kDazStatusNotRunning || status == kDazStatusNoAnswer || status == kDazStatusNotReady) continue;
    ORU_LOG(ORU_LOG_INFO, "check process success");
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "check status over time, script:%s", script);
  return 1;
}

int daz::norvane_agent_start_daz_service_process(const char *process_type, const char *script, int *start_error_code) {
  if (process_type == nullptr || script == nullptr || start_error_code == nullptr) return 1;
  int interval_ms = strcmp(process_type, "rest_server") == 0 ? 10000 : 2000;
  int checks = strstr(process_type, "EBSCtrl") != nullptr ? 180 : 90;
  if (CheckVemraFileNotExit(script)) {
    *start_error_code = 0;
    return 0;
  }
  int ret = daz_service_exec_script_start_process(script, start_error_code);
  if (ret != 0 || *start_error_code != 0) {
    ORU_LOG(ORU_LOG_ERROR, "start process failed(%s).", process_type);
    return ret;
  }
  for (int i = 1; i <= checks; ++i) {
    g_daz_poll_sleep_ms(interval_ms);
    ORU_LOG(ORU_LOG_INFO, "check process start status.times(%d)", i);
    int status = daz_service_exec_script_get_process_status(script);
    if (status == kDazStatusNotRunning) {
      ORU_LOG(ORU_LOG_INFO, "start process(%s) no running", process_type);
      continue;
    }
    if (status == kDazStatusNoAnswer || status == kDazStatusNotReady) continue;
    ORU_LOG(ORU_LOG_INFO, "start process success");
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "start process fail(%s)", process_type);
  return 1;
}

namespace daz {

int norvane_agent_add_daz_service_process(const uint8_t *body, nrv_u32 length, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  if (body == nullptr || length < sizeof(component_add_process_req_t)) {
    set_rsp(p_rsp, DA_ERR_PARA);
    return p_rsp->status;
  }
  set_rsp(p_rsp, 0);
  pthread_mutex_lock(&g_add_mutex);
  int ret = add_locked(body, length, p_rsp);
  pthread_mutex_unlock(&g_add_mutex);
  return ret;
}

int norvane_agent_del_daz_service_process(const uint8_t *body, nrv_u32 length, norvane_agent_rsp_hdr *p_rsp) {
  if (body == nullptr || p_rsp == nullptr) return 1;
  if (length < sizeof(DAZ_service_delete_process_req_t)) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request len %u", length);
    set_rsp(p_rsp, DA_ERR_PARA);
    return p_rsp->status;
  }
  set_rsp(p_rsp, 0);
  DAZ_service_delete_process_req_t head{};
  memcpy(&head, body, sizeof(head));
  if (check_service_name_legal(head.component_type, sizeof(head.component_type)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "component_type or process_type illegal");
    set_rsp(p_rsp, DA_ERR_ANALYZE_REQ_HDR);
    return p_rsp->status;
  }
  head.process_type[sizeof(head.process_type) - 1] = '\0';
  std::string cfg, script;
  if (daz_find_delete_param(body, length, "processConfigFile", &cfg) != 0 ||
      daz_find_delete_param(body, length, "processScriptPath", &script) != 0) {
    set_rsp(p_rsp, DA_ERR_PARA);
    return p_rsp->status;
  }
  if (!is_script_in_white_list(script.c_str())) {
    ORU_LOG(ORU_LOG_ERROR, "invalid script[%s] to be executed", script.c_str());
    set_rsp(p_rsp, DA_ERR_PARA);
    return p_rsp->status;
  }
  // The removal runs as root: only a process configuration file may be named, and nothing stops for a
  // request that names another.
  if (!daz_cfg_file_in_white_list(cfg.c_str())) {
    ORU_LOG(ORU_LOG_ERROR, "the config file[%s] to be removed is not in white list", cfg.c_str());
    set_rsp(p_rsp, DA_ERR_PARA);
    return p_rsp->status;
  }
  if (head.onlyClearCfg == 0) {
    if (daz_service_exec_script_stop_process(script.c_str(), head.process_type) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "fail to stop process %s.", head.process_type);
      set_rsp(p_rsp, DA_ERR_CLEAR_NODE);
      return p_rsp->status;
    }
    (void)daz_service_exec_script_clear_process(script.c_str());
  }
  const bool ccdb = strcmp(head.process_type, "ccdb_server") == 0;
  if (ccdb && clear_lvm_flow_control("daz_ccdb") != 0) ORU_LOG(ORU_LOG_ERROR, "clear ccdb flow control failed");
  if (remove_cfg_file(cfg.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to clear process configuration file.");
    set_rsp(p_rsp, DA_ERR_CLEAR_NODE);
    return p_rsp->status;
  }
  if (ccdb) reset_daz_ccdb_disk();
  ORU_LOG(ORU_LOG_INFO, "delete process successfully");
  return 0;
}

int norvane_agent_stop_daz_service_process_power_off(const uint8_t *body, nrv_u32 length, norvane_agent_rsp_hdr *p_rsp) {
  if (body == nullptr || p_rsp == nullptr) return 1;
  if (length < sizeof(process_start_or_stop_req_t)) {
    set_rsp(p_rsp, DA_ERR_PARA);
    return p_rsp->status;
  }
  std::string type, script;
  if (power_prepare(body, p_rsp, &type, &script) != 0) return p_rsp->status;
  if (!is_script_in_white_list(script.c_str())) {
    ORU_LOG(ORU_LOG_ERROR, "invalid script[%s] to be executed", script.c_str());
    set_rsp(p_rsp, DA_ERR_PARA);
    return p_rsp->status;
  }
  if (CheckVemraFileNotExit(script.c_str())) return 0;
  if (daz_service_exec_script_stop_process(script.c_str(), type.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to stop process %s.", type.c_str());
    set_rsp(p_rsp, DA_ERR_CLEAR_NODE);
  }
  return p_rsp->status;
}

int norvane_agent_start_daz_service_process_power_on(const uint8_t *body, nrv_u32 length, norvane_agent_rsp_hdr *p_rsp) {
  if (body == nullptr || p_rsp == nullptr) return 1;
  if (length < sizeof(process_start_or_stop_req_t)) {
    set_rsp(p_rsp, DA_ERR_PARA);
    return p_rsp->status;
  }
  std::string type, script;
  if (power_prepare(body, p_rsp, &type, &script) != 0) return p_rsp->status;
  int code = 0;
  int ret = norvane_agent_start_daz_service_process(type.c_str(), script.c_str(), &code);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to start process %s,rt:%d.", type.c_str(), ret);
    set_rsp(p_rsp, ret);
  }
  return p_rsp->status;
}

int clearDazProcess(const char *type) {
  if (type == nullptr) return DA_ERR_CLEAR_NODE;
  if (strcmp(type, "all") != 0) {
    for (const char *t : g_dazProcessTypeArray) {
      if (strcmp(type, t) != 0) continue;
      int rt = clearSpecifiedProcess(t);
      if (rt != 0) {
        ORU_LOG(ORU_LOG_ERROR, "fail to clear process %s,rt:%d.", t, rt);
        return DA_ERR_CLEAR_NODE;
      }
      return 0;
    }
    return 0;
  }
  bool daz_failed = false, edsf_failed = false, other_failed = false;
  for (const char *t : g_dazProcessTypeArray) {
    int rt = clearSpecifiedProcess(t);
    if (rt == 0) continue;
    ORU_LOG(ORU_LOG_ERROR, "fail to clear process %s,rt:%d.", t, rt);
    if (strcmp(t, "daz") == 0) {
      daz_failed = true;
    } else if (strcmp(t, "edsf") == 0) {
      edsf_failed = true;
    } else {
      other_failed = true;
    }
  }
  return other_failed || (daz_failed && edsf_failed) ? DA_ERR_CLEAR_NODE : 0;
}

}  // namespace daz

int norvane_agent_refresh_daz_cluster_service(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  if (p_req == nullptr || p_req->value == nullptr) {
    set_rsp(p_rsp, DA_ERR_PARA);
    return p_rsp->status;
  }
  set_rsp(p_rsp, 0);
  constexpr uint32_t kNeed = BodyLayoutSize(kDazRefreshBody, 0);
  if (p_req->length < kNeed) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,needLen:%u, realLen=%u", static_cast<unsigned>(kNeed), p_req->length);
    set_rsp(p_rsp, DA_ERR_PARA);
    return p_rsp->status;
  }
  refresh_daz_cluster_service_req_t req{};
  memcpy(&req, p_req->value, sizeof(req));
  bool ok = terminated(req.serviceTypeValue, sizeof(req.serviceTypeValue)) &&
            terminated(req.cfgFile, sizeof(req.cfgFile)) && terminated(req.script, sizeof(req.script)) &&
            terminated(req.action, sizeof(req.action));
  for (const auto &key : req.serviceTypeKeyList) ok = ok && terminated(key, sizeof(key));
  if (!ok) {
    ORU_LOG(ORU_LOG_ERROR, "refresh request holds a text without its end");
    set_rsp(p_rsp, DA_ERR_PARA);
    return p_rsp->status;
  }
  // The keys are written as root-owned configuration: only a process configuration file may be named,
  // and nothing is written for a request whose file or script is refused.
  if (!daz_cfg_file_in_white_list(req.cfgFile)) {
    ORU_LOG(ORU_LOG_ERROR, "the config file[%s] to be modified is not in white list", req.cfgFile);
    set_rsp(p_rsp, DA_ERR_PARA);
    return p_rsp->status;
  }
  if (!is_script_in_white_list(req.script)) {
    ORU_LOG(ORU_LOG_ERROR, "invalid script[%s] to be executed", req.script);
    set_rsp(p_rsp, DA_ERR_PARA);
    return p_rsp->status;
  }
  const std::string action = OruShellQuote(req.action);
  if (action.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "action cannot be passed to the script");
    set_rsp(p_rsp, DA_ERR_PARA);
    return p_rsp->status;
  }
  const std::string file = nrv_rooted(req.cfgFile);
  bool dependent = false;
  for (const auto &key : req.serviceTypeKeyList) {
    if (key[0] == '\0') continue;
    if (strcmp(key, "hdfs_service_type") == 0 || strcmp(key, "file_service_type") == 0) dependent = true;
    if (write_profile_string("GLOBAL", key, req.serviceTypeValue, file.c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "Write serviceTypeKey-value(%s-%s) to file:%s fail.", key,
              nrv_secret_shown(key, req.serviceTypeValue), req.cfgFile);
      set_rsp(p_rsp, DA_ERR_WRITE_NORVANE_FILE);
      return p_rsp->status;
    }
  }
  const bool rest_script = strcmp(req.script, g_need_upd_timeout[4]) == 0;
  if (rest_script && strcmp(req.serviceTypeValue, "false") != 0 && dependent) {
    if (write_rest_server_ips(file.c_str()) != 0) {
      set_rsp(p_rsp, DA_ERR_WRITE_NORVANE_FILE);
      return p_rsp->status;
    }
    ORU_LOG(ORU_LOG_INFO, "add dazCtrlLocalIp and cmrCmLocalIp to rest_server ok");
  }
  shell_rsp rsp{};
  const std::string cmd = nrv_rooted(req.script) + " " + action;
  shell_operate_by_component(cmd.c_str(), &rsp, 360);
  if (rsp.status != 0) {
    int result = (rsp.status == kScriptRunShell || rsp.status == kScriptInner || rsp.status == kScriptNotReady ||
                  rsp.status == kScriptNotReady2)
                     ? 1
                     : rsp.status;
    ORU_LOG(ORU_LOG_WARN, "refresh action of %s failed(%d), ignore this error", req.script, result);
  }
  if (rest_script && loop_check_process_status(req.script) != 0) {
    set_rsp(p_rsp, DAZ_STATUS_OVER_TIME);
    return p_rsp->status;
  }
  ORU_LOG(ORU_LOG_INFO, "Refresh value(%s) script:%s,action:%s OK.", req.serviceTypeValue, req.script, req.action);
  return 0;
}
