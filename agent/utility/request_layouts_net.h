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

// 0xF96 delete policy routes (one_policy_route_info): one route. The same record follows the count of
// 0xF95 set policy routes.
inline constexpr BodyField kDeleteRouteFields[] = {
    {"destination", 64, false, "route destination, text NUL-padded (63 read)"},
    {"prefix", 2, false, "its prefix length, host byte order (not swapped)"},
    {"gateway", 64, false, "gateway, text NUL-padded (63 read)"},
    {"port_name", 64, false, "network port, text NUL-padded (63 read)"},
};
inline constexpr BodyLayout kDeleteRouteBody = {0xF96, kDeleteRouteFields, 4, false};

// 0xF95 set policy routes: a count, then that many one_policy_route_info records, nothing after them.
inline constexpr BodyField kSetRoutesFields[] = {
    {"count", 1, false, "number of routes that follow (1-255)"},
};
inline constexpr BodyLayout kSetRoutesBody = {0xF95, kSetRoutesFields, 1, false, kDeleteRouteFields, 4, "count"};

// 0xF0E set policy route (policy_route_info_t): a route through each of two ports.
inline constexpr BodyField kSetRouteFields[] = {
    {"port_name1", 32, false, "first network port, text NUL-padded (31 read)"},
    {"port_name2", 32, false, "second network port, text NUL-padded (31 read)"},
    {"gateway1", 64, false, "gateway of the first port, text NUL-padded (63 read)"},
    {"gateway2", 64, false, "gateway of the second port, text NUL-padded (63 read)"},
    {"srcIp1", 64, false, "source address of the first port, text NUL-padded (63 read)"},
    {"srcIp2", 64, false, "source address of the second port, text NUL-padded (63 read)"},
};
inline constexpr BodyLayout kSetRouteBody = {0xF0E, kSetRouteFields, 6, true};

// 0xF0D clear policy route, 0xB30 query policy route, 0xF97 query policy routes: an optional port name.
inline constexpr BodyField kRoutePortFields[] = {
    {"port_name", 64, false,
     "network port, text NUL-padded (63 read); optional: no body, or one of another length, names none "
     "(0xF0D and 0xB30 refuse a longer one)"},
};
inline constexpr BodyLayout kClearRouteBody = {0xF0D, kRoutePortFields, 1, false};
inline constexpr BodyLayout kQueryRouteBody = {0xB30, kRoutePortFields, 1, false};
inline constexpr BodyLayout kQueryRoutesBody = {0xF97, kRoutePortFields, 1, false};

// 0x45 set net info: a head, then port_num port records.
inline constexpr BodyField kSetNetInfoFields[] = {
    {"nic_id", 4, false, "NIC id, big-endian"},
    {"nic_type", 32, false, "NIC type, text NUL-padded (31 read)"},
    {"port_num", 4, false, "number of port records that follow, big-endian (1-100)"},
};
inline constexpr BodyField kSetNetInfoPortFields[] = {
    {"uplink_port", 32, false, "port name, text NUL-padded (31 read)"},
    {"speed", 4, false, "its speed, big-endian"},
    {"mac", 128, false, "its MAC address, text NUL-padded (127 read)"},
    {"pcibus", 32, false, "its PCI bus, text NUL-padded (31 read)"},
};
inline constexpr BodyLayout kSetNetInfoBody = {0x45, kSetNetInfoFields, 3, true, kSetNetInfoPortFields, 4, "port_num"};

// 0x48 set net config: deletes a bond.
inline constexpr BodyField kDeleteNetCfgFields[] = {
    {"bond_name", 256, false, "bond to delete, text NUL-padded (255 read); a body of 512 bytes or more is refused"},
};
inline constexpr BodyLayout kDeleteNetCfgBody = {0x48, kDeleteNetCfgFields, 1, true};

// 0x4A query net op result.
inline constexpr BodyField kQueryNetOpFields[] = {
    {"query_type", 32, false, "kind of operation asked about, text NUL-padded (31 read)"},
    {"name", 256, false, "its object's name, text NUL-padded (255 read)"},
};
inline constexpr BodyLayout kQueryNetOpBody = {0x4A, kQueryNetOpFields, 2, true};

// 0x104 batch create arrg (a bond): a head, then port_num port names.
inline constexpr BodyField kBatchBondFields[] = {
    {"bond_name", 256, false, "bond name, text NUL-padded (255 read)"},
    {"description", 1024, false, "description, text (not passed on)"},
    {"strategy", 4, false, "bond strategy, big-endian"},
    {"port_num", 4, false, "number of port names that follow, big-endian (1-100)"},
};
inline constexpr BodyField kBatchBondPortFields[] = {
    {"port_list", 32, false, "member port, text NUL-padded (31 read)"},
};
inline constexpr BodyLayout kBatchBondBody = {0x104, kBatchBondFields, 4, true, kBatchBondPortFields, 1, "port_num"};

// 0x105 batch set ip (set_net_vlan_req): its addresses short or long by message version, its mask too.
inline constexpr BodyField kBatchSetIpFields[] = {
    {"name", 256, false, "VLAN interface name, text NUL-padded (255 read; passed on only with a VLAN id)"},
    {"description", 1024, false, "description, text (not passed on)"},
    {"bond_name", 256, false, "bond or port the address goes on, text NUL-padded (255 read)"},
    {"vlan_id", 4, false, "VLAN id, big-endian; 0xFFFFFFFF: none"},
    {"net_addr", 16, false, "address, text NUL-padded (15 read)"},
    {"net_mask", 32, false, "its net mask, text NUL-padded (31 read)"},
    {"gateway", 16, false, "its gateway, text NUL-padded (15 read)"},
    {"tx_limit", 4, false, "big-endian (not passed on)"},
};
inline constexpr BodyField kBatchSetIpWideFields[] = {
    {"name", 256, false, "as in the short form"},
    {"description", 1024, false, "as in the short form"},
    {"bond_name", 256, false, "as in the short form"},
    {"vlan_id", 4, false, "as in the short form"},
    {"net_addr", 64, false, "address, text NUL-padded (63 read)"},
    {"net_mask", 64, false, "its net mask, text NUL-padded (63 read)"},
    {"gateway", 64, false, "its gateway, text NUL-padded (63 read)"},
    {"tx_limit", 4, false, "as in the short form"},
};
inline constexpr BodyLayout kBatchSetIpWideBody = {.code = 0x105,
                                                   .fields = kBatchSetIpWideFields,
                                                   .count = 8,
                                                   .at_least = true,
                                                   .form = "long addresses",
                                                   .address_form = 64};
inline constexpr BodyLayout kBatchSetIpBody = {.code = 0x105,
                                               .fields = kBatchSetIpFields,
                                               .count = 8,
                                               .at_least = true,
                                               .form = "short addresses",
                                               .address_form = 16,
                                               .next_form = &kBatchSetIpWideBody};

// 0x115 delete server IP.
inline constexpr BodyField kDeleteServerIpFields[] = {
    {"name", 256, false, "interface, text NUL-padded (255 read)"},
    {"vlan_id", 4, false, "its VLAN id, signed, host byte order (not swapped)"},
};
inline constexpr BodyLayout kDeleteServerIpBody = {0x115, kDeleteServerIpFields, 2, true};

// 0xB20 set control plane gateway.
inline constexpr BodyField kCtrlGatewayFields[] = {
    {"gateway", 16, true, "control-plane gateway, text NUL-padded (all but the last byte read)"},
};
inline constexpr BodyLayout kCtrlGatewayBody = {0xB20, kCtrlGatewayFields, 1, true};

// 0xF80 config physical port and 0xF82 configure bond (CFG_BOND_IPADDR_MSG): a name and a count, then
// that many BOND_IPADDR_INFO address records.
inline constexpr BodyField kBondIpAddrFields[] = {
    {"ip_address", 64, false, "address, text NUL-padded"},
    {"subnet_prefix", 64, false, "its prefix length, text NUL-padded"},
    {"default_gateway", 64, false, "its gateway, text NUL-padded"},
    {"transfer_protocol", 32, false, "protocol, text NUL-padded"},
    {"ip_usage", 128, false, "plane the address serves, text NUL-padded (not read by 0xF82)"},
};
inline constexpr BodyField kPortIpFields[] = {
    {"bond_name", 64, false, "physical port, text NUL-padded"},
    {"ip_num", 1, false, "number of address records that follow (1-255)"},
};
inline constexpr BodyLayout kPortIpBody = {0xF80, kPortIpFields, 2, true, kBondIpAddrFields, 5, "ip_num"};
inline constexpr BodyField kBondIpFields[] = {
    {"bond_name", 64, false, "bond, text NUL-padded"},
    {"ip_num", 1, false, "number of address records that follow: 1, any other refused"},
};
inline constexpr BodyLayout kBondIpBody = {0xF82, kBondIpFields, 2, true, kBondIpAddrFields, 5, "ip_num"};

// 0xF81 create bond (CREATE_BOND_INFO): a head, port_num member names, then two optional fields.
inline constexpr BodyField kCreateBondFields[] = {
    {"bond_name", 64, false, "bond to create, text NUL-padded"},
    {"bond_mode", 32, false, "its mode, text NUL-padded"},
    {"transfer_protocol", 32, false, "protocol, text NUL-padded"},
    {"port_num", 1, false,
     "number of member names that follow (0-16); after them an optional MTU (4 bytes, host byte order, 1500 "
     "without) and an optional stack flag byte (non-zero: set)"},
};
inline constexpr BodyField kCreateBondPortFields[] = {
    {"port_name", 64, false, "member port, text with a NUL within its 64 bytes"},
};
inline constexpr BodyLayout kCreateBondBody = {
    0xF81, kCreateBondFields, 4, false, kCreateBondPortFields, 1, "port_num"};

// 0xF89 modify network port ip (MODIFY_PORT_IP_ADDR_INFO).
inline constexpr BodyField kModifyPortIpFields[] = {
    {"port_name", 64, false, "network port, text NUL-padded"},
    {"ip_address", 64, false, "its address to change, text NUL-padded"},
    {"modify_ip_address", 64, false, "new address, text NUL-padded"},
    {"modify_subnet_prefix", 64, false, "its prefix length, text NUL-padded"},
    {"modify_default_gateway", 64, false, "its gateway, text NUL-padded"},
};
inline constexpr BodyLayout kModifyPortIpBody = {0xF89, kModifyPortIpFields, 5, true};

// 0xF8A delete network port ip.
inline constexpr BodyField kDeletePortIpFields[] = {
    {"port_name", 64, false, "network port, text NUL-padded"},
    {"ip_address", 64, false, "address to delete from it, text NUL-padded"},
};
inline constexpr BodyLayout kDeletePortIpBody = {0xF8A, kDeletePortIpFields, 2, false};

// 0xF8B delete network platform config (DELETE_NETWORK_PLANE_MSG).
inline constexpr BodyField kDeletePlaneFields[] = {
    {"ip_usage", 128, false, "plane whose network is cleared, text NUL-padded"},
};
inline constexpr BodyLayout kDeletePlaneBody = {0xF8B, kDeletePlaneFields, 1, true};

// 0xF8C config trelm network (CFG_TRELM_NETWORK_INFO): address, mask, gateway and port of each network.
inline constexpr BodyField kTrelmNetworkFields[] = {
    {"frontIp", 64, false, "front-end address, text NUL-padded"},
    {"frontMask", 64, false, "front-end mask, text NUL-padded"},
    {"frontGateway", 64, false, "front-end gateway, text NUL-padded"},
    {"frontPortName", 64, false, "front-end port, text NUL-padded"},
    {"backendIp", 64, false, "back-end address, text NUL-padded"},
    {"backendMask", 64, false, "back-end mask, text NUL-padded"},
    {"backendGateway", 64, false, "back-end gateway, text NUL-padded"},
    {"backendPortName", 64, false, "back-end port, text NUL-padded"},
    {"managementIp", 64, false, "management address, text NUL-padded"},
    {"managementMask", 64, false, "management mask, text NUL-padded"},
    {"managementGateway", 64, false, "management gateway, text NUL-padded"},
    {"managementPortName", 64, false, "management port, text NUL-padded"},
    {"trelmIp", 64, false, "object-service address, text NUL-padded"},
    {"trelmMask", 64, false, "object-service mask, text NUL-padded"},
    {"trelmGateway", 64, false, "object-service gateway, text NUL-padded"},
    {"trelmPortName", 64, false, "object-service port, text NUL-padded"},
    {"secondTrelmIp", 64, false, "second object-service address, text NUL-padded"},
    {"secondTrelmMask", 64, false, "second object-service mask, text NUL-padded"},
    {"secondTrelmGateway", 64, false, "second object-service gateway, text NUL-padded"},
    {"secondTrelmPortName", 64, false, "second object-service port, text NUL-padded"},
    {"trelmRepIp", 64, false, "replication address, text NUL-padded"},
    {"trelmRepMask", 64, false, "replication mask, text NUL-padded"},
    {"trelmRepGateway", 64, false, "replication gateway, text NUL-padded"},
    {"trelmRepPortName", 64, false, "replication port, text NUL-padded"},
    {"onlyAddRepFlag", 1, false, "1: write the replication network only"},
};
inline constexpr BodyLayout kTrelmNetworkBody = {0xF8C, kTrelmNetworkFields, 25, true};

// 0xF8D config 2nd trelm network (CFG_SECOND_TRELM_BUSINESS_IP_INFO).
inline constexpr BodyField kSecondTrelmFields[] = {
    {"secondTrelmIp", 64, false, "second object-service address, text NUL-padded"},
    {"secondTrelmMask", 64, false, "its mask, text NUL-padded"},
    {"secondTrelmGateway", 64, false, "its gateway, text NUL-padded"},
    {"secondTrelmPortName", 64, false, "its port, text NUL-padded"},
};
inline constexpr BodyLayout kSecondTrelmBody = {0xF8D, kSecondTrelmFields, 4, true};

// 0xF16 subhealth ping event (ip_fault_req_v51): numbers copied unswapped.
inline constexpr BodyField kPingEventFields[] = {
    {"fault_storage_ip", 64, false, "storage address that failed, text with a NUL within its 64 bytes"},
    {"nic_drop", 4, false, "packet-drop mark, host byte order"},
    {"nic_lat", 4, false, "latency mark, host byte order"},
    {"storage_net_type", 1, false, "storage plane: 0 back-end, 1 front-end; others refused"},
    {"reserved", 31, false, "not read"},
};
inline constexpr BodyLayout kPingEventBody = {0xF16, kPingEventFields, 5, false};

// 0x839 subhealth speed down event: a count, then that many speed_down_event_t records, nothing after.
inline constexpr BodyField kSpeedDownFields[] = {
    {"num", 4, false, "number of records that follow, host byte order (at least 1)"},
};
inline constexpr BodyField kSpeedDownRecordFields[] = {
    {"nic_name", 16, false, "NIC, text NUL-padded (15 read)"},
    {"origin_speed", 8, false, "its former speed, host byte order (low 16 bits kept)"},
    {"curr_speed", 8, false, "its speed now, host byte order (low 16 bits kept)"},
    {"reserved", 32, false, "not read"},
};
inline constexpr BodyLayout kSpeedDownBody = {0x839, kSpeedDownFields, 1, false, kSpeedDownRecordFields, 4, "num"};

// 0xF111 query network ip.
inline constexpr BodyField kStorageNetworkIpFields[] = {
    {"ip", 64, false, "storage address whose network is asked, text NUL-padded (63 read)"},
};
inline constexpr BodyLayout kStorageNetworkIpBody = {0xF111, kStorageNetworkIpFields, 1, true};

inline constexpr const BodyLayout *kNetBodies[] = {
    &kCtrlIpBody,       &kDeleteRouteBody, &kSetRoutesBody,      &kSetRouteBody,     &kClearRouteBody,
    &kQueryRouteBody,   &kQueryRoutesBody, &kSetNetInfoBody,     &kDeleteNetCfgBody, &kQueryNetOpBody,
    &kBatchBondBody,    &kBatchSetIpBody,  &kDeleteServerIpBody, &kCtrlGatewayBody,  &kCreateBondBody,
    &kPortIpBody,       &kBondIpBody,      &kModifyPortIpBody,   &kDeletePortIpBody, &kDeletePlaneBody,
    &kTrelmNetworkBody, &kSecondTrelmBody, &kPingEventBody,      &kSpeedDownBody,    &kStorageNetworkIpBody};
