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

inline constexpr const BodyLayout *kMaintBodies[] = {&kReplaceCacheBody, &kGetIscsiInfoBody, &kInquiryDiskBody};
