// The system, storm-monitor and VSC parameter commands: lists of key/value records, each applied
// through the handle script's "set_sys_para" / "set_vsc_para" sub-commands, with the changed file
// copied to the backup medium and the in-memory settings and parameter callbacks kept in step.
#pragma once

#include "utility/nrv_types.h"

struct norvane_agent_req_hdr;
struct norvane_agent_rsp_hdr;
struct set_sys_para_req;
struct parameter;

// Services of folders beside or above this one (deployment, device monitor, supervision, report),
// registered by the program at start. An unset one fails its record with a log line.
struct sys_para_hooks {
  // The management address change (deployment): 0, else the change's result.
  int (*update_manage_ip)(const char *ip) = nullptr;
  // Re-reads every Ethernet device's network type (device monitor).
  int (*reload_roce_dev_type)() = nullptr;
  // Stops the local processes of a letter ('v' VBS): 0 or 1 (supervision).
  int (*stop_process)(char letter) = nullptr;
  // Starts the service type ("vbs") with the given manager address, pool 0xFFFF, mode and action 0:
  // 0, else non-zero (supervision).
  int (*start_service)(const char *manager_ip, const char *type) = nullptr;
  // Checks and applies the performance-sampling interval: 0, else non-zero (report).
  int (*set_sys_pms_interval)(const char *key, const char *value) = nullptr;
  // Re-applies the system reverse-path-filter setting; its result changes no answer.
  int (*set_rp_filter)() = nullptr;
};
extern sys_para_hooks g_sys_para_hooks;

// Record loops: 0 when every record was applied, else the first failure's status (records before it
// stay applied). DA_ERR_PARA for a value that could change what the script's command line does.
int sys_para_handle(set_sys_para_req *req);
int pfc_storm_para_handle(set_sys_para_req *req);
int vsc_para_handle(set_sys_para_req *req);
// The rows of the system loop. The network rows copy network_file_name to the backup medium;
// SetSysParaEnd takes the management address and sampling interval and hands every other key to
// ReturnSetSysParaEnd. Each: 0, or the row's failure status.
int sys_para_handle_for_sys_network_type(const char *path_name, const char *network_file_name, const char *value,
                                         const char *network_name);
int sys_para_handle_for_cluster_network_mark(const char *path_name, const char *network_file_name, const char *value);
int sys_para_handle_for_storage_network_mark(const char *path_name, const char *network_file_name, const char *value);
int SetSysParaEnd(const parameter *para);
int ReturnSetSysParaEnd(const parameter *para);
// Stops VBS, removes the VSC module, starts VBS and restarts vnad: 0, or 1 at the first failure.
int reload_vsc_ko();

// Synchronous handlers; the status goes into p_rsp, never a body.
int norvane_agent_set_sys_para(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);        // 0xf01, 0x507
int norvane_agent_storm_monitor_para(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);  // 0xfe0
int norvane_agent_set_vsc_para(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);        // 0xf65
