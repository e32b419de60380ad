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

inline constexpr const BodyLayout *kServiceBodies[] = {&kQueryIpBody, &kCheckComponentBody};
