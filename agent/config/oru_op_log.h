// The pre-start step InitUvoOpLog: the node's management addresses into /etc/node_manager_ip and
// conf/norvane_manager_ip, the node-role flags, then the logs. Runs once on the main thread before any
// other step; its own messages go to the system log because the run log doesn't exist yet.
#pragma once

#include "utility/nrv_types.h"

#define ORU_NETWORK_CONFIG_INI "/opt/network/network_config.ini"
#define ORU_NODE_MANAGER_IP_FILE "/etc/node_manager_ip"

extern bool g_nodeRoleIsVbsCompute;
extern bool g_nodeRoleIsDpcCompute;
extern bool g_nodeRoleIsStorage;
extern bool g_nodeRoleIsManagement;
extern bool g_node_role_is_compute;
extern bool g_node_role_is_dpc_compute_only;

// 0, or 1 to stop start-up (unusable management address, or the logs can't be opened).
[[nodiscard]] int InitUvoOpLog();
void ExitUvoOpLog();
// 0, or 1 when network_config.ini exists but its om_ip is missing or unusable.
int oru_get_om_ip();
void oru_get_node_role();
// Reads src_key of src_file (the run log's own reader) into tmp_buff (len bytes). 0, or 1 for a
// missing, empty or over-long value.
[[nodiscard]] int load_value_to_cfg_by_key(const char *src_file, const char *src_key, char *tmp_buff, nrv_u32 len);
// Replaces dst_file by the single line "dst_key=val" (no line feed) unless it already holds exactly
// that value. The value must be one line. 0 or 1.
[[nodiscard]] int write_value_to_cfg_by_key(const char *dst_file, const char *dst_key, const char *val);
