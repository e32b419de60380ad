// The network configuration commands: bonds, physical ports and their addresses (0xF80-0xF83, 0xF89,
// 0xF8A), the control-plane address, the object-service networks and the small network commands
// (0xF100, 0xF101, 0xF8C, 0xF8D, 0xB20, 0xB25, 0xA302), and the network plan (0xF84, 0xF88, 0xF8B).
// Each request text that reaches a network script is checked for injection characters and passed as
// exactly one argument; a refused text runs nothing. Wire records packed, integers in host byte order
// unless said otherwise.
//
// Threads: the synchronous request thread, one request at a time; no state of their own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "utility/request_layouts.h"
#include "utility/nrv_req.h"

#pragma pack(push, 1)
// Head of a 0xF81 body: port_num names of 64 bytes follow at 129, then an optional u32 MTU and an
// optional stack-flag byte.
struct CREATE_BOND_INFO {
  char bond_name[64];
  char bond_mode[32];
  char transfer_protocol[32];
  uint8_t port_num;
  char port_name[16][64];
};
static_assert(offsetof(CREATE_BOND_INFO, port_name) == 129);
static_assert(BodyLayoutSize(kCreateBondBody, 0) == offsetof(CREATE_BOND_INFO, port_name) &&
              BodyRecordSize(kCreateBondBody, 0) == sizeof(CREATE_BOND_INFO::port_name[0]));
static_assert(BodyFieldAt(kCreateBondBody, 0, offsetof(CREATE_BOND_INFO, bond_name),
                                   sizeof(CREATE_BOND_INFO::bond_name)) &&
              BodyFieldAt(kCreateBondBody, 1, offsetof(CREATE_BOND_INFO, bond_mode),
                                   sizeof(CREATE_BOND_INFO::bond_mode)) &&
              BodyFieldAt(kCreateBondBody, 2, offsetof(CREATE_BOND_INFO, transfer_protocol),
                                   sizeof(CREATE_BOND_INFO::transfer_protocol)) &&
              BodyFieldAt(kCreateBondBody, 3, offsetof(CREATE_BOND_INFO, port_num),
                                   sizeof(CREATE_BOND_INFO::port_num)));

struct BOND_IPADDR_INFO {
  char ip_address[64];
  char subnet_prefix[64];
  char default_gateway[64];
  char transfer_protocol[32];
  char ip_usage[128];
};
static_assert(sizeof(BOND_IPADDR_INFO) == 352);
static_assert(BodyRecordSize(kPortIpBody, 0) == sizeof(BOND_IPADDR_INFO) &&
              BodyRecordSize(kBondIpBody, 0) == sizeof(BOND_IPADDR_INFO));
static_assert(BodyRecordFieldAt(kPortIpBody, 0, offsetof(BOND_IPADDR_INFO, ip_address),
                                         sizeof(BOND_IPADDR_INFO::ip_address)) &&
              BodyRecordFieldAt(kPortIpBody, 1, offsetof(BOND_IPADDR_INFO, subnet_prefix),
                                         sizeof(BOND_IPADDR_INFO::subnet_prefix)) &&
              BodyRecordFieldAt(kPortIpBody, 2, offsetof(BOND_IPADDR_INFO, default_gateway),
                                         sizeof(BOND_IPADDR_INFO::default_gateway)) &&
              BodyRecordFieldAt(kPortIpBody, 3, offsetof(BOND_IPADDR_INFO, transfer_protocol),
                                         sizeof(BOND_IPADDR_INFO::transfer_protocol)) &&
              BodyRecordFieldAt(kPortIpBody, 4, offsetof(BOND_IPADDR_INFO, ip_usage),
                                         sizeof(BOND_IPADDR_INFO::ip_usage)));

// 0xF82 (a bond name) and 0xF80 (a port name): ip_num records follow at 65.
struct CFG_BOND_IPADDR_MSG {
  char bond_name[64];
  uint8_t ip_num;
  BOND_IPADDR_INFO ip_info[32];
};
static_assert(offsetof(CFG_BOND_IPADDR_MSG, ip_info) == 65);
static_assert(BodyLayoutSize(kPortIpBody, 0) == offsetof(CFG_BOND_IPADDR_MSG, ip_info) &&
              BodyLayoutSize(kBondIpBody, 0) == offsetof(CFG_BOND_IPADDR_MSG, ip_info));
static_assert(BodyFieldAt(kPortIpBody, 0, offsetof(CFG_BOND_IPADDR_MSG, bond_name),
                                   sizeof(CFG_BOND_IPADDR_MSG::bond_name)) &&
              BodyFieldAt(kPortIpBody, 1, offsetof(CFG_BOND_IPADDR_MSG, ip_num),
                                   sizeof(CFG_BOND_IPADDR_MSG::ip_num)));
static_assert(BodyFieldAt(kBondIpBody, 0, offsetof(CFG_BOND_IPADDR_MSG, bond_name),
                                   sizeof(CFG_BOND_IPADDR_MSG::bond_name)) &&
              BodyFieldAt(kBondIpBody, 1, offsetof(CFG_BOND_IPADDR_MSG, ip_num),
                                   sizeof(CFG_BOND_IPADDR_MSG::ip_num)));

struct MODIFY_PORT_IP_ADDR_INFO {
  char port_name[64];
  char ip_address[64];
  char modify_ip_address[64];
  char modify_subnet_prefix[64];
  char modify_default_gateway[64];
};
static_assert(sizeof(MODIFY_PORT_IP_ADDR_INFO) == 320);
static_assert(BodyLayoutSize(kModifyPortIpBody, 0) == sizeof(MODIFY_PORT_IP_ADDR_INFO));
static_assert(BodyFieldAt(kModifyPortIpBody, 0, offsetof(MODIFY_PORT_IP_ADDR_INFO, port_name),
                                   sizeof(MODIFY_PORT_IP_ADDR_INFO::port_name)) &&
              BodyFieldAt(kModifyPortIpBody, 1, offsetof(MODIFY_PORT_IP_ADDR_INFO, ip_address),
                                   sizeof(MODIFY_PORT_IP_ADDR_INFO::ip_address)) &&
              BodyFieldAt(kModifyPortIpBody, 2, offsetof(MODIFY_PORT_IP_ADDR_INFO, modify_ip_address),
                                   sizeof(MODIFY_PORT_IP_ADDR_INFO::modify_ip_address)) &&
              BodyFieldAt(kModifyPortIpBody, 3, offsetof(MODIFY_PORT_IP_ADDR_INFO, modify_subnet_prefix),
                                   sizeof(MODIFY_PORT_IP_ADDR_INFO::modify_subnet_prefix)) &&
              BodyFieldAt(kModifyPortIpBody, 4, offsetof(MODIFY_PORT_IP_ADDR_INFO, modify_default_gateway),
                                   sizeof(MODIFY_PORT_IP_ADDR_INFO::modify_default_gateway)));

struct ctrl_ip_config_msg {
  char ip[64];
  char prefix[64];
  char gateway[64];
  char port_list[128];
};
static_assert(sizeof(ctrl_ip_config_msg) == 320);
static_assert(BodyLayoutSize(kCtrlIpBody, 0) == sizeof(ctrl_ip_config_msg) &&
              BodyFieldOffset(kCtrlIpBody, 0, 0) == offsetof(ctrl_ip_config_msg, ip) &&
              BodyFieldSize(kCtrlIpFields[0], 0) == sizeof(ctrl_ip_config_msg::ip) &&
              BodyFieldOffset(kCtrlIpBody, 1, 0) == offsetof(ctrl_ip_config_msg, prefix) &&
              BodyFieldSize(kCtrlIpFields[1], 0) == sizeof(ctrl_ip_config_msg::prefix) &&
              BodyFieldOffset(kCtrlIpBody, 2, 0) == offsetof(ctrl_ip_config_msg, gateway) &&
              BodyFieldSize(kCtrlIpFields[2], 0) == sizeof(ctrl_ip_config_msg::gateway) &&
              BodyFieldOffset(kCtrlIpBody, 3, 0) == offsetof(ctrl_ip_config_msg, port_list) &&
              BodyFieldSize(kCtrlIpFields[3], 0) == sizeof(ctrl_ip_config_msg::port_list));

struct CFG_TRELM_NETWORK_INFO {
  char frontIp[64];
  char frontMask[64];
  char frontGateway[64];
  char frontPortName[64];
  char backendIp[64];
  char backendMask[64];
  char backendGateway[64];
  char backendPortName[64];
  char managementIp[64];
  char managementMask[64];
  char managementGateway[64];
  char managementPortName[64];
  char trelmIp[64];
  char trelmMask[64];
  char trelmGateway[64];
  char trelmPortName[64];
  char secondTrelmIp[64];
  char secondTrelmMask[64];
  char secondTrelmGateway[64];
  char secondTrelmPortName[64];
  char trelmRepIp[64];
  char trelmRepMask[64];
  char trelmRepGateway[64];
  char trelmRepPortName[64];
  uint8_t onlyAddRepFlag;  // 1: write the replication network only
};
static_assert(sizeof(CFG_TRELM_NETWORK_INFO) == 1537);
static_assert(offsetof(CFG_TRELM_NETWORK_INFO, onlyAddRepFlag) == 1536);
static_assert(BodyLayoutSize(kTrelmNetworkBody, 0) == sizeof(CFG_TRELM_NETWORK_INFO));
static_assert(BodyFieldAt(kTrelmNetworkBody, 0, offsetof(CFG_TRELM_NETWORK_INFO, frontIp),
                                   sizeof(CFG_TRELM_NETWORK_INFO::frontIp)) &&
              BodyFieldAt(kTrelmNetworkBody, 1, offsetof(CFG_TRELM_NETWORK_INFO, frontMask),
                                   sizeof(CFG_TRELM_NETWORK_INFO::frontMask)) &&
              BodyFieldAt(kTrelmNetworkBody, 2, offsetof(CFG_TRELM_NETWORK_INFO, frontGateway),
                                   sizeof(CFG_TRELM_NETWORK_INFO::frontGateway)) &&
              BodyFieldAt(kTrelmNetworkBody, 3, offsetof(CFG_TRELM_NETWORK_INFO, frontPortName),
                                   sizeof(CFG_TRELM_NETWORK_INFO::frontPortName)) &&
              BodyFieldAt(kTrelmNetworkBody, 4, offsetof(CFG_TRELM_NETWORK_INFO, backendIp),
                                   sizeof(CFG_TRELM_NETWORK_INFO::backendIp)) &&
              BodyFieldAt(kTrelmNetworkBody, 5, offsetof(CFG_TRELM_NETWORK_INFO, backendMask),
                                   sizeof(CFG_TRELM_NETWORK_INFO::backendMask)) &&
              BodyFieldAt(kTrelmNetworkBody, 6, offsetof(CFG_TRELM_NETWORK_INFO, backendGateway),
                                   sizeof(CFG_TRELM_NETWORK_INFO::backendGateway)) &&
              BodyFieldAt(kTrelmNetworkBody, 7, offsetof(CFG_TRELM_NETWORK_INFO, backendPortName),
                                   sizeof(CFG_TRELM_NETWORK_INFO::backendPortName)) &&
              BodyFieldAt(kTrelmNetworkBody, 8, offsetof(CFG_TRELM_NETWORK_INFO, managementIp),
                                   sizeof(CFG_TRELM_NETWORK_INFO::managementIp)) &&
              BodyFieldAt(kTrelmNetworkBody, 9, offsetof(CFG_TRELM_NETWORK_INFO, managementMask),
                                   sizeof(CFG_TRELM_NETWORK_INFO::managementMask)) &&
              BodyFieldAt(kTrelmNetworkBody, 10, offsetof(CFG_TRELM_NETWORK_INFO, managementGateway),
                                   sizeof(CFG_TRELM_NETWORK_INFO::managementGateway)) &&
              BodyFieldAt(kTrelmNetworkBody, 11, offsetof(CFG_TRELM_NETWORK_INFO, managementPortName),
                                   sizeof(CFG_TRELM_NETWORK_INFO::managementPortName)) &&
              BodyFieldAt(kTrelmNetworkBody, 12, offsetof(CFG_TRELM_NETWORK_INFO, trelmIp),
                                   sizeof(CFG_TRELM_NETWORK_INFO::trelmIp)) &&
              BodyFieldAt(kTrelmNetworkBody, 13, offsetof(CFG_TRELM_NETWORK_INFO, trelmMask),
                                   sizeof(CFG_TRELM_NETWORK_INFO::trelmMask)) &&
              BodyFieldAt(kTrelmNetworkBody, 14, offsetof(CFG_TRELM_NETWORK_INFO, trelmGateway),
                                   sizeof(CFG_TRELM_NETWORK_INFO::trelmGateway)) &&
              BodyFieldAt(kTrelmNetworkBody, 15, offsetof(CFG_TRELM_NETWORK_INFO, trelmPortName),
                                   sizeof(CFG_TRELM_NETWORK_INFO::trelmPortName)) &&
              BodyFieldAt(kTrelmNetworkBody, 16, offsetof(CFG_TRELM_NETWORK_INFO, secondTrelmIp),
                                   sizeof(CFG_TRELM_NETWORK_INFO::secondTrelmIp)) &&
              BodyFieldAt(kTrelmNetworkBody, 17, offsetof(CFG_TRELM_NETWORK_INFO, secondTrelmMask),
                                   sizeof(CFG_TRELM_NETWORK_INFO::secondTrelmMask)) &&
              BodyFieldAt(kTrelmNetworkBody, 18, offsetof(CFG_TRELM_NETWORK_INFO, secondTrelmGateway),
                                   sizeof(CFG_TRELM_NETWORK_INFO::secondTrelmGateway)) &&
              BodyFieldAt(kTrelmNetworkBody, 19, offsetof(CFG_TRELM_NETWORK_INFO, secondTrelmPortName),
                                   sizeof(CFG_TRELM_NETWORK_INFO::secondTrelmPortName)) &&
              BodyFieldAt(kTrelmNetworkBody, 20, offsetof(CFG_TRELM_NETWORK_INFO, trelmRepIp),
                                   sizeof(CFG_TRELM_NETWORK_INFO::trelmRepIp)) &&
              BodyFieldAt(kTrelmNetworkBody, 21, offsetof(CFG_TRELM_NETWORK_INFO, trelmRepMask),
                                   sizeof(CFG_TRELM_NETWORK_INFO::trelmRepMask)) &&
              BodyFieldAt(kTrelmNetworkBody, 22, offsetof(CFG_TRELM_NETWORK_INFO, trelmRepGateway),
                                   sizeof(CFG_TRELM_NETWORK_INFO::trelmRepGateway)) &&
              BodyFieldAt(kTrelmNetworkBody, 23, offsetof(CFG_TRELM_NETWORK_INFO, trelmRepPortName),
                                   sizeof(CFG_TRELM_NETWORK_INFO::trelmRepPortName)) &&
              BodyFieldAt(kTrelmNetworkBody, 24, offsetof(CFG_TRELM_NETWORK_INFO, onlyAddRepFlag),
                                   sizeof(CFG_TRELM_NETWORK_INFO::onlyAddRepFlag)));

struct CFG_SECOND_TRELM_BUSINESS_IP_INFO {
  char secondTrelmIp[64];
  char secondTrelmMask[64];
  char secondTrelmGateway[64];
  char secondTrelmPortName[64];
};
static_assert(sizeof(CFG_SECOND_TRELM_BUSINESS_IP_INFO) == 256);
static_assert(BodyLayoutSize(kSecondTrelmBody, 0) == sizeof(CFG_SECOND_TRELM_BUSINESS_IP_INFO));
static_assert(BodyFieldAt(kSecondTrelmBody, 0, offsetof(CFG_SECOND_TRELM_BUSINESS_IP_INFO, secondTrelmIp),
                                   sizeof(CFG_SECOND_TRELM_BUSINESS_IP_INFO::secondTrelmIp)) &&
              BodyFieldAt(kSecondTrelmBody, 1, offsetof(CFG_SECOND_TRELM_BUSINESS_IP_INFO, secondTrelmMask),
                                   sizeof(CFG_SECOND_TRELM_BUSINESS_IP_INFO::secondTrelmMask)) &&
              BodyFieldAt(kSecondTrelmBody, 2, offsetof(CFG_SECOND_TRELM_BUSINESS_IP_INFO, secondTrelmGateway),
                                   sizeof(CFG_SECOND_TRELM_BUSINESS_IP_INFO::secondTrelmGateway)) &&
              BodyFieldAt(kSecondTrelmBody, 3,
                                   offsetof(CFG_SECOND_TRELM_BUSINESS_IP_INFO, secondTrelmPortName),
                                   sizeof(CFG_SECOND_TRELM_BUSINESS_IP_INFO::secondTrelmPortName)));

// Head of a 0xF84 body; ip_segment_num segment records follow at 163.
struct CFG_PLANE_NEWWORK_INFO {
  char ip_usage[128];  // plane name
  char transfer_protocol[32];
  uint8_t ip_num;
  uint8_t opr_type;
  uint8_t ip_segment_num;
};
static_assert(sizeof(CFG_PLANE_NEWWORK_INFO) == 163);

struct DELETE_NETWORK_PLANE_MSG {
  char ip_usage[128];
};
static_assert(sizeof(DELETE_NETWORK_PLANE_MSG) == 128);
static_assert(BodyLayoutSize(kDeletePlaneBody, 0) == sizeof(DELETE_NETWORK_PLANE_MSG) &&
              BodyFieldAt(kDeletePlaneBody, 0, offsetof(DELETE_NETWORK_PLANE_MSG, ip_usage),
                                   sizeof(DELETE_NETWORK_PLANE_MSG::ip_usage)));
#pragma pack(pop)

// ---- Bonds, ports and addresses (query_network_info.sh, 600 s) ----
// Each suspends network sub-health while it runs (the switch holds its earlier value afterwards, on
// every path) and asks the device-information report to collect after a success. A request without
// a body answers DA_ERR_PARA.
int processNetworkBondCreateMsg(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);    // 0xF81
int processNetworkBondCfgMsg(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);       // 0xF82
int processNetworkBondDeleteMsg(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);    // 0xF83
int processNetworkPhysicalCfgMsg(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);   // 0xF80
int processNetworkModifyPortIp(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);     // 0xF89
int processNetworkDeletePortIp(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);     // 0xF8A

// ---- Control address, object-service networks, small commands ----
int processNetworkConfigCtrlIp(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);     // 0xF100
// 320-byte ctrl_ip_config_msg from conf/node_ctrl_ip_info; status 0 and no body when the file or a
// key is missing (nothing configured).
int processNetworkQueryCtrlIp(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);      // 0xF101
// Replaces /etc/nubix/network.ini whole in one step; a failure leaves the old file as it was and
// answers DA_ERR_WRITE_NORVANE_FILE.
int processNetworkConfigTrelmNetworkMsg(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);  // 0xF8C
int processNetworkSecondTrelmBusinessIp(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);  // 0xF8D
int SetControlNetGateway(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);           // 0xB20
int RefreshNetworkConfig(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);           // 0xB25
// Status 0 or 1; the script's time limit is g_agent_sys_val.nic_dsm_query_timeout seconds.
int query_cluster_nic_support_dsm(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);  // 0xA302

// Helpers of 0xF8C, each 0 or 1.
int isPortInUsedNetwork(const CFG_TRELM_NETWORK_INFO *info);
int notifySubhealthTrelmNetwork(const CFG_TRELM_NETWORK_INFO *info);

// ---- Network plan ----
int processNetworkConfigPlanCfgMsg(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);  // 0xF84
int processNetworkCheckValidity(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);      // 0xF88
int processNetworkDeletePlanCfgMsg(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);   // 0xF8B
