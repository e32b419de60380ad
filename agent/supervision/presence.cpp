// Presence checks and node queries.
#include "presence.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "client_pool/agent_client_pool.h"
#include "process_monitor.h"
#include "script_line.h"
#include "supervision_seams.h"
#include "config/oru_ini.h"
#include "rootpath/nrv_root.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "supervision_helpers.h"

namespace {

constexpr int kPresenceScriptTimeout = 600;

using supervision_helpers::starts_with;

// 1 present (also when the script cannot run), 0 absent, by the handle script's status.
int script_says_present(const std::string &cmd, bool by_component) {
  if (cmd.empty()) return 1;
  shell_rsp rsp{};
  if (by_component) {
    shell_operate_by_component(cmd.c_str(), &rsp, kPresenceScriptTimeout);
  } else {
    shell_operate(cmd.c_str(), &rsp, kPresenceScriptTimeout);
  }
  return rsp.status != 0 ? 1 : 0;
}

// ZK, MDC, OSD: a counting record in the list, else the handle script.
int check_process_exist_or_not(const char *name, const char *command, nrv_u16 poolId) {
  process_monitor_t *m = nullptr;
  (void)get_process_monitor(name, &m);
  bool is_osd = starts_with(name, "OSD");
  {
    std::lock_guard<std::mutex> lock(m->process_monitor_lock);
    list_head_t *pos = nullptr;
    list_for_each(pos, &m->process_monitor_list) {
      const process_node_s *n = list_entry(pos, process_node_s, head);
      if (!starts_with(n->process.name, name)) continue;
      // A removed OSD without fault is no longer on the node's books for its pool.
      if (is_osd && (n->poolId != poolId || (n->process.is_monitor != 0 && n->process.out_reason == 0))) continue;
      ORU_LOG(ORU_LOG_WARN, "%s process is monitor", name);
      return 1;
    }
  }
  std::string cmd = is_osd ? script_line("norvane_agent_handle.sh", {command, std::to_string(poolId)})
                           : script_line("norvane_agent_handle.sh", {command});
  return script_says_present(cmd, true);
}

// VFS, KVS: a record of the management address's table, else the handle script with the address.
int check_cluster_process_exist_or_not(const char *name, const char *command, const char *manager_ip, bool vfs) {
  process_monitor_t *m = vfs ? &g_process_monitor_lists.vfs_process_monitor : &g_process_monitor_lists.kvs_process_monitor;
  {
    std::lock_guard<std::mutex> lock(m->process_monitor_lock);
    list_head_t *pos = nullptr;
    list_for_each(pos, &m->process_monitor_list) {
      const process_node_s *n = list_entry(pos, process_node_s, head);
      if (!starts_with(n->process.name, name)) continue;
      int belongs = vfs ? vfs_belongs_cluster(manager_ip, n->process.para) : kvs_belongs_cluster(manager_ip, n->process.para);
      if (belongs == 1) {
        ORU_LOG(ORU_LOG_ERROR, "%s process is monitor", name);
        return 1;
      }
    }
  }
  return script_says_present(script_line("norvane_agent_handle.sh", {command, manager_ip == nullptr ? "" : manager_ip}),
                             false);
}

// VBS: present when the management address has a record in the VBS client table.
int check_vbs_process_exist_or_not(const char *manager_ip) {
  vbs_op_info_s_m rec{};
  if (copy_single_vbs_op_info_by_manager_ip_with_mutex(manager_ip, &rec) == 0) return 1;
  ORU_LOG(ORU_LOG_DEBUG, "vbs process num is 0");
  return 0;
}

// A non-empty list answers 1; else the node-process script decides. 0, or 1 when it fails.
int list_or_node_script(process_monitor_t *m, const char *type, nrv_u32 *flag) {
  std::lock_guard<std::mutex> lock(m->process_monitor_lock);
  if (list_is_empty(&m->process_monitor_list) == 0) {
    *flag = 1;
    return 0;
  }
  return check_node_process_existence_from_file(type, flag);
}

}  // namespace

int check_process_status(const char *name, const char *command, const char *manager_ip, nrv_u16 poolId) {
  if (name == nullptr || command == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "check_process_from_list input para error");
    return 1;
  }
  if (starts_with(name, "ZK") || starts_with(name, "MDC") || starts_with(name, "OSD")) {
    return check_process_exist_or_not(name, command, poolId);
  }
  if (starts_with(name, "VBS")) return check_vbs_process_exist_or_not(manager_ip);
  if (starts_with(name, "VFS")) return check_cluster_process_exist_or_not(name, command, manager_ip, true);
  if (starts_with(name, "KVS")) return check_cluster_process_exist_or_not(name, command, manager_ip, false);
  ORU_LOG(ORU_LOG_ERROR, "check_process name error, process_name is %s", name);
  return 1;
}

int check_node_process_existence_from_file(const char *type, nrv_u32 *flag) {
  if (type == nullptr || flag == nullptr) return 1;
  std::string cmd = script_line("norvane_agent_handle.sh", {"check_node_process", type});
  ORU_LOG(ORU_LOG_INFO, "command is %s", cmd.c_str());
  shell_rsp rsp{};
  if (cmd.empty()) return 1;
  shell_operate(cmd.c_str(), &rsp, kPresenceScriptTimeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s failed, shell result=%u", cmd.c_str(), static_cast<unsigned>(rsp.status));
    return 1;
  }
  if (strcmp(rsp.value, "0") == 0) *flag = 0;
  if (strcmp(rsp.value, "1") == 0) *flag = 1;
  return 0;
}

int check_node_process_existence(nrv_u32 *mdc, nrv_u32 *zk, nrv_u32 *osd, nrv_u32 *vbs, nrv_u32 *kvs) {
  if (mdc == nullptr || zk == nullptr || osd == nullptr || vbs == nullptr || kvs == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "check_process_from_list input para error");
    return 1;
  }
  process_monitor_list_t &l = g_process_monitor_lists;
  if (list_or_node_script(&l.mdc_process_monitor, "mdc", mdc) != 0) return NRV_ERROR_MDC_EXIST;
  if (list_or_node_script(&l.zk_process_monitor, "zk", zk) != 0) return NRV_ERROR_ZK_EXIST;
  if (list_or_node_script(&l.osd_process_monitor, "osd", osd) != 0) return NRV_ERROR_OSD_EXIST;
  shell_rsp rsp{};
  std::string cmd = script_line("norvane_agent_handle.sh", {"check_vbs_conf"});
  shell_operate(cmd.c_str(), &rsp, kPresenceScriptTimeout);
  *vbs = rsp.status != 0 ? 1 : 0;
  if (list_or_node_script(&l.kvs_process_monitor, "kvs", kvs) != 0) return 1;
  return 0;
}

int query_all_monitor_process(char *buffer, size_t length) {
  if (buffer == nullptr || length == 0) return 1;
  std::string cmd = script_line("norvane_agent_handle_monitor_process.sh", {"monitor_process", "query_process_name"});
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kPresenceScriptTimeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to run cmd: %s", cmd.c_str());
    return 1;
  }
  memset(buffer, 0, length);
  strncpy(buffer, rsp.value, length - 1);
  ORU_LOG(ORU_LOG_INFO, "all monitor process_name: %s", buffer);
  return 0;
}

int process_monitor_get_zk_disk_esn(char *buffer, size_t length) {
  if (buffer == nullptr || length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "paramter is null");
    return 1;
  }
  int slot = get_zk_slot();
  if (slot < 0 || slot == 1024 || slot == 129 || slot == 130) {
    ORU_LOG(ORU_LOG_INFO, "no zk or zk is partition or zk is dir, slot(%d)", slot);
    return 1;
  }
  process_monitor_t &m = g_process_monitor_lists.zk_process_monitor;
  std::lock_guard<std::mutex> lock(m.process_monitor_lock);
  if (list_is_empty(&m.process_monitor_list) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "no have zk process");
    return 1;
  }
  const process_node_s *n = list_entry(m.process_monitor_list.next, process_node_s, head);
  if (strnlen(n->process.para, PROCESS_PARA_LEN) >= length) {
    ORU_LOG(ORU_LOG_ERROR, "strncpy_s exec fail,ret=%d", 1);
    return 1;
  }
  snprintf(buffer, length, "%s", n->process.para);
  return 0;
}

int vfs_belongs_cluster(const char *manager_ip, const char *para) {
  if (manager_ip == nullptr || para == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "is_correct_vfs_cluster input ip or para is null.");
    return 0;
  }
  uint32_t id = static_cast<uint32_t>(strtoul(para, nullptr, 10));
  PthreadLock lock(&g_vfs_mutex);
  vfs_op_info_s_m *m = get_vfs_op_info_by_manager_ip(manager_ip);
  if (m == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "is_correct_vfs_cluster get vfs op info by manager ip fail.");
    return 0;
  }
  for (int i = 0; i < m->vfs_num && i < CLIENT_POOL_MAX_INSTANCES; ++i) {
    if (m->vfs_sock_info[i].vfs_id_port_info.vfs_nid == id) {
      ORU_LOG(ORU_LOG_DEBUG, "vfs belongs to cluster ");
      return 1;
    }
  }
  ORU_LOG(ORU_LOG_DEBUG, "vfs not belongs to cluster");
  return 0;
}

int kvs_belongs_cluster(const char *manager_ip, const char *para) {
  if (manager_ip == nullptr || para == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "is_correct_kvs_cluster input ip or para is null.");
    return 0;
  }
  uint32_t id = static_cast<uint32_t>(strtoul(para, nullptr, 10));
  PthreadLock lock(&g_process_mutex);
  process_op_info_s_m *m = get_process_op_info_by_manager_ip(manager_ip, NODE_PROCESS_KVS);
  if (m == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "is_correct_kvs_cluster get kvs op info by manager ip fail.");
    return 0;
  }
  for (int i = 0; i < m->process_num && i < CLIENT_POOL_MAX_INSTANCES; ++i) {
    if (m->process_sock_info[i].process_id_port_info.process_nid == id) {
      ORU_LOG(ORU_LOG_DEBUG, "kvs belongs to cluster ");
      return 1;
    }
  }
  ORU_LOG(ORU_LOG_DEBUG, "kvs not belongs to cluster");
  return 0;
}

int find_vfs_id_by_manager_ip(const char *manager_ip, int *ids, int *count) {
  if (manager_ip == nullptr || ids == nullptr || count == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "find_vfs_id_by_manager_ip input ip is null.");
    return -1;
  }
  *count = 0;
  PthreadLock lock(&g_vfs_mutex);
  const vfs_op_info_s_m *m = get_vfs_op_info_by_manager_ip(manager_ip);
  if (m == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "find_vfs_id_by_manager_ip fail.");
    return -1;
  }
  for (int i = 0; i < m->vfs_num && i < MAX_CLUSTER_PROCESS_IDS; ++i) {
    ids[(*count)++] = static_cast<int>(m->vfs_sock_info[i].vfs_id_port_info.vfs_nid);
  }
  return 0;
}

int find_kvs_id_by_manager_ip(const char *manager_ip, int *ids, int *count) {
  if (manager_ip == nullptr || ids == nullptr || count == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "find_kvs_id_by_manager_ip input ip is null.");
    return -1;
  }
  *count = 0;
  PthreadLock lock(&g_process_mutex);
  const process_op_info_s_m *m = get_process_op_info_by_manager_ip(manager_ip, NODE_PROCESS_KVS);
  if (m == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "find_kvs_id_by_manager_ip fail.");
    return -1;
  }
  for (int i = 0; i < m->process_num && i < MAX_CLUSTER_PROCESS_IDS; ++i) {
    ids[(*count)++] = static_cast<int>(m->process_sock_info[i].process_id_port_info.process_nid);
  }
  return 0;
}

int find_manager_ip_by_vfs_id(char *ip, const char *id) {
  if (ip == nullptr || id == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "find_manager_ip_by_vfs_id input ip or id is null.");
    return 1;
  }
  PthreadLock lock(&g_vfs_mutex);
  int index = 0;
  vfs_op_info_s_m *m = get_vfs_op_info_by_vfs_id(static_cast<uint32_t>(strtoul(id, nullptr, 10)), &index);
  if (m == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "find_manager_ip_by_vfs_id get vfs op by id fail.");
    return 1;
  }
  snprintf(ip, 64, "%.63s", m->manager_ip);
  ORU_LOG(ORU_LOG_DEBUG, "find_manager_ip_by_vfs_id sucess, id = %s, manager ip = %s", id, ip);
  return 0;
}

int find_manager_ip_by_kvs_id(char *ip, size_t ip_size, const char *id) {
  if (ip == nullptr || id == nullptr || ip_size == 0) {
    ORU_LOG(ORU_LOG_ERROR, "find_manager_ip_by_kvs_id input ip or id is null.");
    return 1;
  }
  PthreadLock lock(&g_process_mutex);
  int index = 0;
  process_op_info_s_m *m =
      get_process_op_info_by_process_id(static_cast<uint32_t>(strtoul(id, nullptr, 10)), &index, NODE_PROCESS_KVS);
  if (m == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "find_manager_ip_by_kvs_id get kvs op by id fail.");
    return 1;
  }
  snprintf(ip, ip_size, "%.63s", m->manager_ip);
  ORU_LOG(ORU_LOG_DEBUG, "find_manager_ip_by_kvs_id sucess, id = %s, manager ip = %s", id, ip);
  return 0;
}

int get_local_server_id(char *id) {
  if (id == nullptr) return 1;
  std::string file = nrv_rooted(HOST_INFO_FILE);
  if (read_profile_string("DEFAULT", "host_id", id, LOCAL_SERVER_ID_LEN, "0", file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "cannot get host id from %s file", file.c_str());
    snprintf(id, LOCAL_SERVER_ID_LEN, "0");
    return 1;
  }
  return 0;
}
