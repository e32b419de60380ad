// The cluster information file, read once at start-up into norvane_cluster_status_info.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "conf_internal.h"
#include "config/oru_cluster_info.h"
#include "config/oru_conf_var.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

norvane_cluster_info norvane_cluster_status_info;

namespace {

std::string cluster_file() { return oru_conf::rooted(oru_conf::kClusterInfoFile); }

// The value of key as a new text, or null.
oru_conf::CBuf value_of(const char *key) {
  char *v = nullptr;
  if (get_conf_var(cluster_file().c_str(), key, &v) != 0) return oru_conf::CBuf();
  return oru_conf::CBuf(v);
}

bool int_of(const char *key, nrv_s32 *out) {
  oru_conf::CBuf v = value_of(key);
  if (!v) return false;
  *out = oru_conf::decimal(v.get());
  return true;
}

std::string cluster_key(const char *prefix, int index, const char *name) {
  char key[128];
  snprintf(key, sizeof(key), "%s_%d_%s", prefix, index, name);
  return key;
}

template <typename T>
void free_list(T *head) {
  while (head != nullptr) {
    T *next = head->next;
    free(head);
    head = next;
  }
}

// One per-cluster field; logs "get %s fail." naming the key when it is missing.
bool field_int(const char *prefix, int index, const char *name, nrv_s32 *out) {
  std::string key = cluster_key(prefix, index, name);
  if (!int_of(key.c_str(), out)) {
    ORU_LOG(ORU_LOG_ERROR, "get %s fail.", key.c_str());
    return false;
  }
  return true;
}

bool field_ip(const char *prefix, int index, char *ip) {
  std::string key = cluster_key(prefix, index, "manager_ip");
  oru_conf::CBuf v = value_of(key.c_str());
  if (!v) {
    ORU_LOG(ORU_LOG_ERROR, "get %s fail.", key.c_str());
    return false;
  }
  snprintf(ip, CLUSTER_MANAGER_IP_LEN, "%.63s", v.get());
  return true;
}

// Splits the "@"-separated id text into ids; true when exactly num ids were taken.
bool field_ids(const char *prefix, int index, nrv_s32 num, nrv_s32 *ids, std::string *id_text) {
  std::string key = cluster_key(prefix, index, "id");
  oru_conf::CBuf v = value_of(key.c_str());
  if (!v) {
    ORU_LOG(ORU_LOG_ERROR, "get %s fail.", key.c_str());
    return false;
  }
  id_text->assign(v.get(), strnlen(v.get(), 1023));
  if (num < 0 || num > CLUSTER_MAX_PROCESS_ID) return false;
  int taken = 0;
  size_t pos = 0;
  while (taken < num && pos < id_text->size()) {
    size_t at = id_text->find('@', pos);
    if (at == std::string::npos) at = id_text->size();
    ids[taken++] = oru_conf::decimal(id_text->c_str() + pos);
    pos = at + 1;
  }
  return taken == num;
}

}  // namespace

void init_norvane_cluster_status_info() {
  norvane_cluster_info &c = norvane_cluster_status_info;
  free_list(c.vbs_cluster_info_head);
  free_list(c.vfs_cluster_info_head);
  free_list(c.process_cluster_info_head);
  nrv_s32 node_status = c.node_status;
  memset(&c, 0, sizeof(c));
  c.node_status = node_status;
}

void check_vbs_conf() {
  char handler[ORU_DIR_LEN];
  if (DumpOruScriptHandlerPath(handler, sizeof(handler)) != 0) return;
  char cmd[512];
  snprintf(cmd, sizeof(cmd), "%s %s", handler, "check_vbs_conf_with_agentMonitor_conf");
  shell_rsp rsp{};
  shell_operate(cmd, &rsp, 600);
  if (rsp.status != 0) ORU_LOG(ORU_LOG_ERROR, "failed to run cmd: %s", cmd);
}

int init_fault_or_recover_status(const char *) {
  norvane_cluster_info &c = norvane_cluster_status_info;
  // Absent flags stay 0: a node without a recorded fault.
  int_of("node_fault_status", &c.node_fault_status);
  int_of("net_fault_status", &c.net_fault_status);
  int_of("net_subhealth_fault_status", &c.net_subhealth_fault_status);
  int_of("fault_recover_status", &c.fault_recover_status);
  return 0;
}

int init_agent_norvane_cluser_info(const char *path) {
  norvane_cluster_info &c = norvane_cluster_status_info;
  if (!int_of("opensm_ib0_status", &c.opensm_ib0_status)) {
    ORU_LOG(ORU_LOG_ERROR, "Can't get_opensm_ib0_status from  %s file", path);
    return 1;
  }
  if (!int_of("opensm_ib1_status", &c.opensm_ib1_status)) {
    ORU_LOG(ORU_LOG_ERROR, "Can't get_opensm_ib1_status from  %s file", path);
    return 1;
  }
  if (!int_of("opensm_ib2_status", &c.opensm_ib2_status)) {
    ORU_LOG(ORU_LOG_ERROR, "Can't get_opensm_ib2_status from  %s file", path);
    c.opensm_ib2_status = 0;
  }
  if (!int_of("opensm_ib3_status", &c.opensm_ib3_status)) {
    ORU_LOG(ORU_LOG_ERROR, "Can't get_opensm_ib3_status from  %s file", path);
    c.opensm_ib3_status = 0;
  }
  return init_fault_or_recover_status(path);
}

int load_one_vbs_cluster_info(vbs_cluster_info *info, int index) {
  if (!field_ip("vbs", index, info->manager_ip)) return 1;
  if (!field_int("vbs", index, "cluster_index", &info->vbs_cluster_index)) return 1;
  if (!field_int("vbs", index, "status", &info->vbs_status)) return 1;
  if (info->vbs_status == 0) {
    ORU_LOG(ORU_LOG_INFO, "the vbs_cluster_status is un_run_status, no need to read vbs_num and vbs_id");
    return 0;
  }
  if (!field_int("vbs", index, "num", &info->vbs_num)) return 1;
  std::string ids;
  bool ok = field_ids("vbs", index, info->vbs_num, info->vbs_id, &ids);
  ORU_LOG(ORU_LOG_INFO, "load_one_vbs_cluster_info, vbs_id is %s, vbs_num is %d", ids.c_str(), info->vbs_num);
  return ok ? 0 : 1;
}

int load_one_vfs_cluster_info(vfs_cluster_info *info, int index) {
  if (!field_int("vfs", index, "num", &info->vfs_num)) return 1;
  if (!field_ip("vfs", index, info->manager_ip)) return 1;
  if (!field_int("vfs", index, "cluster_index", &info->vfs_cluster_index)) return 1;
  if (!field_int("vfs", index, "status", &info->vfs_status)) return 1;
  std::string ids;
  bool ok = field_ids("vfs", index, info->vfs_num, info->vfs_id, &ids);
  ORU_LOG(ORU_LOG_INFO, "load_one_vfs_cluster_info, vfs_id is %s, vfs_num is %d", ids.c_str(), info->vfs_num);
  return ok ? 0 : 1;
}

int load_one_process_cluster_info(process_cluster_info *info, int index, const char *name) {
  if (!field_int(name, index, "num", &info->process_num)) return 1;
  if (!field_ip(name, index, info->manager_ip)) return 1;
  if (!field_int(name, index, "cluster_index", &info->process_cluster_index)) return 1;
  if (!field_int(name, index, "status", &info->process_status)) return 1;
  std::string ids;
  bool ok = field_ids(name, index, info->process_num, info->process_id, &ids);
  ORU_LOG(ORU_LOG_INFO, "load_one_%s_cluster_info, process_id is %s, process_num is %d", name, ids.c_str(),
          info->process_num);
  return ok ? 0 : 1;
}

int load_vbs_cluster_infos() {
  norvane_cluster_info &c = norvane_cluster_status_info;
  for (int i = 1; i <= c.vbs_cluster_num; ++i) {
    auto *info = static_cast<vbs_cluster_info *>(calloc(1, sizeof(vbs_cluster_info)));
    if (info == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "get_vbs_id_info malloc fail.");
      return 1;
    }
    info->next = c.vbs_cluster_info_head;
    c.vbs_cluster_info_head = info;
    if (load_one_vbs_cluster_info(info, i) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "load vbs cluster info fail.");
      return 1;
    }
  }
  ORU_LOG(ORU_LOG_INFO, "load vbs cluster info success.");
  return 0;
}

int load_vfs_cluster_infos() {
  norvane_cluster_info &c = norvane_cluster_status_info;
  for (int i = 1; i <= c.vfs_cluster_num; ++i) {
    auto *info = static_cast<vfs_cluster_info *>(calloc(1, sizeof(vfs_cluster_info)));
    if (info == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "get_vfs_id_info malloc fail.");
      return 1;
    }
    info->next = c.vfs_cluster_info_head;
    c.vfs_cluster_info_head = info;
    if (load_one_vfs_cluster_info(info, i) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "load vfs cluster info fail.");
      return 1;
    }
  }
  ORU_LOG(ORU_LOG_INFO, "load vfs cluster info success.");
  return 0;
}

int load_process_cluster_infos(const char *name) {
  norvane_cluster_info &c = norvane_cluster_status_info;
  for (int i = 1; i <= c.process_cluster_num; ++i) {
    auto *info = static_cast<process_cluster_info *>(calloc(1, sizeof(process_cluster_info)));
    if (info == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "get_%s_id_info malloc fail.", name);
      return 1;
    }
    info->next = c.process_cluster_info_head;
    c.process_cluster_info_head = info;
    if (load_one_process_cluster_info(info, i, name) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "load %s cluster info fail.", name);
      return 1;
    }
  }
  ORU_LOG(ORU_LOG_INFO, "load %s cluster info success.", name);
  return 0;
}

int get_main_process_norvane_cluster_info() {
  norvane_cluster_info &c = norvane_cluster_status_info;
  std::string path = cluster_file();
  if (!int_of("mdc_status", &c.mdc_status)) {
    ORU_LOG(ORU_LOG_ERROR, "Can't get_mdc_status from  %s file", path.c_str());
    return 1;
  }
  if (!int_of("zk_status", &c.zk_status)) {
    ORU_LOG(ORU_LOG_ERROR, "Can't get_zk_status from  %s file", path.c_str());
    return 1;
  }
  if (!int_of("vbs_cluster_num", &c.vbs_cluster_num)) {
    ORU_LOG(ORU_LOG_ERROR, "get vbs_cluster_num fail from %s file", path.c_str());
    return 1;
  }
  if (load_vbs_cluster_infos() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "load_vbs_cluster_infos from %s failed", path.c_str());
    return 1;
  }
  if (!int_of("vfs_cluster_num", &c.vfs_cluster_num)) {
    ORU_LOG(ORU_LOG_ERROR, "get vfs_cluster_num fail from %s file", path.c_str());
    return 1;
  }
  if (load_vfs_cluster_infos() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "load_vfs_cluster_infos from %s failed", path.c_str());
    return 1;
  }
  if (!int_of("kvs_cluster_num", &c.process_cluster_num)) {
    ORU_LOG(ORU_LOG_ERROR, "get kvs_cluster_num fail from %s file", path.c_str());
    return 1;
  }
  if (load_process_cluster_infos("kvs") != 0) {
    ORU_LOG(ORU_LOG_ERROR, "load_kvs_cluster_infos from %s failed", path.c_str());
    return 1;
  }
  return 0;
}

int get_agent_norvane_cluster_info() {
  std::string path = cluster_file();
  init_norvane_cluster_status_info();
  check_vbs_conf();
  int ret = init_agent_norvane_cluser_info(path.c_str());
  if (ret != 0) return ret;
  return get_main_process_norvane_cluster_info();
}
