#include "component_monitor/mon_cfg.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "config/oru_ini.h"
#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

constexpr int kValueLen = 1024;
constexpr const char *kClusterInfo = "/opt/kelvane/agent/conf/componentConfig/component_cluster_info";

// One lock per file for the read-then-write writers.
std::mutex &file_lock(const std::string &file) {
  static std::mutex map_lock;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard<std::mutex> g(map_lock);
  auto &m = locks[file];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

std::vector<std::string> split_at(const char *text) {
  std::vector<std::string> out;
  std::string cur;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '@') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  out.push_back(cur);
  return out;
}

std::string cluster_info_file() { return nrv_rooted(kClusterInfo); }

int read_one_process_type_mon_cfg(const char *component_type, nrv_u32 clusterId, const char *process_type,
                                  const std::string &file, process_logo *entries, int remain, int *filled) {
  if (remain == 0) return 0;
  std::string section = std::string(process_type) + "_PROCESS";
  std::string key = std::string(process_type) + "_num";
  char value[kValueLen] = {0};
  int ret = read_profile_string(section.c_str(), key.c_str(), value, sizeof(value), "0", file.c_str());
  if (ret == 1) {
    ORU_LOG(ORU_LOG_INFO, "not_find_profile_string failed, file=%s,key=%s", file.c_str(), key.c_str());
    return 0;
  }
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "read_profile_string failed, file=%s,key=%s", file.c_str(), key.c_str());
    return DA_ERR_PROCESS_MONITOR;
  }
  int num = atoi(value);
  for (int n = 1; n <= num; ++n) {
    process_logo &e = entries[*filled];
    memset(&e, 0, sizeof(e));
    snprintf(e.process_type, sizeof(e.process_type), "%s", process_type);
    snprintf(e.component_type, sizeof(e.component_type), "%s", component_type);
    e.clusterId = clusterId;
    std::string pkey = std::string(process_type) + "_" + std::to_string(n) + "_para";
    std::string mkey = std::string(process_type) + "_mon_type";
    char para[kValueLen] = {0};
    char mon[kValueLen] = {0};
    if (read_profile_string(section.c_str(), pkey.c_str(), para, sizeof(para), "", file.c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "read_profile_string failed, file=%s,key=%s", file.c_str(), pkey.c_str());
      return DA_ERR_PROCESS_MONITOR;
    }
    if (read_profile_string(section.c_str(), mkey.c_str(), mon, sizeof(mon), "", file.c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "read_profile_string failed, file=%s,key=%s", file.c_str(), mkey.c_str());
      return DA_ERR_PROCESS_MONITOR;
    }
    snprintf(e.para, sizeof(e.para), "%.63s", para);
    e.mon_type = atoi(mon) == 1 ? shell_type : fifo_type;
    ++*filled;
    if (--remain == 0) {
      ORU_LOG(ORU_LOG_INFO, "remain:%d", remain);
      return 0;
    }
  }
  ORU_LOG(ORU_LOG_INFO, "remain:%d", remain);
  return 0;
}

int read_one_monitor_file_mon_cfg(const char *component_type, nrv_u32 clusterId, const std::string &file,
                                  process_logo *entries, int capacity, int *filled) {
  std::string info = cluster_info_file();
  std::string key = std::string(component_type) + "_" + std::to_string(clusterId) + "_process_type";
  char value[kValueLen] = {0};
  int ret = read_profile_string("DEFAULT", key.c_str(), value, sizeof(value), "", info.c_str());
  if (ret == 1) {
    ORU_LOG(ORU_LOG_INFO, "not_find_profile_string failed, file=%s,key=%s", info.c_str(), key.c_str());
    return 0;
  }
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "read_profile_string failed, file=%s,key=%s", info.c_str(), key.c_str());
    return DA_ERR_PROCESS_MONITOR;
  }
  for (const std::string &pt : split_at(value)) {
    ORU_LOG(ORU_LOG_INFO, "read process_type:%s, in file:%s", pt.c_str(), file.c_str());
    if (read_one_process_type_mon_cfg(component_type, clusterId, pt.c_str(), file, entries, capacity - *filled,
                                      filled) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "read_one_process_type_mon_cfg failed, file=%s,process_type=%s", file.c_str(),
              pt.c_str());
      return DA_ERR_PROCESS_MONITOR;
    }
  }
  return 0;
}

bool write_key(const std::string &section, const std::string &key, const std::string &value,
               const std::string &file) {
  if (write_profile_string(section.c_str(), key.c_str(), value.c_str(), file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write_profile_string failed,key=%s,file=%s.", key.c_str(), file.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string component_mon_file(const char *component_type, nrv_u32 clusterId) {
  return nrv_rooted("/opt/kelvane/agent/conf/componentConfig/agentMonitor_" + std::string(component_type) + "_" +
                    std::to_string(clusterId));
}

bool try_to_create_file(const char *file) {
  if (file == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "param is null");
    return false;
  }
  int fd = open(file, O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    ORU_LOG(ORU_LOG_ERROR, "%s, can't create file(%s)", strerror(err), file);
    return false;
  }
  close(fd);
  return true;
}

int read_process_mon_cfg(const char *component_type, process_logo *entries, int capacity, int *count) {
  if (component_type == nullptr || entries == nullptr || count == nullptr || capacity < 0) {
    ORU_LOG(ORU_LOG_ERROR, "input parameter is Invalid.");
    return -1;
  }
  *count = 0;
  ORU_LOG(ORU_LOG_INFO, "read_process_mon_cfg, read component_type:%s.", component_type);
  char install[COMPONENT_INSTALL_PATH_LEN] = {0};
  auto get_path = component_rep().get_install_path;
  if (get_path == nullptr || get_path(component_type, install, sizeof(install)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "not find %s install path", component_type);
    return DA_ERR_READ_NORVANE_FILE;
  }
  std::string info = cluster_info_file();
  std::string key = std::string(component_type) + "_id_list";
  char ids[kValueLen] = {0};
  if (read_profile_string("DEFAULT", key.c_str(), ids, sizeof(ids), "", info.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "read_profile_string failed, file=%s,key=%s", info.c_str(), key.c_str());
    return DA_ERR_PROCESS_MONITOR;
  }
  int filled = 0;
  for (const std::string &item : split_at(ids)) {
    nrv_u32 id = static_cast<nrv_u32>(strtoul(item.c_str(), nullptr, 10));
    std::string file = component_mon_file(component_type, id);
    ORU_LOG(ORU_LOG_INFO, "cluster_id:%u,file:%s", id, file.c_str());
    if (read_one_monitor_file_mon_cfg(component_type, id, file, entries, capacity, &filled) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "read_one_monitor_file_mon_cfg failed,cluster_id:%u,file:%s", id, file.c_str());
      return DA_ERR_PROCESS_MONITOR;
    }
  }
  *count = filled;
  for (int i = 0; i < filled; ++i) snprintf(entries[i].install_path, sizeof(entries[i].install_path), "%s", install);
  return 0;
}

int get_feature_process_num(const char *para, const char *process_type, const char *section, const char *file) {
  if (para == nullptr || process_type == nullptr || section == nullptr || file == nullptr) return -1;
  std::string nkey = std::string(process_type) + "_num";
  char value[kValueLen] = {0};
  int ret = read_profile_string(section, nkey.c_str(), value, sizeof(value), "0", file);
  if (ret == -1) {
    ORU_LOG(ORU_LOG_ERROR, "read_profile_string error, key=%s_num,file=%s.", process_type, file);
    return -1;
  }
  if (ret == 1) {
    ORU_LOG(ORU_LOG_INFO, "not find process number, key=%s_num,file=%s.", process_type, file);
    return -3;
  }
  int num = atoi(value);
  int found = 0;
  int last = -2;
  for (int n = 1; n <= num; ++n) {
    std::string key = std::string(process_type) + "_" + std::to_string(n) + "_para";
    char p[kValueLen] = {0};
    if (read_profile_string(section, key.c_str(), p, sizeof(p), "", file) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "read_profile_string error, key=%s, buf=%s", key.c_str(), p);
      return -1;
    }
    if (strcmp(p, para) == 0) {
      ++found;
      last = n;
    }
  }
  if (found > 1) {
    ORU_LOG(ORU_LOG_ERROR, "%s_num redundantly error, %s_num=%d.", process_type, process_type, num);
    return -1;
  }
  return last;
}

int get_process_mem_monitor_status(const process_logo *logo, int *is_monitor) {
  if (logo == nullptr || is_monitor == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input parameter is Invalid.");
    return 1;
  }
  std::string file = component_mon_file(logo->component_type, logo->clusterId);
  std::string section = std::string(logo->process_type) + "_PROCESS";
  int n = get_feature_process_num(logo->para, logo->process_type, section.c_str(), file.c_str());
  if (n <= 0) {
    ORU_LOG(ORU_LOG_INFO, "not find process, process_name= %s, para=%s.", logo->process_type, logo->para);
    return 1;
  }
  std::string key = std::string(logo->process_type) + "_" + std::to_string(n) + "_is_monitor";
  char value[kValueLen] = {0};
  if (read_profile_string(section.c_str(), key.c_str(), value, sizeof(value), "", file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_INFO, "can't find is_monitor status. process_section=%s key=%s cfg=%s", section.c_str(),
            key.c_str(), file.c_str());
    return 1;
  }
  *is_monitor = strncmp(value, "True", 4) == 0 ? 0 : 1;
  ORU_LOG(ORU_LOG_INFO, "process_type=%s, is_monitor=%d", logo->process_type, *is_monitor);
  return 0;
}

int add_feature_process_to_file(const char *section, const char *process_type, const char *para, const char *file) {
  ORU_LOG(ORU_LOG_DEBUG, "add_feature_process_to_file start process_name=%s, process_para=%s.",
          process_type ? process_type : "", para ? para : "");
  if (section == nullptr || process_type == nullptr || para == nullptr || file == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "add_feature_process_to_file input para error");
    return 1;
  }
  std::lock_guard<std::mutex> g(file_lock(file));
  int ret = -1;
  std::string nkey = std::string(process_type) + "_num";
  char value[kValueLen] = {0};
  if (read_profile_string(section, nkey.c_str(), value, sizeof(value), "0", file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "read_profile_string failed, key=%s,file=%s", nkey.c_str(), file);
  } else {
    int n = get_feature_process_num(para, process_type, section, file);
    if (n == -1 || n == -3) {
      ORU_LOG(ORU_LOG_ERROR, "get_feature_process_num error, process_name= %s,p_para=%s, buf=%s.", process_type,
              para, value);
    } else if (n == -2) {
      int num = atoi(value) + 1;
      std::string pfx = std::string(process_type) + "_" + std::to_string(num);
      const std::pair<std::string, std::string> writes[] = {
          {nkey, std::to_string(num)}, {pfx + "_para", para}, {pfx + "_is_monitor", "True"}};
      ret = 0;
      for (const auto &w : writes) {
        if (write_profile_string(section, w.first.c_str(), w.second.c_str(), file) != 0) {
          ORU_LOG(ORU_LOG_ERROR, "write_profile_string error, key=%s, buf=%s.", w.first.c_str(), w.second.c_str());
          ret = -1;
          break;
        }
      }
      if (ret == 0) ORU_LOG(ORU_LOG_INFO, "add_one_feature_process_to_file success, process_num:%d", num);
    } else {
      ORU_LOG(ORU_LOG_INFO, "Process already exists, process index is:%d", n);
      std::string key = std::string(process_type) + "_" + std::to_string(n) + "_is_monitor";
      ret = write_profile_string(section, key.c_str(), "True", file) == 0 ? 0 : -1;
      if (ret != 0) {
        ORU_LOG(ORU_LOG_ERROR, "write_profile_string error, key=%s, file=%s, buf=MONITOR.", key.c_str(), file);
      }
    }
  }
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check_feature_process_and_add_file failed,process_name=%s,p_para=%s,file=%s.",
            process_type, para, file);
  }
  return ret;
}

int write_one_proc_mon_cfg(const process_logo *logo) {
  if (logo == nullptr) return 1;
  std::string file = component_mon_file(logo->component_type, logo->clusterId);
  ORU_LOG(ORU_LOG_INFO, "write_one_proc_mon_cfg, file:%s", file.c_str());
  if (!try_to_create_file(file.c_str())) return 1;
  std::string pt = logo->process_type;
  std::string section = pt + "_PROCESS";
  if (!write_key(section, "process_name", pt, file) ||
      !write_key(section, pt + "_mon_type", std::to_string(static_cast<int>(logo->mon_type) % 10), file) ||
      !write_key(section, pt + "_alarm_status", "True", file)) {
    return DA_ERR_PROCESS_MONITOR;
  }
  {
    std::lock_guard<std::mutex> g(file_lock(file));
    char value[kValueLen] = {0};
    if (read_profile_string(section.c_str(), (pt + "_num").c_str(), value, sizeof(value), "0", file.c_str()) == 1 &&
        !write_key(section, pt + "_num", "0", file)) {
      return DA_ERR_PROCESS_MONITOR;
    }
  }
  if (add_feature_process_to_file(section.c_str(), logo->process_type, logo->para, file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "add_feature_process_to_file failed, process_name=%s, process_para=%s, file=%s",
            logo->process_type, logo->para, file.c_str());
    return DA_ERR_PROCESS_MONITOR;
  }
  return 0;
}

int write_proces_mon_cfg(const process_logo *logos, int n) {
  if (logos == nullptr) return -1;
  for (int i = 0; i < n; ++i) {
    int ret = write_one_proc_mon_cfg(&logos[i]);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write_one_proc_mon_cfg failed.");
      return ret;
    }
  }
  return 0;
}

int check_whole_word_matching(const char *list, int list_length, const char *word, char splitter) {
  if (list == nullptr || word == nullptr) return 1;
  ORU_LOG(ORU_LOG_INFO, "src(%s) for_match(%s) splitter(%c)", list, word, splitter);
  size_t wlen = strnlen(word, 64);
  if (wlen == 0) return 1;
  const char *from = list;
  while (true) {
    const char *hit = strstr(from, word);
    if (hit == nullptr) return 1;
    long end = (hit - list) + static_cast<long>(wlen);
    if (end > list_length) return 1;
    bool starts = hit == list || hit[-1] == splitter;
    bool ends = hit[wlen] == '\0' || hit[wlen] == splitter || end == list_length;
    if (starts && ends) return 0;
    from = hit + 1;
  }
}

int write_component_info_additional(const char *section, const char *key, const char *word, const char *file) {
  if (section == nullptr || key == nullptr || word == nullptr || file == nullptr) return DA_ERR_PROCESS_MONITOR;
  std::lock_guard<std::mutex> g(file_lock(file));
  char value[kValueLen] = {0};
  std::string next;
  if (read_profile_string(section, key, value, sizeof(value), "", file) != 0) {
    next = word;
  } else {
    if (check_whole_word_matching(value, static_cast<int>(strlen(value)), word, '@') == 0) return 0;
    next = value[0] == '\0' ? std::string(word) : std::string(value) + "@" + word;
  }
  // A list cut to fit would lose an item silently: refuse instead.
  if (next.size() > kValueLen - 1) {
    ORU_LOG(ORU_LOG_ERROR, "list too long, key=%s,file=%s.", key, file);
    return DA_ERR_PROCESS_MONITOR;
  }
  if (write_profile_string(section, key, next.c_str(), file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write_profile_string failed,key=%s,file=%s.", section, file);
    return DA_ERR_PROCESS_MONITOR;
  }
  return 0;
}

int write_cfg_additional(const char *section, const char *key, const char *word, const char *file) {
  return write_component_info_additional(section, key, word, file);
}

int write_component_cluster_info(const char *component_type, nrv_u32 clusterId, const char *process_type) {
  if (component_type == nullptr || process_type == nullptr) return 1;
  std::string file = cluster_info_file();
  try_to_create_file(file.c_str());
  std::string ct = component_type;
  if (write_component_info_additional("DEFAULT", "component_list", component_type, file.c_str()) != 0 ||
      write_component_info_additional("DEFAULT", (ct + "_id_list").c_str(), std::to_string(clusterId).c_str(),
                                      file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write component type(%s) fail", component_type);
    return 1;
  }
  std::string key = ct + "_" + std::to_string(clusterId) + "_process_type";
  if (write_component_info_additional("DEFAULT", key.c_str(), process_type, file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write component type(%s) fail", process_type);
    return 1;
  }
  return 0;
}

int write_vol_conf_info_additional(const char *component_type, nrv_u32 clusterId, const char *file) {
  if (component_type == nullptr || file == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param error");
    return 0;
  }
  try_to_create_file(file);
  std::string key = std::string(component_type) + "_id_list";
  if (write_component_info_additional("global", "component_list", component_type, file) != 0 ||
      write_component_info_additional("global", key.c_str(), std::to_string(clusterId).c_str(), file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write component type(%s) fail", component_type);
    return 1;
  }
  return 0;
}
