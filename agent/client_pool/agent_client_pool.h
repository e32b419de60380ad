// Client tables of the node's storage processes, one record per management service (manager IP) with
// up to 10 instances {node id, port, status}: the VBS table (g_vbs_op_info, guarded by g_vbs_mutex),
// the VFS table (g_vfs_op_info, g_vfs_mutex) and the process table of the KVS instances
// (g_process_op_info[4], g_process_mutex); the rotating choice of a running instance, and the socket
// choice that connects to it for a forwarded request.
//
// A request without a manager IP, or whose manager IP begins with the loop-back text of the manager
// address family, is served by the first record. Lookups and choices take no lock: callers hold the
// table's mutex. Loading runs once at start, before the threads that use the tables.
#pragma once

#include <stdint.h>

#define CLIENT_POOL_MAX_INSTANCES 10
#define CLIENT_POOL_IP_LEN 64

// ---- VBS ----
struct vbs_id_port_info_t {
  uint32_t vbs_nid;
  uint16_t vbs_port;
};
struct vbs_sock_info_t {
  vbs_id_port_info_t vbs_id_port_info;
  int32_t vbs_sock;    // -1; not used by the forwarding paths
  uint8_t vbs_status;  // 0 runs; loaded as 1 until confirmed
};
struct vbs_op_info_s_m {
  int32_t vbs_num;
  int32_t connect_vbs_no;  // index chosen last
  int32_t attach_vbs_no;
  char vbs_ip[CLIENT_POOL_IP_LEN];
  char manager_ip[CLIENT_POOL_IP_LEN];
  vbs_sock_info_t vbs_sock_info[CLIENT_POOL_MAX_INSTANCES];
  vbs_op_info_s_m *next;
};
struct vbs_op_info_m_m {
  int32_t vbs_manager_num;
  vbs_op_info_s_m *cur_vbs_op_info;
  vbs_op_info_s_m *head;
};
extern vbs_op_info_m_m g_vbs_op_info;

// Start-up step "UvoVBS": loads the table; always 0 (a failed load leaves a smaller table).
int InitUvoVbs();
int get_vbs_op_info();
int get_vbs_op_info_single(const char *manager_ip);
vbs_op_info_s_m *get_vbs_op_info_by_manager_ip(const char *ip);
vbs_op_info_s_m *get_vbs_op_info_by_vbs_id(uint32_t vbs_id, int *index);
// Copy of one manager's record (next cleared): 0; DA_ERR_PARA; DA_ERR_INNER_ERROR (empty list in the
// loop-back case); NRV_ERROR_VBS_EXIST when no record has that manager IP.
int copy_single_vbs_op_info_by_manager_ip_no_safe(const char *mgr_ip, vbs_op_info_s_m *out);
int copy_single_vbs_op_info_by_manager_ip_with_mutex(const char *mgr_ip, vbs_op_info_s_m *out);
// Rotating choice over cur_vbs_op_info: the index of the next running VBS after the one chosen last,
// or -1.
int get_connect_vbs();
// Removals (take g_vbs_mutex). 0 / 1.
int clear_vbs_info(const char *manager_ip);
int clear_vbs_info_by_id(const char *manager_ip, uint32_t vbs_id, int *vbs_num_new);
// Empties the table (start-up and tests).
void free_vbs_op_info();

// ---- VFS ----
struct vfs_id_port_info_t {
  uint32_t vfs_nid;
  uint16_t vfs_port;
};
struct vfs_sock_info_t {
  vfs_id_port_info_t vfs_id_port_info;
  int32_t vfs_sock;
  uint8_t vfs_status;  // 0: every loaded VFS counts as running
};
struct vfs_op_info_s_m {
  int32_t vfs_num;
  int32_t connect_vfs_no;
  int32_t attach_vfs_no;
  char vfs_ip[CLIENT_POOL_IP_LEN];
  char manager_ip[CLIENT_POOL_IP_LEN];
  vfs_sock_info_t vfs_sock_info[CLIENT_POOL_MAX_INSTANCES];
  vfs_op_info_s_m *next;
};
struct vfs_op_info_m_m {
  int32_t vfs_manager_num;
  vfs_op_info_s_m *cur_vfs_op_info;
  vfs_op_info_s_m *head;
};
extern vfs_op_info_m_m g_vfs_op_info;

// Start-up step "UvoVFS"; always 0.
int InitUvoVfs();
void init_g_vfs_info();
int get_vfs_op_info();
int get_vfs_op_info_single(const char *manager_ip);
vfs_op_info_s_m *get_vfs_op_info_by_manager_ip(const char *ip);
vfs_op_info_s_m *get_vfs_op_info_by_vfs_id(uint32_t vfs_id, int *index);
int get_connect_vfs();
// Take g_vfs_mutex, so that a removal never frees a record under a socket choice.
int clear_vfs_info(const char *manager_ip);
// 0; 501018 a node id in use; 501019 a port in use; 1 for null.
int check_vfs_id_and_port_exists(const vfs_op_info_s_m *candidate);

// ---- Process table (KVS) ----
#define NODE_PROCESS_KVS 4
#define NODE_PROCESS_NUM 5

#pragma pack(push, 1)
struct process_id_port_info_t {
  uint32_t process_nid;
  uint16_t process_port;
};
struct process_sock_info_t {
  process_id_port_info_t process_id_port_info;
  int32_t process_sock;
  uint8_t process_status;  // 0 runs
};
struct process_op_info_s_m {
  int32_t process_num;
  int32_t connect_process_no;
  int32_t attach_process_no;
  char process_ip[CLIENT_POOL_IP_LEN];
  char manager_ip[CLIENT_POOL_IP_LEN];
  process_sock_info_t process_sock_info[CLIENT_POOL_MAX_INSTANCES];
  process_op_info_s_m *next;
};
#pragma pack(pop)
static_assert(sizeof(process_sock_info_t) == 11, "process slot is 11 packed bytes");

struct process_op_info_m_m {
  int32_t process_manager_num;
  process_op_info_s_m *cur_process_op_info;
  process_op_info_s_m *head;
  char process_type[32];
};
extern process_op_info_m_m g_process_op_info[NODE_PROCESS_NUM];

// "kvs" 4, "vbs" 2, "vfs" 3 (first three characters), else -1.
int change_process_name2node_process(const char *name);
// Start-up step "AgentOpProcess": empties and loads the KVS table; always 0.
int InitAgentOpProcess();
void init_g_process_info(int node_process);
int get_process_op_info(const char *name);
int get_process_op_info_single(const char *manager_ip, const char *name);
process_op_info_s_m *get_process_op_info_by_manager_ip(const char *ip, int node_process);
process_op_info_s_m *get_process_op_info_by_process_id(uint32_t process_id, int *index, int node_process);
int get_connect_process(int node_process);
// 0 removed or table empty; 1 otherwise. Takes g_process_mutex (callers must not hold it).
int clear_process_info(const char *ip, int node_process);

// ---- Socket choice for forwarded requests ----
// Each takes its table's mutex, chooses the next running instance of the manager's record, opens a
// negotiated connection as agent_id and returns it (the caller owns it) with the instance's node id
// and the record's manager IP (real_ip, 64 bytes).
// VBS: 0; 1 bad arguments; DA_ERR_NO_AVALIABLE_VBS; NRV_VBS_CONNECT_FAILED.
int client_pool_get_activate_vbs_socket(const char *uvi_ip, uint32_t agent_id, int *socket, uint32_t *vbs_nid,
                                        char *real_ip);
// VFS: 0; 1; DA_ERR_NO_AVALIABLE_VFS; DA_ERR_NET_CONNECT.
int client_pool_get_activate_vfs_socket(const char *uvi_ip, uint32_t agent_id, int *socket, uint32_t *vfs_nid,
                                        char *real_ip);
// KVS and other node processes: 0; 1; DA_ERR_NO_AVALIABLE_PROCESS; DA_ERR_NET_CONNECT.
int client_pool_get_activate_process_socket(const char *manager_ip, uint32_t agent_id, int *socket,
                                            uint32_t *process_nid, char *real_ip, int node_process);

// ---- Manager-IP change of the process table (scripts of the agent's script folder, 600 s) ----
// Every address, gateway and mask reaches its script as exactly one argument. Each gives 0 or 1.
int rename_process_conf_file(const char *old_ip, const char *new_ip, const char *name, int node_process);
int update_process_cluster_info(const char *old_ip, const char *new_ip, const char *name, int node_process);
// Takes g_process_mutex (callers must not hold it).
int update_process_op_info(const char *old_ip, const char *new_ip, int node_process);
int kill_process_by_type(const char *old_ip, const char *name);
int change_trelm_business_ip(const char *old_ip, const char *new_ip, const char *gate_way, const char *net_mask_no);
