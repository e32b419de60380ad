// Cluster-information entries for VBS, MDC and ZooKeeper.
#include "handlers/cluster_info_entries.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "config/oru_ini.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"

namespace {

// Guards the VBS record list, vbs_cluster_num and the records' fields, across their file writes.
std::mutex g_cluster_vbs_mutex;

std::string cluster_file() {
  char path[256] = {0};
  if (DumpOruConfClusterInfoFilePath(path, sizeof(path)) != 0) return std::string();
  return path;
}

cluster_vbs_info_t *find_locked(const char *p_ip) {
  cluster_vbs_info_t *rec = norvane_cluster_status_info.vbs_cluster_info_head;
  for (int i = 0; rec != nullptr && i < norvane_cluster_status_info.vbs_cluster_num; ++i, rec = rec->next) {
    if (strncmp(rec->manager_ip, p_ip, CLUSTER_MANAGER_IP_LEN) == 0) return rec;
  }
  return nullptr;
}

// The record of manager_ip, made (and counted) when there is none.
cluster_vbs_info_t *find_or_add_locked(const char *manager_ip, const char *alloc_line) {
  cluster_vbs_info_t *rec = find_locked(manager_ip);
  if (rec != nullptr) return rec;
  rec = static_cast<cluster_vbs_info_t *>(calloc(1, sizeof(cluster_vbs_info_t)));
  if (rec == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%s", alloc_line);
    return nullptr;
  }
  rec->vbs_cluster_index = norvane_cluster_status_info.vbs_cluster_num + 1;
  rec->next = norvane_cluster_status_info.vbs_cluster_info_head;
  norvane_cluster_status_info.vbs_cluster_info_head = rec;
  norvane_cluster_status_info.vbs_cluster_num += 1;
  return rec;
}

bool write_key(const char *section, const std::string &key, const std::string &value, const std::string &file) {
  if (write_profile_string(section, key.c_str(), value.c_str(), file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write %s=%s to file %s failed", key.c_str(), value.c_str(), file.c_str());
    return false;
  }
  return true;
}

std::string record_key(const cluster_vbs_info_t *rec, const char *suffix) {
  char key[32];
  snprintf(key, sizeof(key), "%s_%d_%s", "vbs", rec->vbs_cluster_index, suffix);
  return key;
}

// "id@id@..." over the record's ids (at most 10).
std::string id_text(const cluster_vbs_info_t *rec) {
  std::string text;
  int n = rec->vbs_num < CLUSTER_MAX_PROCESS_ID ? rec->vbs_num : CLUSTER_MAX_PROCESS_ID;
  for (int i = 0; i < n; ++i) {
    if (!text.empty()) text += "@";
    text += std::to_string(rec->vbs_id[i]);
  }
  if (text.size() > 1023) text.resize(1023);
  return text;
}

int refresh_locked(int vbs_status, const char *vbs_id, const char *p_ip) {
  if (vbs_id == nullptr || p_ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "refresh_norvane_cluster_vbs input para is null");
    return 1;
  }
  if (norvane_cluster_status_info.vbs_cluster_num == 0) {
    ORU_LOG(ORU_LOG_INFO, "refresh_norvane_cluster_vbs vbs cluster num = %d", 0);
    return 0;
  }
  cluster_vbs_info_t *rec = find_locked(p_ip);
  if (rec == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "no have vbs,ret ok");
    return 0;
  }
  const std::string file = cluster_file();
  if (vbs_status == 1) {
    if (!write_key("VBS_CLUSTER_INFO", record_key(rec, "id"), vbs_id, file) ||
        !write_key("VBS_CLUSTER_INFO", record_key(rec, "num"), std::to_string(rec->vbs_num), file) ||
        !write_key("VBS_CLUSTER_INFO", record_key(rec, "cluster_index"), std::to_string(rec->vbs_cluster_index), file) ||
        !write_key("VBS_CLUSTER_INFO", record_key(rec, "manager_ip"), rec->manager_ip, file) ||
        !write_key("NORVANE_CLUSTER_INFO", "vbs_cluster_num", std::to_string(norvane_cluster_status_info.vbs_cluster_num),
                   file)) {
      return 1;
    }
  } else if (!write_key("VBS_CLUSTER_INFO", record_key(rec, "id"), "0", file)) {
    return 1;
  }
  if (!write_key("VBS_CLUSTER_INFO", record_key(rec, "status"), std::to_string(vbs_status), file)) return 1;
  rec->vbs_status = vbs_status;
  return 0;
}

void copy_manager(cluster_vbs_info_t *rec, const char *manager_ip) {
  snprintf(rec->manager_ip, sizeof(rec->manager_ip), "%s", manager_ip);
}

}  // namespace

cluster_vbs_info_t *get_vbs_cluster_info_by_manager_ip(const char *p_ip) {
  if (p_ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get_vbs_cluster_info_by_manager_ip input ip is null.");
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_cluster_vbs_mutex);
  cluster_vbs_info_t *rec = find_locked(p_ip);
  if (rec != nullptr) {
    ORU_LOG(ORU_LOG_INFO, "get_vbs_cluster_info_by_manager_ip sucess, manager_ip = %s", p_ip);
  } else {
    ORU_LOG(ORU_LOG_ERROR, "get_vbs_cluster_info_by_manager_ip fail, manager_ip = %s", p_ip);
  }
  return rec;
}

int refresh_norvane_cluster_vbs(int vbs_status, const char *vbs_id, const char *p_ip) {
  std::lock_guard<std::mutex> lock(g_cluster_vbs_mutex);
  return refresh_locked(vbs_status, vbs_id, p_ip);
}

int set_norvane_cluster_vbs_info(const vbs_id_port_info *vbs_info, uint16_t vbs_num, const char *manager_ip) {
  if (vbs_info == nullptr || manager_ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "set_norvane_cluster_vbs_info input para is null");
    return 1;
  }
  std::lock_guard<std::mutex> lock(g_cluster_vbs_mutex);
  cluster_vbs_info_t *rec = find_or_add_locked(manager_ip, "set_norvane_cluster_vbs_info malloc fail.");
  if (rec == nullptr) return 1;
  copy_manager(rec, manager_ip);
  // The record holds 10 ids; a larger count would make the start-up loader refuse the file.
  const int n = vbs_num < CLUSTER_MAX_PROCESS_ID ? vbs_num : CLUSTER_MAX_PROCESS_ID;
  rec->vbs_num = n;
  memset(rec->vbs_id, 0, sizeof(rec->vbs_id));
  for (int i = 0; i < n; ++i) rec->vbs_id[i] = static_cast<nrv_s32>(vbs_info[i].vbs_nid);
  std::string text = id_text(rec);
  if (refresh_locked(1, text.c_str(), manager_ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh_norvane_cluster_vbs failed, vbs_status is %d, vbs_id is %s", 1, text.c_str());
    return 1;
  }
  return 0;
}

int set_expansion_norvane_cluster_vbs_info(const char *manager_ip, const vbs_id_port_info *vbs_info, uint16_t vbs_num) {
  if (vbs_info == nullptr || manager_ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "set_expansion_norvane_cluster_vbs_info input para is null");
    return 1;
  }
  std::lock_guard<std::mutex> lock(g_cluster_vbs_mutex);
  cluster_vbs_info_t *rec = find_or_add_locked(manager_ip, "set_norvane_cluster_vbs_info_1_v10 malloc fail.");
  if (rec == nullptr) return 1;
  copy_manager(rec, manager_ip);
  for (int i = 0; i < vbs_num && rec->vbs_num < CLUSTER_MAX_PROCESS_ID; ++i) {
    rec->vbs_id[rec->vbs_num] = static_cast<nrv_s32>(vbs_info[i].vbs_nid);
    rec->vbs_num += 1;
  }
  std::string text = id_text(rec);
  if (refresh_locked(1, text.c_str(), manager_ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set_expansion_norvane_cluster_vbs_info failed, vbs_status is %d, vbs_id is %s", 1,
            text.c_str());
    return 1;
  }
  return 0;
}

int clear_norvane_cluster_vbs_by_id_and_fresh(const char *p_ip, int32_t vbs_id) {
  if (p_ip == nullptr) return 1;
  std::lock_guard<std::mutex> lock(g_cluster_vbs_mutex);
  if (norvane_cluster_status_info.vbs_cluster_num == 0) {
    ORU_LOG(ORU_LOG_INFO, "clear_norvane_cluster_vbs_by_id_and_fresh vbs cluster num = %d", 0);
    return 0;
  }
  cluster_vbs_info_t *rec = find_locked(p_ip);
  if (rec == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "clear_norvane_cluster_vbs_by_id_and_fresh no have vbs,ret ok");
    return 0;
  }
  if (rec->vbs_num > CLUSTER_MAX_PROCESS_ID) {
    ORU_LOG(ORU_LOG_ERROR, "invalid vbs old number %d/%d", rec->vbs_num, CLUSTER_MAX_PROCESS_ID);
    return 1;
  }
  for (int i = 0; i < rec->vbs_num; ++i) {
    if (rec->vbs_id[i] != vbs_id) continue;
    for (int j = i; j + 1 < rec->vbs_num; ++j) rec->vbs_id[j] = rec->vbs_id[j + 1];
    rec->vbs_id[rec->vbs_num - 1] = 0;
    rec->vbs_num -= 1;
    break;
  }
  std::string text = id_text(rec);
  if (refresh_locked(1, text.c_str(), rec->manager_ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh_norvane_cluster_vbs failed, vbs_status is %d, vbs_id is %s", 1, text.c_str());
    return 1;
  }
  return 0;
}

namespace {

int set_status(const char *key, int status, nrv_s32 *field) {
  const std::string file = cluster_file();
  if (!write_key("NORVANE_CLUSTER_INFO", key, std::to_string(status), file)) return 1;
  *field = status;
  return 0;
}

}  // namespace

int set_norvane_cluster_mdc_info(int mdc_status) {
  return set_status("mdc_status", mdc_status, &norvane_cluster_status_info.mdc_status);
}

int set_norvane_cluster_zk_info(int zk_status) {
  return set_status("zk_status", zk_status, &norvane_cluster_status_info.zk_status);
}
