#include "program/program_wiring.h"

#include <stdio.h>
#include <string.h>
#include <sys/un.h>

#include <string>

#include "adapter/cm_peer_rule.h"
#include "bindrule/dest_rule.h"
#include "alarm/oru_agent_alarm.h"
#include "common_cmd/agent_common_cmd.h"
#include "config/common_cmd_map.h"
#include "config/net_subhealth_switch.h"
#include "config/oru_sys_val.h"
#include "core/agent_cmd_traits.h"
#include "core/agent_dispatch.h"
#include "core/agent_fd_budget.h"
#include "core/agent_high_risk.h"
#include "core/agent_intake.h"
#include "core/agent_manage_link.h"
#include "core/agent_node.h"
#include "core/agent_peer_admit.h"
#include "deploy/node_checks.h"
#include "deploy/node_clear.h"
#include "devmon/devmon.h"
#include "devmon/devmon_bounds.h"
#include "devmon/devmon_ctrl.h"
#include "devmon/devmon_dev.h"
#include "devmon/devmon_drop.h"
#include "dfx_stat/dfx_stat_monitor.h"
#include "disk/agent_dido.h"
#include "disk/board_identity.h"
#include "disk/component_disk_hooks.h"
#include "disk_health/m2_check.h"
#include "file_config/oru_peer_users.h"
#include "file_config/oru_sudo_user.h"
#include "handlers/arp_osc_rp_filter.h"
#include "handlers/agent_sdi.h"
#include "handlers/agent_status.h"
#include "handlers/agent_upgrade.h"
#include "handlers/env_check.h"
#include "handlers/global_key.h"
#include "handlers/ib_query.h"
#include "handlers/iscsi_portal.h"
#include "handlers/node_service.h"
#include "handlers/storage_switch.h"
#include "handlers/sys_para.h"
#include "cfgclient/pool_query.h"
#include "daz/daz_process.h"
#include "daz/daz_repair.h"
#include "dbg.h"
#include "nrv_root.h"
#include "deploy/clear_seams.h"
#include "deploy/osd_neighbour_seams.h"
#include "deploy/ssd_repair.h"
#include "deploy/vbs_cfg_file.h"
#include "deploy/vbs_deploy_seams.h"
#include "handlers/mdc_exchange.h"
#include "rep/daz_service_hooks.h"
#include "handlers/volume_attach.h"
#include "monitor/agent_exit_hook.h"
#include "monitor/agent_watchdog.h"
#include "net_adapter/comm_intake.h"
#include "net_adapter/comm_link.h"
#include "net_module/devmon_link.h"
#include "net_module/net_subhealth.h"
#include "network_subhealth/network_subhealth.h"
#include "network_subhealth/plane_state.h"
#include "network_subhealth/subhealth_subscribe.h"
#include "disk/disk_owner.h"
#include "deploy/process_requests.h"
#include "fault/fault_handle.h"
#include "storage_pool/opposite_pool.h"
#include "supervision/osd_dual_ctrl.h"
#include "olm/two_node_isolate.h"
#include "proc_alarm/proc_alarm.h"
#include "program/program_tables.h"
#include "report/agent_grpc.h"
#include "report/process_version.h"
#include "report/report_disk_fault.h"
#include "report/stat_service.h"
#include "rep/component_vol.h"
#include "rep/vol_check.h"
#include "supervision/alarm_refresh.h"
#include "supervision/disk_monitor.h"
#include "supervision/mdc_lookup.h"
#include "supervision/monitor_cycle.h"
#include "supervision/osd_cycle.h"
#include "supervision/osd_health.h"
#include "supervision/service_start.h"
#include "supervision/node_clear.h"
#include "supervision/monitor_thread.h"
#include "v1/osd_add_body.h"
#include "supervision/process_monitor.h"
#include "supervision/supervision_seams.h"
#include "supervision/sys_disk_alarm.h"
#include "tesk/oru_tesk.h"
#include "tvuc.h"
#include "utility/oru_lib_log.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_upcalls.h"

namespace {

int check_upgrade_mode_hook(uint32_t type) { return checkUpgradeMode(static_cast<int>(type)); }
int common_cmd_is_have_code_hook(uint32_t type) {
  return norvane_agent_common_cmd_is_have_code(static_cast<int>(type));
}
int manager_ip_family() { return g_agent_sys_val.manager_ip_family; }
int log_capacity_threshold() { return g_agent_sys_val.service_logpath_capacity_threshold; }
// A new iSCSI portal: the sub-health manager sends its subscriptions again on its next round.
void resubscribe_subhealth_event() {
  std::lock_guard<std::mutex> guard(g_subscribe_info.lock);
  g_subscribe_info.reg_flag = 1;
}

// The device monitor's replies that the sub-health manager hands on.
const devmon_handle_row DEVMON_HANDLE_MAP[] = {
    {NRV_CMD_DEVMON_TESK_CHANGE_ACK, oru_tesk_handle_notify_ack},  // 67
    {0x46, passThrough_arp_to_uvi},                                // free-ARP result
};

// The node-port query's look-up: the live device of that name (compared over 16 characters), copied
// under the device list's lock.
int find_ib_dev(const char *name, ib_dev_port *out) {
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  list_head_t *pos;
  list_for_each(pos, &g_eth_dev_chain) {
    nrv_net_device_t *dev = list_entry(pos, nrv_net_device_t, chain);
    const nrv_eth_net_device_t &e = dev->eth_net_device;
    if (dev->retired || strncmp(e.name, name, sizeof e.name) != 0) continue;
    *out = ib_dev_port{};
    memcpy(out->name, e.name, sizeof out->name);
    memcpy(out->ca_name, e.ca_name, sizeof out->ca_name);
    memcpy(out->lid, e.lid, sizeof out->lid);
    out->lid[sizeof out->lid - 1] = '\0';
    out->node_guid = e.node_guid;
    out->storage_net_type = e.storage_net_type;
    out->port_guid = e.port_guid;
    out->port_no = e.port_no;
    return 0;
  }
  return 1;
}

// A user left the script user map's admitted set: every local port that admits the map's users closes
// that user's open connections, each on its own thread. An endpoint is read only once its flag says it
// was set up.
void close_peers_of_users_left() {
  if (g_rep_comm_init_flag.load() != 0) tvuc_peer_rule_recheck(rep_comm.CommMgr);
  if (g_kms_comm_init_flag.load() != 0) tvuc_peer_rule_recheck(g_kms_comm.CommMgr);
  cm_norvaneTvucPeerRuleRecheck();
  devmon_peers_recheck();
  nrv_core::mgmt_peers_recheck();
}

// The agent's exit, first: the ports stop handing work to threads that outlive the process's statics.
void agent_exit_first() {
  devmon_serving_end();
  ExitUvoOlm();
}

}  // namespace

nrv_core::fd_wants nrv_program_fd_wants() {
  nrv_core::fd_wants w;
  w.mgmt = nrv_core::kMgmtFullBound;
  w.devmon = {DEVMON_MAX_CONNS, DEVMON_CONN_RESERVE};
  w.components = {TVUC_DEFAULT_MAX_CONNS, TVUC_DEFAULT_RESERVE};
  return w;
}

int nrv_program_wire() {
  using namespace nrv_program;
  const nrv_dispatch_tables tables = {kOpFunc,          kOpFuncRows,          kOpToolApiFunc,   kOpToolApiFuncRows,
                                      kComponentOpFunc, kComponentOpFuncRows, kNeedHeaderOpFunc, kNeedHeaderOpFuncRows,
                                      kAsyncOpFunc,     kAsyncOpFuncRows};
  if (nrv_dispatch_install(tables) != 0) return 1;
  size_t traits_rows = 0;
  const nrv_cmd_traits *traits = cmd_traits(&traits_rows);
  if (nrv_cmd_traits_install(traits, traits_rows) != 0) return 1;

  OruUpcalls up;
  up.common_cmd_name = norvane_agent_common_cmd_get_name_by_code;
  up.op_name = get_op_name_by_req_type;
  up.audited = nrv_cmd_audited;
  up.shell_script_line = get_shell_excute_script;
  up.manager_ip_family = manager_ip_family;
  up.log_capacity_threshold = log_capacity_threshold;
  up.insert_user = proc_shell_cmd_insert_user;
  up.insert_su = OruInsertSuForShellCmd;
  up.thread_register = agent_regsiter_inner_thread;
  up.thread_beat = agent_thread_set_hb;
  up.thread_unregister = agent_unregsiter_inner_thread;
  OruSetUpcalls(up);
  // The run log is up (InitUvoPreHandle): the message library's lines go there from now on.
  tvuc_set_log_sink(oru_tvuc_log_sink);
  nrv_dest_set_log_sink(oru_dest_rule_log_sink);
  OruPeerUsersOnLeave(close_peers_of_users_left);
  // The cluster manager's and name service's processes run as the script user map's users on a node.
  cm_norvaneTvucPeerRuleSet(OruMapNamesUser);

  oru_alarm_set_manage_sender(send_req_to_manage);
  OruSetDiskFaultReporter(ReportDiskFault);
  agent_set_exit_hook(norvane_agent_exit);
  g_agent_exit_first = agent_exit_first;
  g_is_fault_handle_finished = is_fault_handle_finished;
  g_agent_report_ops.attach_manage_ip_hook = attach_manage_ip_hook;
  g_agent_core_hooks.checkUpgradeMode = check_upgrade_mode_hook;
  g_daz_service_hooks = {daz::norvane_agent_add_daz_service_process, daz::norvane_agent_del_daz_service_process,
                         daz::norvane_agent_stop_daz_service_process_power_off,
                         daz::norvane_agent_start_daz_service_process_power_on,
                         daz::norvane_agent_start_daz_service_process};
  g_clear_daz_process_hook = daz::clearDazProcess;
  cfgPoolQueryInstallParsers();
  dazRepairInstallParser();
  g_agent_core_hooks.risk_operation = risk_operation;
  g_agent_core_hooks.norvane_agent_common_cmd_is_have_code = common_cmd_is_have_code_hook;
  g_agent_core_hooks.norvane_agent_common_cmd_handle = norvane_agent_common_cmd_handle;
  g_agent_core_hooks.sdi_msg_handle = sdi_msg_handle_hook;
  g_agent_core_hooks.component_response_handle = component_response_handle;
  g_agent_core_hooks.free_component_request = free_component_request;
  g_sdi_volume_ops = {sdi_volume_handle, sdi_detach_vol};
  g_iscsi_portal_subhealth.resubscribe_event = resubscribe_subhealth_event;
  g_iscsi_portal_subhealth.del_reg_nic = net_sub_health_del_reg_nic;
  g_agent_core_hooks.start_monitor_thread_service = start_monitor_thread_service;
  g_monitor_cycle_hooks.process_operation = process_operation;
  g_osd_cycle_hooks.nom_process_operation_osd = nom_process_operation_osd;
  g_osd_cycle_hooks.check_add_monitor_from_mdc = check_add_monitor_from_mdc;
  g_monitor_cycle_hooks.check_and_release_ssd_no = check_and_release_ssd_no;
  g_osd_health_hooks.query_sys_resource_stat = net_sub_health_query_sys_resource_stat;
  supervision_set_clear_node(clear_node);
  g_monitor_cycle_hooks.refresh_alarm_status_to_oma = [](int c) { (void)refresh_alarm_status_to_oma(c); };
  g_agent_core_hooks.start_heartbeat_get_alarm_thread_service = start_heartbeat_get_alarm_thread_service;
  // The global key query reads the configuration of the first supervised storage process.
  g_global_key_hooks.process_monitored = [](const char *type) { return check_process_monitor(type) == 0; };
  g_global_key_hooks.osd_pool_array = [](nrv_u16 *ids, int len) { return get_storage_pool_array("osd", 1, ids, len); };
  g_node_service_hooks = {net_subhealth_ping_check, net_sub_health_del_reg_nic};
  // The status command asks the report service for the versions and an immediate report.
  g_agent_status_hooks = {ReportAllProcessVersionInfo, SetImmediatelyReportFlag};
  // The shield flag keeps supervision from re-adding OSDs; the parameter commands reach deployment, the
  // device monitor and supervision (the rest of both tables is filled below).
  g_storage_switch_hooks.set_stop_osd_service = [](int v) { g_uvi_stop_osd_service = v; };
  g_sys_para_hooks.update_manage_ip = update_manage_ip;
  // The node's diagnosis shell (debug commands such as "omcmc"): it starts with the first module that
  // announces itself to the diagnosis library, in the daemon.
  // Under a long root (a sandbox's) its socket path passes what a local socket takes: said once here,
  // as the shell's start itself says nothing.
  const std::string diag_sock = nrv_rooted("/var/log/oam/uvo/run/norvane_agent_diag.sock");
  if (diag_sock.size() >= sizeof(sockaddr_un::sun_path)) {
    ORU_LOG(ORU_LOG_WARN, "socket path %s is longer than the %zu bytes a local socket takes: no diagnosis shell",
            diag_sock.c_str(), sizeof(sockaddr_un::sun_path) - 1);
  } else {
    DBG_ShellSetPath(diag_sock.c_str());
  }
  g_sys_para_hooks.reload_roce_dev_type = nrv_reload_roce_dev_type;
  g_sys_para_hooks.set_sys_pms_interval = start_to_set_sys_pms_interval;
  // The SSD card repair reads its body in the add-OSD form of every message version.
  set_repair_ssd_add_osd_decoder(analyze_add_osd_req_v52_from_v1);
  // The VBS add and expansion write the VBS configuration file through these (the writers read the
  // name only; their older callers pass it as char *).
  set_vbs_cfg_writers({
      [](add_vbs_req_v52 *req, const char *file, uint8_t version) {
        return write_vbs_cfg_file(req, const_cast<char *>(file), version);
      },
      [](add_vbs_req_v52 *req, const char *file, uint8_t version) {
        return write_expansion_vbs_cfg_file(req, file, version);
      },
      write_port_group_info_vbs_file,
      rolback_expansion_vbs_cfg_file,
  });
  // An OSD added on this side starts the disk monitor that watches its disks; the dual-controller
  // add and take-over reach the fault handling, the opposite pool records and the opposite OSD start.
  set_osd_deploy_start_disk_monitor(start_disk_monitor_thread_service);
  set_osd_deploy_regist_fault([](nrv_u8 own_side) { return regist_fault_to_ardenel(own_side); });
  set_osd_deploy_refresh_opposite_ips([](nrv_u8 own_side, const osd_info_v52 *osds, nrv_u32 len, nrv_u8 version) {
    return refresh_cluster_opposite_ip_info(own_side, osds, len, version);
  });
  set_osd_deploy_add_pool_opposite_info(tavirn_add_pool_opposite_info);
  set_osd_deploy_start_opposite_hdd(tavirn_start_osd_server_hdd_v51);
  // Controller-fault notices (tool 0x526) go to the take-over and its recovery.
  set_fault_notice_ops({fault_handle, fault_recover_notify});
  g_ib_query_hooks = {load_ib_dev_info, find_ib_dev};
  g_env_check_hooks.m2_memory_size = ds_get_m2_memory_size;
  g_sys_para_hooks.stop_process = stop_process;
  g_sys_para_hooks.set_rp_filter = [] {  // re-applied after a system parameter change; reports nothing
    SetSystemRpFliterPara();
    return 0;
  };
  g_sys_para_hooks.start_service = [](const char *manager_ip, const char *type) {
    norvane_server_req_t req{};
    snprintf(req.manager_ip, sizeof req.manager_ip, "%s", manager_ip);
    snprintf(req.type, sizeof req.type, "%s", type);
    req.pool_id = 0xFFFF;
    return start_service_by_type(&req);
  };
  g_smartdata_path_check = check_dido_path_exist;
  g_local_node_info_init = InitLocalNodeInfo;
  // The disk scans ask the component volume list (agent/rep) which disks its volumes hold.
  DiskComponentHooks disk_hooks;
  disk_hooks.check_dev_exist_for_scan = check_dev_exist_for_scan;
  disk_hooks.refresh_component_metadata_dev_name = refresh_component_metadata_dev_name;
  disk_hooks.ds_get_rep_ccdb_vol = get_rep_ccdb_vol;
  disk_set_component_hooks(disk_hooks);
  sys_set_switch_setters({net_sub_health_set_switch_callback, net_udp_check_switch_callback,
                          net_storm_set_switch_callback, net_local_drop_set_switch_callback,
                          net_nic_down_set_switch_callback, net_speed_down_set_switch_callback});
  nrv_devmon_set_handle_map(DEVMON_HANDLE_MAP, sizeof(DEVMON_HANDLE_MAP) / sizeof(DEVMON_HANDLE_MAP[0]));
  // The drop and latency probing waits for the storage pool and skips overloaded ports.
  devmon_set_drop_hooks({GetStoragePoolReadyFlag, storage_port_is_overload});
  // A sandboxed agent with a shortened second runs the monitor's ticks, probe schedule and detection
  // waits on it too; a node keeps the monitor's own clocks.
  (void)devmon_follow_schedule_clock();
  // A port the NIC-load monitor finds above 80 % puts its storage IP into overload silence; a new alarm
  // threshold first clears the NIC-load alarms raised under the old one.
  dfx_stat_set_port_load_high_hook(set_port_load_high_in_silence);
  g_storage_switch_hooks.net_stat_send_resume_alarm = net_stat_send_resume_alarm;
  // The ports that take other processes' connections share the descriptors the agent is started with,
  // before any of them listens.
  (void)nrv_core::fd_budget_start(nrv_program_fd_wants());
  return 0;
}
