// Policy routes: request checks, script lines and the query replies.
#include "net_module/policy_route.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "handlers/net_req_decode.h"
#include "net_module/net_answer.h"
#include "net_module/net_script_cmd.h"
#include "net_module/net_split.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

constexpr int kSetTimeout = 30;
constexpr int kQueryTimeout = 60;
constexpr size_t kQueryValueLen = 4096;
constexpr size_t kPortNameBody = BodyLayoutSize(kQueryRoutesBody, 0);

struct RouteErr {
  int script;
  int agent;
};
constexpr RouteErr kRouteErrors[] = {
    {11, DA_ERR_INVALID_IP_FORMAT},
    {12, DA_ERR_INVALID_PORT_NAME},
    {13, DA_ERR_WRONG_IP_NUM},
    {14, DA_ERR_NOT_IN_SAME_SUBNET},
    {15, DA_ERR_SAME_IP_ADDR},
    {16, DA_ERR_LOST_CONFIG_INFO},
    {17, DA_ERR_UNREACHABLE_FROM_IP_TO_GATEWAY},
    {18, DA_ERR_EXIST_SAME_DESTINATION_ROUTE},
    {19, DA_ERR_NOT_EXIST_CONFIG_WHEN_DELETE},
    {20, DA_ERR_GATEWAY_DES_SAME},
    {21, DA_ERR_CANNOT_DELETE_PORT},
};

struct RouteCmd : NetScriptCmd {
  RouteCmd() : NetScriptCmd("net/policy_route.sh") {}
};
struct QueryCmd : NetScriptCmd {
  QueryCmd() : NetScriptCmd("network_command.sh") {}
};

template <size_t N>
void Fixed(char (&dst)[N], const nrv_u8 *src) {
  memcpy(dst, src, N);
  dst[N - 1] = '\0';
}

// The optional port name of 0xF0D, 0xB30, 0xF97: a body of exactly 64 bytes holds it; any other
// length means none. 0, or DA_ERR_PARA for a name the command check refuses.
int get_port_name(const norvane_agent_req_hdr *p_req, char (&port_name)[kPortNameBody]) {
  port_name[0] = '\0';
  if (p_req->value == nullptr || p_req->length != kPortNameBody) return 0;
  Fixed(port_name, p_req->value);
  if (command_parameter_check(port_name) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "query routes check parameter error, may leads to cmd intrusion.");
    return DA_ERR_PARA;
  }
  return 0;
}

template <size_t N>
void Cut(char (&dst)[N], std::string_view s) {
  size_t n = s.size() < N - 1 ? s.size() : N - 1;
  memcpy(dst, s.data(), n);
  dst[n] = '\0';
}

long Dec(std::string_view s) { return strtol(std::string(s).c_str(), nullptr, 10); }

// Runs a query and turns its value into records of `fields` "+"-separated fields, "," between
// records; `none` is the value that means no route. 0 with *value, or a status.
int RunQuery(const QueryCmd &cmd, const char *none, std::vector<std::vector<std::string_view>> *routes,
             std::string *value, size_t fields) {
  std::vector<char> buf(kQueryValueLen, '\0');
  nrv_s32 st = 0;
  cmd.RunSized(&st, buf.data(), buf.size(), kQueryTimeout);
  if (st != 0) {
    ORU_LOG(ORU_LOG_ERROR, "query_policy_route fail, please check shell output. error code:%d.", st);
    return net_get_agent_error_code(st);
  }
  value->assign(buf.data(), strnlen(buf.data(), buf.size()));
  if (*value == none) return 0;
  if (value->empty()) {
    ORU_LOG(ORU_LOG_ERROR, "query_policy_route fail, parse result malloc failed.");
    return DA_ERR_MALLOC_FAIL;
  }
  for (std::string_view route : NetSplit(*value, ',')) {
    std::vector<std::string_view> f = NetSplit(route, '+');
    if (f.size() != fields) {
      ORU_LOG(ORU_LOG_ERROR, "query policy route fail, parse result malloc inner_ret failed.");
      return DA_ERR_MALLOC_FAIL;
    }
    routes->push_back(std::move(f));
  }
  return 0;
}

template <typename Rec>
int Reply(norvane_agent_rsp_hdr *p_rsp, const std::vector<Rec> &recs) {
  size_t len = 1 + sizeof(Rec) * recs.size();
  auto *body = static_cast<uint8_t *>(calloc(1, len));
  if (body == nullptr) return NetAnswer(p_rsp, DA_ERR_MALLOC_FAIL);
  body[0] = static_cast<uint8_t>(recs.size());
  if (!recs.empty()) memcpy(body + 1, recs.data(), sizeof(Rec) * recs.size());
  p_rsp->value = body;
  p_rsp->length = static_cast<uint32_t>(len);
  return NetAnswer(p_rsp, 0);
}

int RunRoute(const RouteCmd &cmd) {
  shell_rsp rsp{};
  return cmd.Run(&rsp, kSetTimeout);
}

}  // namespace

int net_get_agent_error_code(int script_err_code) {
  for (const RouteErr &row : kRouteErrors) {
    if (row.script == script_err_code) return row.agent;
  }
  return DA_ERR_SET_POLICY_ROUTE_FAIL;
}

int net_set_policy_route(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr || p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_req or p_rsp is null");
    if (p_rsp != nullptr) p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  if (p_req->length < BodyLayoutSize(kSetRouteBody, 0)) return NetAnswer(p_rsp, DA_ERR_PARA);
  policy_route_info_t info{};
  analyze_string(p_req, info.port_name1, 0, 32);
  analyze_string(p_req, info.port_name2, 32, 32);
  analyze_string(p_req, info.gateway1, 64, 64);
  analyze_string(p_req, info.gateway2, 128, 64);
  analyze_string(p_req, info.srcIp1, 192, 64);
  analyze_string(p_req, info.srcIp2, 256, 64);
  // The gateways and source addresses are checked too: they reach the same shell line.
  RouteCmd cmd;
  cmd.Word("set_policy_route").Arg(info.port_name1).Arg(info.gateway1).Arg(info.srcIp1).Arg(info.port_name2);
  cmd.Arg(info.gateway2).Arg(info.srcIp2);
  if (cmd.refused()) {
    ORU_LOG(ORU_LOG_ERROR, "port_name [%s][%s] parameter error,may leads to cmd intrusion", info.port_name1,
            info.port_name2);
    return NetAnswer(p_rsp, DA_ERR_PARA);
  }
  ORU_LOG(ORU_LOG_INFO, "route info: port1=%s, gateway1=%s, port2=%s, gateway2=%s, srcIp1=%s, srcIp2=%s.",
          info.port_name1, info.gateway1, info.port_name2, info.gateway2, info.srcIp1, info.srcIp2);
  if (!cmd.ok()) {
    ORU_LOG(ORU_LOG_ERROR, "get policy_route path fail");
    return NetAnswer(p_rsp, DA_ERR_INNER_ERROR);
  }
  int r = RunRoute(cmd);
  if (r != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set_policy_route fail, please check shell output");
    return NetAnswer(p_rsp, net_get_agent_error_code(r));
  }
  return NetAnswer(p_rsp, 0);
}

int net_clear_policy_route(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_rsp or p_req is null");
    if (p_rsp != nullptr) p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  if (p_req->length > kPortNameBody) {
    ORU_LOG(ORU_LOG_ERROR, "p_req length is too long");
    return NetAnswer(p_rsp, DA_ERR_PARA);
  }
  char port_name[kPortNameBody];
  if (get_port_name(p_req, port_name) != 0) return NetAnswer(p_rsp, DA_ERR_PARA);
  RouteCmd cmd;
  cmd.Word("clear_policy_route");
  if (p_req->length > 0) cmd.Arg(port_name);  // empty unless the body was 64 bytes long
  int r = RunRoute(cmd);
  if (r != 0) {
    ORU_LOG(ORU_LOG_ERROR, "clear_policy_route failed, please check shell output");
    return NetAnswer(p_rsp, net_get_agent_error_code(r));
  }
  return NetAnswer(p_rsp, 0);
}

int QueryPolicyRoute(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr) return 1;
  char port_name[kPortNameBody];
  if (p_req->length > kPortNameBody || get_port_name(p_req, port_name) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "parameter error,p_req length is:%d", static_cast<int>(p_req->length));
    return NetAnswer(p_rsp, DA_ERR_PARA);
  }
  QueryCmd cmd;
  cmd.Word("query_policy_route");
  if (p_req->length > 0) cmd.Arg(port_name);
  std::vector<std::vector<std::string_view>> routes;
  std::string value;
  if (int r = RunQuery(cmd, "no", &routes, &value, 5); r != 0) return NetAnswer(p_rsp, r);
  std::vector<PolicyRouteInfo> recs(routes.size());
  for (size_t i = 0; i < routes.size(); ++i) {
    const auto &f = routes[i];
    Cut(recs[i].port_name, f[0]);
    Cut(recs[i].port_ip, f[1]);
    recs[i].port_mask = static_cast<nrv_u16>(Dec(f[2]));
    Cut(recs[i].gateway, f[3]);
    recs[i].is_tool = static_cast<nrv_u8>(Dec(f[4]));
  }
  return Reply(p_rsp, recs);
}

int net_set_policy_routes(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr || p_req->value == nullptr || p_req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "p_req is null");
    if (p_rsp != nullptr) p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  size_t n = p_req->value[0];
  const size_t need = BodyLayoutSize(kSetRoutesBody, 0) + BodyRecordSize(kSetRoutesBody, 0) * n;
  if (n == 0 || p_req->length != need) {
    ORU_LOG(ORU_LOG_ERROR, "malloc route_size failed or req length(%d) is not %d.", static_cast<int>(p_req->length),
            static_cast<int>(need));
    return NetAnswer(p_rsp, DA_ERR_PARA);
  }
  ORU_LOG(ORU_LOG_INFO, "set policy route num:%d", static_cast<int>(n));
  std::vector<one_policy_route_info> routes(n);
  memcpy(routes.data(), p_req->value + BodyLayoutSize(kSetRoutesBody, 0), sizeof(one_policy_route_info) * n);
  std::vector<RouteCmd> cmds(n);
  for (size_t i = 0; i < n; ++i) {
    one_policy_route_info &r = routes[i];
    r.destination[63] = r.gateway[63] = r.port_name[63] = '\0';
    nrv_u16 prefix = r.prefix;
    ORU_LOG(ORU_LOG_INFO, "set policy route, index:%d, destination:%s, prefix:%d, gateway:%s, port_name:%s.",
            static_cast<int>(i), r.destination, prefix, r.gateway, r.port_name);
    cmds[i].Word("set_one_policy_route").Arg(r.destination).Num(prefix).Arg(r.gateway).Arg(r.port_name);
    if (cmds[i].refused()) {
      ORU_LOG(ORU_LOG_ERROR, "one_route check parameter error, may leads to cmd intrusion.");
      return NetAnswer(p_rsp, DA_ERR_PARA);  // checked before any route is set
    }
  }
  int status = 0;
  for (size_t i = 0; i < n; ++i) {
    int r = RunRoute(cmds[i]);
    if (r != 0) {
      ORU_LOG(ORU_LOG_ERROR, "set_policy_route fail, please check shell output. index:%d, error code:%d.",
              static_cast<int>(i), r);
      status = net_get_agent_error_code(r);  // the remaining routes are still set
    }
  }
  return NetAnswer(p_rsp, status);
}

int net_delete_policy_routes(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr) return 1;
  constexpr uint32_t kLen = BodyLayoutSize(kDeleteRouteBody, 0);
  if (p_req->value == nullptr || p_req->length != kLen) {
    ORU_LOG(ORU_LOG_ERROR, "p_req->value is null or length(%d) is not %d", static_cast<int>(p_req->length),
            static_cast<int>(kLen));
    return NetAnswer(p_rsp, DA_ERR_PARA);
  }
  one_policy_route_info r{};
  memcpy(&r, p_req->value, sizeof(r));
  r.destination[63] = r.gateway[63] = r.port_name[63] = '\0';
  nrv_u16 prefix = r.prefix;
  ORU_LOG(ORU_LOG_INFO, "delete policy route, destination:%s, prefix:%d, gateway:%s, port_name:%s.", r.destination,
          prefix, r.gateway, r.port_name);
  RouteCmd cmd;
  cmd.Word("delete_one_policy_route").Arg(r.destination).Num(prefix).Arg(r.gateway).Arg(r.port_name);
  if (cmd.refused()) {
    ORU_LOG(ORU_LOG_ERROR, "delete route check parameter error, may leads to cmd intrusion.");
    return NetAnswer(p_rsp, DA_ERR_PARA);
  }
  int st = RunRoute(cmd);
  if (st != 0) {
    ORU_LOG(ORU_LOG_ERROR, "delete_policy_route fail, please check shell output. error code:%d.", st);
    return NetAnswer(p_rsp, net_get_agent_error_code(st));
  }
  return NetAnswer(p_rsp, 0);
}

int net_query_policy_routes(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr) return 1;
  char port_name[kPortNameBody];
  if (get_port_name(p_req, port_name) != 0) return NetAnswer(p_rsp, DA_ERR_PARA);
  QueryCmd cmd;
  if (!cmd.ok()) {
    ORU_LOG(ORU_LOG_ERROR, "get network_command path fail");
    return NetAnswer(p_rsp, DA_ERR_INNER_ERROR);
  }
  cmd.Word("query_one_policy_route");
  if (p_req->length > 0) cmd.Arg(port_name);
  std::vector<std::vector<std::string_view>> routes;
  std::string value;
  if (int r = RunQuery(cmd, "NO", &routes, &value, 4); r != 0) return NetAnswer(p_rsp, r);
  std::vector<one_policy_route_info> recs(routes.size());
  for (size_t i = 0; i < routes.size(); ++i) {
    const auto &f = routes[i];
    Cut(recs[i].destination, f[0]);
    recs[i].prefix = static_cast<nrv_u16>(Dec(f[1]));
    Cut(recs[i].gateway, f[2]);
    Cut(recs[i].port_name, f[3]);
    nrv_u16 prefix = recs[i].prefix;
    ORU_LOG(ORU_LOG_INFO, "query_policy_route success, index:%d, destination:%s, prefix:%d, gateway:%s, port_name:%s.",
            static_cast<int>(i), recs[i].destination, prefix, recs[i].gateway, recs[i].port_name);
  }
  return Reply(p_rsp, recs);
}
