// Dual-controller OSD start and stop: every OSD of a pool started from the monitored-process file after
// a take-over of the peer controller's disks or after this controller's recovery, and the peer's OSDs
// stopped when they are given back. Each vnode's OSD process is pulled up once, before its instances;
// each instance start and each peer stop runs in a detached thread.
#pragma once

#include "disk/disk_lists.h"
#include "utility/nrv_types.h"

#define DUAL_CTRL_OSD_MAX 512

typedef struct {
  char path_name[256];
  char osd_sn[64];
} fast_stop_osd_service_params_t;

// Pulls up the OSD process of every vnode holding one of the pool's OSD disks (paras 1..osd_num of
// "OSD_PROCESS").
void tavirn_start_osd_process(nrv_u16 pool_id, int osd_num, const dm_dev_lis_t *disks);
// One start thread per OSD disk of the pool (paras 1..osd_num of "OSD_PROCESS").
void tavirn_start_osd_instance(nrv_u16 pool_id, int osd_num, int add_flag, const dm_dev_lis_t *disks);
// Take-over start of the peer's OSDs of a pool: count and paras from "OPPOSITE_OSD_PROCESS". 0 or 1.
int tavirn_start_osd_server_hdd_v51(nrv_u16 pool_id);
// Start of this controller's OSDs after its recovery (first pool of "osd_pool_list"). 0 or 1.
int tavirn_start_osd_server_for_recover();
// Stops the peer's OSDs of a pool, one thread each. 0, or 1 at the first that cannot be started.
int tavirn_stop_opposite_osd_server(nrv_u16 pool_id);
int tavirn_stop_osd_instance_by_esn(nrv_u16 pool_id, int index, const char *file, const char *script_folder);
// The stop thread of one peer OSD ("stop_one_osd"); frees the block.
void *fast_stop_osd_service(void *params);
