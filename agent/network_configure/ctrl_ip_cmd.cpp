// The control-plane address (0xF100, 0xF101), its gateway (0xB20), the inventory refresh (0xB25) and
// the NIC dsm-support query (0xA302).
#include <stdlib.h>
#include <string.h>

#include <string>

#include "config/agent_ip.h"
#include "config/oru_conf_var.h"
#include "config/oru_sys_val.h"
#include "net_module/net_errcode.h"
#include "network_configure/net_cfg_hooks.h"
#include "network_configure/net_cfg_text.h"
#include "network_configure/network_configure.h"
#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

using net_cfg::Answer;
using net_cfg::NetCmd;
using net_cfg::Text;

int processNetworkConfigCtrlIp(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return 1;
  if (p_req == nullptr || p_req->value == nullptr || p_req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "config ip input pointer empty");
    return Answer(p_rsp, DA_ERR_PARA);
  }
  if (p_req->length != BodyLayoutSize(kCtrlIpBody, 0)) {
    ORU_LOG(ORU_LOG_ERROR, "input lenth invalid p_req->length=%u", p_req->length);
    return Answer(p_rsp, DA_ERR_PARA);
  }
  ctrl_ip_config_msg m;
  memcpy(&m, p_req->value, sizeof(m));
  std::string ip = Text(m.ip), prefix = Text(m.prefix), gateway = Text(m.gateway), ports = Text(m.port_list);
  ORU_LOG(ORU_LOG_INFO, "processNetworkConfigCtrlIp start: ctrl_ip=%s prefix=%s gateway=%s port_list=%s.", ip.c_str(),
          prefix.c_str(), gateway.c_str(), ports.c_str());
  NetCmd cmd("config_ctrl_ip_info");
  cmd.Arg(ip.c_str()).Arg(prefix.c_str()).Arg(gateway.c_str()).Arg(ports.c_str());
  if (cmd.refused()) {
    ORU_LOG(ORU_LOG_ERROR, "p_para %s error,parameter may leads to cmd intrusion", cmd.line().c_str());
    return Answer(p_rsp, DA_ERR_PARA);
  }
  shell_rsp rsp{};
  int r = cmd.Run(&rsp, net_cfg::kScriptTimeout);
  int status = 0;
  if (r != 0) {
    status = get_agent_errcode_by_shell_errcode(r);
    ORU_LOG(ORU_LOG_ERROR, "config ctrl_ip error:%d,%d", status, r);
  }
  g_net_cfg_hooks.force_check_dev_info();
  return Answer(p_rsp, status);
}

int processNetworkQueryCtrlIp(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  (void)p_req;
  if (p_rsp == nullptr) return 1;
  p_rsp->status = 0;
  p_rsp->length = 0;
  std::string file = nrv_rooted("/opt/kelvane/agent/conf/node_ctrl_ip_info");
  ctrl_ip_config_msg m{};
  struct Key {
    const char *name;
    char *field;
    size_t size;
  };
  const Key keys[] = {
      {"node_ctrl_ip", m.ip, sizeof(m.ip)},
      {"node_ctrl_prefix", m.prefix, sizeof(m.prefix)},
      {"node_ctrl_gateway", m.gateway, sizeof(m.gateway)},
      {"node_ctrl_port_list", m.port_list, sizeof(m.port_list)},
  };
  for (const Key &k : keys) {
    char *value = nullptr;
    if (get_conf_var(file.c_str(), k.name, &value) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "cannot get %s from %s", k.name, file.c_str());
      return Answer(p_rsp, 0);
    }
    size_t n = strnlen(value, k.size - 1);
    memcpy(k.field, value, n);
    free(value);
  }
  auto *body = static_cast<uint8_t *>(malloc(sizeof(m)));
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc p_rsp->value failed");
    return Answer(p_rsp, DA_ERR_MALLOC_FAIL);
  }
  memcpy(body, &m, sizeof(m));
  p_rsp->value = body;
  p_rsp->length = sizeof(m);
  ORU_LOG(ORU_LOG_INFO, "query ctrl ip end :%s, %s, %s, %s.", m.ip, m.prefix, m.gateway, m.port_list);
  return Answer(p_rsp, 0);
}

int SetControlNetGateway(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return 1;
  ORU_LOG(ORU_LOG_INFO, "Set Control Net Gateway start.");
  p_rsp->length = 0;
  if (p_req == nullptr) return Answer(p_rsp, DA_ERR_PARA);
  uint32_t field = BodyLayoutSize(kCtrlGatewayBody, p_req->version);
  if (p_req->value == nullptr || p_req->length < field) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length.");
    return Answer(p_rsp, DA_FAIL);
  }
  // The field's last byte is its terminator: at most 15 or 63 characters.
  std::string gateway = Text(p_req->value, field - 1);
  NetCmd cmd("net_op");
  cmd.Word("set_control_net_gateway").Arg(gateway.c_str());
  if (cmd.refused()) {
    ORU_LOG(ORU_LOG_ERROR, "p_para %s error,parameter may leads to cmd intrusion", cmd.line().c_str());
    return Answer(p_rsp, DA_ERR_PARA);
  }
  shell_rsp rsp{};
  int r = cmd.Run(&rsp, net_cfg::kScriptTimeout);
  if (r != 0) {
    ORU_LOG(ORU_LOG_ERROR, "config control network plane gateway failed, shell error code is: %d", r);
    return Answer(p_rsp, get_agent_errcode_by_shell_errcode(r));
  }
  return Answer(p_rsp, 0);
}

int RefreshNetworkConfig(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  (void)p_req;
  if (p_rsp == nullptr) return 1;
  ORU_LOG(ORU_LOG_INFO, "RefreshNetworkConfig start.");
  p_rsp->length = 0;
  g_net_cfg_hooks.force_check_dev_info();
  ORU_LOG(ORU_LOG_INFO, "DevInfo:Network config refresh by report");
  return Answer(p_rsp, 0);
}

int query_cluster_nic_support_dsm(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  (void)p_req;
  if (p_rsp == nullptr) return 1;
  p_rsp->length = 0;
  NetCmd cmd("net_op");
  cmd.Word("query_cluster_nic_support_dsm");
  int limit = g_agent_sys_val.nic_dsm_query_timeout > 0 ? g_agent_sys_val.nic_dsm_query_timeout : 5;
  shell_rsp rsp{};
  int r = cmd.Run(&rsp, limit);
  if (r != 0) {
    ORU_LOG(ORU_LOG_ERROR, "query_cluster_nic_support_dsm fail, cmd=%s status=%d.", cmd.line().c_str(), r);
    return Answer(p_rsp, DA_FAIL);
  }
  ORU_LOG(ORU_LOG_INFO, "query cluster nic support dsm success");
  return Answer(p_rsp, 0);
}
