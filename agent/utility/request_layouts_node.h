// Deployment, disk, storage pool, fault and configuration requests.
// Included by request_layouts.h only.
#pragma once

// 0x24 query progress info and tool 0x50E: the same body.
inline constexpr BodyField kQueryProcessInfoFields[] = {
    {"manager_ip", 16, true, "management address the processes are listed by, text NUL-padded"},
    {"process_kind", 8, false, "process kind (ZK, MDC, OSD...), text NUL-padded (7 characters read)"},
};
inline constexpr BodyLayout kQueryProgressInfoBody = {0x24, kQueryProcessInfoFields, 2, false};
inline constexpr BodyLayout kQueryProcessInfoBody = {0x50E, kQueryProcessInfoFields, 2, false};

// 0x13 stop norvane server and tool 0x508: one letter.
inline constexpr BodyField kStopServerFields[] = {
    {"service", 1, false, "letter of the service: v VBS, f VFS, k KVS, m MDC, z ZK, e WQV, o OSD, n NVDIMM flush"},
};
inline constexpr BodyLayout kStopServerBody = {0x13, kStopServerFields, 1, false};
inline constexpr BodyLayout kToolStopServerBody = {0x508, kStopServerFields, 1, false};

// 0x559 stop server by type, 0x55A start server by type and tool 0x50F (norvane_server_req_t).
inline constexpr BodyField kServerByTypeFields[] = {
    {"manager_ip", 16, true, "management address, text NUL-padded (15/63 read)"},
    {"type", 32, false, "process type in lower case (mdc, zk, vbs, vfs, kvs, osd), text NUL-padded (31 read)"},
    {"pool_id", 2, false, "storage pool id, host byte order (not swapped); 0xFFFF: all pools or none"},
    {"mode", 1, false, "start: 1 starts ZooKeeper at once"},
    {"action", 1, false, "OSD start: 1 keeps the OSD processes that run"},
    {"reserverd", 6, false, "not read"},
};
inline constexpr BodyLayout kStopServerByTypeBody = {0x559, kServerByTypeFields, 6, false};
inline constexpr BodyLayout kStartServerByTypeBody = {0x55A, kServerByTypeFields, 6, false};
inline constexpr BodyLayout kToolRestartByTypeBody = {0x50F, kServerByTypeFields, 6, false};

// 0xB2F remonitor osd instance (RemonitorOsdReq).
inline constexpr BodyField kRemonitorOsdFields[] = {
    {"esn", 64, false, "serial of the OSD's disk to put back under supervision, text ended by a NUL in the field"},
    {"reserved", 256, false, "not read"},
};
inline constexpr BodyLayout kRemonitorOsdBody = {0xB2F, kRemonitorOsdFields, 2, false};

// Tool 0x526 ardenel notify uvo (ardenel_notify_uvo_req_t).
inline constexpr BodyField kArdenelNotifyFields[] = {
    {"ip", 64, false, "the node's cluster address, text NUL-padded (logged only)"},
    {"ctrl_id", 4, false, "controller id, signed, host byte order (not swapped; logged only)"},
    {"fault_type", 4, false, "host byte order: 1 or 2 takes over the fault, 4 recovers; any other is ignored"},
};
inline constexpr BodyLayout kArdenelNotifyBody = {0x526, kArdenelNotifyFields, 3, false};

// 0x30 clear system environment.
inline constexpr BodyField kClearSystemEnvFields[] = {
    {"manager_ip", 16, true, "management address, text NUL-padded (only checked)"},
};
inline constexpr BodyLayout kClearSystemEnvBody = {0x30, kClearSystemEnvFields, 1, true};

// 0x3A mdc op and tool 0x506 (mdc_zk_operate_req).
inline constexpr BodyField kMdcOperateFields[] = {
    {"info", 16, false, "zkFtCheck, mdcFtCheck, zkClear or mdcClear, text ended by a NUL in the field"},
    {"meteDiskType", 64, false, "metadata disk type for the ZooKeeper clear, text ended by a NUL in the field"},
};
inline constexpr BodyLayout kMdcOperateBody = {0x3A, kMdcOperateFields, 2, false};
inline constexpr BodyLayout kToolMdcOperateBody = {0x506, kMdcOperateFields, 2, false};

// Tool 0x525 roce ping latency injection (roce_ping_lat_t).
inline constexpr BodyField kRocePingLatFields[] = {
    {"src_ip", 64, false, "RoCE source address, text ended by a NUL in the field"},
    {"delay_time", 4, false, "latency to inject, signed, host byte order (not swapped)"},
};
inline constexpr BodyLayout kRocePingLatBody = {0x525, kRocePingLatFields, 2, true};

// 0xF113 format cache disk (cache_disk_change_req).
inline constexpr BodyField kCacheDiskChangeFields[] = {
    {"poolId", 2, false, "storage pool id, host byte order (not swapped)"},
    {"old_cache", 64, false, "serial of the cache disk taken out, text ended by a NUL in the field"},
    {"new_cache", 64, false, "serial of the cache disk put in, text ended by a NUL in the field"},
};
inline constexpr BodyLayout kCacheDiskChangeBody = {0xF113, kCacheDiskChangeFields, 3, true};

// 0xF10 switch zk master (SwitchBody).
inline constexpr BodyField kSwitchZkMasterFields[] = {
    {"isKillMdc", 32, false, "kill_mdc: stop the MDC after the switch, text NUL-padded (31 read)"},
    {"uviConfirmFlag", 32, false, "uvi_confirm: switch by telling the sound members of faultIp, text (31 read)"},
    {"faultIp", 64, false, "address of the faulty node, text NUL-padded (63 read)"},
};
inline constexpr BodyLayout kSwitchZkMasterBody = {0xF10, kSwitchZkMasterFields, 3, true};

// 0xB38 operate process (OperateProcessReq).
inline constexpr BodyField kOperateProcessFields[] = {
    {"processType", 32, false, "process type, text NUL-padded (31 read)"},
    {"operateProcessType", 32, false, "process operated on, text NUL-padded (31 read)"},
    {"action", 32, false, "action, text NUL-padded (31 read)"},
    {"subAction", 32, false, "sub-action, text NUL-padded (31 read)"},
    {"reserved", 256, false, "not read"},
};
inline constexpr BodyLayout kOperateProcessBody = {0xB38, kOperateProcessFields, 5, false};

// 0xB39 operate acl (OperateAclReq).
inline constexpr BodyField kOperateAclFields[] = {
    {"serviceType", 32, false, "service type, text NUL-padded (31 read)"},
    {"controlClusterId", 4, false, "control cluster id, host byte order (not swapped)"},
    {"action", 32, false, "action, text NUL-padded (31 read)"},
    {"clusterIp", 64, false, "cluster address, text NUL-padded (63 read)"},
    {"reserved", 256, false, "not read"},
};
inline constexpr BodyLayout kOperateAclBody = {0xB39, kOperateAclFields, 5, false};

// 0xB3A operate ls (OperateLsReq).
inline constexpr BodyField kOperateLsFields[] = {
    {"processType", 32, false, "process type, text NUL-padded (31 read)"},
    {"action", 32, false, "action, text NUL-padded (31 read)"},
    {"position", 64, false, "position, text NUL-padded (63 read)"},
    {"reserved", 256, false, "not read"},
};
inline constexpr BodyLayout kOperateLsBody = {0xB3A, kOperateLsFields, 4, false};

// 0xF112 query ls view from cm (QueryMDLsViewReqInfo).
inline constexpr BodyField kQueryLsViewFields[] = {
    {"dsName", 128, false, "domain name, text NUL-padded (127 read)"},
    {"cmUrl", 256, false, "URL of the cluster manager, text NUL-padded (255 read)"},
};
inline constexpr BodyLayout kQueryLsViewBody = {0xF112, kQueryLsViewFields, 2, true};

// Tool 0x52A notify disk status (DiskStatusInfo).
inline constexpr BodyField kDiskStatusFields[] = {
    {"slotId", 4, false, "disk slot, signed, host byte order (not swapped)"},
    {"faultType", 4, false, "notify type of the fault, signed, host byte order"},
    {"status", 4, false, "0: the fault is present, else it has ended; host byte order"},
};
inline constexpr BodyLayout kDiskStatusBody = {0x52A, kDiskStatusFields, 3, false};

// 0xFB1 fault recover or query (fault_op_req_t).
inline constexpr BodyField kFaultOpFields[] = {
    {"ip", 64, false, "address of the faulty node, text ended by a NUL in the field"},
    {"op_type", 4, false, "host byte order: 0 asks the take-over state, 1 recovers, 2 recovers the opposite node"},
};
inline constexpr BodyLayout kFaultOpBody = {0xFB1, kFaultOpFields, 2, true};

// 0xF20 query node config parameter.
inline constexpr BodyField kQueryConfigParamFields[] = {
    {"key", 48, false, "name of the setting asked for, text NUL-padded (47 read)"},
};
inline constexpr BodyLayout kQueryConfigParamBody = {0xF20, kQueryConfigParamFields, 1, true};

// 0xF32 update mk (oru_update_mk_req_t).
inline constexpr BodyField kUpdateMkFields[] = {
    {"domain_id", 4, false, "encryption domain, host byte order (not swapped)"},
    {"key_id", 4, false, "master key id, host byte order"},
    {"mk_info", 128, false, "secret"},
    {"reserved", 128, false, "not read"},
};
inline constexpr BodyLayout kUpdateMkBody = {0xF32, kUpdateMkFields, 4, true};

// 0xF33 active mk (oru_active_mk_req_t).
inline constexpr BodyField kActiveMkFields[] = {
    {"domain_id", 4, false, "encryption domain, host byte order (not swapped)"},
    {"key_id", 4, false, "master key id to activate, host byte order"},
    {"reserved", 128, false, "not read"},
};
inline constexpr BodyLayout kActiveMkBody = {0xF33, kActiveMkFields, 3, true};

// 0xF34 update root key: only the body's length is checked.
inline constexpr BodyField kUpdateRootKeyFields[] = {
    {"reserved", 128, false, "not read"},
};
inline constexpr BodyLayout kUpdateRootKeyBody = {0xF34, kUpdateRootKeyFields, 1, true};

// 0xF47 IAM/api gateway certificate update (cert_update_info_t, two certificate entries).
inline constexpr BodyField kCertUpdateFields[] = {
    {"manager_ip", 16, true, "management address, text NUL-padded (15/63 read)"},
    {"zip_path", 256, false, "certificate package, text NUL-padded (255 read)"},
    {"reserved", 256, false, "not read"},
    {"cert_num", 4, false, "entries that follow to apply (at most 2), host byte order (not swapped)"},
    {"certs[0].type", 4, false, "0: root certificate, 1: the node's own; host byte order"},
    {"certs[0].cert_encryped_passwd", 256, false, "secret"},
    {"certs[1].type", 4, false, "as certs[0].type"},
    {"certs[1].cert_encryped_passwd", 256, false, "secret"},
};
inline constexpr BodyLayout kCertUpdateBody = {0xF47, kCertUpdateFields, 8, false};

// 0xF54 service certificate update (cert_update_service_info_t).
inline constexpr BodyField kServiceCertUpdateFields[] = {
    {"zip_path", 256, false, "certificate package, text NUL-padded (255 read)"},
    {"install_path", 256, false, "the service's install path, text NUL-padded (255 read)"},
    {"domain_id", 4, false, "encryption domain, host byte order (not swapped)"},
    {"reserved", 256, false, "not read"},
    {"service_type", 64, false, "service type, text NUL-padded (63 read)"},
    {"cert_encryped_passwd", 256, false, "secret"},
};
inline constexpr BodyLayout kServiceCertUpdateBody = {0xF54, kServiceCertUpdateFields, 6, false};

// 0x37 change trelm business ip.
inline constexpr BodyField kChangeTrelmIpFields[] = {
    {"old_ip", 16, true, "business address to replace, text NUL-padded"},
    {"new_ip", 16, true, "new business address, text NUL-padded"},
    {"gateway", 16, true, "its gateway, text NUL-padded"},
    {"mask", 32, false, "its net mask, text NUL-padded (31 read)"},
};
inline constexpr BodyLayout kChangeTrelmIpBody = {0x37, kChangeTrelmIpFields, 4, false};

// 0xF07 check node, row version 1 (check_node_v1_req, check_node_v51_req): a head, then media_num
// media entries (check_media_entry).
inline constexpr BodyField kCheckNodeFields[] = {
    {"manager_ip", 16, true, "management address that asks, text NUL-padded"},
    {"type", 16, false, "role checked (mdc, osd, vbs, vfs, kvs), text NUL-padded (15 read)"},
    {"poolId", 2, false,
     "storage pool id, host byte order (not swapped); row version 0: big-endian, and the body ends here"},
    {"multi_flag", 2, false, "multi-file-system flag, host byte order"},
    {"media_num", 2, false, "media entries that follow, at most 128, host byte order"},
};
inline constexpr BodyField kCheckNodeMediaFields[] = {
    {"media_type", 1, false, "media type"},
    {"slot", 4, false, "slot, host byte order (not swapped)"},
    {"dev_esn", 64, false, "serial of the medium, text NUL-padded (63 read)"},
};
inline constexpr BodyLayout kCheckNodeBody = {0xF07, kCheckNodeFields, 5, false, kCheckNodeMediaFields, 3, "media_num"};

// 0xF24 change pool mode.
inline constexpr BodyField kPoolModeFields[] = {
    {"manager_ip", 16, true, "management address, text NUL-padded (15/63 read)"},
    {"process_name", 32, false, "process whose pool mode changes, text NUL-padded (31 read)"},
    {"pool_mode", 32, false, "the new pool mode, text NUL-padded (31 read)"},
    {"reserved", 8, false, "not read"},
};
inline constexpr BodyLayout kPoolModeBody = {0xF24, kPoolModeFields, 4, true};

// 0x43 add opensm (add_opensm_req): a count, then one port name per OpenSM.
inline constexpr BodyField kAddOpensmFields[] = {
    {"opensm_num", 4, false, "ports that follow, 1 to 4, signed, big-endian (a body of at most 68 bytes)"},
};
inline constexpr BodyField kAddOpensmPortFields[] = {
    {"band_port", 16, false, "InfiniBand port to start an OpenSM on, text NUL-padded (15 read)"},
};
inline constexpr BodyLayout kAddOpensmBody = {0x43, kAddOpensmFields, 1, true, kAddOpensmPortFields, 1, "opensm_num"};

// 0xF46 kms cfg info update (kms_cfg_t from kms_scenario on; the ports are not in the body).
inline constexpr BodyField kKmsCfgFields[] = {
    {"manager_ip", 16, true, "management address the VBSs are told by, text NUL-padded"},
    {"kms_scenario", 256, false, "key-management scenario, text NUL-padded (255 read)"},
    {"kms_type", 256, false, "key-management type, text NUL-padded (255 read)"},
    {"kms_address", 256, false, "key-management service address, text NUL-padded (255 read)"},
    {"iam_address", 256, false, "IAM address, text NUL-padded (255 read)"},
    {"wqv_domain", 256, false, "domain, text NUL-padded (255 read)"},
    {"wqv_xrole", 256, false, "role, text NUL-padded (255 read)"},
    {"wqv_account", 256, false, "account, text NUL-padded (255 read)"},
    {"wqv_passwd", 212, false, "secret"},
};
inline constexpr BodyLayout kKmsCfgBody = {0xF46, kKmsCfgFields, 9, true};

// 0xF00 clear node (clear_node_v51_t, then the cluster serial and, in the long form, a ZooKeeper type):
// both forms at every message version, told apart by their length.
inline constexpr BodyField kClearNodeFields[] = {
    {"manager_ip", 64, false, "management address that asks, text NUL-padded (63 read)"},
    {"type", 16, false, "component type to clear, text NUL-padded (15 read)"},
    {"poolId", 2, false, "storage pool id, big-endian"},
    {"own_side", 1, false, "controller side: 1 this one, 0 the opposite one"},
    {"esn", 32, false,
     "cluster serial, text NUL-padded (31 read): from message version 43 on another cluster's is refused unless "
     "type is vbs"},
    {"zkType", 64, false, "ZooKeeper type, text NUL-padded (63 read)"},
};
inline constexpr BodyLayout kClearNodeZkBody = {
    .code = 0xF00, .fields = kClearNodeFields, .count = 6, .at_least = false, .form = "with a ZooKeeper type"};
inline constexpr BodyLayout kClearNodeBody = {.code = 0xF00,
                                              .fields = kClearNodeFields,
                                              .count = 5,
                                              .at_least = false,
                                              .form = "without a ZooKeeper type",
                                              .next_form = &kClearNodeZkBody};

// 0x28 change manager ip (AllIpInfo): four addresses, or five with the node's own; both forms at every
// message version, told apart by their length.
inline constexpr BodyField kChangeManagerIpFields[] = {
    {"oldFloatIp", 16, true, "the management service's address until now, text NUL-padded (16/63 read)"},
    {"newFloatIp", 16, true, "its new address, text NUL-padded (16/63 read)"},
    {"firstUviIp", 16, true, "the first management node's address, text NUL-padded (16/63 read)"},
    {"secondUviIp", 16, true, "the second management node's address, text NUL-padded (16/63 read); \"--\": none"},
    {"uvoManagerIp", 16, true, "this node's own new management address, text NUL-padded (16/63 read)"},
};
inline constexpr BodyLayout kChangeManagerIpOwnBody = {.code = 0x28,
                                                       .fields = kChangeManagerIpFields,
                                                       .count = 5,
                                                       .at_least = false,
                                                       .form = "with the node's own new address"};
inline constexpr BodyLayout kChangeManagerIpBody = {.code = 0x28,
                                                    .fields = kChangeManagerIpFields,
                                                    .count = 4,
                                                    .at_least = false,
                                                    .form = "the node's own address unchanged",
                                                    .next_form = &kChangeManagerIpOwnBody};

// 0x445 mdc info change: at message version 0 (mdc_change, mdc_info records), else the versioned body,
// whose address and records widen with the version (mdc_info_v1, mdc_info_v51_from_v1 and
// mdc_info_v52_from_v1 records). Every integer big-endian.
inline constexpr BodyField kMdcChangeHeadFields[] = {
    {"uviip", 16, false, "management address the processes are told by, text NUL-padded (15 read)"},
    {"process_type", 2, false,
     "processes whose configuration follows: 0 OSD, 1 MDC, 2 VBS, 3 VFS, 5 all, 6 VFS and VBS, 7 KVS, 8 PLOG client; "
     "big-endian"},
    {"mdc_info_len", 2, false, "bytes of MDC records that follow (1 to 96 records), big-endian"},
};
inline constexpr BodyField kMdcChangeV1HeadFields[] = {
    {"uviip", 16, false, "as in the first form, but all 16 read"},
    {"process_type", 2, false, "as in the first form, big-endian"},
    {"mdc_info_len", 2, false, "as in the first form, big-endian"},
};
inline constexpr BodyField kMdcChangeWideHeadFields[] = {
    {"uviip", 64, false, "as in the first form (63 read)"},
    {"process_type", 2, false, "as in the first form, big-endian"},
    {"mdc_info_len", 2, false, "as in the first form, big-endian"},
};
inline constexpr BodyField kMdcInfoFields[] = {
    {"mdc_id", 2, false, "MDC id, big-endian"},
    {"mdc_ip", 16, false, "its service address, text NUL-padded (15 read)"},
    {"mdc_be_ip", 16, false, "its back-end address, text NUL-padded (15 read)"},
    {"mdc_port", 2, false, "its port, big-endian"},
};
inline constexpr BodyField kMdcInfoV1Fields[] = {
    {"mdc_id", 2, false, "MDC id, big-endian"},
    {"mdc_ips", 32, false, "its service addresses, text (32 read)"},
    {"mdc_be_ips", 32, false, "its back-end addresses, text (32 read)"},
    {"mdc_port", 2, false, "its port, big-endian"},
};
inline constexpr BodyField kMdcInfoV51Fields[] = {
    {"mdc_id", 2, false, "MDC id, big-endian"},
    {"mdc_ips", 128, false, "its service addresses, text NUL-padded (127 read)"},
    {"mdc_be_ips", 128, false, "its back-end addresses, text NUL-padded (127 read)"},
    {"mdc_port", 2, false, "its port, big-endian"},
};
inline constexpr BodyField kMdcInfoV52Fields[] = {
    {"mdc_id", 2, false, "MDC id, big-endian"},
    {"mdc_ips", 128, false, "its service addresses, text NUL-padded (127 read)"},
    {"mdc_be_ips", 512, false, "its back-end addresses, text NUL-padded (511 read)"},
    {"mdc_port", 2, false, "its port, big-endian"},
};
inline constexpr BodyLayout kMdcChangeV52Body = {.code = 0x445,
                                                 .fields = kMdcChangeWideHeadFields,
                                                 .count = 3,
                                                 .at_least = true,
                                                 .record = kMdcInfoV52Fields,
                                                 .record_count = 4,
                                                 .repeat = "mdc_info_len / 644",
                                                 .form = "versioned, long address, mdc_info_v52_from_v1 records",
                                                 .from_version = 52};
inline constexpr BodyLayout kMdcChangeV51Body = {.code = 0x445,
                                                 .fields = kMdcChangeWideHeadFields,
                                                 .count = 3,
                                                 .at_least = true,
                                                 .record = kMdcInfoV51Fields,
                                                 .record_count = 4,
                                                 .repeat = "mdc_info_len / 260",
                                                 .form = "versioned, long address, mdc_info_v51_from_v1 records",
                                                 .from_version = 1,
                                                 .to_version = 51,
                                                 .address_form = 64,
                                                 .next_form = &kMdcChangeV52Body};
inline constexpr BodyLayout kMdcChangeV1Body = {.code = 0x445,
                                                .fields = kMdcChangeV1HeadFields,
                                                .count = 3,
                                                .at_least = true,
                                                .record = kMdcInfoV1Fields,
                                                .record_count = 4,
                                                .repeat = "mdc_info_len / 68",
                                                .form = "versioned, short address, mdc_info_v1 records",
                                                .from_version = 1,
                                                .address_form = 16,
                                                .next_form = &kMdcChangeV51Body};
inline constexpr BodyLayout kMdcChangeBody = {.code = 0x445,
                                              .fields = kMdcChangeHeadFields,
                                              .count = 3,
                                              .at_least = true,
                                              .record = kMdcInfoFields,
                                              .record_count = 4,
                                              .repeat = "mdc_info_len / 36",
                                              .form = "mdc_change, mdc_info records",
                                              .to_version = 0,
                                              .next_form = &kMdcChangeV1Body};

inline constexpr const BodyLayout *kNodeBodies[] = {
    &kClearNodeBody, &kChangeManagerIpBody, &kMdcChangeBody,
    &kAddOpensmBody, &kKmsCfgBody,
    &kChangeTrelmIpBody, &kCheckNodeBody, &kPoolModeBody,
    &kQueryProgressInfoBody, &kQueryProcessInfoBody, &kStopServerBody,      &kToolStopServerBody,
    &kStopServerByTypeBody,  &kStartServerByTypeBody, &kToolRestartByTypeBody, &kRemonitorOsdBody,
    &kArdenelNotifyBody,     &kClearSystemEnvBody,   &kMdcOperateBody,      &kToolMdcOperateBody,
    &kRocePingLatBody,       &kCacheDiskChangeBody,  &kSwitchZkMasterBody,  &kOperateProcessBody,
    &kOperateAclBody,        &kOperateLsBody,        &kQueryLsViewBody,     &kDiskStatusBody,
    &kFaultOpBody,           &kQueryConfigParamBody, &kUpdateMkBody,        &kActiveMkBody,
    &kUpdateRootKeyBody,     &kCertUpdateBody,       &kServiceCertUpdateBody};
