// The network inventory query: script steps, the 0xF85 request body and its reply.
#include "net_module/net_config_query.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <string_view>

#include "config/oru_sys_val.h"
#include "net_module/net_errcode.h"
#include "net_module/net_script_cmd.h"
#include "net_module/net_type.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {

constexpr int kScriptTimeout = 600;
constexpr int kRocePortListLen = 1024;

// A line of network_cfg/query_network_info.sh, query first.
struct InfoQuery : NetScriptCmd {
  explicit InfoQuery(std::string_view query) : NetScriptCmd("network_cfg/query_network_info.sh") { Word(query); }
};

// One query with a 4,096-byte value; 0 or the script's status.
int RunInventoryQuery(const NetScriptCmd &cmd, shell_rsp_size_4k *rsp) {
  return cmd.RunSized(&rsp->status, rsp->value, sizeof(rsp->value), kScriptTimeout);
}

}  // namespace

int queryAllBondModeAndPortList(SERVER_NETWORK_INFO *server) {
  NetScriptCmd cmd("network_command.sh");
  cmd.Word("query_all_bond_mode_and_port_list");
  shell_rsp rsp{};
  // The return value is not needed: rsp.status holds the outcome, also when the script could not
  // finish.
  cmd.Run(&rsp, kScriptTimeout);
  // Cleared before the status is looked at, so that 101 leaves no bonds counted even in a record
  // the caller has used before.
  server->bond_num = 0;
  if (rsp.status == 101) return 0;  // no bonds on the node
  if (rsp.status != 0) return rsp.status;
  ParseBondList(rsp.value, server);
  return 0;
}

int queryAllPhysicalPortInfo(SERVER_NETWORK_INFO *server) {
  shell_rsp_size_4k rsp{};
  if (RunInventoryQuery(InfoQuery("query_all_physical_port_name_and_protocol_type"), &rsp) != 0) return rsp.status;
  ParsePhysicalPortList(rsp.value, server);
  return 0;
}

int queryAllVlanPortInfo(SERVER_NETWORK_INFO *server) {
  shell_rsp_size_4k rsp{};
  if (RunInventoryQuery(InfoQuery("query_all_vlan_port_info"), &rsp) != 0) return rsp.status;
  ParseVlanList(rsp.value, server);
  return 0;
}

int queryAllIpInfo(nrv_u32 segment_number, const char *ip_segment_ip_list, SERVER_NETWORK_INFO *server) {
  // The condition below also builds the command: Arg appends the list only for a count above 0 and
  // a non-null pointer. Otherwise the script gets the bare query word and reports every address.
  InfoQuery cmd("query_all_ip_info");
  // The list comes from the request: checked like every other request text, then one argument.
  if (segment_number > 0 && ip_segment_ip_list != nullptr && cmd.Arg(ip_segment_ip_list).refused()) {
    ORU_LOG(ORU_LOG_ERROR, "ip segment list parameter error,may leads to cmd intrusion");
    return DA_ERR_PARA;
  }
  ORU_LOG(ORU_LOG_INFO, "get ip infor shell cmd =%s", cmd.line().c_str());
  shell_rsp_size_4k rsp{};
  if (RunInventoryQuery(cmd, &rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get ip info error");
    return rsp.status;
  }
  ParseIpList(rsp.value, server);
  return 0;
}

void queryAllRoceProrityInfo(SERVER_NETWORK_INFO *server) {
  if (!is_roce_net()) return;
  char ports[kRocePortListLen] = {};
  // A failed port list ends the step quietly, since the inventory is complete without priorities.
  if (get_phy_port_list_by_type(BACK_END, ports, sizeof(ports)) != 0) return;
  ApplyRocePriority(ports, static_cast<nrv_u32>(g_agent_sys_val.roce_rdma_priority), server);
  // The second bound keeps the loop inside the array should the count ever exceed it.
  for (int i = 0; i < server->physical_ports_num && i < MAX_PHYSICAL_PORT_NUM; ++i) {
    const PHYSICAL_PORT_INFO &p = server->physical_ports[i];
    if (p.roce_priority != 0) ORU_LOG(ORU_LOG_INFO, "port %s roce priority %u", p.port_name, p.roce_priority);
  }
}

namespace {

// The steps in order; *bond_failed tells the caller which kind of failure ended them.
int FillInventory(nrv_u32 segment_number, const char *segments, SERVER_NETWORK_INFO *server, nrv_s32 type,
                  nrv_u32 length) {
  // Only this step has its script status mapped for the caller: 112 becomes
  // DA_ERR_NETWORK_CREATE_BOND_FAIL, while 77 has no mapping and stays 77. The later steps all
  // answer DA_ERR_PARA, whatever their script returned.
  int r = queryAllBondModeAndPortList(server);
  if (r != 0) {
    ORU_LOG(ORU_LOG_ERROR, "queryAllBondModeAndPortList  (msg type %llu, len:%u) failed, retcode:%u.",
            static_cast<unsigned long long>(type), length, static_cast<unsigned>(r));
    return get_agent_errcode_by_shell_errcode(r);
  }
  if (queryAllPhysicalPortInfo(server) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "queryAllPhysicalPortInfo  (msg type %llu, len:%u) failed.",
            static_cast<unsigned long long>(type), length);
    return DA_ERR_PARA;
  }
  if (queryAllVlanPortInfo(server) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "queryAllPhysicalPortInfo  (msg type %llu, len:%u) failed.",
            static_cast<unsigned long long>(type), length);
    return DA_ERR_PARA;
  }
  if (queryAllIpInfo(segment_number, segments, server) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "queryAllIpInfo  (msg type %llu, len:%u) failed.", static_cast<unsigned long long>(type),
            length);
    return DA_ERR_PARA;
  }
  // Must follow the physical port step, because the priority is set on port entries already in the
  // record.
  queryAllRoceProrityInfo(server);
  return 0;
}

}  // namespace

int QueryAllNetInfo(SERVER_NETWORK_INFO *netInfo) {
  if (netInfo == nullptr) return 1;
  // Type and length serve only the log lines, so zeros do here. After a failure the record keeps
  // what the earlier steps wrote.
  return FillInventory(0, nullptr, netInfo, 0, 0);
}

int processNetworkConfigQueryMsg(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  // rsp may itself be the null pointer, so the status is written only after a separate test.
  if (req == nullptr || rsp == nullptr || req->value == nullptr || req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "processNetworkConfigQueryMsg input pointer empty");
    if (rsp != nullptr) rsp->status = DA_ERR_PARA;
    return 1;
  }
  // segments starts out unset and is filled only when the body names segments, which is why each
  // later use depends on count > 0. queryAllIpInfo checks the list again, but as the fourth step
  // it would refuse it only after three scripts had run.
  nrv_u32 count = 0;
  char segments[NET_SEGMENT_LIST_LEN];
  ORU_LOG(ORU_LOG_INFO, "query network configure (msg type %llu, len:%u)", static_cast<unsigned long long>(req->type),
          req->length);
  // A refused list is answered before any script runs, so that a hostile request leaves no trace.
  if (AnalyzeQueryNetworkBody(req->value, req->length, &count, segments) != 0 ||
      (count > 0 && command_parameter_check(segments) != 0)) {
    ORU_LOG(ORU_LOG_ERROR, "ip segment list parameter error,may leads to cmd intrusion");
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  // The record is sent as raw bytes, so it must start zeroed: unused slots and the tails of short
  // texts go out as they are. It has to come from the malloc family because the receiver of
  // rsp->value releases it with free.
  auto *server = static_cast<SERVER_NETWORK_INFO *>(calloc(1, sizeof(SERVER_NETWORK_INFO)));
  if (server == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc mem  (msg type %llu, len:%u) failed.", static_cast<unsigned long long>(req->type),
            req->length);
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  int r = FillInventory(count, count > 0 ? segments : nullptr, server, req->type, req->length);
  // The response does not point to the record yet, so it is still owned here and must be freed.
  // Length and value stay as the caller set them.
  if (r != 0) {
    free(server);
    rsp->status = r;
    return 1;
  }
  // Ownership passes to the response only now, after every step has succeeded.
  rsp->status = 0;
  rsp->length = sizeof(SERVER_NETWORK_INFO);
  rsp->value = reinterpret_cast<uint8_t *>(server);  // freed by the transport after sending
  return 0;
}
