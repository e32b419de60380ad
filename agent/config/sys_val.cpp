// The agent settings: the load of the rows of sys_val_table.cpp and the readers with logic of their own.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "conf_internal.h"
#include "config/net_services.h"
#include "ip_addr/ip_section.h"
#include "config/oru_conf_var.h"
#include "config/oru_sys_val.h"
#include "config/agent_ip.h"
#include "nrv_root.h"
#include "settings_files.h"
#include "sys_val_load.h"
#include "sys_val_rows.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_setting_number.h"
#include "utility/oru_util.h"

agent_sys_val g_agent_sys_val;

namespace {

using oru_conf::CBuf;
using oru_conf::rooted;

std::string agent_conf() { return rooted(oru_conf::kAgentConfFile); }
std::string network_cfg() { return rooted(oru_conf::kNetworkCfgFile); }

// The load in progress on this thread: its record and its files. Null outside a load: the readers
// then fill the live record. Per thread, so that a request re-reading a row on its own thread never
// writes into another thread's load.
thread_local agent_sys_val *g_target = nullptr;
thread_local oru_conf::SettingsFiles *g_files = nullptr;
std::mutex g_load_mutex;

agent_sys_val &rec() { return g_target != nullptr ? *g_target : g_agent_sys_val; }

// The value of key in path, or null when it can't be had.
CBuf read_value(const std::string &path, const char *key) {
  if (g_files != nullptr) {
    std::optional<std::string> v = g_files->value(path, key);
    return v ? CBuf(strdup(v->c_str())) : CBuf();
  }
  char *v = nullptr;
  if (get_conf_var(path.c_str(), key, &v) != 0) return CBuf();
  return CBuf(v);
}


// Reads plain rows in order into the record of the load (or the live one); 1 at the first failing row.
int read_rows(const oru_conf::SysValRow *rows, size_t n) {
  oru_conf::SettingsFiles once;
  oru_conf::SettingsFiles &files = g_files != nullptr ? *g_files : once;
  for (size_t i = 0; i < n; ++i) {
    if (oru_conf::read_sys_val_row(rows[i], rec(), files) != 0) return 1;
  }
  return 0;
}

// Reads the plain rows of one reader on their own.
int read_row_named(const char *reader) {
  oru_conf::SettingsFiles once;
  oru_conf::SettingsFiles &files = g_files != nullptr ? *g_files : once;
  for (size_t i = 0; i < oru_conf::g_sys_val_row_count; ++i) {
    const oru_conf::SysValRow &row = oru_conf::g_sys_val_rows[i];
    if (row.func != nullptr || strcmp(row.reader, reader) != 0) continue;
    if (oru_conf::read_sys_val_row(row, rec(), files) != 0) return 1;
  }
  return 0;
}

// True when a thread other than the caller's runs in this process: it may be reading the record.
bool other_threads_run() {
  FILE *fp = fopen("/proc/self/status", "re");
  if (fp == nullptr) return true;
  char line[256];
  long threads = 0;
  while (fgets(line, sizeof(line), fp) != nullptr) {
    if (strncmp(line, "Threads:", 8) == 0) {
      threads = strtol(line + 8, nullptr, 10);
      break;
    }
  }
  fclose(fp);
  return threads != 1;
}

}  // namespace

int get_node_manager_ip(void *) {
  std::string node_file = rooted(oru_conf::kNodeNetworkFile);
  CBuf om_ip = read_value(node_file, "om_ip");
  int family = 0;
  if (!om_ip) {
    snprintf(rec().node_manager_ip, sizeof(rec().node_manager_ip), "%s", "127.0.0.1");
    ORU_LOG(ORU_LOG_ERROR, "Can't get node_manager ip from  %s file", node_file.c_str());
  } else {
    snprintf(rec().node_manager_ip, sizeof(rec().node_manager_ip), "%.63s", om_ip.get());
    int type = -1;
    if (ip_valid_check(rec().node_manager_ip, &type) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get node manager ip (%s) illegal", rec().node_manager_ip);
      snprintf(rec().node_manager_ip, sizeof(rec().node_manager_ip), "%s", "127.0.0.1");
    } else {
      family = type;
    }
  }
  rec().manager_ip_family = family;
  char family_text[12] = {};
  if (get_ip_family_by_enum(family, family_text, sizeof(family_text)) != 0) return 1;
  std::string net = network_cfg();
  CBuf current = read_value(net, "manager_ip_family");
  if (!current || strncmp(current.get(), family_text, sizeof(family_text)) != 0) {
    if (set_conf_var(net.c_str(), "manager_ip_family", family_text) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "set manager_ip_family to file %s fail.", net.c_str());
      return 1;
    }
    if (g_files != nullptr) g_files->forget(net);
    ORU_LOG(ORU_LOG_INFO, "set manager_ip_family=%s to %s", family_text, net.c_str());
  } else {
    ORU_LOG(ORU_LOG_INFO, "get manager_ip_family=%s from %s, no need to set again", family_text, net.c_str());
  }
  return 0;
}

int IsStorageOstrin(void *) {
  rec().is_storage_ostrin = access(rooted(oru_conf::kOsMarkerFile).c_str(), F_OK) == 0 ? 1 : 0;
  ORU_LOG(ORU_LOG_INFO, "node storage ostrin flag: %d.", rec().is_storage_ostrin);
  return 0;
}

int GetSlowDiskThreshold(void *) {
  if (read_rows(oru_conf::g_slow_disk_rows, oru_conf::g_slow_disk_row_count) != 0) return 1;
  ORU_LOG(ORU_LOG_INFO, "get sys val, slow disk thireshold= ssd:%d, sata ssd:%d, hdd:%d, util:%d",
          rec().ssd_slow_disk_std, rec().sata_ssd_slow_disk_std, rec().hdd_slow_disk_std,
          rec().slow_disk_util_std);
  return 0;
}

int GetValCloseWriteDiskCacheTimeout(void *) {
  if (read_rows(oru_conf::g_write_cache_rows, oru_conf::g_write_cache_row_count) != 0) return 1;
  ORU_LOG(ORU_LOG_INFO, "get sys val,close disk write cache timeout = %d, %d", rec().closeDiskCacheTimeout,
          rec().closeDiskCacheOtherTimeout);
  return 0;
}

// The rows a request re-reads at run time, into the live record.
int get_cluster_ip_family(void *) { return read_row_named("get_cluster_ip_family"); }

int get_storage_ip_family(void *) { return read_row_named("get_storage_ip_family"); }

int get_g_cluster_sn(void *) { return read_row_named("get_g_cluster_sn"); }

int load_agent_sys_val(agent_sys_val *out, oru_conf::SettingsFiles *files) {
  std::lock_guard<std::mutex> lock(g_load_mutex);
  memset(out, 0, sizeof(*out));
  g_target = out;
  g_files = files;
  // The plain rows' info lines, one per setting, go out as one line when the load ends (or before any
  // warning or error of the load); the readers of their own write their lines as they go.
  OruLogFold info = ORU_LOG_FOLD(ORU_LOG_INFO, "", " | ");
  OruLogFoldPending pending(info);
  int ret = 0;
  for (size_t i = 0; i < oru_conf::g_sys_val_row_count && ret == 0; ++i) {
    const oru_conf::SysValRow &row = oru_conf::g_sys_val_rows[i];
    ret = row.func != nullptr ? row.func(nullptr) : oru_conf::read_sys_val_row(row, *out, *files, &info);
  }
  info.Write();
  g_target = nullptr;
  g_files = nullptr;
  return ret;
}

int get_agent_sys_val() {
  // A failed start-up ends the agent; the record keeps what was read up to the failing row.
  agent_sys_val fresh;
  oru_conf::SettingsFiles files;
  int ret = load_agent_sys_val(&fresh, &files);
  g_agent_sys_val = fresh;
  return ret;
}

int reload_agent_sys_val() {
  // Threads read the record's members, texts included, without a lock: replacing them while any
  // other thread runs would race with those reads, so a reload is taken only while none does.
  if (other_threads_run()) {
    ORU_LOG(ORU_LOG_ERROR, "settings reload refused while other threads run, the running settings are kept");
    return 1;
  }
  agent_sys_val fresh;
  oru_conf::SettingsFiles files;
  int ret = load_agent_sys_val(&fresh, &files);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "settings reload failed (%d), the running settings are kept", ret);
    return ret;
  }
  g_agent_sys_val = fresh;
  return 0;
}

int get_config_int_value_by_name(const char *name, int default_value) {
  if (name == nullptr) return default_value;
  const std::string path = agent_conf();
  CBuf text = read_value(path, name);
  if (!text) return default_value;
  // The settings' one number rule: 0 or less, or beyond an int, is no value of them and gives the
  // default. A value that is not that number as written gets one warning naming it and what was used.
  int v = 0;
  std::string note;
  if (!OruSettingTakeLeading(path.c_str(), name, text.get(), &v, &note, OruSettingRange::Of<int>(1))) {
    ORU_LOG(ORU_LOG_WARN, "%s, default %d used", note.c_str(), default_value);
    return default_value;
  }
  if (!note.empty()) ORU_LOG(ORU_LOG_WARN, "%s", note.c_str());
  return v;
}

const char *GetNodeMgrIpFromMem() { return g_agent_sys_val.node_manager_ip; }

int OruDumpVbsConfigFilePath(char *buf, size_t bufSize) {
  int n = -1;
  if (buf != nullptr && bufSize > 0) {
    std::string vbs = rooted(ORU_VBS_DIR);
    n = snprintf(buf, bufSize, "%s/conf/vbs_%s_config.cfg", vbs.c_str(), g_agent_sys_val.g_cluster_sn);
    if (n <= 0 || static_cast<size_t>(n) >= bufSize) {
      buf[0] = '\0';
      n = -1;
    }
  }
  if (n <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "constract vbs config file failed %d", n);
    return DA_ERR_INNER_ERROR;
  }
  return 0;
}
