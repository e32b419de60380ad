// The identity of a component process (the record it writes into its FIFO: utility/core_agent_msg.h),
// and the upward calls the component monitor makes into the component commands (agent/rep).
#pragma once

#include <stdint.h>

#include "utility/core_agent_msg.h"
#include "utility/nrv_agent_retcode.h"
#include "utility/nrv_types.h"

#define COMPONENT_TYPE_LEN 64
#define COMPONENT_PROCESS_TYPE_LEN 32
#define COMPONENT_PARA_LEN 64
#define COMPONENT_INSTALL_PATH_LEN 256

typedef enum { fifo_type = 0, shell_type = 1 } process_mon_type;

// The key of every component process lookup (first four fields) and its per-process settings.
struct process_logo {
  char component_type[COMPONENT_TYPE_LEN];
  nrv_u32 clusterId;
  char process_type[COMPONENT_PROCESS_TYPE_LEN];
  char para[COMPONENT_PARA_LEN];
  char install_path[COMPONENT_INSTALL_PATH_LEN];  // product form, e.g. /opt/norvane/service/dr
  nrv_s32 process_monitor_start_threshold;
  nrv_s32 process_monitor_start_time;
  nrv_s32 wait_shell_time_threshold;
  process_mon_type mon_type;
};

// True when the four identity fields are equal.
bool process_logo_same(const process_logo &a, const process_logo &b);


// Calls into the component commands above this folder, registered at start
// (component_register_rep_calls). Unregistered: every call fails.
struct component_rep_calls {
  // 0 with the install dir of the component type; 1 unreadable deployment file; 2 not installed.
  int (*get_install_path)(const char *component_type, char *buf, int size);
  // Tells the monitor script that a configuration file changed.
  void (*refresh_config_file)(const char *file);
  // Writes the metadata volumes into the process configuration before a start; 0 on success.
  int (*pretreatment_for_start)(const char *component_type, const char *process_type, nrv_u32 clusterId,
                                int *update_result);
  // Writes "True"/"False" into the process's is_monitor key; 0 or 1.
  int (*set_mon_status)(const process_logo *logo, const char *status);
  // Node ids of the listed processes of a type in a component cluster: 0 with *node_ids (free()) and
  // *count; non-zero when the list cannot be read.
  int (*read_process_ids)(const char *component_type, nrv_u32 cluster_id, const char *process_type,
                          nrv_u32 **node_ids, int *count);
};
void component_register_rep_calls(const component_rep_calls &calls);
const component_rep_calls &component_rep();
