// One manager's records in the VFS, KVS and VBS client tables, for the supervision tests: each call
// puts a calloc'd manager entry at the head of its (empty) table; clear_vfs_info / clear_vbs_info or
// free release them.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>
#include <utility>

#include "client_pool/agent_client_pool.h"

inline vfs_op_info_s_m *AddVfsManager(const char *ip, std::initializer_list<int> nids) {
  auto *vfs = static_cast<vfs_op_info_s_m *>(calloc(1, sizeof(vfs_op_info_s_m)));
  for (int nid : nids) vfs->vfs_sock_info[vfs->vfs_num++].vfs_id_port_info.vfs_nid = nid;
  snprintf(vfs->manager_ip, sizeof(vfs->manager_ip), "%s", ip);
  g_vfs_op_info.head = vfs;
  g_vfs_op_info.vfs_manager_num = 1;
  return vfs;
}

inline process_op_info_s_m *AddKvsManager(const char *ip, std::initializer_list<int> nids) {
  auto *kvs = static_cast<process_op_info_s_m *>(calloc(1, sizeof(process_op_info_s_m)));
  for (int nid : nids) kvs->process_sock_info[kvs->process_num++].process_id_port_info.process_nid = nid;
  snprintf(kvs->manager_ip, sizeof(kvs->manager_ip), "%s", ip);
  g_process_op_info[NODE_PROCESS_KVS].head = kvs;
  g_process_op_info[NODE_PROCESS_KVS].process_manager_num = 1;
  return kvs;
}

// Each VBS as {node id, status}.
inline vbs_op_info_s_m *AddVbsManager(const char *ip, std::initializer_list<std::pair<int, int>> vbss) {
  auto *vbs = static_cast<vbs_op_info_s_m *>(calloc(1, sizeof(vbs_op_info_s_m)));
  for (auto [nid, status] : vbss) {
    vbs->vbs_sock_info[vbs->vbs_num].vbs_id_port_info.vbs_nid = nid;
    vbs->vbs_sock_info[vbs->vbs_num++].vbs_status = status;
  }
  snprintf(vbs->manager_ip, sizeof(vbs->manager_ip), "%s", ip);
  g_vbs_op_info.head = vbs;
  g_vbs_op_info.vbs_manager_num = 1;
  return vbs;
}
