// Deployment, disk, storage pool, fault and configuration requests.
// Included by request_layouts.h only.
#pragma once

// 0x50E tool query process info.
inline constexpr BodyField kQueryProcessInfoFields[] = {
    {"manager_ip", 16, true, "management address the processes are listed by, text NUL-padded"},
    {"process_kind", 8, false, "process kind (ZK, MDC, OSD...), text NUL-padded (7 characters read)"},
};
inline constexpr BodyLayout kQueryProcessInfoBody = {0x50E, kQueryProcessInfoFields, 2, false};

inline constexpr const BodyLayout *kNodeBodies[] = {&kQueryProcessInfoBody};
