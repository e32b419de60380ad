// Stopping the node's storage services by type or by letter: the processes leave supervision (file
// entries marked not supervised, FIFO registrations dropped, records freed), then the service's stop
// operation of the agent script runs. Request threads.
#pragma once

#include "utility/nrv_types.h"

#pragma pack(push, 1)
// The decoded body of the start-by-type and stop-by-type commands.
typedef struct norvane_server_req {
  char manager_ip[64];
  char type[32];    // lower case: "mdc", "zk", "vbs", "vfs", "kvs", "osd"
  nrv_u16 pool_id;  // NO_POOL_ID: all pools, or none
  nrv_u8 mode;      // start: 1 starts ZooKeeper at once
  nrv_u8 action;    // OSD start: 1 keeps the running OSD processes
  nrv_u8 reserverd[6];
} norvane_server_req_t;
#pragma pack(pop)
static_assert(sizeof(norvane_server_req_t) == 106, "server request body");

// Letters: v VBS, f VFS, k KVS, m MDC, z ZK, e WQV, o OSD, n NVDIMM flush. 0 or 1.
int stop_process(char letter);
// 0, 1, DA_ERR_PARA, or the called stop's result.
int stop_server_by_type(const norvane_server_req_t *req);
int ExecuteStopServerCommand(const char *process_name, const char *op);
int handleStopProcess(char letter, const char *process_name, const char *op);
int flush_nvdimm();
// All OSDs (NO_POOL_ID) or one pool's. 0 or 1.
int stop_osd_by_pool(nrv_u16 pool_id);
// Processes of a name out of supervision, by manager address (VFS, KVS) or pool (others). 0, 1, 501013
// (not a supervised name), 501009 (file not copied to the back-up medium).
int stop_monitor(const char *process_name, const char *manager_ip, nrv_u16 pool_id);
int stop_monitor_all(const char *process_name);
int stop_vbs_by_manager_ip(const char *process_name, const char *manager_ip, nrv_u16 pool_id);
int stop_vfs_by_manager_ip(const char *process_name, const char *manager_ip, nrv_u16 pool_id);
// The cache type of a pool's OSDs through the agent script, into 64 bytes. 0 or 1.
int get_pool_media_cache_type(nrv_u16 pool_id, char *cache_type);
// The cache type names NVDIMM ("nvdimm" or a beginning of it).
bool cache_type_is_nvdimm(const char *cache_type);
