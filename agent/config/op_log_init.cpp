// The pre-start step: node addresses and roles from network_config.ini, then the logs. The run log
// does not exist yet, so every message goes to the system log.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "conf_internal.h"
#include "config/oru_op_log.h"
#include "utility/oru_log.h"

bool g_nodeRoleIsVbsCompute = false;
bool g_nodeRoleIsDpcCompute = false;
bool g_nodeRoleIsStorage = false;
bool g_nodeRoleIsManagement = false;
bool g_node_role_is_compute = false;
bool g_node_role_is_dpc_compute_only = false;

namespace {

constexpr int kSyslogInfo = 6;
constexpr nrv_u32 kIpBufLen = 256;

bool starts_with(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

int load_value_to_cfg_by_key(const char *src_file, const char *src_key, char *tmp_buff, nrv_u32 len) {
  if (src_file == nullptr || src_key == nullptr || tmp_buff == nullptr || len == 0) return 1;
  char *value = nullptr;
  if (oru_log_get_conf_var(src_file, src_key, &value) != 0 || value == nullptr) {
    oru_syslog(kSyslogInfo, "Can't get om ip from %s file,maybe normal", src_file);
    return 1;
  }
  oru_conf::CBuf owned(value);
  size_t n = strlen(value);
  if (n == 0) return 1;
  if (n > len) {
    oru_syslog(kSyslogInfo, "memcpy_s failed when copy key length key:%s, buff:%s.", src_key, value);
    return 1;
  }
  if (n > len - 1) n = len - 1;
  memcpy(tmp_buff, value, n);
  tmp_buff[n] = '\0';
  return 0;
}

int write_value_to_cfg_by_key(const char *dst_file, const char *dst_key, const char *val) {
  if (dst_file == nullptr || dst_key == nullptr || val == nullptr) return 1;
  if (oru_conf::has_line_end(val) || oru_conf::has_line_end(dst_key)) {
    oru_syslog(kSyslogInfo, "value of %s holds a line end, not written", dst_key);
    return 1;
  }
  char *current = nullptr;
  if (oru_log_get_conf_var(dst_file, dst_key, &current) == 0 && current != nullptr) {
    bool same = strcmp(current, val) == 0;
    free(current);
    if (same) return 0;
  }
  char line[256];
  int n = snprintf(line, sizeof(line), "%s=%s", dst_key, val);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(line)) {
    oru_syslog(kSyslogInfo, "sprintf fail! %s", dst_key);
    return 1;
  }
  // Whole-file replacement, so a crash never leaves the address file empty.
  std::string target(dst_file);
  mode_t mode = 0666 & ~oru_conf::current_umask();
  oru_conf::TempFileResult r = oru_conf::write_temp_file(target + "_bak", line, static_cast<size_t>(n), mode,
                                                         static_cast<uid_t>(-1), static_cast<gid_t>(-1));
  if (r.err != 0 || rename(r.path.c_str(), dst_file) != 0) {
    if (r.err == 0) unlink(r.path.c_str());
    oru_syslog(kSyslogInfo, "Open dst_file fail!");
    return 1;
  }
  oru_conf::sync_parent_dir(target);
  return 0;
}

int oru_get_om_ip() {
  std::string ini = oru_conf::rooted(ORU_NETWORK_CONFIG_INI);
  if (access(ini.c_str(), F_OK) != 0) {
    oru_syslog(kSyslogInfo, "Can't get om ip from %s file,maybe normal", ini.c_str());
    return 0;
  }
  char ip[kIpBufLen] = {};
  if (load_value_to_cfg_by_key(ini.c_str(), "om_ip", ip, sizeof(ip)) != 0) {
    oru_syslog(kSyslogInfo, "Can't get [%s] ip from %s file,maybe normal", "om_ip", ini.c_str());
    return 1;
  }
  std::string node_file = oru_conf::rooted(ORU_NODE_MANAGER_IP_FILE);
  if (write_value_to_cfg_by_key(node_file.c_str(), "node_manager_ip", ip) != 0) {
    oru_syslog(kSyslogInfo, "Can't set [%s] ip to %s file,maybe normal", "node_manager_ip", node_file.c_str());
  }
  char float_ip[kIpBufLen] = {};
  if (load_value_to_cfg_by_key(ini.c_str(), "service_float_ip", float_ip, sizeof(float_ip)) != 0) {
    oru_syslog(kSyslogInfo, "Can't get [%s] ip from %s file,maybe normal", "service_float_ip", ini.c_str());
    return 0;
  }
  std::string manager_file = oru_conf::rooted(oru_conf::kManagerIpFile);
  if (write_value_to_cfg_by_key(manager_file.c_str(), "norvane_manager_ip", float_ip) != 0) {
    oru_syslog(kSyslogInfo, "Can't set [%s] ip to %s file,maybe normal", "norvane_manager_ip", manager_file.c_str());
  }
  return 0;
}

void oru_get_node_role() {
  std::string ini = oru_conf::rooted(ORU_NETWORK_CONFIG_INI);
  char *role = nullptr;
  if (access(ini.c_str(), F_OK) != 0 || oru_log_get_conf_var(ini.c_str(), "role", &role) != 0 || role == nullptr) {
    oru_syslog(kSyslogInfo, "Can't get role from %s file,maybe normal", ini.c_str());
    return;
  }
  std::string value(role);
  free(role);
  size_t pos = 0;
  while (pos <= value.size()) {
    size_t comma = value.find(',', pos);
    if (comma == std::string::npos) comma = value.size();
    std::string item = value.substr(pos, comma - pos);
    if (starts_with(item, "compute")) {
      g_nodeRoleIsVbsCompute = true;
      oru_syslog(kSyslogInfo, " get role from %s file,is compute node", ini.c_str());
    } else if (starts_with(item, "dpc_compute")) {
      g_nodeRoleIsDpcCompute = true;
      oru_syslog(kSyslogInfo, " get role from %s file,is %s node", ini.c_str(), "dpc_compute");
    } else if (starts_with(item, "storage")) {
      g_nodeRoleIsStorage = true;
      oru_syslog(kSyslogInfo, " get role from %s file,is storage node", ini.c_str());
    } else if (starts_with(item, "management")) {
      g_nodeRoleIsManagement = true;
      oru_syslog(kSyslogInfo, " get role from %s file,is Management node", ini.c_str());
    }
    pos = comma + 1;
  }
  g_node_role_is_compute = (g_nodeRoleIsVbsCompute || g_nodeRoleIsDpcCompute) && !g_nodeRoleIsStorage;
  g_node_role_is_dpc_compute_only = g_nodeRoleIsDpcCompute && !g_nodeRoleIsStorage;
}

int InitUvoOpLog() {
  if (oru_get_om_ip() != 0) {
    oru_syslog(kSyslogInfo, "oru_get_om_ip failed.");
    return 1;
  }
  oru_get_node_role();
  if (oru_log_init() != 0) {
    oru_syslog(kSyslogInfo, "log init failed.");
    return 1;
  }
  return 0;
}

void ExitUvoOpLog() { oru_log_exit(); }
