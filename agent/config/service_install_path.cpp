// The component-service checks the service certificate update relies on: where a component may be
// installed, and the rights of its files (set by component_process_monitor.sh).
#include <string.h>

#include <string>

#include "config/oru_ini.h"
#include "config/oru_runtime_cfg.h"
#include "nrv_root.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {

constexpr const char *kServiceDir = "/opt/norvane/service/";
constexpr int kAuthorityTimeout = 10;

// "installDir" of the component's deployment section; false when absent or unreadable.
bool component_install_path(const char *component_type, std::string &out) {
  std::string file = nrv_rooted("/opt/kelvane/agent/conf/componentConfig/component_deploy.cfg");
  std::string section = std::string(component_type) + "_cluster";
  char dir[CERT_PATH_LEN] = {0};
  if (read_profile_string(section.c_str(), "installDir", dir, sizeof(dir), "0", file.c_str()) != 0) return false;
  out = dir;
  return true;
}

}  // namespace

int check_service_install_path(const char *path, nrv_u32 len) {
  if (path == nullptr) return 1;
  ORU_LOG(ORU_LOG_INFO, "check service isntall path begin");
  size_t prefix = strlen(kServiceDir);
  size_t n = strnlen(path, len);
  if (n == len || n < prefix) {
    ORU_LOG(ORU_LOG_ERROR, "length error, min length:%zu, real length: %zu,(%s,%.*s)", prefix, n, kServiceDir,
            static_cast<int>(n), path);
    return 1;
  }
  if (strncmp(path, kServiceDir, prefix) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "install path error,expect :%s but value: %s", kServiceDir, path);
    return 1;
  }
  if (command_parameter_check(path) != 0 || strchr(path, '.') != nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "install path illegal");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "check service isntall path end");
  return 0;
}

int set_service_paths_authority(const char *component_type, const char *path) {
  if (component_type == nullptr || path == nullptr) return 1;
  std::string install;
  if (!component_install_path(component_type, install)) {
    ORU_LOG(ORU_LOG_ERROR, "not find %s install path", component_type);
    return 1;
  }
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return 1;
  std::string qi = OruShellQuote(nrv_rooted(install));
  std::string qp = OruShellQuote(path);
  if (qi.empty() || qp.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "set component authority fail");
    return 1;
  }
  std::string cmd = std::string(dir) + "component_process_monitor.sh set_authority " + qi + " " + qp;
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kAuthorityTimeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set component authority fail");
    return 1;
  }
  return 0;
}
