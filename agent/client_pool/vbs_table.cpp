// The VBS client table.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "client_pool/agent_client_pool.h"
#include "client_pool/rotation.h"
#include "client_pool/table_common.h"
#include "config/oru_ini.h"
#include "core/agent_node.h"
#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"

using client_pool::Locked;

vbs_op_info_m_m g_vbs_op_info = {0, nullptr, nullptr};

namespace {

std::string VbsConf(const std::string &name) { return nrv_rooted(ORU_VBS_DIR) + "/conf/" + name; }

// vbs_url from the file of the cluster serial, else from the file of the node's manager IP.
bool ReadVbsUrl(char *value, int size) {
  std::string by_serial = VbsConf(std::string("vbs_") + g_agent_sys_val.g_cluster_sn + "_config.cfg");
  std::string by_manager = VbsConf(std::string("vbs_") + g_agent_sys_val.manager_ip + "_conf.cfg");
  return read_profile_string("NRV_MID_VBS", "vbs_url", value, size, "", by_serial.c_str()) == 0 ||
         read_profile_string("NRV_MID_VBS", "vbs_url", value, size, "", by_manager.c_str()) == 0;
}

void Unlink(vbs_op_info_s_m *prev, vbs_op_info_s_m *rec) {
  if (prev == nullptr) {
    g_vbs_op_info.head = rec->next;
  } else {
    prev->next = rec->next;
  }
  free(rec);
  --g_vbs_op_info.vbs_manager_num;
}

}  // namespace

int InitUvoVbs() {
  if (get_vbs_op_info() != 0) ORU_LOG(ORU_LOG_ERROR, "Refresh VBS info failed.");
  return 0;
}

int get_vbs_op_info() {
  char ips[1024] = {0};
  std::string file = VbsConf("vbs_cluster_info");
  if (read_profile_string("DA_MID_VBS_MANAGER_IPS", "vbs_manager_ips", ips, sizeof(ips), "", file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_DEBUG, "read %s failed.", file.c_str());
    return 1;
  }
  for (const auto &item : client_pool::Split(ips, ',')) {
    char ip[64] = {0};
    if (sscanf(item.c_str(), "%63s", ip) != 1) {
      ORU_LOG(ORU_LOG_ERROR, "read manager ip failed. info_buf:%s", ips);
      return 1;
    }
    ORU_LOG(ORU_LOG_INFO, "[IPV6]VBS manager ip: %s", ip);
    (void)get_vbs_op_info_single(ip);
  }
  return 0;
}

int get_vbs_op_info_single(const char *manager_ip) {
  if (manager_ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_manager_ip is NULL.");
    return 1;
  }
  char url[1024] = {0};
  if (!ReadVbsUrl(url, sizeof(url))) {
    ORU_LOG(ORU_LOG_ERROR, "get vbs id and port from file failed");
    return 1;
  }
  auto *rec = static_cast<vbs_op_info_s_m *>(calloc(1, sizeof(vbs_op_info_s_m)));
  if (rec == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get_vbs_op_info_single malloc fail.");
    return 1;
  }
  client_pool::CopyIp(rec->vbs_ip, client_pool::ClusterLoopIp());
  client_pool::CopyIp(rec->manager_ip, manager_ip);
  for (const auto &item : client_pool::Split(url, ',')) {
    char id[32] = {0};
    char port[32] = {0};
    if (sscanf(item.c_str(), "%31[^:]:%31[^:]s", id, port) != 2) {
      ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp failed,vbs_info=%s", url);
      free(rec);
      return 1;
    }
    if (rec->vbs_num >= CLIENT_POOL_MAX_INSTANCES) {
      ORU_LOG(ORU_LOG_ERROR, "too many vbs num %d read from profile %s", rec->vbs_num, url);
      break;
    }
    vbs_sock_info_t &e = rec->vbs_sock_info[rec->vbs_num++];
    e.vbs_sock = -1;
    e.vbs_id_port_info.vbs_nid = static_cast<uint32_t>(atoi(id));
    e.vbs_id_port_info.vbs_port = static_cast<uint16_t>(atoi(port));
    e.vbs_status = 1;
  }
  Locked lock(&g_vbs_mutex);
  rec->next = g_vbs_op_info.head;
  g_vbs_op_info.head = rec;
  ++g_vbs_op_info.vbs_manager_num;
  return 0;
}

vbs_op_info_s_m *get_vbs_op_info_by_manager_ip(const char *ip) {
  if (ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get_vbs_op_info_by_manager_ip ip is null.");
    return nullptr;
  }
  if (client_pool::IsManagerLoopIp(ip)) return g_vbs_op_info.head;
  vbs_op_info_s_m *rec = g_vbs_op_info.head;
  for (int i = 0; rec != nullptr && i < g_vbs_op_info.vbs_manager_num; ++i, rec = rec->next) {
    if (client_pool::SameIp(rec->manager_ip, ip)) return rec;
  }
  return nullptr;
}

vbs_op_info_s_m *get_vbs_op_info_by_vbs_id(uint32_t vbs_id, int *index) {
  vbs_op_info_s_m *rec = g_vbs_op_info.head;
  for (int i = 0; rec != nullptr && i < g_vbs_op_info.vbs_manager_num; ++i, rec = rec->next) {
    for (int j = 0; j < rec->vbs_num; ++j) {
      if (rec->vbs_sock_info[j].vbs_id_port_info.vbs_nid == vbs_id) {
        if (index != nullptr) *index = j;
        return rec;
      }
    }
  }
  ORU_LOG(ORU_LOG_ERROR, "Not found vbs info by vbs id, vbs_id = %u", vbs_id);
  return nullptr;
}

int copy_single_vbs_op_info_by_manager_ip_no_safe(const char *mgr_ip, vbs_op_info_s_m *out) {
  if (mgr_ip == nullptr || out == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null param %s", mgr_ip == nullptr ? "mgr_ip" : "out");
    return DA_ERR_PARA;
  }
  memset(out, 0, sizeof(*out));
  vbs_op_info_s_m *rec = get_vbs_op_info_by_manager_ip(mgr_ip);
  if (rec == nullptr) {
    if (client_pool::IsManagerLoopIp(mgr_ip)) {
      ORU_LOG(ORU_LOG_ERROR, "copy vbs op info failed %d", -1);
      return DA_ERR_INNER_ERROR;
    }
    ORU_LOG(ORU_LOG_ERROR, "Not found vbs by manager ip, manager ip = %s", mgr_ip);
    return NRV_ERROR_VBS_EXIST;
  }
  *out = *rec;
  out->next = nullptr;
  return 0;
}

int copy_single_vbs_op_info_by_manager_ip_with_mutex(const char *mgr_ip, vbs_op_info_s_m *out) {
  Locked lock(&g_vbs_mutex);
  return copy_single_vbs_op_info_by_manager_ip_no_safe(mgr_ip, out);
}

int get_connect_vbs() {
  vbs_op_info_s_m *rec = g_vbs_op_info.cur_vbs_op_info;
  if (rec == nullptr) return -1;
  for (int i = 0; i < rec->vbs_num; ++i) {
    ORU_LOG(ORU_LOG_DEBUG, "no is %d, id is %u", i, rec->vbs_sock_info[i].vbs_id_port_info.vbs_nid);
  }
  int idx = client_pool::RotatingChoice(rec->connect_vbs_no, rec->vbs_num,
                                        [rec](int i) { return rec->vbs_sock_info[i].vbs_status == 0; });
  if (idx < 0) {
    ORU_LOG(ORU_LOG_ERROR, "can't find vbs run ok");
    return -1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "find run ok vbs ,vbs id is %u", rec->vbs_sock_info[idx].vbs_id_port_info.vbs_nid);
  return idx;
}

int clear_vbs_info(const char *manager_ip) {
  if (manager_ip == nullptr) return 1;
  ORU_LOG(ORU_LOG_DEBUG, "g_vbs_mutex vbs manager num waitting");
  Locked lock(&g_vbs_mutex);
  ORU_LOG(ORU_LOG_DEBUG, "g_vbs_mutex vbs manager num gettting");
  if (g_vbs_op_info.vbs_manager_num <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "g_vbs_mutex vbs manager num error %d.", g_vbs_op_info.vbs_manager_num);
    return 0;
  }
  g_vbs_op_info.cur_vbs_op_info = nullptr;
  if (g_vbs_op_info.head == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "g_vbs_mutex clear_vbs_info error.");
    return 1;
  }
  vbs_op_info_s_m *prev = nullptr;
  vbs_op_info_s_m *rec = g_vbs_op_info.head;
  for (int i = 0; rec != nullptr && i <= g_vbs_op_info.vbs_manager_num; ++i, prev = rec, rec = rec->next) {
    if (client_pool::SameIp(rec->manager_ip, manager_ip)) {
      Unlink(prev, rec);
      ORU_LOG(ORU_LOG_INFO, "g_vbs_mutex clear vbs info sucess.");
      return 0;
    }
  }
  ORU_LOG(ORU_LOG_ERROR, "g_vbs_mutex clear vbs info fail.");
  return 1;
}

int clear_vbs_info_by_id(const char *manager_ip, uint32_t vbs_id, int *vbs_num_new) {
  if (manager_ip == nullptr) return 1;
  Locked lock(&g_vbs_mutex);
  if (g_vbs_op_info.vbs_manager_num <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "vbs manager num error %d.", g_vbs_op_info.vbs_manager_num);
    return 0;
  }
  g_vbs_op_info.cur_vbs_op_info = nullptr;
  vbs_op_info_s_m *prev = nullptr;
  for (vbs_op_info_s_m *rec = g_vbs_op_info.head; rec != nullptr; prev = rec, rec = rec->next) {
    if (!client_pool::SameIp(rec->manager_ip, manager_ip)) {
      ORU_LOG(ORU_LOG_DEBUG, "g_vbs_mutex clear vbs info running.");
      continue;
    }
    int kept = 0;
    for (int i = 0; i < rec->vbs_num; ++i) {
      if (rec->vbs_sock_info[i].vbs_id_port_info.vbs_nid != vbs_id) rec->vbs_sock_info[kept++] = rec->vbs_sock_info[i];
    }
    rec->vbs_num = kept;
    if (vbs_num_new != nullptr) *vbs_num_new = kept;
    for (int i = 0; i < kept; ++i) {
      ORU_LOG(ORU_LOG_INFO, "vbs id %u remains", rec->vbs_sock_info[i].vbs_id_port_info.vbs_nid);
    }
    if (kept == 0) Unlink(prev, rec);
    ORU_LOG(ORU_LOG_INFO, "clear vbs info success.");
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "g_vbs_mutex clear vbs info fail.");
  return 1;
}

void free_vbs_op_info() {
  Locked lock(&g_vbs_mutex);
  while (g_vbs_op_info.head != nullptr) {
    vbs_op_info_s_m *next = g_vbs_op_info.head->next;
    free(g_vbs_op_info.head);
    g_vbs_op_info.head = next;
  }
  g_vbs_op_info = {0, nullptr, nullptr};
}
