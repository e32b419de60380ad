// RoCE probing through the ping-mesh library (libs/qorlin): the node's RoCE source addresses, the
// links handed to the library, the server list, the per-tick send and the read-out of the measured
// trip times into the link records.
//
// Connection detection keeps a drop list of its own in the library (devmon_roce_conn.cpp).
//
// Threads: g_src_info is read and written under g_src_info_lock. The link list is built under
// g_link_mgr_lock; the read-out runs with that lock held by its caller. The drop list and its read-out
// take g_link_conn_detect_lock themselves.
#pragma once

#include <mutex>

#include "devmon/devmon_link.h"
#include "qorlin/qorlin.h"
#include "utility/nrv_types.h"

#define ROCE_SRC_MAX 4
#define ROCE_PING_LIST_MAX 9600
#define ROCE_SERVER_LIST_MAX 16

struct roce_ping_storage_info {
  char ip[64];
  int bond_mode;
  int port_num;
  int delay_time;
};
struct roce_ping_storage_infos {
  int num;
  roce_ping_storage_info infos[ROCE_SRC_MAX];
};
struct roce_ping_src {
  roce_ping_storage_infos fe_infos;
  roce_ping_storage_infos be_infos;
};
extern roce_ping_src g_src_info;
extern std::mutex g_src_info_lock;

// Fills g_src_info from the node's address files: 0, or 1 (an address unreadable, or the cluster
// address the loop-back address).
int roce_ping_get_src_info();
int parse_storage_ip_info(const char *text, roce_ping_storage_infos *infos);
void roce_ping_set_src_info(const char *text, nrv_u8 plane, roce_ping_storage_infos *infos);
int get_bond_port_num_by_ip_and_type(const char *ip, nrv_u8 plane);
int get_bond_active_port_num(int bond_mode, int port_num);
int get_bond_active_port_num_v2(int bond_mode, const char *ip, nrv_u8 plane);
int get_qorlin_pingmesh_type(int bond_mode);
int get_qorlin_ping_list(nrv_map_ipv4_link_t *map, qorlin_pingmesh_ping_list *list, nrv_u32 max);
int UpdatePingEntry(const qorlin_pingmesh_ping_list *list);
int roce_ping_update_qorlin_ping_map(nrv_map_ipv4_link_t *map);
int roce_ping_update_ping_map(nrv_map_ipv4_link_t *map);
void roce_ping_send_pkt(nrv_u32 win_idx, nrv_u32 pkt_idx, nrv_u32 flag);
qorlin_pingmesh_monitor_plan *MallocPlanDataMem();
int GetPlanDataFromPingMesh(qorlin_pingmesh_monitor_plan *plan);
int parse_link_data(nrv_map_ipv4_link_t *map, const char *local, size_t local_size, const char *remote,
                    size_t remote_size, const nrv_u32 *trip_time, const nrv_u32 *pkt_flag);
int roce_ping_qorlin_update_link_data(nrv_map_ipv4_link_t *map, const qorlin_pingmesh_monitor_plan *plan);
int roce_ping_get_qorlin_result(nrv_map_ipv4_link_t *map);
int roce_ping_get_result(nrv_map_ipv4_link_t *map);
void fill_qorlin_ping_entry(qorlin_pingmesh_ping_entry *entry, const roce_ping_storage_info *info, nrv_u8 plane);
int fill_qorlin_plane_ping_entrys(const roce_ping_storage_infos *infos, qorlin_pingmesh_ping_list *list, nrv_u8 plane,
                                  nrv_u32 max);
int roce_ping_start_qorlin_server_once(const roce_ping_storage_infos *fe, const roce_ping_storage_infos *be);
int roce_ping_start_server();
int roce_ping_init();
void RocePingSetSrcLatOne(const char *ip, int delay, const char *plane_word);
void RocePingSetSrcLat();
void RocePingUpdateSrcLat(const char *ip, int delay);
int RocePingLatInject(const char *ip, int delay);

// Connection detection.
int get_qorlin_ping_drop_list(qorlin_pingmesh_ping_list *list, nrv_u32 max);
int UpdateQorlinPingDropList();
int send_qorlin_link_pkt(const nrv_conn_detect_link_t *link);
// Sets the packet flag of every connection-detect link of the pair: 0 when at least one was found.
int parse_conn_detect_link_data(nrv_map_conn_detect_link_t *map, const char *local, size_t local_size,
                                const char *remote, size_t remote_size, nrv_u32 trip_time);
void parse_qorlin_drop_link_data(const qorlin_pingmesh_monitor_plan *plan);
int get_qorlin_drop_list_data();
