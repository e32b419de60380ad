// Request bodies read from a fixed layout, field by field. The decoders take their lengths and offsets
// from these tables and nrv_mgmt_client --help TYPE prints them, so what the client tells a user and
// what the agent reads cannot differ. Where a packed record holds the body, its header ties the table
// to the record's offsets and size with static_asserts. Self-contained: the client includes it alone.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct BodyField {
  const char *name;
  uint32_t size;  // bytes; for an address field its short form's
  bool address;   // an address text: BodyAddressLen(version) bytes
  const char *meaning;
};

struct BodyLayout {
  uint32_t code;  // the command's type word
  const BodyField *fields;
  size_t count;
  bool at_least;  // a longer body is taken, the bytes past the layout ignored
};

// An address field's width at a message version: the long form from version 42 on, except 50.
constexpr uint32_t BodyAddressLen(uint8_t version) { return version >= 42 && version != 50 ? 64 : 16; }

constexpr uint32_t BodyFieldSize(const BodyField &f, uint8_t version) {
  return f.address ? BodyAddressLen(version) : f.size;
}

constexpr uint32_t BodyFieldOffset(const BodyLayout &l, size_t index, uint8_t version) {
  uint32_t offset = 0;
  for (size_t i = 0; i < index && i < l.count; ++i) offset += BodyFieldSize(l.fields[i], version);
  return offset;
}

constexpr uint32_t BodyLayoutSize(const BodyLayout &l, uint8_t version) {
  return BodyFieldOffset(l, l.count, version);
}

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

// 0x22 query osd info.
inline constexpr BodyField kQueryOsdInfoFields[] = {
    {"pool_id", 2, false, "storage pool id, big-endian"},
};
inline constexpr BodyLayout kQueryOsdInfoBody = {0x22, kQueryOsdInfoFields, 1, false};

// 0x2C get iscsi info (qry_iscsi_portal_req).
inline constexpr BodyField kGetIscsiInfoFields[] = {
    {"manager_ip", 16, true, "management address the VBSs are asked by, text NUL-padded"},
};
inline constexpr BodyLayout kGetIscsiInfoBody = {0x2C, kGetIscsiInfoFields, 1, false};

// 0x50E tool query process info.
inline constexpr BodyField kQueryProcessInfoFields[] = {
    {"manager_ip", 16, true, "management address the processes are listed by, text NUL-padded"},
    {"process_kind", 8, false, "process kind (ZK, MDC, OSD...), text NUL-padded (7 characters read)"},
};
inline constexpr BodyLayout kQueryProcessInfoBody = {0x50E, kQueryProcessInfoFields, 2, false};

// 0xF02 inquiry disk (scan_disk_req_t).
inline constexpr BodyField kInquiryDiskFields[] = {
    {"disk_type", 48, false, "disk type asked for, text NUL-padded"},
    {"pool_id", 2, false, "storage pool id, big-endian"},
};
inline constexpr BodyLayout kInquiryDiskBody = {0xF02, kInquiryDiskFields, 2, false};

// 0x36 flush ssd cache and 0x4F its progress (flush_ssd_cache_req_t): the same body. Its numbers are
// copied as they come, unswapped: the agent host's own order.
inline constexpr BodyField kFlushCacheFields[] = {
    {"pool_id", 2, false, "storage pool id, in the agent host's byte order (not swapped)"},
    {"dev", 2, false, "0: the SSD cache; else the battery-backed cache (host byte order)"},
};
inline constexpr BodyLayout kFlushCacheBody = {0x36, kFlushCacheFields, 2, true};
inline constexpr BodyLayout kFlushCacheProgressBody = {0x4F, kFlushCacheFields, 2, true};

// 0xA11 check esn (agent_check_esn_req).
inline constexpr BodyField kCheckEsnFields[] = {
    {"esn", 32, false, "cluster serial number to compare with this node's, text NUL-padded"},
};
inline constexpr BodyLayout kCheckEsnBody = {0xA11, kCheckEsnFields, 1, true};

// 0xF58 query ip (ip_req_info).
inline constexpr BodyField kQueryIpFields[] = {
    {"ip_mask", 64, false, "network whose addresses are asked (empty: by port), text NUL-padded (63 read)"},
    {"net_port", 256, false, "network port whose addresses are asked, text NUL-padded (255 read)"},
};
inline constexpr BodyLayout kQueryIpBody = {0xF58, kQueryIpFields, 2, false};

// 0xF100 config ctrl ip info (ctrl_ip_config_msg).
inline constexpr BodyField kCtrlIpFields[] = {
    {"ip", 64, false, "control address, text NUL-padded"},
    {"prefix", 64, false, "its prefix length, text NUL-padded"},
    {"gateway", 64, false, "its gateway, text NUL-padded"},
    {"port_list", 128, false, "network ports it is laid on, text NUL-padded"},
};
inline constexpr BodyLayout kCtrlIpBody = {0xF100, kCtrlIpFields, 4, false};

// 0xF4B check component node (component_check_process_req_t): numbers copied unswapped.
inline constexpr BodyField kCheckComponentFields[] = {
    {"component_type", 64, false, "component type, text NUL-padded"},
    {"controlClusterId", 4, false, "control cluster id, host byte order (0xFFFFFFFF: any cluster, nodeid then -1)"},
    {"process_type", 32, false, "process type, text NUL-padded (31 read)"},
    {"reserved", 64, false, "not read"},
    {"nodeid", 2, false, "process id, signed, host byte order (-1: any process of the type)"},
};
inline constexpr BodyLayout kCheckComponentBody = {0xF4B, kCheckComponentFields, 5, false};

// 0xF96 delete policy routes (one_policy_route_info): one route.
inline constexpr BodyField kDeleteRouteFields[] = {
    {"destination", 64, false, "route destination, text NUL-padded (63 read)"},
    {"prefix", 2, false, "its prefix length, host byte order (not swapped)"},
    {"gateway", 64, false, "gateway, text NUL-padded (63 read)"},
    {"port_name", 64, false, "network port, text NUL-padded (63 read)"},
};
inline constexpr BodyLayout kDeleteRouteBody = {0xF96, kDeleteRouteFields, 4, false};

inline constexpr const BodyLayout *kBodyLayouts[] = {
    &kReplaceCacheBody, &kQueryOsdInfoBody, &kGetIscsiInfoBody,       &kQueryProcessInfoBody,
    &kInquiryDiskBody,  &kFlushCacheBody,   &kFlushCacheProgressBody, &kCheckEsnBody,
    &kQueryIpBody,      &kCtrlIpBody,       &kCheckComponentBody,     &kDeleteRouteBody};

// The layout of a command's request body, or nullptr when it is not read from a fixed layout.
constexpr const BodyLayout *FindBodyLayout(uint32_t code) {
  for (const BodyLayout *l : kBodyLayouts) {
    if (l->code == code) return l;
  }
  return nullptr;
}
