// The agent settings record g_agent_sys_val and its start-up readers.
//
// get_agent_sys_val (called once by InitUvoConf on the main thread, before the agent's threads exist)
// reads the settings rows (sys_val_table.cpp) in order into a fresh record, reading each settings
// file once; the first row that fails (a required key missing or out of range) ends the walk with 1.
// Afterwards every thread reads the members without a lock.
#pragma once

#include <stddef.h>

#include "utility/nrv_types.h"

#define SYS_VAL_IP_LEN 64
#define SYS_VAL_CLUSTER_SN_LEN 32
#define SYS_VAL_SHM_ARRAY_LEN 1024

typedef struct agent_sys_val {
  int listen_port;
  int stat_sleep_time;
  int disk_monitor_time;
  int progress_monitor_time;
  int alarm_shreshold;
  int manager_port;
  char manager_ip[SYS_VAL_IP_LEN];
  char node_manager_ip[SYS_VAL_IP_LEN];
  char g_cluster_sn[SYS_VAL_CLUSTER_SN_LEN];
  char node_trelm_ip[SYS_VAL_IP_LEN];
  nrv_u32 ntp_interval;
  int ntp_threshold;
  int norvane_scene;
  int service_log_chk_interval;
  int norvane_openssl_switch;
  int norvane_isomer;
  nrv_u32 zk_clearup_interval;
  nrv_u32 zk_disk_check_interval;
  nrv_u32 zk_io_block_period;
  int default_fault_recover_check_period;
  int default_fault_recover_judge_interval;
  int default_fault_recover_auto_in_times;
  int default_fault_recover_anti_shock_period;
  int lost_heartbeat_recover_anti_shock_period;
  int nvdimm_unhealth_recover_anti_shock_period;
  int cross_node_unhealth_recover_anti_shock_period;
  int node_high_temp_check_period;
  int node_high_temp_judge_interval;
  int node_high_temp[4];
  int sent_recv_manage_timeout;
  int connect_timeout;
  int agent_thread_check_timeout;
  int sys_multi_fs_switch;
  int roce_rdma_priority;
  int roce_tcp_priority;
  int sys_openssl_ctx_verify;
  int sys_openssl_ctx_verify_check_time;
  int service_port;
  int service_logpath_capacity_threshold;
  int quick_respawn_switch;
  int manager_ip_family;
  int cluster_ip_family;
  int storage_ip_family;
  int cluster_ip_num;
  int storage_ip_num;
  int nic_dsm_query_timeout;  // seconds the NIC dsm-support query may take
  int rep_ip_family;
  int version_check;
  int vbs_volume_activation_timeout;
  int cache_temp_slow_recover_time;
  int multi_disk_slow_recover_time;
  int block_io_recover_time;
  char client_shm_array_conf[SYS_VAL_SHM_ARRAY_LEN];
  int grpc_manager_port;
  int is_storage_ostrin;
  int disk_in_out_check_period;
  int partition_read_only_threshold;
  int ssd_slow_disk_std;
  int sata_ssd_slow_disk_std;
  int hdd_slow_disk_std;
  int slow_disk_util_std;
  int closeDiskCacheTimeout;
  int closeDiskCacheOtherTimeout;
  int mgmt_conn_peer_share;  // percent of the management connection table one peer address may hold
} agent_sys_val;

extern agent_sys_val g_agent_sys_val;

// Loads every row in order into a fresh record and publishes it. 0, or the first non-zero result (1).
[[nodiscard]] int get_agent_sys_val();
// The same load into a fresh record that replaces g_agent_sys_val only when every row succeeded: a
// bad edit leaves the running settings whole. Refused (1, record untouched) while any other thread of
// the process runs, since those read the members without a lock. 0, or 1.
[[nodiscard]] int reload_agent_sys_val();

// The readers with logic of their own, and the rows that requests re-read at run time (para is
// ignored; outside a load they fill g_agent_sys_val). 0, or 1 for a required setting that is missing
// or unusable, or a network configuration that can't be kept in line.
[[nodiscard]] int get_node_manager_ip(void *para);
[[nodiscard]] int get_cluster_ip_family(void *para);
[[nodiscard]] int get_storage_ip_family(void *para);
[[nodiscard]] int get_g_cluster_sn(void *para);
int IsStorageOstrin(void *para);
int GetSlowDiskThreshold(void *para);
int GetValCloseWriteDiskCacheTimeout(void *para);

// Decimal value of name in the agent configuration; default_value when missing or <= 0.
int get_config_int_value_by_name(const char *name, int default_value);
// node_manager_ip of the record.
const char *GetNodeMgrIpFromMem();
// VBS configuration file of this cluster: "/opt/norvane/vbs/conf/vbs_<g_cluster_sn>_config.cfg"
// (sandbox-rooted). 0, or DA_ERR_INNER_ERROR.
[[nodiscard]] int OruDumpVbsConfigFilePath(char *buf, size_t bufSize);
