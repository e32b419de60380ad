// Maintenance requests decoded in handlers/maint_req_decode and the other management handlers (a-m).
// Included by request_layouts.h only.
#pragma once

// 0x1E replace cache (replace_ssd_cache_req).
inline constexpr BodyField kReplaceCacheFields[] = {
    {"pool_id", 2, false, "storage pool id, big-endian"},
    {"cache_esn", 64, false, "ESN of the new cache card, text NUL-padded"},
    {"cache_rack_id", 2, false, "rack id of its server, big-endian"},
    {"cache_chassis_id", 2, false, "chassis id, big-endian"},
    {"cache_server_id", 2, false, "server id, big-endian"},
    {"cache_slot_id", 2, false, "slot id, big-endian (not passed on)"},
};
inline constexpr BodyLayout kReplaceCacheBody = {0x1E, kReplaceCacheFields, 6, true};

// 0x1B force ssd card out (force_ssd_cache_out_req).
inline constexpr BodyField kForceCacheOutFields[] = {
    {"esn", 64, false, "ESN of the cache card to force out, text NUL-padded (63 read)"},
    {"pool_id", 2, false, "storage pool id, big-endian"},
};
inline constexpr BodyLayout kForceCacheOutBody = {0x1B, kForceCacheOutFields, 2, true};

// 0x66A query pool capacity from mdc (query_capacity_info_from_mdc_req).
inline constexpr BodyField kQueryCapacityFields[] = {
    {"pool_id", 2, false, "storage pool id, big-endian"},
};
inline constexpr BodyLayout kQueryCapacityBody = {0x66A, kQueryCapacityFields, 1, true};

// 0xF4F fast knick out disk (fast_knick_out_disk_req): 36 OSD slots whatever osd_num says.
inline constexpr BodyField kFastKickOutFields[] = {
    {"pool_id", 2, false, "storage pool id, big-endian"},
    {"data_redundancy", 1, false, "data redundancy of the pool"},
    {"osd_num", 2, false, "OSDs to kick out, big-endian, at most 36"},
    {"osds", 36 * 72, false,
     "36 slots of 72 bytes, the first osd_num used: osd_esn (64, text NUL-padded, 63 read), 8 not read"},
    {"reserve", 32, false, "not read"},
};
inline constexpr BodyLayout kFastKickOutBody = {0xF4F, kFastKickOutFields, 5, true};

// 0x2A add iscsi and 0x2B delete iscsi (add_iscsi_portal_req): the same body.
inline constexpr BodyField kIscsiPortalFields[] = {
    {"manager_ip", 16, true, "management address of the VBSs, text NUL-padded (a 16-byte field read whole, 63 of 64)"},
    {"ip", 64, false, "portal address, text NUL-padded (63 read)"},
    {"port", 4, false, "portal port, big-endian"},
    {"reserve", 8, false, "not read"},
};
inline constexpr BodyLayout kAddIscsiBody = {0x2A, kIscsiPortalFields, 4, true};
inline constexpr BodyLayout kDeleteIscsiBody = {0x2B, kIscsiPortalFields, 4, true};

// 0x2C get iscsi info (qry_iscsi_portal_req).
inline constexpr BodyField kGetIscsiInfoFields[] = {
    {"manager_ip", 16, true, "management address the VBSs are asked by, text NUL-padded"},
};
inline constexpr BodyLayout kGetIscsiInfoBody = {0x2C, kGetIscsiInfoFields, 1, false};

// 0xF02 inquiry disk (scan_disk_req_t).
inline constexpr BodyField kInquiryDiskFields[] = {
    {"disk_type", 48, false, "disk type asked for, text NUL-padded"},
    {"pool_id", 2, false, "storage pool id, big-endian"},
};
inline constexpr BodyLayout kInquiryDiskBody = {0xF02, kInquiryDiskFields, 2, false};

// 0x527 upgrade notify to uvo.
inline constexpr BodyField kUpgradeNotifyFields[] = {
    {"type", 4, false, "0: versions reported at the report service's next cycle; else all reported now (host byte order)"},
};
inline constexpr BodyLayout kUpgradeNotifyBody = {0x527, kUpgradeNotifyFields, 1, false};

// 0x528 nic proto drop and err test.
inline constexpr BodyField kProtoErrTestFields[] = {
    {"value", 4, false, "non-zero: NIC error counters come from the test source, signed, host byte order"},
};
inline constexpr BodyLayout kProtoErrTestBody = {0x528, kProtoErrTestFields, 1, false};

// 0xB22 modify arp period.
inline constexpr BodyField kArpPeriodFields[] = {
    {"period", 4, false, "period of the free-ARP sender, big-endian"},
};
inline constexpr BodyLayout kArpPeriodBody = {0xB22, kArpPeriodFields, 1, true};

// 0xB21 sync bmc new password. The password is named only.
inline constexpr BodyField kSyncBmcPwdFields[] = {
    {"username", 64, false, "BMC account, text NUL-padded (all 64 read)"},
    {"pwd", 256, false, "secret"},
};
inline constexpr BodyLayout kSyncBmcPwdBody = {0xB21, kSyncBmcPwdFields, 2, true};

// 0xB310 modify lumac password (ModifyLumacPwdInfo). The passwords are named only.
inline constexpr BodyField kModifyLumacPwdFields[] = {
    {"username", 64, false, "BMC account, text NUL-padded (63 read)"},
    {"curPwd", 256, false, "secret"},
    {"newPwd", 256, false, "secret"},
};
inline constexpr BodyLayout kModifyLumacPwdBody = {0xB310, kModifyLumacPwdFields, 3, true};

// 0xF38 uvi transfer file to local: a head, then content_len bytes of content.
inline constexpr BodyField kTransferFileFields[] = {
    {"content_len", 4, false, "bytes of content after the head, at most 10,000,000, host byte order (not swapped)"},
    {"file_name", 256, false, "target path, one of the allowed names exactly, text NUL-padded (255 read)"},
};
inline constexpr BodyField kTransferFileContentFields[] = {
    {"content", 1, false, "one byte of the file's new content"},
};
inline constexpr BodyLayout kTransferFileBody = {0xF38, kTransferFileFields, 2, true, kTransferFileContentFields, 1,
                                                 "content_len"};

// 0xF76 query NRV_GLOBAL_KEY value (get_nrv_global_key_value_info). At message versions below 42 and at
// 50 the address takes the first 16 bytes and the key follows at 16, the body still 160 bytes.
inline constexpr BodyField kGlobalKeyFields[] = {
    {"manage_ip", 64, false, "management address, text ended by a NUL within the field (16 bytes before version 42 and at 50)"},
    {"nrv_global_key", 64, false, "key of section NRV_GLOBAL, text ended by a NUL within 64 bytes (from offset 16 before version 42 and at 50)"},
    {"reserved", 32, false, "not read"},
};
inline constexpr BodyLayout kGlobalKeyBody = {0xF76, kGlobalKeyFields, 3, false};

// 0x350 query switch port status.
inline constexpr BodyField kSwitchPortFields[] = {
    {"guid", 19, false, "GUID of the InfiniBand switch, text (all 19 read)"},
};
inline constexpr BodyLayout kSwitchPortBody = {0x350, kSwitchPortFields, 1, true};

// 0x434 bakup_mdc_metadata.
inline constexpr BodyField kMdcBackupFields[] = {
    {"label", 64, false, "backup label, text NUL-padded (63 read)"},
    {"sequence", 8, false, "current backup sequence number, signed, host byte order (not swapped)"},
};
inline constexpr BodyLayout kMdcBackupBody = {0x434, kMdcBackupFields, 2, true};

// 0x780, 0xB13, 0xB15 and 0x435, the other metadata backups: the same body.
inline constexpr BodyField kMetadataBackupFields[] = {
    {"manager_ip", 16, true, "management address, text NUL-padded (all but its last byte read)"},
    {"label", 64, false, "backup label, text NUL-padded (63 read)"},
    {"sequence", 8, false, "current backup sequence number, signed, host byte order (not swapped)"},
};
inline constexpr BodyLayout kCcdbBackupBody = {0x780, kMetadataBackupFields, 3, true};
inline constexpr BodyLayout kZkBackupBody = {0xB13, kMetadataBackupFields, 3, true};
inline constexpr BodyLayout kCcdbxBackupBody = {0xB15, kMetadataBackupFields, 3, true};
inline constexpr BodyLayout kVbsBackupBody = {0x435, kMetadataBackupFields, 3, true};

// 0x514 upload file to manager (upload_file_info).
inline constexpr BodyField kUploadFileFields[] = {
    {"user", 21, false, "upload account, text NUL-padded (20 read)"},
    {"filepath", 256, false, "node file to upload, text NUL-padded (255 read)"},
};
inline constexpr BodyLayout kUploadFileBody = {0x514, kUploadFileFields, 2, false};

// 0x33 add vbs to mdc and 0x34 delete vbs from mdc: a head, then vbs_num records (a partial record
// at the end is not read).
inline constexpr BodyField kVbsHeadFields[] = {
    {"client_type", 1, false, "0 or 1, signed; other values refused"},
    {"vbs_num", 2, false, "number of VBS records that follow, 1 to 10240, big-endian"},
};
inline constexpr BodyField kAddVbsRecord[] = {
    {"vbs_nid", 4, false, "VBS node id, big-endian"},
    {"manager_ip", 16, true, "its management address, text NUL-padded"},
    {"storage_ip", 16, true, "its storage address, text NUL-padded"},
    {"vbs_port", 2, false, "its port, big-endian"},
    {"vbs_type", 1, false, "VBS type"},
};
inline constexpr BodyField kDeleteVbsRecord[] = {
    {"vbs_id", 4, false, "VBS id, big-endian"},
};
inline constexpr BodyLayout kAddVbsBody = {0x33, kVbsHeadFields, 2, false, kAddVbsRecord, 5, "vbs_num"};
inline constexpr BodyLayout kDeleteVbsBody = {0x34, kVbsHeadFields, 2, false, kDeleteVbsRecord, 1, "vbs_num"};

// 0x302 write media and 0x303 clear media (OpMediaReq): a count, then that many media records.
inline constexpr BodyField kOpMediaFields[] = {
    {"media_num", 4, false, "number of media records that follow, 1 to 512, big-endian"},
};
inline constexpr BodyField kOpMediaRecord[] = {
    {"slot_no", 4, false, "slot of the medium, big-endian"},
    {"media_esn", 64, false, "its serial number, text NUL-padded (63 read)"},
    {"media_name", 64, false, "its device name, text NUL-padded (63 read)"},
};
inline constexpr BodyLayout kWriteMediaBody = {0x302, kOpMediaFields, 1, true, kOpMediaRecord, 3, "media_num"};
inline constexpr BodyLayout kClearMediaBody = {0x303, kOpMediaFields, 1, true, kOpMediaRecord, 3, "media_num"};

// 0xF04 query cache (query_cache_req_t): a head, then cache_num serial numbers.
inline constexpr BodyField kQueryCacheFields[] = {
    {"cache_type", 48, false, "cache type, text NUL-padded (47 read)"},
    {"ignore_not_exist_disk", 1, false, "non-zero: a serial this node does not have is skipped, not refused"},
    {"cache_num", 2, false, "number of serial numbers that follow, at most 49152, big-endian"},
};
inline constexpr BodyField kQueryCacheRecord[] = {
    {"cache_esn", 64, false, "serial number of a cache medium, text (64 read)"},
};
inline constexpr BodyLayout kQueryCacheBody = {0xF04, kQueryCacheFields, 3, true, kQueryCacheRecord, 1, "cache_num"};

inline constexpr const BodyLayout *kMaintBodies[] = {
    &kWriteMediaBody,   &kClearMediaBody,    &kQueryCacheBody,
    &kAddVbsBody,       &kDeleteVbsBody,
    &kReplaceCacheBody, &kForceCacheOutBody, &kQueryCapacityBody, &kFastKickOutBody,   &kAddIscsiBody,
    &kDeleteIscsiBody,  &kGetIscsiInfoBody,  &kInquiryDiskBody,   &kUpgradeNotifyBody, &kProtoErrTestBody,
    &kArpPeriodBody,    &kSyncBmcPwdBody,    &kModifyLumacPwdBody, &kTransferFileBody, &kGlobalKeyBody,
    &kSwitchPortBody,   &kMdcBackupBody,     &kCcdbBackupBody,    &kZkBackupBody,      &kCcdbxBackupBody,
    &kVbsBackupBody,    &kUploadFileBody};
