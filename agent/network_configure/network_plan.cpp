// The network plan commands: record a plane (0xF84), check a plan (0xF88), clear a plane (0xF8B).
#include "network_configure/network_plan.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <string_view>

#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "handlers/sys_para_backup.h"
#include "net_module/net_errcode.h"
#include "network_configure/net_cfg_hooks.h"
#include "network_configure/net_cfg_text.h"
#include "network_configure/network_configure.h"
#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

using net_cfg::Answer;
using net_cfg::CfgCmd;
using net_cfg::NetCmd;
using net_cfg::Text;

namespace {

constexpr const char *kFrontend = "storage_frontend";
constexpr const char *kBackend = "storage_backend";
constexpr const char *kCtrl = "storage_ctrl_network";
constexpr const char *kPlanSection = "NRV_MID_NETWORK";
constexpr const char *kClearedMark = "\"\"";
constexpr int kMaxIpNum = 4;

std::string NetworkCfg() { return nrv_rooted("/opt/kelvane/agent/conf/network.cfg"); }

// "norvane_agent_handle.sh set_sys_para <name> ...", run through refresh_sys_para_to_usb.
struct SysParaCmd : NetScriptCmd {
  explicit SysParaCmd(std::string_view name) : NetScriptCmd("norvane_agent_handle.sh") {
    Word("set_sys_para").Word(name);
  }
};

// The command's result: a refused line runs nothing and gives DA_ERR_PARA.
int RunSysPara(const SysParaCmd &cmd) {
  if (cmd.refused()) {
    ORU_LOG(ORU_LOG_ERROR, "p_para %s error,parameter may leads to cmd intrusion", cmd.line().c_str());
    return DA_ERR_PARA;
  }
  if (!cmd.ok()) return DA_ERR_INNER_ERROR;
  return refresh_sys_para_to_usb(cmd.line().c_str(), NetworkCfg().c_str());
}

int FreshClusterAndStorageIpFamilyInMemory() {
  if (get_cluster_ip_family(nullptr) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get cluster_ip_family fail~~");
    return DA_ERR_SET_SYS_PARA;
  }
  if (get_storage_ip_family(nullptr) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get get_storage_ip_family fail~~");
    return DA_ERR_SET_SYS_PARA;
  }
  return 0;
}

int freshNetWorkTypeCfg(const char *trans_protocol, const char *be_or_fe) {
  struct Kind {
    const char *protocol;
    const char *type;
  };
  constexpr Kind kinds[] = {{"TCP", "Ethernet"}, {"IB", "InfiniBand"}, {"RoCE", "RoCE"}};
  const char *type = nullptr;
  for (const Kind &k : kinds) {
    if (strcmp(trans_protocol, k.protocol) == 0) type = k.type;
  }
  if (type == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "network type is error %s", trans_protocol);
    return DA_ERR_SET_SYS_PARA;
  }
  if (be_or_fe == nullptr) return 0;
  SysParaCmd cmd("sys_network_type");
  cmd.Word(type).Word(be_or_fe);
  if (RunSysPara(cmd) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh sys network type to usb fail~~");
    return DA_ERR_SET_SYS_PARA;
  }
  return 0;
}

int freshNetWorkMarkCfg(const char *netwrok_type, const char *val) {
  struct Mark {
    const char *plane;
    const char *param;
    const char *failed;
  };
  constexpr Mark marks[] = {
      {kFrontend, "cluster_network_mark", "refresh cluster network mark to usb fail~~"},
      {kCtrl, "control_network_mark", "refresh cluster network mark to usb fail~~"},
      {kBackend, "storage_network_mark", "refresh storage network mark to usb fail~~"},
  };
  const Mark *mark = nullptr;
  for (const Mark &m : marks) {
    if (strcmp(netwrok_type, m.plane) == 0) mark = &m;
  }
  if (mark == nullptr) return 0;
  SysParaCmd cmd(mark->param);
  cmd.Arg(strcmp(val, kClearedMark) == 0 ? "" : val);
  int r = RunSysPara(cmd);
  if (r == DA_ERR_PARA && cmd.refused()) return r;
  if (r == 2) {
    (void)FreshClusterAndStorageIpFamilyInMemory();
    ORU_LOG(ORU_LOG_ERROR,
            "the node to be added has no IP or has two or more IPs in the specified network segment.");
    return DA_ERR_NETWORK_SEGMENT;
  }
  if (r != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s", mark->failed);
    return DA_ERR_SET_SYS_PARA;
  }
  return FreshClusterAndStorageIpFamilyInMemory();
}

}  // namespace

int freshNetWorkPortNumCfg(const char *netwrok_type, const char *trans_protocol, uint8_t ip_num) {
  if (ip_num > kMaxIpNum) {
    ORU_LOG(ORU_LOG_ERROR, "input ip_num=%hhu is more than max_ip_num=%d", ip_num, kMaxIpNum);
    return DA_ERR_SET_SYS_PARA;
  }
  if (strcmp(trans_protocol, "RoCE") != 0 && ip_num > 1) {
    ORU_LOG(ORU_LOG_ERROR, "protocol=%s not support multi ip", trans_protocol);
    return DA_ERR_SET_SYS_PARA;
  }
  const char *param = nullptr;
  if (strcmp(netwrok_type, kFrontend) == 0) {
    param = "cluster_port_number";
    g_agent_sys_val.cluster_ip_num = ip_num;
  } else if (strcmp(netwrok_type, kBackend) == 0) {
    param = "storage_port_number";
    g_agent_sys_val.storage_ip_num = ip_num;
  } else if (strcmp(netwrok_type, kCtrl) == 0) {
    param = "control_port_number";
  } else {
    ORU_LOG(ORU_LOG_INFO, "no need set port_num");
    return 0;
  }
  SysParaCmd cmd(param);
  cmd.Num(ip_num);
  if (RunSysPara(cmd) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh storage_port_number type to usb fail~~");
    return DA_ERR_SET_SYS_PARA;
  }
  return 0;
}

int freshNetWorkCfg(const char *netwrok_type, const char *trans_protocol, const char *val) {
  std::string file = NetworkCfg();
  int w = write_profile_string(kPlanSection, netwrok_type, val, file.c_str());
  if (w != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write %s=%s to %s fail", netwrok_type, val, file.c_str());
    return w;
  }
  const char *be_or_fe = strcmp(netwrok_type, kBackend) == 0    ? "network_type_be"
                         : strcmp(netwrok_type, kFrontend) == 0 ? "network_type"
                                                                : nullptr;
  if (int r = freshNetWorkTypeCfg(trans_protocol, be_or_fe); r != 0) return r;
  if (int r = freshNetWorkMarkCfg(netwrok_type, val); r != 0) return r;
  if (strcmp(trans_protocol, "RoCE") == 0 && g_net_cfg_hooks.reload_roce_dev_type() != 0) {
    ORU_LOG(ORU_LOG_WARN, "reload roce device type failed");
  }
  return 0;
}

int processNetworkConfigPlanCfgMsg(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return 1;
  if (p_req == nullptr || p_req->value == nullptr || p_req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "processNetworkConfigQueryMsg input pointer empty");
    return Answer(p_rsp, DA_ERR_PARA);
  }
  p_rsp->length = 0;
  if (p_req->length < sizeof(CFG_PLANE_NEWWORK_INFO)) {
    ORU_LOG(ORU_LOG_ERROR, "input lenth invalid p_req->length=%d", static_cast<int>(p_req->length));
    return Answer(p_rsp, DA_ERR_PARA);
  }
  CFG_PLANE_NEWWORK_INFO head;
  memcpy(&head, p_req->value, sizeof(head));
  std::string plane = Text(head.ip_usage), protocol = Text(head.transfer_protocol);
  int status = DA_FAIL;
  if (head.ip_segment_num != 0) {
    std::string list;
    status = parseNetworkConfigIpList(p_req->value + sizeof(head), p_req->length - sizeof(head), head.ip_segment_num,
                                      &list);
    if (status == 0 && command_parameter_check(list.c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "ip segment list may leads to cmd intrusion");
      status = DA_ERR_PARA;
    }
    if (status == 0) status = freshNetWorkPortNumCfg(plane.c_str(), protocol.c_str(), head.ip_num);
    if (status == 0) {
      status = freshNetWorkCfg(plane.c_str(), protocol.c_str(), list.c_str());
      ORU_LOG(ORU_LOG_INFO, "refresh network config result %d", status);
    }
  }
  ORU_LOG(ORU_LOG_INFO,
          "process p_rsp->status: %d ip_num=%hhu, ip_segment_num:%u, network_type:%s, procotocol:%s, opr_type:%d.",
          status, head.ip_num, static_cast<unsigned>(head.ip_segment_num), plane.c_str(), protocol.c_str(),
          static_cast<int>(head.opr_type));
  if (plane == kFrontend || plane == kBackend) {
    if (g_net_cfg_hooks.reset_subhealth() != 0) ORU_LOG(ORU_LOG_WARN, "reset subhealth by modify network failed");
  }
  g_net_cfg_hooks.force_check_dev_info();
  ORU_LOG(ORU_LOG_INFO, "DevInfo:Network config changed,DoCollect at once!");
  return Answer(p_rsp, status);
}

namespace {

void UpdateNetworkPortNumCfg() {
  NetCmd cmd("set_and_get_ip_num");
  shell_rsp rsp{};
  int r = cmd.Run(&rsp, net_cfg::kScriptTimeout);
  if (r != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to execute shell(%s) status=%d.", cmd.line().c_str(), r);
    ORU_LOG(ORU_LOG_ERROR, "up date port failed ");
    return;
  }
  int cluster = 0, storage = 0;
  if (sscanf(rsp.value, "cluster_port_number=%d@storage_port_number=%d", &cluster, &storage) != 2) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to get shell(%s) value(%s).", cmd.line().c_str(), rsp.value);
    ORU_LOG(ORU_LOG_ERROR, "up date port failed ");
    return;
  }
  g_agent_sys_val.cluster_ip_num = cluster;
  g_agent_sys_val.storage_ip_num = storage;
  ORU_LOG(ORU_LOG_INFO, "get cluster_port_number=%d and storage_port_number=%d success", cluster, storage);
}

}  // namespace

int processNetworkCheckValidity(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return 1;
  if (p_req == nullptr || p_req->value == nullptr || p_req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "processNetworkCheckValidity input pointer empty");
    return Answer(p_rsp, DA_ERR_PARA);
  }
  std::string plan = Text(p_req->value, p_req->length < 63 ? p_req->length : 63);
  p_rsp->status = 0;

  CfgCmd update("update_node_ip_info");
  update.Arg(plan.c_str());
  if (update.refused()) {
    ORU_LOG(ORU_LOG_ERROR, "p_para %s error,parameter may leads to cmd intrusion", update.line().c_str());
    return Answer(p_rsp, DA_ERR_PARA);
  }
  shell_rsp rsp{};
  (void)update.Run(&rsp, net_cfg::kScriptTimeout);
  UpdateNetworkPortNumCfg();

  ORU_LOG(ORU_LOG_INFO, "process check network plan (network_plan:%s) begin.", plan.c_str());
  CfgCmd check("check_network_local_validity");
  check.Arg(plan.c_str());
  rsp = {};
  int r = check.Run(&rsp, net_cfg::kScriptTimeout);
  if (r != 0) {
    int status = get_agent_errcode_by_shell_errcode(r);
    ORU_LOG(ORU_LOG_ERROR, "processNetworkCheckValidity process error:%d,shell:%d.", status, r);
    return Answer(p_rsp, status);
  }
  return Answer(p_rsp, 0);
}

int processNetworkDeletePlanCfgMsg(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return 1;
  if (p_req == nullptr || p_req->value == nullptr || p_req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "processNetworkConfigQueryMsg input pointer empty");
    return Answer(p_rsp, DA_ERR_PARA);
  }
  p_rsp->length = 0;
  if (p_req->length < BodyLayoutSize(kDeletePlaneBody, 0)) {
    ORU_LOG(ORU_LOG_ERROR, "input lenth invalid p_req->length=%d", static_cast<int>(p_req->length));
    return Answer(p_rsp, DA_ERR_PARA);
  }
  DELETE_NETWORK_PLANE_MSG m;
  memcpy(&m, p_req->value, sizeof(m));
  std::string plane = Text(m.ip_usage);
  ORU_LOG(ORU_LOG_INFO, "start clear network type: %s info.", plane.c_str());
  int status = freshNetWorkCfg(plane.c_str(), "TCP", kClearedMark) == 0 ? 0 : DA_FAIL;
  ORU_LOG(ORU_LOG_INFO, "end clear network type: %s info.", plane.c_str());
  return Answer(p_rsp, status);
}
