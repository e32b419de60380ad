// Rebuilding the in-memory image of supervision from conf/agentMonitor: the names the monitor script
// reports are reloaded one by one, OSD pool by pool; and the handler of command 0x781 "refresh process
// monitor".
//
// When the monitor script cannot run, the names cannot be queried, or (at start, need_start_flag 0) a
// process's FIFO cannot be made, the agent cannot know what to supervise: it runs its exit routine and
// ends with status 0.
#pragma once

#include "utility/nrv_req.h"
#include "utility/nrv_types.h"

#define MONITOR_PARAM_LEN 1024

// Reloads every name of the script's answer ("ZK@OSD@VFS@"; text after the last '@' is no name).
// 0; 1 when a name is longer than 31 characters (the names before it were reloaded).
int monitor_process_refresh(int need_start_flag, const char *action);
// One name; "OSD" once per own pool. 0, -1, or the failing result of the single-layout reload.
int start_refresh_process_by_poolId(const char *process_name, int need_start_flag);
// One name for one pool (NO_POOL_ID: none): indexed layout when its count key exists, else single.
int one_monitor_process_refresh(const char *process_name, nrv_u16 poolId, int need_start_flag);
// Single-layout reload: "True" puts the process in memory with its para, any other value takes it out.
// An is_monitor key that cannot be read gives -1.
int refresh_process_to_memory(const char *section, const char *process_name, const char *process_type,
                              nrv_u16 poolId, int para_flag, int need_start_flag, nrv_u16 vnode_id, nrv_u16 add_flag);
// The para of a single-layout process into param[MONITOR_PARAM_LEN] ("" when para_flag is not 2). 0 or 1.
int get_process_param(const char *section, const char *process_type, int para_flag, char *param);
// Command 0x781: body {"action": "<text>"}. Status DA_ERR_PARA without body, 500013 when the body is
// not JSON or "action" is not a string; else 0 after the reload (whose failures are only logged).
int norvane_agent_refresh_monitor_process_list(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
