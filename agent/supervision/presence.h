// Presence of storage processes on the node, asked before a deployment, and small node queries used
// by supervision. A process counts as present when the supervision lists hold it, otherwise when the
// agent script reports it configured; a check that cannot run counts as present, so that a node whose
// state is unknown is not offered for a second deployment.
//
// Threads: any request thread. One list mutex at a time; check_process_status runs its scripts after
// releasing it, check_node_process_existence runs the node-process script while holding it.
#pragma once

#include <stddef.h>

#include "utility/nrv_types.h"

#define MAX_CLUSTER_PROCESS_IDS 10  // instances of one kind per management address
#define MONITOR_PROCESS_NAMES_LEN 1024
#define LOCAL_SERVER_ID_LEN 32
#define HOST_INFO_FILE "/opt/nubix/oam/public/conf/host_info.ini"

#define NRV_ERROR_MDC_EXIST 33605889
#define NRV_ERROR_ZK_EXIST 33605890
#define NRV_ERROR_OSD_EXIST 33760393

// 1 when a process of that kind is present (or the check failed), 0 when absent. name by its
// beginning: ZK, MDC, OSD (list then script; OSD records of poolId only, a removed record without out
// reason not counting), VBS, VFS, KVS (records of the management address, then script). command is
// the script's check ("check_zk", "check_mdc", "check_osd", "check_vbs", "check_vfs", "check_kvs").
int check_process_status(const char *name, const char *command, const char *manager_ip, nrv_u16 poolId);
// Fills the five presence flags (1 present). 0; 1 for a null pointer or a failed KVS check;
// NRV_ERROR_MDC_EXIST, NRV_ERROR_ZK_EXIST or NRV_ERROR_OSD_EXIST when that type's script failed (the
// later flags then stay as the caller set them).
int check_node_process_existence(nrv_u32 *mdc, nrv_u32 *zk, nrv_u32 *osd, nrv_u32 *vbs, nrv_u32 *kvs);
// Asks the node-process script about "mdc", "zk", "osd" or "kvs": a value "0" or "1" sets *flag, any
// other leaves it. 0, or 1 when the script fails.
int check_node_process_existence_from_file(const char *type, nrv_u32 *flag);
// The monitored names as the monitor script reports them ("<name>@..."), into buffer (length bytes,
// MONITOR_PROCESS_NAMES_LEN expected). 0 or 1.
int query_all_monitor_process(char *buffer, size_t length);
// The para of the ZK record when the ZooKeeper disk is a whole disk. 0 or 1.
int process_monitor_get_zk_disk_esn(char *buffer, size_t length);
// 1 when the id in para is in the VFS (KVS) table of the management address, else 0.
int vfs_belongs_cluster(const char *manager_ip, const char *para);
int kvs_belongs_cluster(const char *manager_ip, const char *para);
// The VFS (KVS) ids of a management address's client table (at most MAX_CLUSTER_PROCESS_IDS), in table
// order, read under that table's lock. 0 with the ids; -1 for a null argument or when the address has no
// table.
int find_vfs_id_by_manager_ip(const char *manager_ip, int ids[MAX_CLUSTER_PROCESS_IDS], int *count);
int find_kvs_id_by_manager_ip(const char *manager_ip, int ids[MAX_CLUSTER_PROCESS_IDS], int *count);
// The management address whose table holds the id: 0 with the address, 1 otherwise.
int find_manager_ip_by_vfs_id(char ip[64], const char *id);
int find_manager_ip_by_kvs_id(char *ip, size_t ip_size, const char *id);
// The host id ("host_id" of section DEFAULT of HOST_INFO_FILE) into id[LOCAL_SERVER_ID_LEN]; "0"
// and 1 when it cannot be read, else 0.
int get_local_server_id(char *id);
