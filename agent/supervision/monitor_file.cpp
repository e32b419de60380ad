// Adding, marking, changing and clearing entries of conf/agentMonitor.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "monitor_file.h"
#include "process_monitor.h"
#include "presence.h"
#include "config/oru_ini.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"
#include "supervision_helpers.h"

std::mutex g_monitor_file_mutex;

namespace {

constexpr const char *kMonitorScript = "norvane_agent_handle_monitor_process.sh";

// An indexed add reads the count and writes count + 1: two requests adding at once (VFS, KVS and
// OPENSM adds share no lock of their callers) would take the same index and one entry would be lost.
// Every change of entries runs under this mutex, taken outside the configuration-file mutex and never
// around a list mutex. (Defined outside this namespace: the service start marks entries too.)

using supervision_helpers::monitor_file;

using supervision_helpers::starts_with;

// The keys of the indexed entries of one type, pool and side.
struct EntryKeys {
  std::string type;
  nrv_u16 pool;
  bool own;

  std::string stem() const {
    std::string s = own ? "" : "opposite_";
    s += type;
    if (pool != NO_POOL_ID) s.append("_").append(std::to_string(pool));
    return s;
  }
  std::string num() const { return stem() + "_num"; }
  std::string at(int i, const char *field) const { return stem() + "_" + std::to_string(i) + "_" + field; }
  // The out reason always names its pool.
  std::string out_reason(int i) const {
    return std::string(own ? "" : "opposite_") + type + "_" + std::to_string(pool) + "_" + std::to_string(i) +
           "_out_reason";
  }
  std::string alarm_status() const { return type + "_alarm_status"; }
};

bool is_peer_section(const char *section) { return strcmp(section, OPPOSITE_OSD_PROCESS_SECTION) == 0; }

int write_key(const std::string &section, const std::string &key, const std::string &value) {
  if (key.empty() || write_profile_string_without_mv(section.c_str(), key.c_str(), value.c_str(),
                                                     monitor_file().c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write_profile_string error, key=%s, buf=%s.", key.c_str(), value.c_str());
    return -1;
  }
  return 0;
}

// Writes entry i in the order the file keeps (newest key first under the header).
int add_one_process_to_file(const std::string &section, const EntryKeys &k, const char *para, int i,
                            nrv_u16 vnode_id) {
  if (write_key(section, k.num(), std::to_string(i)) != 0) return -1;
  if (write_key(section, k.alarm_status(), "True") != 0) return -1;
  if (k.type == "osd") {
    if (write_key(section, k.at(i, "vnode_id"), std::to_string(vnode_id)) != 0) return -1;
    char buf[MONITOR_KEY_LEN] = {0};
    std::string out_key = k.out_reason(i);
    int r = read_profile_string(section.c_str(), out_key.c_str(), buf, sizeof(buf), "0", monitor_file().c_str());
    if (r < 0) return -1;
    if (r == 1 && write_key(section, out_key, "0") != 0) return -1;
  }
  if (write_key(section, k.at(i, "para"), para) != 0) return -1;
  return write_key(section, k.at(i, "is_monitor"), "True");
}

// Reads <stem>_num: 0 with *count, 1 when absent, -1 on a read error or a value that is no count.
int read_count(const std::string &section, const EntryKeys &k, int *count) {
  char buf[MONITOR_KEY_LEN] = {0};
  int r = read_profile_string(section.c_str(), k.num().c_str(), buf, sizeof(buf), "0", monitor_file().c_str());
  if (r != 0) return r;
  char *end = nullptr;
  long v = strtol(buf, &end, 10);
  if (end == buf || *end != '\0' || v < 0 || v > 0x7fffffff) {
    ORU_LOG(ORU_LOG_ERROR, "read_profile_string error, key=%s_num.", k.stem().c_str());
    return -1;
  }
  *count = static_cast<int>(v);
  return 0;
}

// The index of para among the entries of k in section: index, -2 absent, -1 error or duplicate.
int find_index(const std::string &section, const EntryKeys &k, const char *para) {
  int count = 0;
  int r = read_count(section, k, &count);
  if (r < 0) return -1;
  if (r == 1) return -2;
  int found = -2;
  int matches = 0;
  for (int i = 1; i <= count; ++i) {
    char buf[MONITOR_KEY_LEN] = {0};
    std::string key = k.at(i, "para");
    if (read_profile_string(section.c_str(), key.c_str(), buf, sizeof(buf), "0", monitor_file().c_str()) < 0) {
      ORU_LOG(ORU_LOG_ERROR, "read_profile_string error, key=%s, buf=%s", key.c_str(), buf);
      return -1;
    }
    if (strncmp(buf, para, MONITOR_KEY_LEN) == 0) {
      ++matches;
      found = i;
    }
  }
  if (matches > 1) {
    ORU_LOG(ORU_LOG_ERROR, "%s_num redundantly error, %s_num=%d.", k.stem().c_str(), k.stem().c_str(), matches);
    return -1;
  }
  return found;
}

int add_process_to_file(const std::string &section, const EntryKeys &k, const char *para, nrv_u16 vnode_id) {
  if (section.empty() || para == nullptr || k.type.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "add_process_to_file input para error");
    return -1;
  }
  int count = 0;
  int r = read_count(section, k, &count);
  if (r < 0) return -1;  // an unreadable file never gets its first entry overwritten
  if (r == 1) return add_one_process_to_file(section, k, para, 1, vnode_id);
  int index = find_index(section, k, para);
  if (index == -1) {
    ORU_LOG(ORU_LOG_ERROR, "check_%s_in_file error, p_para=%s, buf=%d.", k.type.c_str(), para, count);
    return -1;
  }
  if (index == -2) return add_one_process_to_file(section, k, para, count + 1, vnode_id);
  if (write_key(section, k.at(index, "is_monitor"), "True") != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write_profile_string error, key=%s, buf=MONITOR.", k.at(index, "is_monitor").c_str());
    return -1;
  }
  return 0;
}

// Sets <stem>_i_<field> of the entry of para. 0, or 501013.
int modify_process_from_file(const std::string &section, const EntryKeys &k, const char *para, const char *field,
                             int value) {
  int index = find_index(section, k, para);
  if (index < 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s_num is empty.", k.stem().c_str());
    return DA_ERR_PROCESS_MONITOR;
  }
  if (write_key(section, k.at(index, field), std::to_string(value)) != 0) return DA_ERR_PROCESS_MONITOR;
  return 0;
}

// Marks the entry of para removed. 0, or 501013.
int del_process_from_file(const std::string &section, const EntryKeys &k, const char *para) {
  int index = find_index(section, k, para);
  if (index < 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s_num is empty.", k.stem().c_str());
    return DA_ERR_PROCESS_MONITOR;
  }
  if (write_key(section, k.at(index, "is_monitor"), "False") != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write profile error");
    return DA_ERR_PROCESS_MONITOR;
  }
  return 0;
}

bool name_and_para_valid(const char *name, const char *para) {
  bool ok = name != nullptr && strnlen(name, PROCESS_NAME_LEN) < PROCESS_NAME_LEN &&
            (para == nullptr || strnlen(para, PROCESS_PARA_LEN) < PROCESS_PARA_LEN) && check_process_name(name) == 0 &&
            check_process_para(name, para) != -1;
  if (!ok) {
    ORU_LOG(ORU_LOG_ERROR, "process name or para is error, p_process=%s, p_para=%.64s.", name == nullptr ? "null" : name,
            para == nullptr ? "null" : para);
  }
  return ok;
}

std::string section_of(const char *name, const char *section) {
  if (section != nullptr && section[0] != '\0') return section;
  return std::string(name) + "_PROCESS";
}

}  // namespace

int add_monitor_process_to_file(const char *name, const char *para, nrv_u16 poolId, const char *section,
                                nrv_u16 vnode_id, nrv_u32 own_side) {
  ORU_LOG(ORU_LOG_INFO, "add_monitor_process_to_file start, p_process=%s, p_para=%.64s process_section=%s own_side=%u.",
          name == nullptr ? "null" : name, para == nullptr ? "null" : para, section == nullptr ? "" : section, own_side);
  if (!name_and_para_valid(name, para)) return DA_ERR_PROCESS_MONITOR;
  if (para != nullptr && command_parameter_check(para) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "p_para %s error,parameter may leads to cmd intrusion", para);
    return DA_ERR_PROCESS_MONITOR;
  }
  if (section != nullptr && strnlen(section, 64) > 63) {
    ORU_LOG(ORU_LOG_ERROR, "strncpy_s error");
    return DA_ERR_PROCESS_MONITOR;
  }
  std::string sec = section_of(name, section);
  std::lock_guard<std::mutex> file_lock(g_monitor_file_mutex);
  if (write_key(sec, "process_name", name) != 0) return DA_ERR_PROCESS_MONITOR;
  const char *p = para == nullptr ? "" : para;
  int r = 0;
  if (starts_with(name, "OSD")) {
    r = add_process_to_file(sec, EntryKeys{"osd", poolId, own_side != 0}, p, vnode_id);
    if (r != 0) ORU_LOG(ORU_LOG_ERROR, "add_monitor_process failed, process_name=%s, process_para=%s", name, p);
  } else if (starts_with(name, "MDC")) {
    if (write_key(sec, "mdc_is_monitor", "True") != 0) {
      ORU_LOG(ORU_LOG_ERROR, "add_monitor_process failed, process_name=%s.", name);
      r = -1;
    } else if (write_key(sec, "mdc_alarm_status", "True") != 0) {
      ORU_LOG(ORU_LOG_ERROR, "add_monitor_process alarm_status failed, process_name=%s.", name);
      r = -1;
    }
  } else if (starts_with(name, "ZK")) {
    if (write_key(sec, "zk_is_monitor", "True") != 0) {
      ORU_LOG(ORU_LOG_ERROR, "add_monitor_process failed, process_name=%s.", name);
      r = -1;
    } else if (write_key(sec, "zk_alarm_status", "True") != 0) {
      ORU_LOG(ORU_LOG_ERROR, "add_monitor_process alarm_status failed, process_name=%s.", name);
      r = -1;
    } else if (write_key(sec, "zk_para", p) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "add_monitor_process failed, process_name=%s, process_para=%s", name, p);
      r = -1;
    }
  } else if (starts_with(name, "VFS") || starts_with(name, "KVS") || starts_with(name, "OPENSM")) {
    char type[PROCESS_NAME_LEN] = {0};
    if (string_upper_to_lower(name, type, sizeof(type)) != 0) return DA_ERR_PROCESS_MONITOR;
    r = add_process_to_file(sec, EntryKeys{type, poolId, true}, p, 0);
    if (r != 0) ORU_LOG(ORU_LOG_ERROR, "add_monitor_process failed, process_name=%s, process_para=%s", name, p);
  } else {
    ORU_LOG(ORU_LOG_ERROR, "add_monitor_process failed, process_name=%s is not exit", name);
    return DA_ERR_PROCESS_MONITOR;
  }
  if (r != 0) return DA_ERR_PROCESS_MONITOR;
  ORU_LOG(ORU_LOG_INFO, "add_process_context end");
  return 0;
}

int del_monitor_process_from_file(const char *name, nrv_u16 poolId, const char *para, const char *section) {
  ORU_LOG(ORU_LOG_INFO, "del_monitor_process_from_file start, p_process=%s, p_para=%.64s.",
          name == nullptr ? "null" : name, para == nullptr ? "null" : para);
  if (!name_and_para_valid(name, para)) return DA_ERR_PROCESS_MONITOR;
  std::string sec = section_of(name, section);
  const char *p = para == nullptr ? "" : para;
  std::lock_guard<std::mutex> file_lock(g_monitor_file_mutex);
  if (starts_with(name, "OSD")) {
    EntryKeys k{"osd", poolId, !is_peer_section(sec.c_str())};
    int r = del_process_from_file(sec, k, p);
    if (r == 0 && g_uvi_stop_osd_service == 1) {
      r = modify_process_from_file(sec, k, p, "out_reason", OSD_OUT_REASON_SERVICE_STOPPED);
    }
    if (r != 0) {
      ORU_LOG(ORU_LOG_ERROR, "del_process_frome_file error, process_name is %s, para is %s", name, p);
      return DA_ERR_PROCESS_MONITOR;
    }
    return 0;
  }
  if (starts_with(name, "VFS") || starts_with(name, "KVS") || starts_with(name, "OPENSM")) {
    char type[PROCESS_NAME_LEN] = {0};
    if (string_upper_to_lower(name, type, sizeof(type)) != 0) return 1;
    if (del_process_from_file(sec, EntryKeys{type, NO_POOL_ID, true}, p) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "del_process_frome_file error, process_name is %s, para is %s", name, p);
      return DA_ERR_PROCESS_MONITOR;
    }
    return 0;
  }
  if (starts_with(name, "MDC")) return write_key(sec, "mdc_is_monitor", "False") == 0 ? 0 : DA_ERR_PROCESS_MONITOR;
  if (starts_with(name, "ZK")) return write_key(sec, "zk_is_monitor", "False") == 0 ? 0 : DA_ERR_PROCESS_MONITOR;
  // JBODMNG and WQV have no entry in the file: there is nothing to mark.
  ORU_LOG(ORU_LOG_INFO, "process %s has no entry in the monitor file", name);
  return 0;
}

int modify_monitor_process_from_file(const char *name, const char *para, const char *field, int value,
                                     nrv_u16 pool_id) {
  if (name == nullptr || para == nullptr || field == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "modify_monitor_process_from_file input para error");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "modify_monitor_process_from_file start, p_process=%s, p_para=%.64s, type=%s, value=%d, pool_id=%d.",
          name, para, field, value, pool_id);
  if (strcmp(name, "OSD") == 0) {
    std::lock_guard<std::mutex> file_lock(g_monitor_file_mutex);
    if (modify_process_from_file(std::string(name) + "_PROCESS", EntryKeys{"osd", pool_id, true}, para, field,
                                 value) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "modify_process_from_file error, process_name is %s, para is %s", name, para);
      return DA_ERR_PROCESS_MONITOR;
    }
  }
  ORU_LOG(ORU_LOG_INFO, "modify_monitor_process_from_file end");
  return 0;
}

namespace {

// "<id>,<id>,..." of a management address's VFS or KVS table, kept below 256 characters. 0 with the
// list, 1 when the address has none.
int id_list(bool vfs, const char *manager_ip, std::string *list) {
  int ids[MAX_CLUSTER_PROCESS_IDS] = {0};
  int count = 0;
  int r = vfs ? find_vfs_id_by_manager_ip(manager_ip, ids, &count) : find_kvs_id_by_manager_ip(manager_ip, ids, &count);
  if (r != 0) return 1;
  for (int i = 0; i < count && i < MAX_CLUSTER_PROCESS_IDS; ++i) {
    std::string one = std::to_string(ids[i]) + ",";
    if (list->size() + one.size() < 256) *list += one;
  }
  return list->empty() ? 1 : 0;
}

}  // namespace

int clear_monitor_process_from_file(const char *name, const char *manager_ip, nrv_u16 poolId, nrv_u32 own_side) {
  if (name == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_process is NULL.");
    return DA_ERR_PARA;
  }
  ORU_LOG(ORU_LOG_INFO, "clear_monitor_process_from_file start, p_process=%s.", name);
  if (check_process_name(name) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "process name or para is error, p_process=%s.", name);
    return DA_ERR_PROCESS_MONITOR;
  }
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return 1;
  std::string monitor = std::string(dir) + kMonitorScript + " monitor_process ";
  std::string cmd;
  if (starts_with(name, "OSD")) {
    cmd = monitor + "osd_clear_single_pool " + std::to_string(poolId) + " " + std::to_string(own_side);
  } else if (starts_with(name, "VFS") || starts_with(name, "KVS")) {
    bool vfs = starts_with(name, "VFS");
    std::string ids;
    if (id_list(vfs, manager_ip, &ids) != 0) {
      ORU_LOG(ORU_LOG_INFO, "no %s is found by uviip(%s), no need clear monitor file", vfs ? "vfs" : "kvs",
              manager_ip == nullptr ? "null" : manager_ip);
      return 0;
    }
    cmd = monitor + (vfs ? "vfs_clear " : "kvs_clear ") + ids;
  } else if (starts_with(name, "MDC")) {
    cmd = monitor + "mdc_clear";
  } else if (starts_with(name, "OPENSM")) {
    cmd = std::string(dir) + "network_command.sh opensm_op clear_opensm";
  } else {
    cmd = monitor + "zk_clear";
  }
  ORU_LOG(ORU_LOG_INFO, "clear_monitor_process_from_file start, cmd=%s.", cmd.c_str());
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, 600);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "clear_monitor_process_from_file cmd=%s run failed.", cmd.c_str());
    return 1;
  }
  return 0;
}

int del_redundancy_monitor_info(nrv_u16 poolId, const char *esn) {
  char dir[ORU_DIR_LEN] = {0};
  std::string quoted = esn == nullptr ? std::string() : OruShellQuote(esn);
  if (quoted.empty() || DumpOruScriptDirPath(dir, sizeof(dir)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s error.");
    return 1;
  }
  std::string cmd =
      std::string(dir) + "norvane_agent_handle.sh del_redundancy_monitor_info " + std::to_string(poolId) + " " + quoted;
  shell_rsp rsp{};
  shell_operate_by_component(cmd.c_str(), &rsp, 600);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to execute shell.");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "del esn(%s) poolid(%d) from monitor file success", esn, poolId);
  return 0;
}

int get_process_num(const char *para, const char *type, const char *section, nrv_u16 pool_id, nrv_u32 own_side) {
  if (para == nullptr || type == nullptr || section == nullptr) return -1;
  return find_index(section, EntryKeys{type, pool_id, own_side != 0}, para);
}

int check_process_in_file(const char *para, const char *type, nrv_u16 poolId, nrv_u32 own_side) {
  if (para == nullptr || type == nullptr) return -1;
  const char *section = nullptr;
  if (strcmp(type, "vfs") == 0) {
    section = "VFS_PROCESS";
  } else if (strcmp(type, "kvs") == 0) {
    section = "KVS_PROCESS";
  } else if (strcmp(type, "opensm") == 0) {
    section = "OPENSM_PROCESS";
  } else if (strcmp(type, "osd") == 0) {
    section = own_side != 0 ? OSD_PROCESS_SECTION : OPPOSITE_OSD_PROCESS_SECTION;
  } else {
    ORU_LOG(ORU_LOG_ERROR, "check_process_in_file process type error, type is %s", type);
    return -1;
  }
  return get_process_num(para, type, section, poolId, own_side);
}

int format_read_profile_key(char *key, char *para_key, const char *type, int index, nrv_u16 poolId) {
  if (key == nullptr || para_key == nullptr || type == nullptr) return 1;
  EntryKeys k{type, poolId, true};
  std::string is_monitor = k.at(index, "is_monitor");
  std::string para = k.at(index, "para");
  if (is_monitor.size() >= MONITOR_KEY_LEN || para.size() >= MONITOR_KEY_LEN) return 1;
  snprintf(key, MONITOR_KEY_LEN, "%s", is_monitor.c_str());
  snprintf(para_key, MONITOR_KEY_LEN, "%s", para.c_str());
  return 0;
}

int get_osd_monitor_process_info_from_file(int index, const char *field, nrv_u16 pool_id, int *value) {
  if (field == nullptr || value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "para is NULL.");
    return -1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "get_monitor_process_info_from_file start,id=%d,type=%s.", index, field);
  std::string key = EntryKeys{"osd", pool_id, true}.at(index, field);
  char buf[MONITOR_KEY_LEN] = {0};
  if (read_profile_string(OSD_PROCESS_SECTION, key.c_str(), buf, sizeof(buf), "0", monitor_file().c_str()) != 0) {
    ORU_LOG(ORU_LOG_INFO, "read_profile_string failed, key=%s. get default value.", key.c_str());
    *value = 0;
    return 0;
  }
  *value = strcmp(field, "is_monitor") == 0 ? (strcmp(buf, "True") == 0 ? 0 : 1) : atoi(buf);
  ORU_LOG(ORU_LOG_DEBUG, "get_monitor_process_info_from_file end,id=%d,type=%s,and value=%d.", index, field, *value);
  return 0;
}

int get_process_section(const char *name, const char *para, char *section) {
  if (section == nullptr || !name_and_para_valid(name, para)) return -1;
  snprintf(section, PROCESS_NAME_LEN, "%s_PROCESS", name);
  return 0;
}
