// Component (replication), DAZ, iSCSI, VBS driver and other service requests.
// Included by request_layouts.h only.
#pragma once

// 0xF58 query ip (ip_req_info).
inline constexpr BodyField kQueryIpFields[] = {
    {"ip_mask", 64, false, "network whose addresses are asked (empty: by port), text NUL-padded (63 read)"},
    {"net_port", 256, false, "network port whose addresses are asked, text NUL-padded (255 read)"},
};
inline constexpr BodyLayout kQueryIpBody = {0xF58, kQueryIpFields, 2, false};

// 0xF4B check component node (component_check_process_req_t): numbers copied unswapped.
inline constexpr BodyField kCheckComponentFields[] = {
    {"component_type", 64, false, "component type, text NUL-padded"},
    {"controlClusterId", 4, false, "control cluster id, host byte order (0xFFFFFFFF: any cluster, nodeid then -1)"},
    {"process_type", 32, false, "process type, text NUL-padded (31 read)"},
    {"reserved", 64, false, "not read"},
    {"nodeid", 2, false, "process id, signed, host byte order (-1: any process of the type)"},
};
inline constexpr BodyLayout kCheckComponentBody = {0xF4B, kCheckComponentFields, 5, false};

// 0x4D config uplink port rule: read at fixed offsets, no record.
inline constexpr BodyField kUplinkRuleFields[] = {
    {"op_type", 16, false, "\"forbid\" or \"cancelforbid\", text NUL-padded (15 read)"},
    {"vlan_id", 4, false, "VLAN id, 0-4095, big-endian"},
    {"iscsi_ip", 16, true, "iSCSI address the rule is for, text NUL-padded (16/63 read)"},
};
inline constexpr BodyLayout kUplinkRuleBody = {0x4D, kUplinkRuleFields, 3, true};

// 0xAA set iscsi switch and 0xB301 its compatibility switch: read at fixed offsets, no record. The
// same body; the switch word reads the other way round.
inline constexpr BodyField kIscsiSwitchFields[] = {
    {"manager_ip", 16, true, "management address of the VBS, text NUL-padded (16/63 read)"},
    {"switch", 2, false, "0: open the iSCSI service, else close it; big-endian"},
};
inline constexpr BodyLayout kIscsiSwitchBody = {0xAA, kIscsiSwitchFields, 2, true};
inline constexpr BodyField kIscsiCompatSwitchFields[] = {
    {"manager_ip", 16, true, "management address of the VBS, text NUL-padded (16/63 read)"},
    {"switch", 2, false, "0: close the compatibility switch, else open it; big-endian"},
};
inline constexpr BodyLayout kIscsiCompatSwitchBody = {0xB301, kIscsiCompatSwitchFields, 2, true};

// 0x67F open and 0x681 close lun acl feature: the same body.
inline constexpr BodyField kLunAclFields[] = {
    {"manager_ip", 64, false, "management address of the VBS, text NUL-padded (63 read)"},
};
inline constexpr BodyLayout kLunAclOpenBody = {0x67F, kLunAclFields, 1, true};
inline constexpr BodyLayout kLunAclCloseBody = {0x681, kLunAclFields, 1, true};

// 0xF45 ctx set verify.
inline constexpr BodyField kCtxVerifyFields[] = {
    {"type", 16, false, "\"open\" or \"close\", text NUL-padded"},
};
inline constexpr BodyLayout kCtxVerifyBody = {0xF45, kCtxVerifyFields, 1, false};

// 0xF28 stop process when poweroff, 0xF29 start process when poweron and tool 0x518 stop component
// process by type (process_start_or_stop_req_t): the same body, numbers unswapped.
inline constexpr BodyField kProcessPowerFields[] = {
    {"component_type", 64, false, "component type, text NUL-padded"},
    {"controlClusterId", 4, false, "control cluster id, host byte order (not swapped)"},
    {"process_type", 32, false, "process type, text NUL-padded"},
    {"reserved", 256, false, "types daz, trelm, dp: their control script, text NUL-ended; else not read"},
};
inline constexpr BodyLayout kPowerOffBody = {0xF28, kProcessPowerFields, 4, false};
inline constexpr BodyLayout kPowerOnBody = {0xF29, kProcessPowerFields, 4, false};
inline constexpr BodyLayout kStopByTypeBody = {0x518, kProcessPowerFields, 4, false};

// Tool 0x517 restart component process by type: the same record, its last field unread.
inline constexpr BodyField kProcessRestartFields[] = {
    {"component_type", 64, false, "component type, text NUL-padded"},
    {"controlClusterId", 4, false, "control cluster id, host byte order (not swapped)"},
    {"process_type", 32, false, "process type, text NUL-padded"},
    {"reserved", 256, false, "not read"},
};
inline constexpr BodyLayout kRestartByTypeBody = {0x517, kProcessRestartFields, 4, false};

// 0xF31 query rep component info and tool 0x519: the same body.
inline constexpr BodyField kComponentInfoFields[] = {
    {"manager_ip", 64, false, "the asker's management address, text NUL-padded (63 read)"},
};
inline constexpr BodyLayout kComponentInfoBody = {0xF31, kComponentInfoFields, 1, false};
inline constexpr BodyLayout kComponentInfoToolBody = {0x519, kComponentInfoFields, 1, false};

// 0xF49 get component version.
inline constexpr BodyField kComponentVersionFields[] = {
    {"component_type", 64, false, "component whose versions are asked, text NUL-padded (63 read)"},
};
inline constexpr BodyLayout kComponentVersionBody = {0xF49, kComponentVersionFields, 1, false};

// 0xF103 update cm ip list to olm (component_update_olm_cfg_req_t): numbers unswapped.
inline constexpr BodyField kUpdateOlmCfgFields[] = {
    {"update_type", 32, false, "\"add\" or \"delete\" (anything else: nothing done), text NUL-padded"},
    {"component_type", 64, false, "component type, text NUL-padded"},
    {"process_type", 32, false, "process type, text NUL-padded"},
    {"controlClusterId", 4, false, "not read"},
    {"reserved", 64, false, "not read"},
    {"section", 64, false, "section the list is written in (add), text NUL-padded (63 read)"},
    {"config_path", 256, false, "configuration file under the product's config folders (add), text (255 read)"},
    {"cm_ip_list", 1024, false, "cluster manager address list written (add), text NUL-padded (1023 read)"},
};
inline constexpr BodyLayout kUpdateOlmCfgBody = {0xF103, kUpdateOlmCfgFields, 8, true};

// 0xF93 check process cluster is ok (component_check_process_cluster_req_t).
inline constexpr BodyField kProcessClusterFields[] = {
    {"process_type", 32, false, "process type, text NUL-padded"},
    {"reserved", 64, false, "not read"},
    {"action", 64, false, "action passed to the script, text NUL-padded"},
    {"script", 256, false, "white-listed component script to run, text NUL-padded"},
};
inline constexpr BodyLayout kProcessClusterBody = {0xF93, kProcessClusterFields, 4, true};

// Volume records after the heads of 0xF48 and 0xF63 (rsp_vol_parameter): numbers unswapped.
inline constexpr BodyField kComponentVolRecord[] = {
    {"key", 48, false, "volume key, text NUL-padded (47 read)"},
    {"value", 256, false, "its value, text NUL-padded (255 read)"},
    {"disk_name", 64, false, "disk the volume is on, text NUL-padded (63 read)"},
    {"vol_type", 2, false, "volume type, host byte order (not swapped)"},
    {"slot", 2, false, "slot, signed, host byte order (not swapped)"},
};

// 0xF48 set component metadata (component_deploy_param, then vol_num volume records).
inline constexpr BodyField kSetComponentVolFields[] = {
    {"component_name", 64, false, "component, text NUL-padded"},
    {"section", 64, false, "configuration section of its volumes, text NUL-padded (63 read)"},
    {"type_key", 64, false, "key naming the volume type, text NUL-padded (63 read)"},
    {"reserved", 64, false, "not read"},
    {"clusterId", 4, false, "cluster id, host byte order (not swapped)"},
    {"type", 64, false, "volume type, text NUL-padded (63 read)"},
    {"vol_num", 2, false, "number of volume records that follow, host byte order (not swapped)"},
};
inline constexpr BodyLayout kSetComponentVolBody = {
    0xF48, kSetComponentVolFields, 7, false, kComponentVolRecord, 5, "vol_num"};

// 0xF63 update service volume (component_update_param, then vol_num volume records).
inline constexpr BodyField kUpdateComponentVolFields[] = {
    {"component_name", 64, false, "component, text NUL-padded"},
    {"reserved", 64, false, "not read"},
    {"clusterId", 4, false, "cluster id, host byte order (not swapped)"},
    {"type", 64, false, "volume type, must match the recorded one, text NUL-padded (63 read)"},
    {"vol_num", 2, false, "number of volume records that follow, host byte order (not swapped)"},
};
inline constexpr BodyLayout kUpdateComponentVolBody = {
    0xF63, kUpdateComponentVolFields, 5, false, kComponentVolRecord, 5, "vol_num"};

// 0xF4A clear component metadata (component_delete_vol_req).
inline constexpr BodyField kClearComponentVolFields[] = {
    {"component_type", 64, false, "component, text NUL-padded"},
    {"clusterId", 4, false, "cluster id, host byte order (0xFFFFFFFF: every cluster of the component)"},
    {"reserved", 64, false, "not read"},
};
inline constexpr BodyLayout kClearComponentVolBody = {0xF4A, kClearComponentVolFields, 3, false};

// Tool 0x521 notify vbs update driver: read at fixed offsets (the driver part is update_driver_info).
inline constexpr BodyField kDriverNoticeFields[] = {
    {"manager_ip", 16, true, "management address of the VBSs, text NUL-padded (15/63 read)"},
    {"component_name", 32, false, "component of the driver, text NUL-padded (31 read)"},
    {"op_type", 2, false, "1 install, 2 uninstall, 3 update; host byte order (not swapped)"},
    {"driver_key", 64, false, "driver key, text NUL-padded (63 read)"},
    {"drivers_path", 256, false, "driver path, text NUL-padded (255 read)"},
    {"driver_cfg_key", 64, false, "driver configuration key, text NUL-padded (63 read)"},
    {"drivers_cfg_path", 256, false, "driver configuration path, text NUL-padded (255 read)"},
    {"reserved", 128, false, "passed on to the VBSs unread"},
};
inline constexpr BodyLayout kDriverNoticeBody = {0x521, kDriverNoticeFields, 8, true};

// 0xFA0 stop daz service, 0xFA7 stop daz repair service, 0xFA8 start daz service and 0xFAD query daz
// meta config (DAZ_meta_repair_req_t): the same body.
inline constexpr BodyField kDazServiceFields[] = {
    {"service_type", 4, false, "1: the daz service, else edsf; host byte order (not swapped)"},
    {"reserved", 4, false, "not read"},
};
inline constexpr BodyLayout kDazStopServiceBody = {0xFA0, kDazServiceFields, 2, true};
inline constexpr BodyLayout kDazStopRepairServiceBody = {0xFA7, kDazServiceFields, 2, true};
inline constexpr BodyLayout kDazStartServiceBody = {0xFA8, kDazServiceFields, 2, true};
inline constexpr BodyLayout kDazQueryRepairConfigBody = {0xFAD, kDazServiceFields, 2, true};

// 0xFA1 start daz repair service (DAZ_repair_start_process_req_t).
inline constexpr BodyField kDazStartRepairServiceFields[] = {
    {"local_ip", 64, false, "repair address written to the service's configuration, text NUL-padded (63 read)"},
    {"service_type", 4, false, "1: the daz service, else edsf; host byte order (not swapped)"},
};
inline constexpr BodyLayout kDazStartRepairServiceBody = {0xFA1, kDazStartRepairServiceFields, 2, true};

// 0xFAC change daz meta config (CHANGE_META_CONFIG_REQ_S).
inline constexpr BodyField kDazChangeConfigFields[] = {
    {"configTypeName", 32, false, "repair switch key, text NUL-padded (31 read)"},
    {"configSwitch", 8, false, "its value, text NUL-padded (7 read)"},
    {"service_type", 4, false, "1: the daz service, else edsf; host byte order (not swapped)"},
};
inline constexpr BodyLayout kDazChangeConfigBody = {0xFAC, kDazChangeConfigFields, 3, false};

// 0xFA3 export and 0xFA4 import daz meta (META_EXPORT_REQ_S): the same body, numbers unswapped.
inline constexpr BodyField kDazMetaPathFields[] = {
    {"dazCtrlUrl", 64, false, "control endpoint of the service, text NUL-padded (63 read)"},
    {"poolId", 4, false, "storage pool id, host byte order (not swapped)"},
    {"metaTypeBitmap", 4, false, "metadata types, bitmap, host byte order"},
    {"dirPath", 128, false, "folder of the metadata, text NUL-padded (127 read; export checks it)"},
};
inline constexpr BodyLayout kDazExportBody = {0xFA3, kDazMetaPathFields, 4, false};
inline constexpr BodyLayout kDazImportBody = {0xFA4, kDazMetaPathFields, 4, false};

// 0xFA5 start daz repair: a head (num, dazCtrlUrl) then num DAZ_META_REPAIR_START_REQ_S records.
inline constexpr BodyField kDazStartRepairFields[] = {
    {"num", 4, false, "number of repair records that follow, host byte order (not swapped)"},
    {"dazCtrlUrl", 64, false, "control endpoint of the service, text NUL-padded (63 read)"},
};
inline constexpr BodyField kDazStartRepairRecord[] = {
    {"poolId", 4, false, "storage pool id, host byte order (not swapped)"},
    {"forceRepairFlag", 4, false, "force flag, passed on; host byte order"},
    {"metaTypeBitmap", 4, false, "metadata types, bitmap, host byte order"},
    {"dazLsid", 4, false, "LS id of the service, host byte order"},
    {"ipVer", 4, false, "IP version of dazRepairIp, host byte order"},
    {"dazRepairLsid", 4, false, "LS id of the repair service, host byte order"},
    {"dazRepairIp", 64, false, "repair service address, text NUL-padded (63 read)"},
    {"repRepairMode", 4, false, "replica repair mode, host byte order"},
};
inline constexpr BodyLayout kDazStartRepairBody = {
    0xFA5, kDazStartRepairFields, 2, false, kDazStartRepairRecord, 8, "num"};

// 0xFA6 query daz meta repair result (META_REPAIR_QUERY_REQ_S).
inline constexpr BodyField kDazRepairQueryFields[] = {
    {"dazCtrlUrl", 64, false, "control endpoint of the service, text NUL-padded (63 read)"},
    {"poolId", 4, false, "storage pool id, host byte order (not swapped)"},
};
inline constexpr BodyLayout kDazRepairQueryBody = {0xFA6, kDazRepairQueryFields, 2, false};

// 0xFAA verify daz meta (VERIFY_DAZ_META_REQ_S): numbers unswapped.
inline constexpr BodyField kDazVerifyFields[] = {
    {"dazCtrlUrl", 64, false, "control endpoint of the service, text NUL-padded (63 read)"},
    {"actionOpcode", 4, false, "0 start, 1 stop, 2 clear, 3 query, 4 query errors; host byte order"},
    {"poolId", 4, false, "storage pool id, host byte order"},
    {"speed", 4, false, "verify speed, host byte order"},
    {"errorNo", 4, false, "error number, host byte order"},
    {"metaTypeBitmap", 4, false, "metadata types, bitmap, host byte order"},
};
inline constexpr BodyLayout kDazVerifyBody = {0xFAA, kDazVerifyFields, 6, false};

// 0xFAB query verify daz meta result and 0xFAE its error info (VERIFY_META_INFO_QUERY_REQ_S): the same
// body, numbers unswapped.
inline constexpr BodyField kDazVerifyQueryFields[] = {
    {"dazCtrlUrl", 64, false, "control endpoint of the service, text NUL-padded (63 read)"},
    {"poolId", 4, false, "storage pool id, host byte order"},
    {"errorNo", 4, false, "error number (passed on by 0xFAE only), host byte order"},
    {"metaTypeBitmap", 4, false, "metadata types, bitmap, host byte order"},
};
inline constexpr BodyLayout kDazVerifyResultBody = {0xFAB, kDazVerifyQueryFields, 4, false};
inline constexpr BodyLayout kDazVerifyErrInfoBody = {0xFAE, kDazVerifyQueryFields, 4, false};

// 0xFC0 daz cluster refresh service (refresh_daz_cluster_service_req_t): every text must end within
// its field.
inline constexpr BodyField kDazRefreshFields[] = {
    {"serviceTypeKeyList", 256, false, "four keys of 64 bytes each, written with serviceTypeValue, texts NUL-ended"},
    {"serviceTypeValue", 64, false, "value of those keys, text NUL-ended"},
    {"cfgFile", 256, false, "white-listed process configuration file, text NUL-ended"},
    {"script", 256, false, "white-listed script run afterwards, text NUL-ended"},
    {"action", 64, false, "action passed to the script, text NUL-ended"},
};
inline constexpr BodyLayout kDazRefreshBody = {0xFC0, kDazRefreshFields, 5, true};

inline constexpr const BodyLayout *kServiceBodies[] = {
    &kQueryIpBody,          &kCheckComponentBody,      &kUplinkRuleBody,        &kIscsiSwitchBody,
    &kIscsiCompatSwitchBody, &kLunAclOpenBody,         &kLunAclCloseBody,       &kCtxVerifyBody,
    &kPowerOffBody,         &kPowerOnBody,             &kRestartByTypeBody,     &kStopByTypeBody,
    &kComponentInfoBody,    &kComponentInfoToolBody,   &kComponentVersionBody,  &kUpdateOlmCfgBody,
    &kProcessClusterBody,   &kSetComponentVolBody,     &kUpdateComponentVolBody, &kClearComponentVolBody,
    &kDriverNoticeBody,     &kDazStopServiceBody,      &kDazStopRepairServiceBody, &kDazStartServiceBody,
    &kDazQueryRepairConfigBody, &kDazStartRepairServiceBody, &kDazChangeConfigBody, &kDazExportBody,
    &kDazImportBody,        &kDazStartRepairBody,      &kDazRepairQueryBody,    &kDazVerifyBody,
    &kDazVerifyResultBody,  &kDazVerifyErrInfoBody,    &kDazRefreshBody};
