#include "rep/component_names.h"

#include <sys/stat.h>

#include <cerrno>

#include "config/oru_ini.h"
#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"

namespace {
constexpr size_t kMonitorCmdMax = 1023;
constexpr int kRefreshTimeout = 10;
constexpr int kRemoveTimeout = 30;
}  // namespace

int check_char_in_service_name(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') return 0;
  return 1;
}

int check_service_name_legal(const char *name, int n) {
  if (name == nullptr || n <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "param error");
    return 1;
  }
  for (int i = 0; i < n; ++i) {
    if (name[i] == '\0') return 0;
    if (check_char_in_service_name(name[i]) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "service name has illegal char: %c", name[i]);
      return 1;
    }
  }
  ORU_LOG(ORU_LOG_ERROR, "service name is too long");
  return 1;
}

int get_component_install_path(const char *component_type, char *buf, int size) {
  if (component_type == nullptr || buf == nullptr || size <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "param is wrong");
    return DA_ERR_PARA;
  }
  std::string section = std::string(component_type) + "_cluster";
  std::string file = nrv_rooted(COMPONENT_DEPLOY_FILE);
  // The ini reader takes a missing file for a missing key; a node without the deployment file cannot
  // say whether the component is installed, so that is a read failure, not "not installed".
  struct stat st {};
  int ret = stat(file.c_str(), &st) != 0 ? -1
                                         : read_profile_string(section.c_str(), "installDir", buf, size, "0", file.c_str());
  if (ret == -1) {
    ORU_LOG(ORU_LOG_ERROR, "read %s intall path error", component_type);
    return 1;
  }
  if (ret == 1) {
    ORU_LOG(ORU_LOG_ERROR, "can't find %s intall path", component_type);
    return 2;
  }
  return 0;
}

int component_monitor_script(const char *what, const char *action, std::initializer_list<std::string_view> args,
                             int timeout, shell_rsp *rsp) {
  char dir[ORU_DIR_LEN] = {0};
  int ret = DumpOruScriptDirPath(dir, sizeof(dir));
  std::string cmd = std::string(dir) + "component_process_monitor.sh " + action;
  for (std::string_view a : args) {
    std::string q = OruShellQuote(a);
    if (q.empty()) ret = 1;
    cmd += " " + q;
  }
  if (ret != 0 || cmd.size() > kMonitorCmdMax) {
    ORU_LOG(ORU_LOG_ERROR, "get %s cmd fail(%d)", what, ret);
    return 1;
  }
  shell_rsp local{};
  shell_rsp *out = rsp != nullptr ? rsp : &local;
  shell_operate(cmd.c_str(), out, timeout);
  return out->status;
}

std::string process_cfg_file(const char *install, const char *process_type) {
  return nrv_rooted(std::string(install) + "/" + process_type + "/config/" + process_type + ".cfg");
}

int run_agent_script(const char *script, const char *action, std::initializer_list<std::string_view> args,
                     int timeout, shell_rsp *rsp) {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return 1;
  std::string cmd = std::string(dir) + script + " " + action;
  for (std::string_view a : args) {
    std::string q = OruShellQuote(a);
    if (q.empty()) return 1;
    cmd += " " + q;
  }
  shell_operate(cmd.c_str(), rsp, timeout);
  return rsp->status;
}

void refresh_config_file(const char *file) {
  if (file == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param error");
    return;
  }
  int ret = component_monitor_script("refresh", "refresh_cfg", {file}, kRefreshTimeout);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "refresh cfg %s fail(%d)", file, ret);
}

int remove_file(const char *file) {
  if (file == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param error");
    return 1;
  }
  if (component_monitor_script("remove", "clear_process_cfg", {file}, kRemoveTimeout) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "remove cfg fail");
    return 1;
  }
  return 0;
}
