#include "disk/node_ip.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "config/oru_sys_val.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kInquiryTimeoutS = 600;

// The '@'-joined text of the list, each address bracketed when v6; false when it does not fit.
bool Render(const query_node_ip_rsp &ips, char *out, int len, bool v6) {
  memset(out, 0, static_cast<size_t>(len));
  std::string text;
  int n = ips.ip_num == 1 ? 2 : ips.ip_num;
  for (int i = 0; i < n; ++i) {
    const nrv_ip_t &e = ips.ip_info[ips.ip_num == 1 ? 0 : i];
    std::string ip(e.ip, strnlen(e.ip, sizeof e.ip));
    if (i > 0) text += '@';
    text += v6 ? "[" + ip + "]" : ip;
  }
  if (text.empty() || text.size() > static_cast<size_t>(len - 1)) return false;
  memcpy(out, text.c_str(), text.size());
  return true;
}

int PlaneText(uint32_t plane, char *ip_string, int len, bool v6, bool v52) {
  query_node_ip_rsp ips{};
  if (get_multi_node_ip(plane, &ips) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s", plane == NODE_IP_PLANE_STORAGE ? "get storage ip fail." : "get cluster ip fail.");
    return DA_ERR_GET_NODE_IP;
  }
  int ret = v52 ? gen_multi_ip_string_v52(&ips, ip_string, len, plane == NODE_IP_PLANE_STORAGE ? 2 : 1)
                : gen_multi_ip_string(&ips, ip_string, len, v6 ? 1 : 0);
  return ret == 0 ? 0 : DA_ERR_GET_NODE_IP;
}

}  // namespace

int get_multi_node_ip(uint32_t ip_plane, query_node_ip_rsp *pbuff) {
  if (pbuff == nullptr) return 1;
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0) return 1;
  shell_rsp rsp{};
  int ret = ShellOperateCmdArgList(&rsp, kInquiryTimeoutS, "%s%s %s %s", dir, "norvane_agent_handle_inquiry_disk.sh",
                                   "inquiry_disk",
                                   ip_plane == NODE_IP_PLANE_STORAGE ? "get_storage_ip_and_type" : "get_cluster_ip_and_type");
  if (ret != 0) return 1;
  char info[512] = {0};
  if (sscanf(rsp.value, "%511s", info) != 1) {
    ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp failed,rsp=%s", rsp.value);
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "get node ip(plane %u) info=%s", ip_plane, info);
  char *save = nullptr;
  for (char *item = strtok_r(info, "@", &save); item != nullptr; item = strtok_r(nullptr, "@", &save)) {
    if (pbuff->ip_num >= NODE_IP_MAX_NUM) break;  // the rest is ignored
    char *eq = strchr(item, '=');
    if (eq == nullptr) return 1;
    nrv_ip_t &e = pbuff->ip_info[pbuff->ip_num];
    memset(&e, 0, sizeof e);
    size_t n = static_cast<size_t>(eq - item);
    memcpy(e.ip, item, n < sizeof e.ip - 1 ? n : sizeof e.ip - 1);
    e.ip_type[0] = eq[1];
    ++pbuff->ip_num;
  }
  if (pbuff->ip_num >= NODE_IP_MAX_NUM) ORU_LOG(ORU_LOG_WARN, "ip_num exceed max %d", NODE_IP_MAX_NUM);
  for (int i = 0; i < pbuff->ip_num; ++i) {
    ORU_LOG(ORU_LOG_INFO, "ip_info(plane %u)[%d]->ip=%s, ip_info[%d]->ip_type=%s,", ip_plane, i,
            pbuff->ip_info[i].ip, i, pbuff->ip_info[i].ip_type);
  }
  return 0;
}

int get_multi_storage_ip(query_node_ip_rsp *pbuff) { return get_multi_node_ip(NODE_IP_PLANE_STORAGE, pbuff); }
int get_multi_cluster_ip(query_node_ip_rsp *pbuff) { return get_multi_node_ip(NODE_IP_PLANE_CLUSTER, pbuff); }

int gen_multi_ip_string(query_node_ip_rsp *storage_ips, char *ip_string, int len, nrv_bool is_ipv6_format) {
  if (storage_ips == nullptr || ip_string == nullptr || len <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "input param is null");
    return DA_ERR_PARA;
  }
  memset(ip_string, 0, static_cast<size_t>(len));
  if (storage_ips->ip_num == 0 || storage_ips->ip_num > NODE_IP_MAX_NUM) {
    ORU_LOG(ORU_LOG_ERROR, "ip_num is invalid, ip_num=%d", storage_ips->ip_num);
    return DA_ERR_GET_NODE_IP;
  }
  if (!Render(*storage_ips, ip_string, len, is_ipv6_format != 0)) {
    ORU_LOG(ORU_LOG_ERROR, "len=%d", len);
    return DA_ERR_GET_NODE_IP;
  }
  return 0;
}

bool CheckMultiIpV52Param(query_node_ip_rsp *storage_ips, char *ipv6_string, int net_type) {
  if (ipv6_string == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "ipv6_string input param is null");
    return false;
  }
  if (storage_ips == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "storage_ips input param is null");
    return false;
  }
  if (net_type != 1 && net_type != 2) {
    ORU_LOG(ORU_LOG_ERROR, "net_type=%d is invalid", net_type);
    return false;
  }
  return true;
}

int gen_multi_ip_string_v52(query_node_ip_rsp *storage_ips, char *ipv6_string, int len, int net_type) {
  if (!CheckMultiIpV52Param(storage_ips, ipv6_string, net_type) || len <= 0) return DA_ERR_PARA;
  memset(ipv6_string, 0, static_cast<size_t>(len));
  if (storage_ips->ip_num == 0) {
    ORU_LOG(ORU_LOG_ERROR, "ip num is zero");
    return DA_ERR_GET_NODE_IP;
  }
  if (storage_ips->ip_num > NODE_IP_MAX_NUM) {
    ORU_LOG(ORU_LOG_ERROR, "ip num invalid,num=%d", storage_ips->ip_num);
    return DA_ERR_GET_NODE_IP;
  }
  int family = net_type == 1 ? g_agent_sys_val.cluster_ip_family : g_agent_sys_val.storage_ip_family;
  if (!Render(*storage_ips, ipv6_string, len, family != 0)) {
    ORU_LOG(ORU_LOG_ERROR, "len=%d", len);
    return DA_ERR_GET_NODE_IP;
  }
  return 0;
}

int get_multi_storage_ip_string(char *ip_string, int len, nrv_bool is_ipv6_format) {
  return PlaneText(NODE_IP_PLANE_STORAGE, ip_string, len,
                   is_ipv6_format != 0 && g_agent_sys_val.storage_ip_family == 1, false);
}

int get_multi_cluster_ip_string(char *ip_string, int len, nrv_bool is_ipv6_format) {
  return PlaneText(NODE_IP_PLANE_CLUSTER, ip_string, len,
                   is_ipv6_format != 0 && g_agent_sys_val.cluster_ip_family == 1, false);
}

int get_multi_storage_ip_string_v52(char *ip_string, int len) {
  return PlaneText(NODE_IP_PLANE_STORAGE, ip_string, len, false, true);
}

int get_multi_cluster_ip_string_v52(char *ip_string, int len) {
  return PlaneText(NODE_IP_PLANE_CLUSTER, ip_string, len, false, true);
}
