// The synchronous dispatch table op_func: {service version, code, name, handler, structure version}.
// Rows keep their order (the version lookup lets a later row of equal version win). Every row has its
// handler; a code without a row answers DA_ERR_NOT_SUPPORT_FUNCTION.
#include "cfgclient/cfg_adapter.h"
#include "client_pool/agent_vbs_notice.h"
#include "config/oru_conf.h"
#include "iscsi/agent_iscsi.h"
#include "config/oru_runtime_cfg.h"
#include "daz/daz_global_cfg.h"
#include "daz/daz_process.h"
#include "daz/daz_repair.h"
#include "cfgclient/status_qos.h"
#include "core/agent_tls.h"
#include "deploy/disk_format.h"
#include "deploy/disk_inquiry.h"
#include "deploy/manager_ip_change.h"
#include "deploy/node_ip_queries.h"
#include "deploy/node_maintenance.h"
#include "deploy/process_requests.h"
#include "deploy/clear_node_req.h"
#include "deploy/disk_change.h"
#include "deploy/node_queries.h"
#include "deploy/opensm_add.h"
#include "deploy/osd_monitor_add.h"
#include "deploy/post_clear_osd.h"
#include "deploy/ssd_repair.h"
#include "deploy/zk_add.h"
#include "disk/disk_light.h"
#include "dyn_param/dyn_param.h"
#include "disk/media_flag.h"
#include "disk/media_scan.h"
#include "disk/sys_disk.h"
#include "disk/zk_switch.h"
#include "operate/cpu_group.h"
#include "storage_pool/pool_media_cmds.h"
#include "vbs_driver/vbs_driver.h"
#include "operate/operate_process.h"
#include "fault/fault_handle.h"
#include "file_config/oru_sudo_user.h"
#include "handlers/agent_status.h"
#include "handlers/env_check.h"
#include "handlers/file_transfer.h"
#include "handlers/ib_query.h"
#include "handlers/traceroute_check.h"
#include "handlers/vbs_mdc.h"
#include "handlers/vbs_queries.h"
#include "handlers/arp_osc_rp_filter.h"
#include "handlers/bmc_account.h"
#include "handlers/global_key.h"
#include "handlers/info_collect.h"
#include "handlers/iscsi_portal.h"
#include "handlers/mdc_relays.h"
#include "handlers/node_plan_query.h"
#include "handlers/metadata_backup.h"
#include "handlers/node_query.h"
#include "handlers/node_small_queries.h"
#include "handlers/node_service.h"
#include "handlers/osd_info_query.h"
#include "handlers/pool_mdc_queries.h"
#include "handlers/pool_status.h"
#include "handlers/storage_pool_mdc.h"
#include "handlers/storage_node_requests.h"
#include "handlers/storage_switch.h"
#include "handlers/ssd_cache_flush.h"
#include "handlers/sys_para.h"
#include "handlers/oru_log_op.h"
#include "handlers/vbs_replicate_ip.h"
#include "handlers/volume_attach.h"
#include "net_module/net_config_query.h"
#include "net_module/net_host_op.h"
#include "net_module/policy_route.h"
#include "network_configure/network_configure.h"
#include "network_subhealth/ping_check_list.h"
#include "network_subhealth/sys_fs_monitor.h"
#include "network_subhealth/uvi_ping_event.h"
#include "program/program_tables.h"
#include "report/md_ls_view_query.h"
#include "report/perf_mon_cfg.h"
#include "rep/agent_component.h"
#include "supervision/monitor_refresh.h"
#include "tesk/oru_tesk.h"
#include "v1/pool_param.h"
#include "v1/mdc_add.h"
#include "v1/node_check.h"
#include "v1/osd_add.h"
#include "v1/osd_monitor.h"
#include "v1/vbs_add.h"
#include "v1/zk_commands.h"

namespace nrv_program {

// clang-format off
constexpr norvane_agent_op_func kOpFunc[kOpFuncRows] = {
    {0, 0xF02, "inqury disk", norvane_agent_inquiry_disk, 0},
    {0, 0xF03, "add zk", norvane_agent_add_zk, 0},
    {0, 0xF50, "modify zk config", norvane_agent_modify_zk_config, 0},
    {0, 0xF51, "zk config flush 2 mdc", norvane_agent_zk_2_mdc, 0},
    {0, 0xF03, "add zk of version1", add_zk_v1, 1},
    {0, 0xF21, "restore zk of version5", restore_zk, 5},
    {0, 0xF0C, "add mdc of version1", add_mdc_v1, 1},
    {0, 0xF05, "add storage pool", norvane_agent_add_storagePool, 0},
    {0, 0xF06, "add osd of version5", add_osd_v5, 5},
    {0, 0x5, "inquiry primary mdc", norvane_agent_inquiry_primary_mdc, 0},
    {0, 0xF00, "clear node", norvane_agent_clear_node, 0},
    {0, 0x8, "format disk", norvane_agent_format_disk, 0},
    {0, 0x9, "get node version", norvane_agent_get_node_version, 0},
    {0, 0xA, "query cluster ip", norvane_agent_query_cluster_ip, 0},
    {0, 0xC, "manual replace disk to mdc", norvane_agent_manual_replace_disk_to_mdc, 0},
    {0, 0xFFD, "manual replace disk to mdc", norvane_agent_manual_replace_disk_to_mdc, 0},
    {0, 0xD, "query storage ip", norvane_agent_query_storage_ip, 0},
    {0, 0xE, "query host name", norvane_agent_query_host_name, 0},
    {0, 0xF0A, "add storage node", norvane_agent_add_storage_node, 0},
    {0, 0x11, "change disk", norvane_agent_change_disk, 0},
    {0, 0x13, "stop norvane server", norvane_agent_stop_norvane_server, 0},
    {0, 0x14, "start norvane server", norvane_agent_start_norvane_server, 0},
    {0, 0x16, "get norvane manager float ip", norvane_agent_get_norvane_manager_float_ip, 0},
    {0, 0x17, "query power off requirement", norvane_query_power_off_requirement, 0},
    {0, 0x600, "check before delete", norvane_agent_check_before_del, 0},
    {0, 0x1B, "force ssd card out", norvane_agent_force_ssd_card_out, 0},
    {0, 0x1E, "replace cache", norvane_agent_replace_cache, 0},
    {0, 0x22, "query osd info", norvane_agent_query_osd_info, 0},
    {0, 0x23, "query reblance info", norvane_agent_query_rebalance_info, 0},
    {0, 0x24, "query progress info", norvane_agent_query_progress_info, 0},
    {0, 0xF07, "check node", norvane_agent_check_node, 0},
    {0, 0xF07, "check node of version 1", check_node_v1, 1},
    {0, 0x28, "change manager ip", norvane_agent_change_manager_ip, 0},
    {0, 0x29, "record log", norvane_agent_log_op, 0},
    {0, 0x2A, "add iscsi", norvane_agent_add_iscsi_portal, 0},
    {0, 0x2B, "delete iscsi", norvane_agent_del_iscsi_portal, 0},
    {0, 0x2C, "get iscsi info", norvane_agent_get_iscsi_portal, 0},
    {0, 0x2F, "query node environment info", norvane_agent_query_node_env_info, 0},
    {0, 0x30, "clear system environment", norvane_agent_clear_system_environment, 0},
    {0, 0xF08, "add vbs of version1", add_vbs_v1, 1},
    {0, 0xF30, "add vbs of version1", agent_expansion_vbs, 1},
    {0, 0x810, "query agent node info v42", norvane_agent_query_agent_node_info_v42, 42},
    {0, 0x811, "query pool cache info v42", norvane_agent_query_pool_cache_info_v42, 42},
    {0, 0xB29, "query zk cluster fault", queryZkClusterFault, 42},
    {0, 0x831, "query disk location light", UvoQueryDiskLocationLight, 0},
    {0, 0x832, "query bbu memory size", norvane_agent_query_bbu_memory_size, 0},
    {0, 0x804, "open disk location light", UvoOpenDiskLocationLight, 0},
    {0, 0x805, "close disk location light", UvoCloseDiskLocationLight, 0},
    {0, 0x32, "query vbs from mdc", norvane_agent_query_vbs_from_mdc, 0},
    {0, 0x33, "add vbs to mdc", norvane_agent_add_vbs_to_mdc, 0},
    {0, 0x34, "delete vbs from mdc", norvane_agent_delete_vbs_from_mdc, 0},
    {0, 0x35, "delete storage pool", norvane_agent_del_storage_pool, 0},
    {0, 0x36, "flush ssd cache", norvane_agent_flush_ssd_cache, 0},
    {0, 0x37, "change trelm business ip", norvane_agent_change_trelm_business_ip, 0},
    {0, 0xF09, "expansion disk v5", norvane_agent_expansion_disk_v5, 5},
    {0, 0x39, "query disk by api", norvane_agent_api_query_disk, 0},
    {0, 0x3A, "mdc op", norvane_agent_mdc_operate, 0},
    {0, 0x40, "add osd info to monitor", norvane_agent_add_osd_info_to_monitor, 0},
    {0, 0xFFE, "add osd info to monitor", norvane_agent_add_osd_info_to_monitor, 0},
    {0, 0xF01, "set system parameter", norvane_agent_set_sys_para, 0},
    {0, 0xB20, "set control plane gateway", SetControlNetGateway, 0},
    {0, 0xB25, "refresh network config", RefreshNetworkConfig, 0},
    {0, 0xFE0, "set storm monitor parameter", norvane_agent_storm_monitor_para, 0},
    {0, 0xF65, "set vsc parameter", norvane_agent_set_vsc_para, 0},
    {0, 0x42, "query agent status", norvane_agent_query_agent_status, 0},
    {0, 0x43, "add opensm", norvane_agent_add_opensm, 0},
    {0, 0x44, "query agent status", norvane_agent_query_agent_status, 0},
    {0, 0x45, "set net info", oru_net_op, 0},
    {0, 0x48, "set net config", oru_net_op, 0},
    {0, 0x49, "query net ip", oru_net_op, 0},
    {0, 0x4A, "query net op result", oru_net_op, 0},
    {0, 0x4B, "modify vlan ip", oru_net_op, 0},
    {0, 0x4C, "query all disk by api", norvane_agent_api_query_disk, 0},
    {0, 0x4D, "config uplink port rule", config_uplink_port_rule, 0},
    {0, 0x4E, "mount zk disk", norvane_agent_mount_zk_disk, 0},
    {0, 0x4F, "query flush ssd cache progress status", norvane_agent_query_flush_ssd_cache_progress, 0},
    {0, 0x89, "attach volume cli", norvane_agent_attach_volume, 0},
    {0, 0x8B, "detach volume cli", norvane_agent_detach_volume, 0},
    {0, 0xB0, "repair_ssd_card", norvane_agent_repair_ssd, 0},
    {0, 0xB3, "query pool status", norvane_agent_query_pool_status, 0},
    {0, 0x66A, "query pool capacity from mdc", norvane_agent_query_capacity_info_from_mdc, 0},
    {0, 0xA9, "set vbs replicate ip", set_vbs_replicate_ip, 0},
    {0, 0xAA, "set iscsi switch", set_iscsi_switch, 0},
    {0, 0xB301, "set iscsi compatibility switch", set_iscsi_switch, 0},
    {0, 0x681, "close lun acl feature", set_lun_acl_feature_switch, 10},
    {0, 0x67F, "open lun acl feature", set_lun_acl_feature_switch, 10},
    {0, 0x102, "change ssd cache to mdc", norvane_agent_change_ssd_cache_to_mdc, 0},
    {0, 0x104, "batch create arrg", oru_net_op, 0},
    {0, 0x105, "batch set ip", oru_net_op, 0},
    {0, 0x10E, "get ip by section", norvane_agent_get_ip_by_ip_section, 0},
    {0, 0xF57, "config RoCE congesiont DCQCN param", oru_net_op, 0},
    {0, 0x113, "query vbs view", norvane_agent_query_vbs_view, 0},
    {0, 0x114, "query net interface speed", oru_net_op, 0},
    {0, 0x115, "delete  server IP", oru_net_op, 0},
    {0, 0x557, "query vbs id list", norvane_agent_query_vbs_id_list, 0},
    {0, 0x562, "query vbs info", norvane_agent_query_vbs_info, 10},
    {0, 0x459, "file collect", agent_file_collect, 1},
    {0, 0x45A, "view log collect", agent_view_log_collect, 1},
    {0, 0xB23, "private log collect", agent_private_log_collect, 1},
    {0, 0x83A, "agent get backup from uvi", agent_get_backup_from_uvi, 0},
    {0, 0xFF0, "set write protect policy", norvane_agent_set_write_protect_policy, 0},
    {0, 0x300, "scan media", uvo_api_scan_media, 0},
    {0, 0xB300, "scan media advance", uvo_api_scan_media_advance, 0},
    {0, 0x302, "write media", uvo_api_write_media, 0},
    {0, 0x303, "clear media", uvo_api_clear_media, 0},
    {0, 0xF04, "query cache", uvo_api_query_cache, 0},
    {0, 0x305, "scan media for metadata", uvo_api_scan_media_for_metadata, 0},
    {0, 0x306, "scan system media", uvo_api_scan_system_media, 0},
    {0, 0xB11, "scan system media for poc", uvo_api_scan_system_media, 0},
    {0, 0x350, "query switch port status", norvane_agent_ib_query_sw_port, 0},
    {0, 0x353, "query ib switch info", norvane_agent_query_sw_info, 0},
    {0, 0x837, "query ib switch retrans rate", norvane_agent_ib_query_sw_retrans_rate, 0},
    {0, 0x351, "query ib port status", norvane_agent_query_ibport_status, 0},
    {0, 0x352, "query ib net status", norvane_agent_query_ibnet_status, 0},
    {0, 0x824, "query node ibport info", norvane_agent_query_node_ibport_info, 0},
    {0, 0x560, "check traceroute", traceroute_check, 0},
    {0, 0x561, "check meminfo", meminfo_check, 0},
    {0, 0x564, "env type check", environment_type_check, 0},
    {0, 0x563, "query mem total", total_meminfo_check, 0},
    {0, 0xB205, "cgroup config check", CheckCgroupConfig, 0},
    {0, 0x354, "query all ib port status", norvane_agent_query_all_ibport_status, 0},
    {0, 0x450, "set storage pool parameter", norvane_agent_set_storage_pool_param, 0},
    {0, 0x445, "mdc info change", norvane_agent_change_mdc_info, 0},
    {0, 0x445, "mdc info change of version1", norvane_agent_change_mdc_info_v52, 1},
    {0, 0x446, "common parameter change", norvane_agent_common_cfg_dynamic, 0},
    {0, 0xF46, "kms cfg info update", norvane_agent_kms_cfg_update, 0},
    {0, 0xF47, "IAM/api gateway certificate update", norvane_agent_cert_update, 0},
    {0, 0xF45, "ctx set verify", norvane_agent_ctx_set_verify, 0},
    {0, 0xF4C, "query ctx verify", norvane_agent_query_ctx_verify, 0},
    {0, 0xF0E, "set policy route", net_set_policy_route, 0},
    {0, 0xF0D, "clear policy route", net_clear_policy_route, 0},
    {0, 0xB30, "query policy route", QueryPolicyRoute, 0},
    {0, 0x559, "stop server by type", norvane_agent_stop_server_by_type, 0},
    {0, 0x55A, "start server by type", norvane_agent_start_server_by_type, 0},
    {0, 0x55E, "get zk status", norvane_agent_get_zk_status, 0},
    {0, 0x431, "start_preflush_osd_metadata", norvane_agent_start_preflush_ssd_cache, 0},
    {0, 0x432, "stop_preflush_osd_metadata", norvane_agent_stop_preflush_ssd_cache, 0},
    {0, 0x433, "query_preflush_osd_metadata", norvane_agent_start_preflush_ssd_cache, 0},
    {0, 0x43B, "start_flush_osd_metadata", norvane_agent_start_flush_osd_metadata, 0},
    {0, 0x434, "bakup_mdc_metadata", norvane_agent_bakup_mdc_metadata, 0},
    {0, 0x780, "bakup_ccdb_metadata", norvane_agent_bakup_metadata, 0},
    {0, 0xB13, "bakup_zk_metadata", norvane_agent_bakup_metadata, 0},
    {0, 0xB15, "bakup_ccdbx_metadata", norvane_agent_bakup_metadata, 0},
    {0, 0x781, "refresh process monitor", norvane_agent_refresh_monitor_process_list, 0},
    {0, 0xA301, "refresh net port monitor", norvane_agent_refresh_net_port_list, 0},
    {0, 0x435, "bakup_vbs_metadata", norvane_agent_bakup_metadata, 0},
    {0, 0x42F, "query_node_attach_volume", norvane_agent_query_node_attach_volume, 0},
    {0, 0xF10, "switch_zk_master", norvane_agent_switch_zk_master, 0},
    {0, 0xF15, "distribute diagnose ping corpus", norvane_agent_check_ip_list_status_v22, 22},
    {0, 0xF16, "subhealth ping event", norvane_agent_handle_uvi_ping_event, 0},
    {0, 0x839, "subhealth speed down event", norvane_agent_handle_uvi_speed_down_event, 0},
    {0, 0xF17, "query curr resource stat", norvane_agent_query_resource_stat, 0},
    {0, 0xF18, "dynamic modify parameter in zk", norvane_agent_dynamic_modify_parameter_in_zk, 0},
    {0, 0xF19, "dynamic modify parameter", norvane_agent_dynamic_modify_parameter, 0},
    {0, 0xF1A, "power off nvme ssd", norvane_agent_nvme_power_type, 0},
    {0, 0xF20, "query node config parameter", norvane_agent_query_config_parameter, 0},
    {0, 0xF24, "change pool mode", norvane_agent_change_pool_mode, 10},
    {0, 0x3D0, "query agent server type", handle_query_server_type, 0},
    {0, 0xF32, "update mk", oru_update_mk, 15},
    {0, 0xF33, "active mk", oru_active_mk, 15},
    {0, 0xF34, "update root key", oru_update_root_key, 15},
    {0, 0xF25, "component add process", norvane_agent_add_component_process, 0},
    {0, 0xF27, "set component param", norvane_agent_set_component_param, 0},
    {0, 0xF26, "component delete process", norvane_agent_del_component_process, 0},
    {0, 0xF28, "stop process when poweroff", norvane_agent_poweroff_stop_process, 0},
    {0, 0xF29, "start process when poweron", norvane_agent_poweron_start_process, 0},
    {0, 0xF58, "query ip", norvane_agent_query_ip_by_mask, 0},
    {0, 0xF31, "query rep component info", norvane_agent_query_component_info, 0},
    {0, 0xF44, "notify vbs to update driver", norvane_agent_install_update_driver, 0},
    {0, 0xF42, "create rep global config file", norvane_agent_set_cluster_param, 0},
    {0, 0xF48, "set component metadata", norvane_agent_set_component_vol_param, 0},
    {0, 0xF49, "get component version", norvane_agent_get_component_version, 0},
    {0, 0xF4A, "clear  component metadata", norvane_agent_del_component_vol_info, 0},
    {0, 0xF4B, "check component node", norvane_agent_check_component_process, 0},
    {0, 0xF52, "query component metadata", norvane_agent_query_component_vol_info, 0},
    {0, 0xF54, "service certificate update", norvane_service_cert_update, 0},
    {0, 0xF38, "uvi transfer file to local", uvi_transfer_file_to_local, 15},
    {0, 0xF60, "remove dynamic config", norvane_agent_remove_cfg_dynamic, 0},
    {0, 0xF59, "change cm_ip_list in splitter config", norvane_agent_change_splitter_cfg, 0},
    {0, 0xF61, "set capacity threshold", norvane_agent_set_capacity_threshold, 0},
    {0, 0xF63, "update service volume", norvane_agent_update_component_vol_info, 0},
    {0, 0xF66, "set lld switch", set_lld_switch, 0},
    {0, 0xF68, "query bios info", norvane_agent_query_bios_info, 0},
    {0, 0xF99, "query electronic label", norvane_agent_query_electronic_label, 0},
    {0, 0x27, "query ib dev rate", norvane_agent_query_ib_dev_rate, 0},
    {0, 0xF76, "query NRV_GLOBAL_KEY value", norvane_agent_query_nrv_global_key_value, 0},
    {0, 0x83B, "cfg to rest_server", handleCfgMsgToRestServer, 0},
    {0, 0x83C, "ssd wear degree", norvane_agent_query_wear_degree_and_running_days, 0},
    {0, 0x708, "query process status from olm", queryOlmMonitorProcessStatus, 0},
    {0, 0x836, "batch query process status from olm", batchQueryOlmMonitorProcessStatus, 0},
    {0, 0xF85, "query network configure", processNetworkConfigQueryMsg, 0},
    {0, 0xF81, "create bond", processNetworkBondCreateMsg, 0},
    {0, 0xF82, "configure bond", processNetworkBondCfgMsg, 0},
    {0, 0xF83, "delete bond", processNetworkBondDeleteMsg, 0},
    {0, 0xF80, "config physical port", processNetworkPhysicalCfgMsg, 0},
    {0, 0xF84, "config physical port", processNetworkConfigPlanCfgMsg, 0},
    {0, 0xF86, "config vbs monitor conf file", configVbsPerfStat, 0},
    {0, 0xF87, "query vbs monitor conf file", queryVbsPerfStatConfig, 0},
    {0, 0xF88, "check network plan validity", processNetworkCheckValidity, 0},
    {0, 0xF8A, "delete network port ip", processNetworkDeletePortIp, 0},
    {0, 0xF89, "modify network port ip", processNetworkModifyPortIp, 0},
    {0, 0xF8B, "delete network platform config", processNetworkDeletePlanCfgMsg, 0},
    {0, 0xF8C, "config trelm network", processNetworkConfigTrelmNetworkMsg, 0},
    {0, 0xF100, "config ctrl ip info", processNetworkConfigCtrlIp, 0},
    {0, 0xF101, "query ctrl ip info", processNetworkQueryCtrlIp, 0},
    {0, 0xF8D, "config 2nd trelm network", processNetworkSecondTrelmBusinessIp, 0},
    {0, 0xFA0, "stop daz service", norvaneDazRepairStopDazService, 0},
    {0, 0xFA1, "start daz repair service", norvaneDazRepairStartDazRepairService, 0},
    {0, 0xFA2, "query daz repair service status", norvaneDazRepairQueryDazRepairServiceStatus, 0},
    {0, 0xFA7, "stop daz repair service", norvaneDazRepairStopDazRepairService, 0},
    {0, 0xFA8, "start daz service", norvaneDazRepairStartDazService, 0},
    {0, 0xFA9, "query daz service", norvaneDazRepairQueryDazService, 0},
    {0, 0xFAC, "change daz meta config", norvaneDazRepairChangeRepairConfig, 0},
    {0, 0xFAD, "query daz meta config", norvaneDazRepairQueryRepairConfig, 0},
    {0, 0xF90, "post-process clear osd", post_process_clear_osd_node, 0},
    {0, 0xF91, "disk change handle", treatment_disk_change, 0},
    {0, 0xF113, "format cache disk", treatment_cache_disk_change, 0},
    {0, 0xF4F, "fast knick out disk", norvane_agent_fast_knick_out_disk, 0},
    {0, 0x555, "get cluster sn", norvane_agent_get_esn, 0},
    {0, 0xF92, "flush zk url to cm", norvane_agent_flush_zk_url_for_component, 0},
    {0, 0xF103, "update cm ip list to olm", norvane_agent_update_olm_cfg_for_cm_ip_list, 0},
    {0, 0xF93, "check process cluster is ok", norvane_agent_handle_process_cluster, 0},
    {0, 0xFC0, "daz cluster refresh service", norvane_agent_refresh_daz_cluster_service, 0},
    {0, 0x911, "notify storage ip family", norvane_agent_notify_storage_ip_family, 0},
    {0, 0xFB0, "set dido switch", norvane_agent_set_dido_switch, 0},
    {0, 0xF3A, "start check consistency", norvane_agent_start_check_consistency, 0},
    {0, 0xF3B, "stop check consistency", norvane_agent_stop_check_consistency, 0},
    {0, 0xF3C, "query check consistency", norvane_agent_query_check_consistency, 0},
    {0, 0xF94, "check is install nvme driver", norvane_agent_get_nvme_driver, 0},
    {0, 0x912, "set alarm threshod", norvane_agent_set_alarm_threshold, 0},
    {0, 0x913, "refresh old ssd osd info", norvane_agent_refresh_old_osd_info, 0},
    {0, 0xF98, "add cloudbackup cluster", norvane_agent_add_cloudbackup_process, 0},
    {0, 0xF95, "set policy routes", net_set_policy_routes, 0},
    {0, 0xF96, "delete policy routes", net_delete_policy_routes, 0},
    {0, 0xF97, "query policy routes", net_query_policy_routes, 0},
    {0, 0xFB1, "norvane agent fault recover processds", norvane_agent_fault_recover_or_query, 0},
    {0, 0xF111, "query network ip", agent_get_storage_network_ip, 0},
    {0, 0xF112, "query ls view from cm", QueryMDLsViewFromCm, 0},
    {0, 0xF116, "refresh trelm params", norvane_agent_refresh_trelm_params, 0},
    {0, 0x924, "get spdk switch", norvane_agent_get_spdk_switch, 0},
    {0, 0x925, "set spdk switch", norvane_agent_set_spdk_switch, 0},
    {0, 0xB28, "get trim switch", norvane_agent_get_trim_switch_new, 0},
    {0, 0xB27, "get force wb switch", norvane_agent_get_forceWb_switch, 0},
    {0, 0xA300, "set shield flag to agent", norvane_agent_set_shield_flag, 0},
    {0, 0xF114, "get trim switch", norvaneAgentGetTrimSwitch, 0},
    {0, 0xA302, "query cluster nic type support dsm", query_cluster_nic_support_dsm, 0},
    {0, 0xA303, "query driver support dsm", query_driver_support_dsm, 0},
    {0, 0xF115, "get instance switch", norvaneAgentGetInstanceSwitch, 0},
    {0, 0x926, "reload access file", ReloadAccessFile, 0},
    {0, 0xB177, "query plog_client", query_plog_client_process, 0},
    {0, 0xA11, "check esn", agent_check_esn, 0},
    {0, 0xB19, "query chassisId", query_chassisId_from_redfish, 0},
    {0, 0xB21, "sync bmc new password", sync_bmc_new_password, 0},
    {0, 0xB120, "get node cpu info", norvane_agent_get_node_cpu_info, 0},
    {0, 0xB26, "check quorum server ip", norvane_agent_check_quorum_ip, 0},
    {0, 0xB24, "update process global cfg", OprerateGlobalCfgChange, 0},
    {0, 0xB1A, "query ESN from agentMonitor", query_esn_from_agent_monitor, 0},
    {0, 0xB1B, "query agent max command version", query_agent_max_cmd_version, 0},
    {0, 0xB22, "modify arp period", NorvaneAgentModifyArpPeriod, 0},
    {0, 0x800, "clean osc related conf files", clean_osc_related_conf_files, 0},
    {0, 0xB33, "modify storage node number", UvoModifyNodeNumHandler, 0},
    {0, 0xB35, "query cpu info from uvi", QueryCpuGroupInfo, 0},
    {0, 0xB36, "add cpu group from uvi", AddCpuGroup, 0},
    {0, 0xB37, "del cpu group from uvi", DelCpuGroup, 0},
    {0, 0xB38, "operate process", DoOperateProcess, 0},
    {0, 0xB39, "operate acl", DoOperateAcl, 0},
    {0, 0xB3A, "operate ls", DoOperateLsReq, 0},
    {0, 0xB2F, "remonitor osd instance", RemonitorOsdInstance, 0},
    {0, 0xB310, "modify lumac password", ModifyLumacPassword, 0},
};
// clang-format on

static_assert(!has_duplicate_rows(kOpFunc), "a dispatch row is repeated");

}  // namespace nrv_program
