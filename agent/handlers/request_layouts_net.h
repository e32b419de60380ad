// Network configuration, routes and network sub-health requests.
// Included by request_layouts.h only.
#pragma once

// 0xF100 config ctrl ip info (ctrl_ip_config_msg).
inline constexpr BodyField kCtrlIpFields[] = {
    {"ip", 64, false, "control address, text NUL-padded"},
    {"prefix", 64, false, "its prefix length, text NUL-padded"},
    {"gateway", 64, false, "its gateway, text NUL-padded"},
    {"port_list", 128, false, "network ports it is laid on, text NUL-padded"},
};
inline constexpr BodyLayout kCtrlIpBody = {0xF100, kCtrlIpFields, 4, false};

// 0xF96 delete policy routes (one_policy_route_info): one route.
inline constexpr BodyField kDeleteRouteFields[] = {
    {"destination", 64, false, "route destination, text NUL-padded (63 read)"},
    {"prefix", 2, false, "its prefix length, host byte order (not swapped)"},
    {"gateway", 64, false, "gateway, text NUL-padded (63 read)"},
    {"port_name", 64, false, "network port, text NUL-padded (63 read)"},
};
inline constexpr BodyLayout kDeleteRouteBody = {0xF96, kDeleteRouteFields, 4, false};

inline constexpr const BodyLayout *kNetBodies[] = {&kCtrlIpBody, &kDeleteRouteBody};
