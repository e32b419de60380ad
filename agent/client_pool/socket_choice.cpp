// Choosing a running instance for a forwarded request and connecting to it.
#include <string.h>

#include "client_pool/agent_client_pool.h"
#include "client_pool/table_common.h"
#include "core/agent_node.h"
#include "net/agent_net_conn.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

using client_pool::Locked;

int client_pool_get_activate_vbs_socket(const char *uvi_ip, uint32_t agent_id, int *socket, uint32_t *vbs_nid,
                                        char *real_ip) {
  if (uvi_ip == nullptr || uvi_ip[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "ip is null");
    return 1;
  }
  if (socket == nullptr || vbs_nid == nullptr || real_ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "socket is null");
    return 1;
  }
  Locked lock(&g_vbs_mutex);
  vbs_op_info_s_m *rec = get_vbs_op_info_by_manager_ip(uvi_ip);
  g_vbs_op_info.cur_vbs_op_info = rec;
  if (rec == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "cannot find vbs operation info by manager ip: %s", uvi_ip);
    return DA_ERR_NO_AVALIABLE_VBS;
  }
  client_pool::CopyIp(real_ip, rec->manager_ip);
  int idx = get_connect_vbs();
  if (idx < 0) {
    ORU_LOG(ORU_LOG_ERROR, "no have activate client(uviip=%s)", uvi_ip);
    return DA_ERR_NO_AVALIABLE_VBS;
  }
  const vbs_id_port_info_t &e = rec->vbs_sock_info[idx].vbs_id_port_info;
  int fd = -1;
  if (init_net_conn(rec->vbs_ip, e.vbs_port, e.vbs_nid, &fd, 2, agent_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "initconn failed: uviip=%s,local_ip=%s port=%u, vbs_nid=%u.", uvi_ip, rec->vbs_ip,
            e.vbs_port, e.vbs_nid);
    return NRV_VBS_CONNECT_FAILED;
  }
  *vbs_nid = e.vbs_nid;
  *socket = fd;
  return 0;
}

int client_pool_get_activate_vfs_socket(const char *uvi_ip, uint32_t agent_id, int *socket, uint32_t *vfs_nid,
                                        char *real_ip) {
  if (uvi_ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "ip is null");
    return 1;
  }
  if (socket == nullptr || vfs_nid == nullptr || real_ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "socket is null");
    return 1;
  }
  Locked lock(&g_vfs_mutex);
  vfs_op_info_s_m *rec = get_vfs_op_info_by_manager_ip(uvi_ip);
  g_vfs_op_info.cur_vfs_op_info = rec;
  if (rec == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "no have uvi client(uviip=%s)", uvi_ip);
    return DA_ERR_NO_AVALIABLE_VFS;
  }
  client_pool::CopyIp(real_ip, rec->manager_ip);
  int idx = get_connect_vfs();
  if (idx < 0) {
    ORU_LOG(ORU_LOG_ERROR, "no have activate client(uviip=%s)", uvi_ip);
    return DA_ERR_NO_AVALIABLE_VFS;
  }
  const vfs_id_port_info_t &e = rec->vfs_sock_info[idx].vfs_id_port_info;
  int fd = -1;
  if (init_net_conn(rec->vfs_ip, e.vfs_port, e.vfs_nid, &fd, 3, agent_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "initconn failed: uviip=%s,local_ip=%s port=%u, vfs_nid=%u.", uvi_ip, rec->vfs_ip,
            e.vfs_port, e.vfs_nid);
    return DA_ERR_NET_CONNECT;
  }
  // After a failover inside init_net_conn the connected VFS is the one the cursor now names.
  *vfs_nid = rec->vfs_sock_info[rec->connect_vfs_no].vfs_id_port_info.vfs_nid;
  *socket = fd;
  return 0;
}

int client_pool_get_activate_process_socket(const char *manager_ip, uint32_t agent_id, int *socket,
                                            uint32_t *process_nid, char *real_ip, int node_process) {
  if (manager_ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "ip is null");
    return 1;
  }
  if (socket == nullptr || process_nid == nullptr || real_ip == nullptr || node_process < 0 ||
      node_process >= NODE_PROCESS_NUM) {
    ORU_LOG(ORU_LOG_ERROR, "socket is null");
    return 1;
  }
  Locked lock(&g_process_mutex);
  process_op_info_m_m &t = g_process_op_info[node_process];
  process_op_info_s_m *rec = get_process_op_info_by_manager_ip(manager_ip, node_process);
  t.cur_process_op_info = rec;
  if (rec == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "no have uvi client(uviip=%s)", manager_ip);
    return DA_ERR_NO_AVALIABLE_PROCESS;
  }
  client_pool::CopyIp(real_ip, rec->manager_ip);
  int idx = get_connect_process(node_process);
  if (idx < 0) {
    ORU_LOG(ORU_LOG_ERROR, "no have activate client(uviip=%s)", manager_ip);
    return DA_ERR_NO_AVALIABLE_PROCESS;
  }
  const process_id_port_info_t e = rec->process_sock_info[idx].process_id_port_info;
  int fd = -1;
  if (init_net_conn(rec->process_ip, e.process_port, e.process_nid, &fd, node_process, agent_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "initconn failed: uviip=%s,local_ip=%s port=%u, process_nid=%u.", manager_ip,
            rec->process_ip, static_cast<unsigned>(e.process_port), static_cast<unsigned>(e.process_nid));
    return DA_ERR_NET_CONNECT;
  }
  *process_nid = e.process_nid;
  *socket = fd;
  return 0;
}
