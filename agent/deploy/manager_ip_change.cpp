// Management-address and business-address changes.
#include "deploy/manager_ip_change.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <string.h>

#include <string>

#include "client_pool/agent_client_pool.h"
#include "config/agent_ip.h"
#include "config/oru_cluster_info.h"
#include "config/oru_conf_file.h"
#include "config/oru_sys_val.h"
#include "core/agent_listen.h"
#include "core/agent_node.h"
#include "deploy/node_checks.h"
#include "utility/request_layouts.h"
#include "network_subhealth/free_arp_sender.h"
#include "rootpath/nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_file_replace.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {

constexpr int kScriptTimeout = 600;
constexpr const char *kNodeManagerIpFile = "/etc/node_manager_ip";
constexpr size_t kMaskLen = kChangeTrelmIpFields[3].size;

// A text of at most width bytes, ending at its first zero.
std::string Field(const uint8_t *p, size_t width) {
  return std::string(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), width));
}

bool ValidIp(const char *ip) {
  unsigned char buf[16];
  const int family = g_agent_sys_val.manager_ip_family == IP_FAMILY_IPV6 ? AF_INET6 : AF_INET;
  return inet_pton(family, ip, buf) == 1;
}

// Every non-empty address valid in the management family; the second node's "--" means none.
bool CheckIpsValid(const AllIpInfo &ips) {
  for (const char *ip : {ips.oldFloatIp, ips.newFloatIp, ips.firstUviIp, ips.uvoManagerIp}) {
    if (ip[0] != '\0' && !ValidIp(ip)) return false;
  }
  return strcmp(ips.secondUviIp, "--") == 0 || ips.secondUviIp[0] == '\0' || ValidIp(ips.secondUviIp);
}

// "<dir><script> <words...>", every word quoted. 0, or 1 when it could not be built or failed.
int RunScript(const char *script, std::initializer_list<const char *> words, bool by_component = false) {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return 1;
  std::string cmd = std::string(dir) + script;
  for (const char *w : words) {
    std::string q = OruShellQuote(w);
    if (q.empty()) return 1;
    cmd += " " + q;
  }
  shell_rsp out{};
  if (by_component) {
    shell_operate_by_component(cmd.c_str(), &out, kScriptTimeout);
  } else {
    shell_operate(cmd.c_str(), &out, kScriptTimeout);
  }
  return out.status == 0 ? 0 : 1;
}

std::string UnderDir(const char *dir, const char *rest) { return std::string(dir) + rest; }

int update_zk_conf_info(const char *ip) {
  if (RunScript("norvane_agent_handle.sh", {"update_zk_conf", "update_zk_cluster_info", ip}) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "update zoo.cfg info fail.");
    return 1;
  }
  if (refresh_file_to_usb(UnderDir(g_uvo_p_dir, "/agent/zk/conf/zoo.cfg").c_str()) == 1) {
    ORU_LOG(ORU_LOG_ERROR, "refresh zoo.cfg info fail.");
    return 1;
  }
  return 0;
}

int UpdateNrvClusterInfoByShell(const char *old_ip, const char *new_ip, const char *type) {
  const char *word = strcmp(type, "VBS") == 0 ? "update_vbs_conf" : strcmp(type, "KVS") == 0 ? "update_kvs_conf" : nullptr;
  if (word == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]update_norvane_cluster_info type is error.");
    return 1;
  }
  if (RunScript("norvane_agent_handle.sh", {word, "update_norvane_cluster_info", old_ip, new_ip}) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]update norvane cluster info failed.");
    return 1;
  }
  return 0;
}

bool HasVbsCluster(const char *ip) {
  for (vbs_cluster_info *v = norvane_cluster_status_info.vbs_cluster_info_head; v != nullptr; v = v->next) {
    if (strncmp(v->manager_ip, ip, sizeof(v->manager_ip)) == 0) return true;
  }
  return false;
}
bool HasProcessCluster(const char *ip) {
  for (process_cluster_info *p = norvane_cluster_status_info.process_cluster_info_head; p != nullptr; p = p->next) {
    if (strncmp(p->manager_ip, ip, sizeof(p->manager_ip)) == 0) return true;
  }
  return false;
}

int update_vbs_cluster_conf(const char *old_ip, const char *new_ip) {
  pthread_mutex_lock(&g_vbs_mutex);
  const bool has_vbs = get_vbs_op_info_by_manager_ip(old_ip) != nullptr;
  pthread_mutex_unlock(&g_vbs_mutex);
  if (has_vbs) {
    if (RunScript("norvane_agent_handle.sh", {"update_vbs_conf", "update_vbs_cluster_info", old_ip, new_ip}) != 0 ||
        refresh_file_to_usb(UnderDir(g_vbs_dir, "/conf/vbs_cluster_info").c_str()) == 1) {
      ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]update %s/conf/vbs_cluster_info fail.", g_vbs_dir);
      return DA_ERR_CHANGE_MANAGER_IP;
    }
  }
  const bool has_cluster = HasVbsCluster(old_ip);
  if (has_cluster && UpdateNrvClusterInfoByShell(old_ip, new_ip, "VBS") != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]update %s/conf/norvane_cluster_info fail.", g_uvi_agent_dir);
    return DA_ERR_CHANGE_MANAGER_IP;
  }
  if (has_vbs) {
    pthread_mutex_lock(&g_vbs_mutex);
    vbs_op_info_s_m *v = get_vbs_op_info_by_manager_ip(old_ip);
    if (v != nullptr) {
      memset(v->manager_ip, 0, sizeof(v->manager_ip));
      strncpy(v->manager_ip, new_ip, sizeof(v->manager_ip) - 1);
    }
    pthread_mutex_unlock(&g_vbs_mutex);
  }
  if (has_cluster) {
    for (vbs_cluster_info *c = norvane_cluster_status_info.vbs_cluster_info_head; c != nullptr; c = c->next) {
      if (strncmp(c->manager_ip, old_ip, sizeof(c->manager_ip)) != 0) continue;
      memset(c->manager_ip, 0, sizeof(c->manager_ip));
      strncpy(c->manager_ip, new_ip, sizeof(c->manager_ip) - 1);
    }
  }
  return 0;
}

int update_kvs_cluster_conf(const char *old_ip, const char *new_ip, bool *has_kvs) {
  *has_kvs = get_process_op_info_by_manager_ip(old_ip, NODE_PROCESS_KVS) != nullptr;
  if (*has_kvs) {
    if (rename_process_conf_file(old_ip, new_ip, "kvs", NODE_PROCESS_KVS) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]rename %s/conf/kvs_xxx_conf.cfg fail.", g_uvo_p_dir);
      return DA_ERR_CHANGE_MANAGER_IP;
    }
    if (update_process_cluster_info(old_ip, new_ip, "kvs", NODE_PROCESS_KVS) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]update %s/conf/kvs_cluster_info fail.", g_uvo_p_dir);
      return DA_ERR_CHANGE_MANAGER_IP;
    }
  }
  if (HasProcessCluster(old_ip) && UpdateNrvClusterInfoByShell(old_ip, new_ip, "KVS") != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]update %s/conf/norvane_cluster_info fail.", g_uvi_agent_dir);
    return DA_ERR_CHANGE_MANAGER_IP;
  }
  if (*has_kvs && update_process_op_info(old_ip, new_ip, NODE_PROCESS_KVS) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]update g_process_op_info fail.");
    return DA_ERR_CHANGE_MANAGER_IP;
  }
  return 0;
}

int update_volume_attach_info(const char *old_ip, const char *new_ip) {
  if (RunScript("norvane_agent_handle.sh", {"update_volume_attach_inf", old_ip, new_ip}) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]update volume_attach_inf fail.");
    return 1;
  }
  if (refresh_file_to_usb(UnderDir(g_uvi_agent_dir, "/conf/volume_attach_inf").c_str()) == 1) {
    ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]refresh volume_attach_inf fail.");
    return 1;
  }
  return 0;
}

}  // namespace

int update_node_manage_ip(const AllIpInfo *ips) {
  if (ips->uvoManagerIp[0] != '\0' &&
      strncmp(ips->uvoManagerIp, g_agent_sys_val.node_manager_ip, 64) != 0) {
    ORU_LOG(ORU_LOG_INFO, "[change_manage_ip]Input para ip is %s, g_agent_sys_val.node_manager_ip is %s.",
            ips->uvoManagerIp, g_agent_sys_val.node_manager_ip);
    memset(g_agent_sys_val.node_manager_ip, 0, sizeof(g_agent_sys_val.node_manager_ip));
    memcpy(g_agent_sys_val.node_manager_ip, ips->uvoManagerIp,
           strnlen(ips->uvoManagerIp, sizeof(g_agent_sys_val.node_manager_ip) - 1));
    // Replaced whole (temporary file, fsync, rename): a crash never leaves the file empty.
    const std::string file = nrv_rooted(kNodeManagerIpFile);
    const std::string line = std::string("node_manager_ip=") + g_agent_sys_val.node_manager_ip + "\n";
    OruTempFileResult r = OruReplaceFile(file, line.c_str(), line.size(), 0644);
    if (r.err != 0) {
      ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]write ip to file %s failed.", file.c_str());
      return 1;
    }
    if (refresh_file_to_usb(file.c_str()) != 0) return 1;
    if (update_zk_conf_info(g_agent_sys_val.node_manager_ip) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]modify zk secureClientPortAddress in zoo.cfg fail.");
      ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]modify zk manage ip fail, ret=%d", 1);
      return 1;
    }
  }
  g_agent_manager_ip_changed = 1;
  g_openssl_manager_ip_changed = 1;
  if (RunScript("network_command.sh",
                {"net_op", "change_manage_ip", ips->newFloatIp, ips->firstUviIp, ips->secondUviIp,
                 g_agent_sys_val.node_manager_ip},
                true) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]modify node manager ip set to oma failure, status=%d", 1);
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "[change_manage_ip]modify node manager ip set to oma success.");
  return 0;
}

void modifyOtherComponentManageIp(norvane_agent_rsp_hdr *rsp, const char *old_ip, const char *new_ip, int ip_len) {
  (void)UpdateManagerIpToArp(g_agent_sys_val.node_manager_ip, 64);
  if (strncmp(old_ip, new_ip, static_cast<size_t>(ip_len)) == 0) {
    rsp->status = 0;
    return;
  }
  if (update_vbs_cluster_conf(old_ip, new_ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]update_vbs_cluster_conf fail.");
    rsp->status = DA_ERR_CHANGE_MANAGER_IP;
    return;
  }
  bool has_kvs = false;
  if (update_kvs_cluster_conf(old_ip, new_ip, &has_kvs) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]update_kvs_cluster_conf fail.");
    rsp->status = DA_ERR_CHANGE_MANAGER_IP;
    return;
  }
  if (update_volume_attach_info(old_ip, new_ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]update %s/conf/volume_attach_inf fail.", g_uvi_agent_dir);
    rsp->status = DA_ERR_CHANGE_MANAGER_IP;
    return;
  }
  if (update_manage_ip(new_ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]norvane_agent_change_manager_ip change failed ip %s", new_ip);
    rsp->status = DA_ERR_CHANGE_MANAGER_IP;
    return;
  }
  if (has_kvs && kill_process_by_type(old_ip, "kvs") != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]kill kvs process fail.");
    rsp->status = DA_ERR_CHANGE_MANAGER_IP;
    return;
  }
  rsp->status = 0;
}

int norvane_agent_change_manager_ip(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "[change_manage_ip]norvane_agent_change_manager_ip start");
  if (req == nullptr || rsp == nullptr) return DA_ERR_PARA;
  if (req->value == nullptr) {
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  AllIpInfo ips;
  if (int status = analyze_change_manager_ip_req(req, &ips); status != 0) {
    rsp->status = status;
    return 1;
  }
  const char *fields[] = {ips.oldFloatIp, ips.newFloatIp, ips.firstUviIp, ips.secondUviIp, ips.uvoManagerIp};
  ORU_LOG(ORU_LOG_INFO,
          "[change_manage_ip]input parameters old_float_ip:%s, new_float_ip:%s, first_uvi_ip:%s, second_uvi_ip:%s, "
          "uvo_manager_ip:%s.",
          ips.oldFloatIp, ips.newFloatIp, ips.firstUviIp, ips.secondUviIp, ips.uvoManagerIp);
  for (const char *f : fields) {
    if (command_parameter_check(f) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]ip cmd injected!");
      rsp->status = DA_ERR_PARA;
      return 1;
    }
  }
  if (!CheckIpsValid(ips)) {
    ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]parameter ips(%s, %s, %s, %s, %s) error", ips.oldFloatIp, ips.newFloatIp,
            ips.firstUviIp, ips.secondUviIp, ips.uvoManagerIp);
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  // The address check passes empty texts; an empty new service address with an old one would write
  // "norvane_manager_ip=" and hand the scripts nothing, cutting the node off its management service.
  if (ips.newFloatIp[0] == '\0' && ips.oldFloatIp[0] != '\0') {
    ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]new float ip is empty, old float ip %s kept", ips.oldFloatIp);
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  if (update_node_manage_ip(&ips) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[change_manage_ip]norvane_agent_change_manager_ip change failed ip.");
    rsp->status = DA_ERR_CHANGE_MANAGER_IP;
    return 1;
  }
  modifyOtherComponentManageIp(rsp, ips.oldFloatIp, ips.newFloatIp,
                               static_cast<int>(BodyFieldSize(kChangeManagerIpFields[0], req->version)));
  return rsp->status == 0 ? 0 : 1;
}

int norvane_agent_change_trelm_business_ip(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_change_trelm_business_ip start");
  if (req == nullptr || rsp == nullptr) return DA_ERR_PARA;
  if (req->value == nullptr) {
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  const uint32_t ip_len = BodyFieldSize(kChangeTrelmIpFields[0], req->version);
  if (req->length != BodyLayoutSize(kChangeTrelmIpBody, req->version)) {
    ORU_LOG(ORU_LOG_ERROR, "change_trelm_business_ip: get ip_value_info error, invalid length is %d",
            static_cast<int>(req->length));
    rsp->status = DA_ERR_CHANGE_TRELM_BUSINESS_IP;
    return 1;
  }
  const std::string old_ip = Field(req->value, ip_len);
  const std::string new_ip = Field(req->value + ip_len, ip_len);
  const std::string gateway = Field(req->value + 2 * ip_len, ip_len);
  const std::string mask = Field(req->value + 3 * ip_len, kMaskLen - 1);
  if (old_ip.size() >= 64 || new_ip.size() >= 64 || gateway.size() >= 64) {
    ORU_LOG(ORU_LOG_ERROR, "change_trelm_business_ip: strncpy_s failed.");
    rsp->status = DA_ERR_INNER_ERROR;
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "input parameters old_trelm_business_ip:%s, new_trelm_business_ip:%s, gate_Way:%s, net_Mask_No:%s",
          old_ip.c_str(), new_ip.c_str(), gateway.c_str(), mask.c_str());
  // The mask is screened like the addresses: all four reach the script.
  for (const std::string *f : {&old_ip, &new_ip, &gateway, &mask}) {
    if (command_parameter_check(f->c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "ip cmd injected!");
      rsp->status = DA_ERR_PARA;
      return 1;
    }
  }
  if (change_trelm_business_ip(old_ip.c_str(), new_ip.c_str(), gateway.c_str(), mask.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "change trelm business script falied.");
    rsp->status = DA_ERR_CHANGE_TRELM_BUSINESS_IP;
    return 1;
  }
  rsp->status = 0;
  return 0;
}
