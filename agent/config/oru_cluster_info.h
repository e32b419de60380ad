// The cluster information file (conf/norvane_cluster_info), read once at start-up into
// norvane_cluster_status_info. The deployment handlers keep record and file up to date afterwards.
#pragma once

#include "utility/nrv_types.h"

#define CLUSTER_MANAGER_IP_LEN 64
#define CLUSTER_MAX_PROCESS_ID 10

typedef struct vbs_cluster_info {
  char manager_ip[CLUSTER_MANAGER_IP_LEN];
  nrv_s32 vbs_cluster_index;
  nrv_s32 vbs_status;
  nrv_s32 vbs_num;
  nrv_s32 vbs_id[CLUSTER_MAX_PROCESS_ID];
  struct vbs_cluster_info *next;
} vbs_cluster_info;

typedef struct vfs_cluster_info {
  char manager_ip[CLUSTER_MANAGER_IP_LEN];
  nrv_s32 vfs_cluster_index;
  nrv_s32 vfs_status;
  nrv_s32 vfs_num;
  nrv_s32 vfs_id[CLUSTER_MAX_PROCESS_ID];
  struct vfs_cluster_info *next;
} vfs_cluster_info;

typedef struct process_cluster_info {
  char manager_ip[CLUSTER_MANAGER_IP_LEN];
  nrv_s32 process_cluster_index;
  nrv_s32 process_status;
  nrv_s32 process_num;
  nrv_s32 process_id[CLUSTER_MAX_PROCESS_ID];
  struct process_cluster_info *next;
} process_cluster_info;

typedef struct norvane_cluster_info {
  nrv_s32 opensm_ib0_status;
  nrv_s32 opensm_ib1_status;
  nrv_s32 opensm_ib2_status;
  nrv_s32 opensm_ib3_status;
  nrv_s32 baseboard_type;
  nrv_s32 node_fault_status;
  nrv_s32 net_fault_status;
  nrv_s32 net_subhealth_fault_status;
  nrv_s32 fault_recover_status;
  nrv_s32 node_status;
  nrv_s32 ntp_status;
  nrv_s32 mdc_status;
  nrv_s32 zk_status;
  nrv_s32 vbs_cluster_num;
  vbs_cluster_info *vbs_cluster_info_head;
  nrv_s32 vfs_cluster_num;
  vfs_cluster_info *vfs_cluster_info_head;
  nrv_s32 process_cluster_num;
  process_cluster_info *process_cluster_info_head;
} norvane_cluster_info;

extern norvane_cluster_info norvane_cluster_status_info;

// Reads the whole file (after the VBS consistency script). 0, or non-zero on the first failure.
[[nodiscard]] int get_agent_norvane_cluster_info();
// Zeroes every field the file sets (all but node_status) and empties the three lists (records of an
// earlier load are freed).
void init_norvane_cluster_status_info();
// Runs norvane_agent_handle.sh check_vbs_conf_with_agentMonitor_conf; a failure is only logged.
void check_vbs_conf();
[[nodiscard]] int init_agent_norvane_cluser_info(const char *path);
[[nodiscard]] int init_fault_or_recover_status(const char *path);
[[nodiscard]] int get_main_process_norvane_cluster_info();
[[nodiscard]] int load_vbs_cluster_infos();
[[nodiscard]] int load_vfs_cluster_infos();
[[nodiscard]] int load_process_cluster_infos(const char *name);
[[nodiscard]] int load_one_vbs_cluster_info(vbs_cluster_info *info, int index);
[[nodiscard]] int load_one_vfs_cluster_info(vfs_cluster_info *info, int index);
[[nodiscard]] int load_one_process_cluster_info(process_cluster_info *info, int index, const char *name);
