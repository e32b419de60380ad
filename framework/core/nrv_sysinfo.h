// Facts about the machine and the deployment, gathered once during the system initialisation: memory
// and CPUs the process may use (control-group file, else the resource file, else the machine), the
// log quota class and its number of backups (node_config.xml), the process name and the node
// configuration path; and, read at each call, the container marker and the data network's transport.
// Product paths go through the sandbox root (NORVANE_ROOT).
#pragma once

#include <stdint.h>

#include "utility/nrv_types.h"

namespace nrv_frm {

#define NRV_CONFIG_PATH_LEN 4096u
#define NRV_PROC_NAME_LEN 32u

typedef struct cgroup_info {
  uint64_t mem_size;   // bytes
  uint32_t cpu_num;
  char log_quota[64];  // "memory_<n>G" or "default"
  uint32_t log_quota_num;  // log backups of that class; 0 when not configured
} cgroup_info_t;

extern cgroup_info_t g_cgroup_info;
extern char nrv_config_path[NRV_CONFIG_PATH_LEN];
extern char nrv_proc_name[NRV_PROC_NAME_LEN];

// Collects on the first call; a later or concurrent call returns 0 at once. 0 or -1.
int32_t nrv_sysinfo_init(void);
int32_t nrv_get_total_mem(uint64_t *totalSize);
uint32_t nrv_get_cpu_num(void);
uint32_t nrv_get_log_backup_num(void);
// Stores the canonical form of path as the node configuration path (for a collection yet to run).
int32_t nrv_set_config_path(const char *path, const char *funcName, nrv_u32 line);
// 0 with the control-group file, else 1; decided at the first call.
int32_t nrv_deploy_type(void);
nrv_bool nrv_is_file_exist(const char *file_path);
int nrv_is_docker_mode(void);  // the container marker exists
bool nrv_is_usr_rdma_enable(void);
// Transport codes: "ibv" 2, "tcp" 0, any other text and null 1 (RDMA).
nrv_u32 nrv_physical_flag_get(const char *flag);
nrv_u32 nrv_process_physical_flag_get(void);
nrv_u32 nrv_backend_process_physical_flag_get(void);
nrv_int nrv_process_config_path_get(char *cfg_path, nrv_u32 path_length);
nrv_int nrv_mem_physical_flag_init(void);

}  // namespace nrv_frm

namespace nrv_frm {

// The collection's steps, each run once by nrv_sysinfo_init.
// The process name and, unless already set, the node configuration path beside the executable (else
// ../config beside its folder). 0 or -1.
int32_t nrv_xml_path_get(char *path, char *name);
// Memory, CPUs and log quota class into g_cgroup_info, first source present wins. 0 or -1.
int32_t nrv_cgroup_info_init(void);
// The number of log backups of the current class for process name, from the node configuration file.
int32_t nrv_parse_node_config(const char *path, const char *name);

}  // namespace nrv_frm
