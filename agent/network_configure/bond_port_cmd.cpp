// Bonds, physical ports and their addresses through query_network_info.sh.
#include <limits.h>
#include <string.h>

#include <string>

#include "net_module/net_errcode.h"
#include "network_configure/net_cfg_hooks.h"
#include "network_configure/net_cfg_text.h"
#include "network_configure/network_configure.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

using net_cfg::Answer;
using net_cfg::CfgCmd;
using net_cfg::Text;

namespace {

constexpr uint32_t kCreateHead = BodyLayoutSize(kCreateBondBody, 0);  // 129
constexpr uint32_t kCreateName = BodyRecordSize(kCreateBondBody, 0);  // 64
constexpr uint32_t kNameLen = 64;
constexpr uint32_t kMaxBondPorts = 16;
constexpr uint32_t kCfgHead = offsetof(CFG_BOND_IPADDR_MSG, ip_info);  // 65
static_assert(BodyFieldSize(kDeletePortIpFields[0], 0) == kNameLen &&
                  BodyFieldSize(kDeletePortIpFields[1], 0) == kNameLen,
              "0xF8A: a port name and an address of 64 bytes each");
constexpr size_t kCmdLen = 512;                                        // command buffers of the product
constexpr uint32_t kDefaultMtu = 1500;

bool NoBody(const norvane_agent_req_hdr *p_req, const char *what) {
  if (p_req != nullptr && p_req->value != nullptr && p_req->length != 0) return false;
  ORU_LOG(ORU_LOG_ERROR, "%s", what);
  return true;
}

constexpr int kRefused = INT_MIN;

// Runs a checked line inside the sub-health bracket: kRefused when the line was refused (not run),
// else the script's result. Sub-health rebuilds its view after every run.
int RunChecked(const CfgCmd &cmd, SubhealthBracket &bracket) {
  if (cmd.refused()) return kRefused;
  shell_rsp rsp{};
  int r = cmd.Run(&rsp, net_cfg::kScriptTimeout);
  bracket.AfterRun();
  return r;
}

// What a checked line came to: status 0 when it ran clean, else the status to answer. A refused line
// (logged here) answers refused_status and leaves shell 0; a failed run answers the script's code
// mapped, with that code in shell for the caller's own log line.
struct StepResult {
  int status = 0;
  int shell = 0;
};

StepResult RunStep(const CfgCmd &cmd, SubhealthBracket &bracket, int refused_status) {
  int r = RunChecked(cmd, bracket);
  if (r == kRefused) {
    ORU_LOG(ORU_LOG_ERROR, "p_para %s error,parameter may leads to cmd intrusion", cmd.line().c_str());
    return {refused_status, 0};
  }
  if (r == 0) return {};
  return {get_agent_errcode_by_shell_errcode(r), r};
}

// The answer of a request whose lines all ran: the device view is refreshed first.
int AnswerDone(const norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  g_net_cfg_hooks.force_check_dev_info();
  ORU_LOG(ORU_LOG_INFO, "process (msg type %llu, len %u) successfully.", static_cast<unsigned long long>(p_req->type),
          p_req->length);
  return Answer(p_rsp, 0);
}

}  // namespace

// ---- 0xF81 ----

namespace {

int CreateNetworkBond(const std::string &bond, const std::string &mode, const std::string &members,
                      const std::string &protocol, unsigned stack_flag, uint32_t mtu) {
  SubhealthBracket bracket;
  CfgCmd cmd("create_bond");
  cmd.Arg(bond.c_str()).Arg(mode.c_str()).Arg(members.c_str()).Arg(protocol.c_str()).Num(stack_flag).Num(mtu);
  if (cmd.refused() || cmd.line().size() >= kCmdLen) {
    ORU_LOG(ORU_LOG_ERROR, "command %s check error, num=%d", cmd.line().c_str(), static_cast<int>(cmd.line().size()));
    return DA_FAIL;
  }
  int r = RunChecked(cmd, bracket);
  if (r != 0) {
    ORU_LOG(ORU_LOG_ERROR, "cmd:%s fail:ret=%d.", cmd.line().c_str(), r);
    return get_agent_errcode_by_shell_errcode(r);
  }
  g_net_cfg_hooks.force_check_dev_info();
  return 0;
}

}  // namespace

int processNetworkBondCreateMsg(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return 1;
  if (NoBody(p_req, "processNetworkBondCreateMsg input pointer empty")) return Answer(p_rsp, DA_ERR_PARA);
  const uint8_t *v = p_req->value;
  uint32_t len = p_req->length;
  if (len <= kCreateHead - 1) {
    ORU_LOG(ORU_LOG_ERROR, "processNetworkBondCreateMsg input length to small");
    return Answer(p_rsp, DA_FAIL);
  }
  uint32_t ports = v[kCreateHead - 1];
  if (ports > kMaxBondPorts) {
    ORU_LOG(ORU_LOG_ERROR, "port_num is too big:%d", static_cast<int>(ports));
    return Answer(p_rsp, DA_FAIL);
  }
  uint32_t names_end = kCreateHead + kCreateName * ports;
  if (len < names_end) {
    ORU_LOG(ORU_LOG_ERROR, "input length small, port=%d need len:%d, act len=%u", static_cast<int>(ports),
            static_cast<int>(names_end), len);
    return Answer(p_rsp, DA_FAIL);
  }
  std::string members;
  for (uint32_t i = 0; i < ports; ++i) {
    const char *name = reinterpret_cast<const char *>(v + kCreateHead + kCreateName * i);
    size_t n = strnlen(name, kCreateName);
    if (n >= kCreateName) {
      ORU_LOG(ORU_LOG_ERROR, "port_num-%d is too long:%d", static_cast<int>(i), static_cast<int>(n));
      return Answer(p_rsp, DA_FAIL);
    }
    if (i != 0) members += ",";
    members.append(name, n);
  }
  uint32_t mtu = kDefaultMtu;
  if (len >= names_end + 4) memcpy(&mtu, v + names_end, sizeof(mtu));
  unsigned stack_flag = len >= names_end + 5 && v[names_end + 4] != 0 ? 1 : 0;

  CREATE_BOND_INFO head{};
  memcpy(&head, v, kCreateHead);
  std::string bond = Text(head.bond_name), mode = Text(head.bond_mode), protocol = Text(head.transfer_protocol);
  int status = CreateNetworkBond(bond, mode, members, protocol, stack_flag, mtu);
  ORU_LOG(ORU_LOG_INFO,
          "process (bond_name:%s,bond_mode:%s,protocol:%s,port:%s,mtu:%u,stackFlag:%d,status=%d msg type=%d,len=%u",
          bond.c_str(), mode.c_str(), protocol.c_str(), members.c_str(), mtu, static_cast<int>(stack_flag), status,
          p_req->type, len);
  return Answer(p_rsp, status);
}

// ---- 0xF82 ----

namespace {

int checkParaForCreateBond(const norvane_agent_req_hdr *p_req) {
  if (p_req->length < BodyLayoutSize(kBondIpBody, 0)) {
    ORU_LOG(ORU_LOG_ERROR, "input lenth to small, %d", static_cast<int>(p_req->length));
    return DA_ERR_PARA;
  }
  if (p_req->value[kNameLen] != 1) {
    ORU_LOG(ORU_LOG_ERROR, "processNetworkBondCfgMsg input pointer ip num wrong");
    return DA_ERR_PARA;
  }
  constexpr uint32_t need = BodyLayoutSize(kBondIpBody, 0) + BodyRecordSize(kBondIpBody, 0);  // 417
  if (p_req->length < need) {
    ORU_LOG(ORU_LOG_ERROR, "input lenth to small %d, %d", static_cast<int>(p_req->length), static_cast<int>(need));
    return DA_ERR_PARA;
  }
  return 0;
}

BOND_IPADDR_INFO AddressRecord(const uint8_t *v, uint32_t index) {
  BOND_IPADDR_INFO rec;
  memcpy(&rec, v + kCfgHead + sizeof(BOND_IPADDR_INFO) * index, sizeof(rec));
  return rec;
}

}  // namespace

int processNetworkBondCfgMsg(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return 1;
  if (NoBody(p_req, "processNetworkBondCreateMsg input pointer empty")) return Answer(p_rsp, DA_ERR_PARA);
  if (int r = checkParaForCreateBond(p_req); r != 0) return Answer(p_rsp, r);
  std::string bond = Text(p_req->value, kNameLen);
  BOND_IPADDR_INFO a = AddressRecord(p_req->value, 0);

  SubhealthBracket bracket;
  CfgCmd cmd("config_bond_ip");
  cmd.Arg(bond.c_str())
      .Arg(Text(a.ip_address).c_str())
      .Arg(Text(a.subnet_prefix).c_str())
      .Arg(Text(a.default_gateway).c_str())
      .Arg(Text(a.transfer_protocol).c_str());
  StepResult step = RunStep(cmd, bracket, DA_ERR_PARA);
  if (step.shell != 0) ORU_LOG(ORU_LOG_ERROR, "cmd:%s fail:ret=%d.", cmd.line().c_str(), step.shell);
  if (step.status != 0) return Answer(p_rsp, step.status);
  return AnswerDone(p_req, p_rsp);
}

// ---- 0xF83 ----

namespace {

int CheckInputparaForDeleteBond(const norvane_agent_req_hdr *p_req) {
  size_t window = p_req->length < kNameLen ? p_req->length : kNameLen;
  if (memchr(p_req->value, '\0', window) == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "req->value length is more than %u.", kNameLen);
    return DA_ERR_PARA;
  }
  return 0;
}

}  // namespace

int processNetworkBondDeleteMsg(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return 1;
  if (NoBody(p_req, "input pointer empty")) return Answer(p_rsp, DA_ERR_PARA);
  if (int r = CheckInputparaForDeleteBond(p_req); r != 0) return Answer(p_rsp, r);
  std::string bond = reinterpret_cast<const char *>(p_req->value);  // NUL within the first 64 bytes

  SubhealthBracket bracket;
  CfgCmd cmd("delete_bond");
  cmd.Arg(bond.c_str());
  StepResult step = RunStep(cmd, bracket, DA_ERR_INNER_ERROR);
  if (step.shell != 0) ORU_LOG(ORU_LOG_ERROR, "processNetworkBondDeleteMsg process error:%d.", step.shell);
  if (step.status != 0) return Answer(p_rsp, step.status);
  return AnswerDone(p_req, p_rsp);
}

// ---- 0xF80 ----

int processNetworkPhysicalCfgMsg(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return 1;
  if (NoBody(p_req, "config ip input pointer empty")) return Answer(p_rsp, DA_ERR_PARA);
  if (p_req->length < BodyLayoutSize(kPortIpBody, 0)) {
    ORU_LOG(ORU_LOG_ERROR, "input lenth to small, %d", static_cast<int>(p_req->length));
    return Answer(p_rsp, DA_FAIL);
  }
  uint32_t n = p_req->value[kNameLen];
  if (n < 1) {
    ORU_LOG(ORU_LOG_ERROR, "processNetworkBondCfgMsg input pointer ip num wrong");
    return Answer(p_rsp, DA_ERR_PARA);
  }
  uint64_t need = BodyLayoutSize(kPortIpBody, 0) + static_cast<uint64_t>(BodyRecordSize(kPortIpBody, 0)) * n;
  if (p_req->length < need) {
    ORU_LOG(ORU_LOG_ERROR, "input lenth to small %d, %d", static_cast<int>(p_req->length), static_cast<int>(need));
    return Answer(p_rsp, DA_ERR_PARA);
  }
  std::string port = Text(p_req->value, kNameLen);

  SubhealthBracket bracket;
  for (uint32_t i = 0; i < n; ++i) {
    BOND_IPADDR_INFO a = AddressRecord(p_req->value, i);
    std::string ip = Text(a.ip_address), prefix = Text(a.subnet_prefix), gw = Text(a.default_gateway);
    std::string usage = Text(a.ip_usage), protocol = Text(a.transfer_protocol);
    ORU_LOG(ORU_LOG_INFO,
            "Config (port_name:%s,ip_address:%s,transfer_protocol:%s,subnet_prefix:%s,default_gateway:%s,"
            "ip_usage:%s,index:%u) begin.",
            port.c_str(), ip.c_str(), protocol.c_str(), prefix.c_str(), gw.c_str(), usage.c_str(), i);
    CfgCmd cmd("add_physical_port_ip");
    cmd.Arg(port.c_str()).Arg(ip.c_str()).Arg(prefix.c_str()).Arg(gw.c_str()).Arg(usage.c_str()).Arg(protocol.c_str());
    StepResult step = RunStep(cmd, bracket, DA_ERR_PARA);
    if (step.shell != 0) ORU_LOG(ORU_LOG_ERROR, "config ip process error:%d,%d", step.status, step.shell);
    if (step.status != 0) return Answer(p_rsp, step.status);
  }
  return AnswerDone(p_req, p_rsp);
}

// ---- 0xF89 ----

int processNetworkModifyPortIp(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return 1;
  if (NoBody(p_req, "processNetworkModifyPortIp input pointer empty")) return Answer(p_rsp, DA_ERR_PARA);
  if (p_req->length < BodyLayoutSize(kModifyPortIpBody, 0)) {
    ORU_LOG(ORU_LOG_ERROR, "processNetworkModifyPortIp input len is error:%u,%u", p_req->length,
            static_cast<unsigned>(BodyLayoutSize(kModifyPortIpBody, 0)));
    return Answer(p_rsp, DA_ERR_PARA);
  }
  MODIFY_PORT_IP_ADDR_INFO m;
  memcpy(&m, p_req->value, sizeof(m));
  std::string port = Text(m.port_name), ip = Text(m.ip_address), new_ip = Text(m.modify_ip_address);

  SubhealthBracket bracket;
  CfgCmd cmd("modify_network_port_ip");
  cmd.Arg(port.c_str())
      .Arg(ip.c_str())
      .Arg(new_ip.c_str())
      .Arg(Text(m.modify_subnet_prefix).c_str())
      .Arg(Text(m.modify_default_gateway).c_str());
  StepResult step = RunStep(cmd, bracket, DA_ERR_PARA);
  if (step.shell != 0) ORU_LOG(ORU_LOG_ERROR, "modify ip process error:%d,shell:%d.", step.status, step.shell);
  if (step.status != 0) return Answer(p_rsp, step.status);
  g_net_cfg_hooks.force_check_dev_info();
  ORU_LOG(ORU_LOG_INFO, "modify (port name :%s, ip %s:%s) successfully.", port.c_str(), ip.c_str(), new_ip.c_str());
  return Answer(p_rsp, 0);
}

// ---- 0xF8A ----

int processNetworkDeletePortIp(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return 1;
  if (NoBody(p_req, "processNetworkCheckValidity input pointer empty")) return Answer(p_rsp, DA_ERR_PARA);
  if (p_req->length != BodyLayoutSize(kDeletePortIpBody, 0)) {
    ORU_LOG(ORU_LOG_ERROR, "processNetworkCheckValidity input pointer empty");
    return Answer(p_rsp, DA_ERR_PARA);
  }
  std::string port = Text(p_req->value, kNameLen);
  std::string ip = Text(p_req->value + BodyFieldOffset(kDeletePortIpBody, 1, 0), kNameLen);

  SubhealthBracket bracket;
  CfgCmd cmd("delete_network_port_ip");
  cmd.Arg(port.c_str()).Arg(ip.c_str());
  StepResult step = RunStep(cmd, bracket, DA_ERR_PARA);
  if (step.shell != 0) ORU_LOG(ORU_LOG_ERROR, "delete ip process error:%d,shell:%d.", step.status, step.shell);
  if (step.status != 0) return Answer(p_rsp, step.status);
  g_net_cfg_hooks.force_check_dev_info();
  ORU_LOG(ORU_LOG_INFO, "modify (port name :%s, ip %s) successfully.", port.c_str(), ip.c_str());
  return Answer(p_rsp, 0);
}
