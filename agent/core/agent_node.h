// Node start-up steps of the module table (global mutexes, node information, server type, event loop)
// and the agent's common exit routine.
#pragma once

#include <pthread.h>

extern pthread_mutex_t g_vbs_mutex;
extern pthread_mutex_t g_vfs_mutex;
extern pthread_mutex_t g_mdc_mutex;
extern pthread_mutex_t g_process_mutex;
extern pthread_mutex_t g_refresh_osd_list_mutex;
extern pthread_mutex_t g_monitor_epoll_fd_mutex;
extern pthread_mutex_t g_monitor_op_osd_mutex;
extern pthread_mutex_t g_op_fault_info_mutex;
extern pthread_mutex_t g_ssd_disk_info_mutex;

// 1 when the node is a virtualisation host (the node script says so).
extern int g_is_hx_scenario;
// The disk subsystem's smart-data path check, the last part of node preparation (registered by main;
// none: skipped).
extern int (*g_smartdata_path_check)();
// The disk subsystem's board type and server node query, run by "UvoNodeINfo" before the node script
// (registered by main; none: skipped).
extern int (*g_local_node_info_init)();

// Creates the ten process-wide mutexes (g_conf_file_mutex among them). Always 0.
[[nodiscard]] int InitUvoGlobalMutex();
// Node preparation script and virtualisation-host flag. Always 0; failures are logged.
[[nodiscard]] int InitUvoNodeInfo();
// 0, 1 (node script failed or command cannot be built).
[[nodiscard]] int agent_node_init();
// Reads the server type from its script into g_agent_server_flag. 0, 1 or the script's result.
int GetUvoServerType();
// 0 when the SDI environment is ready, else the script's result.
int agent_check_sdi_env();
// Creates the event loop and the request queues. 0, or 1 when the loop can't be created.
[[nodiscard]] int InitUvoEpoll();

// Closes what must be closed before the process ends: the run, audit and sub-health logs. Does not end
// the process.
void norvane_agent_exit();
// Run first by norvane_agent_exit: the program sets it to close the service-node monitor's channel
// before the logs close. Null: nothing.
extern void (*g_agent_exit_first)();
