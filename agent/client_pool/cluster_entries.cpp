// The VFS and KVS entries of the cluster information file: the in-memory cluster records of
// norvane_cluster_status_info and the keys <kind>_<n>_<field> that mirror them on disk.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "client_pool/agent_cluster_entries.h"
#include "client_pool/table_common.h"
#include "config/oru_ini.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"

namespace {

constexpr int kValueLen = 128;

std::string ClusterInfoFile() {
  char path[512];
  if (DumpOruConfClusterInfoFilePath(path, sizeof(path)) != 0) return std::string();
  return path;
}

std::string EntryKey(const std::string &kind, int index, const char *field) {
  char key[128];
  snprintf(key, sizeof(key), "%s_%d_%s", kind.c_str(), index, field);
  return key;
}

// Writes one value (at most 127 characters); 0 or 1.
int WriteEntry(const std::string &section, const std::string &key, const std::string &value,
               const std::string &file) {
  if (value.size() >= static_cast<size_t>(kValueLen)) {
    ORU_LOG(ORU_LOG_ERROR, "value of %s too long (%zu)", key.c_str(), value.size());
    return 1;
  }
  if (write_profile_string(section.c_str(), key.c_str(), value.c_str(), file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write %s of section %s failed", key.c_str(), section.c_str());
    return 1;
  }
  return 0;
}

// The cluster record's fields as both kinds spell them.
struct EntryView {
  const char *manager_ip;
  int index;
  int num;
};

// Writes the entry of one cluster record: with status 1 its ids, count, index, manager IP and the
// cluster count; with any other status an id of 0 (zero_id) or nothing; then the status.
int WriteClusterEntry(const std::string &kind, const EntryView &e, int status, const char *id_text, bool zero_id,
                      int cluster_num) {
  std::string file = ClusterInfoFile();
  if (file.empty()) return 1;
  std::string upper = kind;
  for (auto &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  std::string section = upper + "_CLUSTER_INFO";
  if (status == 1) {
    if (WriteEntry(section, EntryKey(kind, e.index, "id"), id_text, file) != 0 ||
        WriteEntry(section, EntryKey(kind, e.index, "num"), std::to_string(e.num), file) != 0 ||
        WriteEntry(section, EntryKey(kind, e.index, "cluster_index"), std::to_string(e.index), file) != 0 ||
        WriteEntry(section, EntryKey(kind, e.index, "manager_ip"), e.manager_ip, file) != 0 ||
        WriteEntry("NORVANE_CLUSTER_INFO", kind + "_cluster_num", std::to_string(cluster_num), file) != 0) {
      return 1;
    }
  } else if (zero_id && WriteEntry(section, EntryKey(kind, e.index, "id"), "0", file) != 0) {
    return 1;
  }
  return WriteEntry(section, EntryKey(kind, e.index, "status"), std::to_string(status), file);
}

// The first of the num records from head whose manager IP is ip, or null; fun names the caller in the log.
template <typename Record>
Record *FindByManagerIp(Record *head, int num, const char *ip, const char *fun) {
  if (ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%s input ip is null.", fun);
    return nullptr;
  }
  Record *rec = head;
  for (int i = 0; rec != nullptr && i < num; ++i, rec = rec->next) {
    if (client_pool::SameIp(rec->manager_ip, ip)) {
      ORU_LOG(ORU_LOG_INFO, "%s sucess, manager_ip = %s", fun, ip);
      return rec;
    }
  }
  ORU_LOG(ORU_LOG_ERROR, "%s fail, manager_ip = %s", fun, ip);
  return nullptr;
}

}  // namespace

vfs_cluster_info *get_vfs_cluster_info_by_manager_ip(const char *ip) {
  const norvane_cluster_info &c = norvane_cluster_status_info;
  return FindByManagerIp(c.vfs_cluster_info_head, c.vfs_cluster_num, ip, __func__);
}

int refresh_norvane_cluster_vfs(int vfs_status, const char *vfs_id, const char *manager_ip) {
  if (vfs_id == nullptr || manager_ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "refresh_norvane_cluster_vfs input para is null");
    return 1;
  }
  norvane_cluster_info &c = norvane_cluster_status_info;
  if (c.vfs_cluster_num == 0) {
    ORU_LOG(ORU_LOG_INFO, "refresh_norvane_cluster_vfs vfs cluster num = %d", c.vfs_cluster_num);
    return 0;
  }
  vfs_cluster_info *rec = get_vfs_cluster_info_by_manager_ip(manager_ip);
  if (rec == nullptr) return 1;
  EntryView e{rec->manager_ip, rec->vfs_cluster_index, rec->vfs_num};
  if (WriteClusterEntry("vfs", e, vfs_status, vfs_id, false, c.vfs_cluster_num) != 0) return 1;
  rec->vfs_status = vfs_status;
  return 0;
}

process_cluster_info *get_process_cluster_info_by_manager_ip(const char *ip) {
  const norvane_cluster_info &c = norvane_cluster_status_info;
  return FindByManagerIp(c.process_cluster_info_head, c.process_cluster_num, ip, __func__);
}

int refresh_norvane_cluster_process(int process_status, const char *process_id, const char *ip, const char *name) {
  if (name == nullptr || name[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "string_lower_to_upper failed.");
    return 1;
  }
  if (process_id == nullptr || ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "refresh_norvane_cluster_process input para is null");
    return 1;
  }
  norvane_cluster_info &c = norvane_cluster_status_info;
  if (c.process_cluster_num == 0) {
    ORU_LOG(ORU_LOG_INFO, "refresh_norvane_cluster_process process cluster num = %d", c.process_cluster_num);
    return 0;
  }
  process_cluster_info *rec = get_process_cluster_info_by_manager_ip(ip);
  if (rec == nullptr) return 1;
  std::string kind(name, strnlen(name, 31));
  EntryView e{rec->manager_ip, rec->process_cluster_index, rec->process_num};
  if (WriteClusterEntry(kind, e, process_status, process_id, true, c.process_cluster_num) != 0) return 1;
  rec->process_status = process_status;
  return 0;
}
