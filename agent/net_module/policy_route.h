// Source-based policy routes: the dual-port route (0xF0E, 0xF0D, 0xB30) and single routes to a
// destination prefix (0xF95, 0xF96, 0xF97), through script/net/policy_route.sh (30 s) and the
// queries of network_command.sh (60 s, 4,096-byte value). Each request text is checked and reaches
// the script as one argument. Wire records packed, integers in host byte order.
//
// Threads: the synchronous request thread; no state.
#pragma once

#include <stddef.h>

#include "utility/request_layouts.h"
#include "utility/nrv_req.h"
#include "utility/nrv_types.h"

#pragma pack(push, 1)
struct policy_route_info_t {
  char port_name1[32];
  char port_name2[32];
  char gateway1[64];
  char gateway2[64];
  char srcIp1[64];
  char srcIp2[64];
};
struct one_policy_route_info {
  char destination[64];
  nrv_u16 prefix;
  char gateway[64];
  char port_name[64];
};
struct PolicyRouteInfo {
  char port_name[64];
  char port_ip[64];
  nrv_u16 port_mask;
  char gateway[64];
  nrv_u8 is_tool;
};
#pragma pack(pop)
static_assert(sizeof(policy_route_info_t) == 320, "dual-port route request");
static_assert(sizeof(one_policy_route_info) == 194, "one route");
static_assert(BodyLayoutSize(kDeleteRouteBody, 0) == sizeof(one_policy_route_info) &&
              BodyFieldSize(kDeleteRouteFields[0], 0) == sizeof(one_policy_route_info::destination) &&
              BodyFieldOffset(kDeleteRouteBody, 1, 0) == offsetof(one_policy_route_info, prefix) &&
              BodyFieldSize(kDeleteRouteFields[1], 0) == sizeof(one_policy_route_info::prefix) &&
              BodyFieldOffset(kDeleteRouteBody, 2, 0) == offsetof(one_policy_route_info, gateway) &&
              BodyFieldSize(kDeleteRouteFields[2], 0) == sizeof(one_policy_route_info::gateway) &&
              BodyFieldOffset(kDeleteRouteBody, 3, 0) == offsetof(one_policy_route_info, port_name) &&
              BodyFieldSize(kDeleteRouteFields[3], 0) == sizeof(one_policy_route_info::port_name));
static_assert(BodyLayoutSize(kSetRoutesBody, 0) == 1 &&
              BodyRecordSize(kSetRoutesBody, 0) == sizeof(one_policy_route_info) &&
              kSetRoutesBody.record == kDeleteRouteFields && kSetRoutesBody.record_count == kDeleteRouteBody.count);
static_assert(BodyLayoutSize(kSetRouteBody, 0) == sizeof(policy_route_info_t) &&
              BodyFieldOffset(kSetRouteBody, 0, 0) == offsetof(policy_route_info_t, port_name1) &&
              BodyFieldSize(kSetRouteFields[0], 0) == sizeof(policy_route_info_t::port_name1) &&
              BodyFieldOffset(kSetRouteBody, 1, 0) == offsetof(policy_route_info_t, port_name2) &&
              BodyFieldSize(kSetRouteFields[1], 0) == sizeof(policy_route_info_t::port_name2) &&
              BodyFieldOffset(kSetRouteBody, 2, 0) == offsetof(policy_route_info_t, gateway1) &&
              BodyFieldSize(kSetRouteFields[2], 0) == sizeof(policy_route_info_t::gateway1) &&
              BodyFieldOffset(kSetRouteBody, 3, 0) == offsetof(policy_route_info_t, gateway2) &&
              BodyFieldSize(kSetRouteFields[3], 0) == sizeof(policy_route_info_t::gateway2) &&
              BodyFieldOffset(kSetRouteBody, 4, 0) == offsetof(policy_route_info_t, srcIp1) &&
              BodyFieldSize(kSetRouteFields[4], 0) == sizeof(policy_route_info_t::srcIp1) &&
              BodyFieldOffset(kSetRouteBody, 5, 0) == offsetof(policy_route_info_t, srcIp2) &&
              BodyFieldSize(kSetRouteFields[5], 0) == sizeof(policy_route_info_t::srcIp2));
// The optional port name of 0xF0D, 0xB30 and 0xF97: one 64-byte field, the same for all three.
static_assert(BodyLayoutSize(kClearRouteBody, 0) == 64 && kClearRouteBody.fields == kQueryRoutesBody.fields &&
              kQueryRouteBody.fields == kQueryRoutesBody.fields && kQueryRoutesBody.count == 1);
static_assert(sizeof(PolicyRouteInfo) == 195, "one dual-port route answer");

int net_set_policy_route(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);     // 0xF0E
int net_clear_policy_route(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);   // 0xF0D
int QueryPolicyRoute(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);         // 0xB30
int net_set_policy_routes(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);    // 0xF95
int net_delete_policy_routes(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp); // 0xF96
int net_query_policy_routes(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);  // 0xF97

// The agent status of a route script's non-zero result; DA_ERR_SET_POLICY_ROUTE_FAIL without a row.
int net_get_agent_error_code(int script_err_code);
