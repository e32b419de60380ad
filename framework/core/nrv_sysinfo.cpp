// The deployment facts: one collection per process, sources tried in a fixed order.
#include "core/nrv_sysinfo.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "attrib/nrv_attrib_getters.h"
#include "core/nrv_frm_hooks.h"
#include "mem/nrv_mem_config.h"
#include "nrv_root.h"
#include "om/nrv_frm_log.h"
#include "tvax_cfg.h"
#include "tvax_sys.h"
#include "tvax_xml.h"

namespace nrv_frm {

// Collects the limits and names a process runs under into three globals, which the getters read
// after triggering the collection themselves. The steps depend on each other: the executable's
// name selects the resource file's section and the process entry in the node configuration, and
// the log quota class from the second step is the attribute the third step looks up. Failure of
// the first two steps fails the collection, while a missing backup count is tolerated. The
// functions for the container marker and the transport work outside the collection.
cgroup_info_t g_cgroup_info;
char nrv_config_path[NRV_CONFIG_PATH_LEN];
char nrv_proc_name[NRV_PROC_NAME_LEN];

namespace {

// Number of entries into nrv_sysinfo_init: 1 once the first call has come, briefly higher while a
// later one backs out.
std::atomic<int> g_nrv_sysinfo_init{0};
// -1 until nrv_deploy_type has looked for the control-group file, then 0 or 1 for the life of the
// process.
std::atomic<int> g_deploy_type{-1};

const char kCgroupFile[] = "/opt/kelvane/cgroup_info.ini";
const char kResourceFile[] = "/opt/kelvane/storage_resource_info.ini";
const char kDockerMarker[] = "/opt/nubix/docker/conf/run_as_docker_mode";

// The value of key in section of the loaded ini file path, as unsigned; false when missing.
bool ini_text(const std::string &path, const char *section, const char *key, char (&value)[64]) {
  // The file must have been loaded with tvax_cfg_init under the same path. The value comes back as
  // text and callers convert it; taking the array by reference makes sizeof give its 64 bytes, not
  // a pointer's size.
  return tvax_cfg_getItemValue_ex(path.c_str(), section, key, value, sizeof value) == 0;
}

// Handed to the hook in nrv_sysinfo_init, so that code behind the hook can ask for the container
// mode.
nrv_int docker_hook(void) { return nrv_is_docker_mode(); }

// The uprocess element of name, else the one named "default".
tvax_xml_node_t *process_entry(tvax_xml_node_t *log, const char *name) {
  // The process's own entry wins; "default" is tried only when there is none.
  for (const char *who : {name, "default"}) {
    tvax_xml_node_t *p = tvax_xml_find_element(log, "uprocess", "name", who, 0);
    if (p != nullptr) {
      NRV_FRM_LOG(NRV_FRM_INFO, "Nrv process xml get success, proc_name: %s.", who);
      return p;
    }
  }
  NRV_FRM_LOG(NRV_FRM_WARN, "Nrv process xml get failed, proc_name: %s.", "default");
  return nullptr;
}

// Steps 2 to 4 of the backups' reading; false on any failure (logged).
bool read_backups(tvax_xml_node_t *doc, const char *name) {
  tvax_xml_node_t *config = tvax_xml_find_element(doc, "config", nullptr, nullptr, 1);
  if (config == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Nrv xml format error, can't find the config node.");
    return false;
  }
  tvax_xml_node_t *log = tvax_xml_find_element(config, "log", nullptr, nullptr, 0);
  if (log == nullptr) {
    NRV_FRM_LOG(NRV_FRM_WARN, "Nrv xml can't find the log node.");
    return false;
  }
  tvax_xml_node_t *proc = process_entry(log, name);
  if (proc == nullptr) return false;
  tvax_xml_node_t *quota = tvax_xml_find_element(proc, "log_quota", nullptr, nullptr, 0);
  if (quota == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Nrv process get log_quota failed.");
    return false;
  }
  // The quota class itself is the attribute name: with class "memory_8G" the number is read from
  // an attribute called memory_8G of log_quota.
  const char *num = tvax_xml_get_attr(quota, g_cgroup_info.log_quota);
  // A missing attribute becomes UINT64_MAX, so the range check below catches it together with
  // numbers that do not fit 32 bits.
  uint64_t n = num != nullptr ? tvax_str_tou64(num) : UINT64_MAX;
  if (n > UINT32_MAX) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Nrv get log_quota failed, log_quota: %s.", g_cgroup_info.log_quota);
    return false;
  }
  g_cgroup_info.log_quota_num = static_cast<uint32_t>(n);
  NRV_FRM_LOG(NRV_FRM_INFO, "Nrv get log_quota success, log_quota: %s, log_quota_num: %d.", g_cgroup_info.log_quota,
              static_cast<int>(n));
  return true;
}

}  // namespace

int32_t nrv_xml_path_get(char *path, char *name) {
  char exe[4096];
  ssize_t n = readlink(("/proc/" + std::to_string(getpid()) + "/exe").c_str(), exe, sizeof exe);
  // readlink does not terminate its result and cuts it silently. A result that fills the buffer
  // may be cut, and it would leave no room for the terminator, so it counts as a failure.
  if (n < 0 || static_cast<size_t>(n) >= sizeof exe) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Nrv readlink for exe_path fail, ret[%d]", static_cast<int>(n));
    return -1;
  }
  exe[n] = '\0';
  std::string exe_path(exe);
  std::string dir = exe_path.substr(0, exe_path.rfind('/'));
  std::string base = exe_path.substr(exe_path.rfind('/') + 1);
  snprintf(name, NRV_PROC_NAME_LEN, "%s", base.c_str());  // cut to 31 characters
  // A path stored earlier by nrv_set_config_path is kept; the process name above is taken from the
  // executable in either case.
  if (path[0] == '\0') {
    std::string beside = dir + "/./node_config.xml";
    // For /opt/a/bin/proc the choice is /opt/a/bin/./node_config.xml if it exists, else
    // /opt/a/config/node_config.xml. The second is not tested for existence here; opening it later
    // shows whether it is there.
    std::string chosen = nrv_is_file_exist(beside.c_str()) ? beside : dir.substr(0, dir.rfind('/')) + "/config/node_config.xml";
    if (chosen.size() >= NRV_CONFIG_PATH_LEN) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "Nrv node config path too long.");
      return -1;
    }
    memcpy(path, chosen.c_str(), chosen.size() + 1);
  }
  NRV_FRM_LOG(NRV_FRM_INFO, "Nrv node_config.xml path is: %s, proc_name: %s.", path, name);
  return 0;
}

int32_t nrv_cgroup_info_init(void) {
  // Clears the previous values, so a field that no source fills reads as zero or an empty string.
  memset(&g_cgroup_info, 0, sizeof g_cgroup_info);
  std::string cgroup = nrv_rooted(kCgroupFile);
  // Once this file loads it is decisive: a missing key ends in -1 and does not fall back to the
  // sources below.
  if (tvax_cfg_init(cgroup.c_str()) == 0) {
    char mem[64], cpu[64], log[64];
    int32_t rc = 0;
    if (!ini_text(cgroup, "cgroup_info", "cgroup_mem", mem)) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "Nrv read mem_size from cgroup info failed.");
      rc = -1;
    } else if (!ini_text(cgroup, "cgroup_info", "cgroup_cpu", cpu)) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "Nrv read cpu_num from cgroup info failed.");
      rc = -1;
    } else if (!ini_text(cgroup, "cgroup_info", "cgroup_log", log)) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "Nrv read log_quota from cgroup info failed.");
      // The class is built as "memory_" + value + "G", so "8" gives "memory_8G". With 8 fixed
      // characters and the terminator, a value of 56 or more characters no longer fits 64 bytes
      // and is refused.
      rc = -1;
    } else if (snprintf(g_cgroup_info.log_quota, sizeof g_cgroup_info.log_quota, "%s_%s%s", "memory", log, "G") >=
               static_cast<int>(sizeof g_cgroup_info.log_quota)) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "Nrv log dump length too long.");
      rc = -1;
    } else {
      // Numbers are stored only after all three keys were found and the class fitted.
      g_cgroup_info.mem_size = tvax_str_tou64(mem);
      g_cgroup_info.cpu_num = static_cast<uint32_t>(tvax_str_tou64(cpu));
      NRV_FRM_LOG(NRV_FRM_INFO, "Nrv get mem_size(%lu), cpu_num(%u), log_quota(%s) from cgroup_info.ini.",
                  static_cast<unsigned long>(g_cgroup_info.mem_size), g_cgroup_info.cpu_num, g_cgroup_info.log_quota);
    }
    tvax_cfg_destroy_ex(cgroup.c_str());
    return rc;
  }
  std::string resource = nrv_rooted(kResourceFile);
  if (tvax_cfg_init(resource.c_str()) == 0) {
    char mem[64];
    // The section is named after the process, so nrv_xml_path_get must have filled nrv_proc_name
    // before. The text is copied into mem, which allows the file to be released before the result
    // is examined.
    bool found = ini_text(resource, nrv_proc_name, "mem", mem);
    tvax_cfg_destroy_ex(resource.c_str());
    if (!found) {
      // Unlike a gap in the control-group file, this is not final: control goes on to the
      // machine's own figures.
      NRV_FRM_LOG(NRV_FRM_ERROR, "Read mem_size from storage resource info failed.");
    } else {
      g_cgroup_info.mem_size = tvax_str_tou64(mem);
      NRV_FRM_LOG(NRV_FRM_INFO, "Read mem_size(%lu) from storage resource info.",
                  static_cast<unsigned long>(g_cgroup_info.mem_size));
      // The resource file supplies only the memory size; the CPU count comes from the machine and
      // the quota class is the fixed "default".
      g_cgroup_info.cpu_num = tvax_sysinfo_cpu_num();
      snprintf(g_cgroup_info.log_quota, sizeof g_cgroup_info.log_quota, "default");
      NRV_FRM_LOG(NRV_FRM_INFO, "Nrv get mem_size(%lu), cpu_num(%u), log_quota(%s) from resource_info.ini.",
                  static_cast<unsigned long>(g_cgroup_info.mem_size), g_cgroup_info.cpu_num, g_cgroup_info.log_quota);
      return 0;
    }
  }
  if (tvax_get_total_mem(&g_cgroup_info.mem_size) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Nrv read mem_size(%lu) from tvax failed.", static_cast<unsigned long>(g_cgroup_info.mem_size));
    return -1;
  }
  g_cgroup_info.cpu_num = tvax_sysinfo_cpu_num();
  snprintf(g_cgroup_info.log_quota, sizeof g_cgroup_info.log_quota, "default");
  NRV_FRM_LOG(NRV_FRM_INFO, "Nrv get mem_size(%lu), cpu_num(%u), log_quota(%s) from system.",
              static_cast<unsigned long>(g_cgroup_info.mem_size), g_cgroup_info.cpu_num, g_cgroup_info.log_quota);
  return 0;
}

int32_t nrv_parse_node_config(const char *path, const char *name) {
  // From here on the descriptor belongs to this function, which closes it on success and failure
  // alike after the tree has been deleted.
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Nrv failed to open config file: %s.", path);
    return -1;
  }
  tvax_xml_node_t *doc = tvax_xml_loadfd(fd);
  int32_t rc = -1;
  if (doc == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Nrv failed load xml tree from file: %s, errno: %d.", path, errno);
  } else if (read_backups(doc, name)) {
    rc = 0;
  }
  // Covers the cases where the document loaded but gave no number; a load failure has already been
  // logged.
  if (doc != nullptr && rc != 0) NRV_FRM_LOG(NRV_FRM_WARN, "Nrv get log backup num failed, maybe not configured.");
  tvax_xml_delete(doc);
  close(fd);
  return rc;
}

int32_t nrv_sysinfo_init(void) {
  // The first caller raises the counter from 0 to 1 and collects. A later one raises it from 1 to
  // 2, takes its step back and returns, so the counter never drops to 0 again and the collection
  // runs once.
  if (g_nrv_sysinfo_init.fetch_add(1) + 1 >= 2) {
    NRV_FRM_LOG(NRV_FRM_INFO, "Nrv sysinfo already created.");
    g_nrv_sysinfo_init.fetch_sub(1);
    return 0;
  }
  nrv_frm_set_docker_mode_hook(docker_hook);
  // Must come first, because both following steps use the process name it stores.
  if (nrv_xml_path_get(nrv_config_path, nrv_proc_name) != 0) return -1;
  if (nrv_cgroup_info_init() != 0) return -1;
  (void)nrv_parse_node_config(nrv_config_path, nrv_proc_name);
  return 0;
}

int32_t nrv_get_total_mem(uint64_t *totalSize) {
  if (totalSize == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Invalid param(%p).", static_cast<void *>(totalSize));
    return -1;
  }
  // Runs the collection if nobody has yet, so callers need no start-up step of their own before
  // asking.
  if (nrv_sysinfo_init() != 0) return -1;
  *totalSize = g_cgroup_info.mem_size;
  return 0;
}

// 0 stands for a failed collection here, as it does in the backup getter, where it can also mean
// that no number is configured.
uint32_t nrv_get_cpu_num(void) { return nrv_sysinfo_init() == 0 ? g_cgroup_info.cpu_num : 0; }
uint32_t nrv_get_log_backup_num(void) { return nrv_sysinfo_init() == 0 ? g_cgroup_info.log_quota_num : 0; }

int32_t nrv_set_config_path(const char *path, const char *funcName, nrv_u32 line) {
  if (path == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "The path is NULL.func(%s) line(%u)", funcName, line);
    return -1;
  }
  char canonical[PATH_MAX];
  // realpath also resolves links and requires the path to exist, so a file not created yet is
  // refused.
  if (realpath(path, canonical) == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "The filePath is NULL.func(%s) line(%u), errno(%d).", funcName, line, errno);
    return -1;
  }
  size_t len = strlen(canonical);
  // Checked before the copy, so a refused path leaves the earlier one in place. Up to 4095
  // characters fit beside the terminator.
  if (len >= NRV_CONFIG_PATH_LEN) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Nrv set path(%s) failed, func(%s) line(%u)", canonical, funcName, line);
    return -1;
  }
  memcpy(nrv_config_path, canonical, len + 1);
  NRV_FRM_LOG(NRV_FRM_INFO, "Nrv set path(%s) success, func(%s) line(%u)", canonical, funcName, line);
  return 0;
}

int32_t nrv_deploy_type(void) {
  int t = g_deploy_type.load();
  if (t < 0) {
    // Looks only for the presence of the file, not its content. The answer is kept, so a file that
    // appears or vanishes later changes nothing.
    t = nrv_is_file_exist(nrv_rooted(kCgroupFile).c_str()) ? 0 : 1;
    g_deploy_type.store(t);
  }
  return t;
}

nrv_bool nrv_is_file_exist(const char *file_path) { return file_path != nullptr && access(file_path, F_OK) == 0 ? 1 : 0; }

int nrv_is_docker_mode(void) { return nrv_is_file_exist(nrv_rooted(kDockerMarker).c_str()) ? 1 : 0; }

bool nrv_is_usr_rdma_enable(void) { return nrv_global_config_info_get()->usr_rdma_flag == 1; }

nrv_u32 nrv_physical_flag_get(const char *flag) {
  if (flag == nullptr) {
    NRV_FRM_LOG(NRV_FRM_INFO, "Nrv process not config file, support RDMA by default.");
    return 1;
  }
  // The comparison is exact and case-sensitive: "TCP" matches neither name and yields 1.
  if (strcmp(flag, "ibv") == 0) return 2;
  if (strcmp(flag, "tcp") == 0) return 0;
  return 1;
}

nrv_u32 nrv_process_physical_flag_get(void) {
  // With user RDMA off the code is 0, whatever transport is configured.
  return nrv_is_usr_rdma_enable() ? nrv_physical_flag_get(get_net_physical()) : 0;
}

nrv_u32 nrv_backend_process_physical_flag_get(void) {
  if (!nrv_is_usr_rdma_enable()) return 0;
  const char *be = get_net_be_physical();
  // An unset or empty back-end setting inherits the front-end one: with an empty back-end value
  // and "ibv" in front the result is 2, while "tcp" for the back end gives 0 regardless of the
  // front.
  return be != nullptr && be[0] != '\0' ? nrv_physical_flag_get(be) : nrv_process_physical_flag_get();
}

// Leaves the caller's buffer untouched and returns 0, so the return value does not tell that a
// path was written.
nrv_int nrv_process_config_path_get(char *, nrv_u32) {
  NRV_FRM_LOG(NRV_FRM_WARN, "Nrv there is not exist cfg file in ZUL.");
  return 0;
}

nrv_int nrv_mem_physical_flag_init(void) {
  NRV_FRM_LOG(NRV_FRM_WARN, "Nrv no need to init physical flag in ZUL.");
  return 0;
}

}  // namespace nrv_frm
