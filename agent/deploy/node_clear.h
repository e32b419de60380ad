// Clearing what deployment put on the node: one process kind, the OSDs of a storage pool, or the whole
// node, in the memory lists, agentMonitor, the cluster information file and through the deployment
// script, with the changed files copied to the backup medium.
#pragma once

#include "supervision/node_clear.h"
#include "utility/nrv_types.h"

#define CLEAR_NODE_ALL_POOLS 0xFFFF


// Filled from the clear-node request.
typedef struct {
  char manager_ip[64];
  char type[16];
  nrv_u16 poolId;
  nrv_u8 own_side;
} clear_node_v51_t;

// Stops supervising the process (own side only) and removes its agentMonitor entries. 0 or 1.
int clear_process_monitor(const char *process_name, const char *p_ip, nrv_u16 poolId, nrv_u8 own_side);
// Undoes a failed addition; every failure is only logged.
void rollback_process_server(const char *process_name, nrv_u16 poolId, const char *para, const char *p_ip);
void rollback_shell_operate(const char *command, const char *process_name, const char *para);

// Each stops at the first failing step: 0 or DA_ERR_CLEAR_NODE.
int clear_all(const char *ip, nrv_u8 own_side);
int clear_zk();
int clear_only_mdc();
int clear_mdc_and_zk();
int clear_vbs(const char *ip);
int clear_vfs(const char *ip);
int clear_kvs(const char *ip);
int clear_osd_monitor_by_poolId(nrv_u16 poolId, nrv_u8 own_side);
// 0, 1 or DA_ERR_CLEAR_NODE.
int clear_osd_by_poolId(nrv_u16 poolid, nrv_u8 own_side);
// Clears the OSDs of a pool (CLEAR_NODE_ALL_POOLS: of every pool of the side). Waits at most 7 x 10 s
// for an OSD re-add from the MDC, then holds g_delete_pool_flag at 1 and leaves it 0.
int clear_osd(nrv_u16 poolId, nrv_u8 controller_side);
// Copies the cluster information file to the backup medium, runs the command (a VBS clear has run
// already) and copies agentMonitor. 0, DA_ERR_PARA or DA_ERR_CLEAR_NODE.
int do_clear_for_cfg(const char *command, int commandBufSize);

// 16-byte form: type "all..." and the OSD, VFS, KVS and OpenSM kinds match by prefix.
int clear_node(const clear_node_t *record);
int clear_node_when_all(const clear_node_t *record);
int clear_main_process_node(const clear_node_t *record, char *command, int size);
// 0 for "mdc", "only_mdc", "zk", "vbs", else 1.
int check_main_node_type(const clear_node_t *record);

// 64-byte form: types match exactly; zkType (may be empty) goes to the script.
int clear_node_v51(const clear_node_v51_t *record, const char *zkType);
int clear_node_v51_all(const clear_node_v51_t *record, const char *zkType);
int clear_main_process_node_v51(const clear_node_v51_t *record, char *command, const char *zkType);
int check_main_node_type_v51(const clear_node_v51_t *record);
