// The process client table; in this system it holds the KVS instances (node process 4).
#include <ctype.h>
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
#include "utility/oru_log.h"

process_op_info_m_m g_process_op_info[NODE_PROCESS_NUM];

namespace {

std::string UpperName(const char *name) {
  std::string s(name, strnlen(name, 31));
  for (auto &c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// "/opt/kelvane/persistence_layer" for osd and mdc, "/opt/kelvane" for the other kinds.
std::string KindDir(const std::string &kind) {
  bool persistence = kind == "osd" || kind == "mdc";
  return nrv_rooted(persistence ? "/opt/kelvane/persistence_layer" : "/opt/kelvane") + "/" + kind + "/conf/";
}

bool ValidKind(int node_process) { return node_process >= 0 && node_process < NODE_PROCESS_NUM; }

}  // namespace

int change_process_name2node_process(const char *name) {
  if (name == nullptr) return -1;
  if (strncmp(name, "kvs", 3) == 0) return NODE_PROCESS_KVS;
  if (strncmp(name, "vbs", 3) == 0) return 2;
  if (strncmp(name, "vfs", 3) == 0) return 3;
  return -1;
}

void init_g_process_info(int node_process) {
  if (!ValidKind(node_process)) return;
  process_op_info_m_m &t = g_process_op_info[node_process];
  while (t.head != nullptr) {
    process_op_info_s_m *next = t.head->next;
    free(t.head);
    t.head = next;
  }
  t.process_manager_num = 0;
  t.cur_process_op_info = nullptr;
}

int InitAgentOpProcess() {
  init_g_process_info(NODE_PROCESS_KVS);
  if (get_process_op_info("kvs") != 0) ORU_LOG(ORU_LOG_ERROR, "Refresh KVS info failed.");
  return 0;
}

int get_process_op_info(const char *name) {
  if (name == nullptr) return 1;
  std::string kind(name, strnlen(name, 31));
  std::string file = KindDir(kind) + kind + "_cluster_info";
  std::string section = "DA_MID_" + UpperName(name) + "_MANAGER_IPS";
  std::string key = kind + "_manager_ips";
  char ips[1024] = {0};
  int ret = read_profile_string(section.c_str(), key.c_str(), ips, sizeof(ips), "", file.c_str());
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "read process cluster info file: %s failed: %d", file.c_str(), ret);
    return 1;
  }
  for (const auto &item : client_pool::Split(ips, ',')) {
    char ip[64] = {0};
    ret = sscanf(item.c_str(), "%63s", ip);
    if (ret != 1) {
      ORU_LOG(ORU_LOG_ERROR, "read manager ip failed. ret: %d", ret);
      return 1;
    }
    ORU_LOG(ORU_LOG_INFO, "%s manager ip: %s", name, ip);
    (void)get_process_op_info_single(ip, name);
  }
  return 0;
}

int get_process_op_info_single(const char *manager_ip, const char *name) {
  if (name == nullptr) return 1;
  int np = change_process_name2node_process(name);
  if (np < 0) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to check %s name.", name);
    return -1;
  }
  if (manager_ip == nullptr) return 1;
  std::string kind(name, strnlen(name, 31));
  std::string file = KindDir(kind) + kind + "_" + manager_ip + "_conf.cfg";
  std::string section = "NRV_MID_" + UpperName(name);
  std::string key = kind + "_url";
  char url[1024] = {0};
  if (read_profile_string(section.c_str(), key.c_str(), url, sizeof(url), "", file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get process id and port from file failed");
    return 1;
  }
  auto *rec = static_cast<process_op_info_s_m *>(calloc(1, sizeof(process_op_info_s_m)));
  if (rec == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get_process_op_info_single malloc fail.");
    return 1;
  }
  client_pool::CopyIp(rec->process_ip, client_pool::ClusterLoopIp());
  client_pool::CopyIp(rec->manager_ip, manager_ip);
  for (const auto &item : client_pool::Split(url, ',')) {
    char id[32] = {0};
    char port[32] = {0};
    int ret = sscanf(item.c_str(), "%31[^:]:%31[^:]s", id, port);
    if (ret != 2) {
      ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp failed,vbs_info=%s, ret: %d", url, ret);
      free(rec);
      return 1;
    }
    // Ten slots: the rest of the list is logged and left out, as the VBS loader does.
    if (rec->process_num >= CLIENT_POOL_MAX_INSTANCES) {
      ORU_LOG(ORU_LOG_ERROR, "too many %s num %d read from profile %s", name, rec->process_num, url);
      break;
    }
    process_sock_info_t &e = rec->process_sock_info[rec->process_num++];
    e.process_sock = -1;
    e.process_id_port_info.process_nid = static_cast<uint32_t>(atoi(id));
    e.process_id_port_info.process_port = static_cast<uint16_t>(atoi(port));
  }
  process_op_info_m_m &t = g_process_op_info[np];
  rec->next = t.head;
  t.head = rec;
  ++t.process_manager_num;
  return 0;
}

process_op_info_s_m *get_process_op_info_by_manager_ip(const char *ip, int node_process) {
  if (ip == nullptr || !ValidKind(node_process)) {
    ORU_LOG(ORU_LOG_ERROR, "get_process_op_info_by_manager_ip ip is null.");
    return nullptr;
  }
  process_op_info_m_m &t = g_process_op_info[node_process];
  if (client_pool::IsManagerLoopIp(ip)) return t.head;
  process_op_info_s_m *rec = t.head;
  for (int i = 0; rec != nullptr && i < t.process_manager_num; ++i, rec = rec->next) {
    if (client_pool::SameIp(rec->manager_ip, ip)) {
      ORU_LOG(ORU_LOG_DEBUG, "Found kvs by manager ip, manager_ip = %s", ip);
      return rec;
    }
  }
  ORU_LOG(ORU_LOG_ERROR, "Not found process by manager ip, manager_ip = %s", ip);
  return nullptr;
}

process_op_info_s_m *get_process_op_info_by_process_id(uint32_t process_id, int *index, int node_process) {
  if (!ValidKind(node_process)) return nullptr;
  process_op_info_m_m &t = g_process_op_info[node_process];
  process_op_info_s_m *rec = t.head;
  for (int i = 0; rec != nullptr && i < t.process_manager_num; ++i, rec = rec->next) {
    for (int j = 0; j < rec->process_num; ++j) {
      if (rec->process_sock_info[j].process_id_port_info.process_nid == process_id) {
        if (index != nullptr) *index = j;
        ORU_LOG(ORU_LOG_DEBUG, "Found process info by process id, process_id = %u", process_id);
        return rec;
      }
    }
  }
  ORU_LOG(ORU_LOG_ERROR, "Not found process info by process id, process_id = %u", process_id);
  return nullptr;
}

int get_connect_process(int node_process) {
  if (!ValidKind(node_process)) return -1;
  process_op_info_s_m *rec = g_process_op_info[node_process].cur_process_op_info;
  if (rec == nullptr) return -1;
  for (int i = 0; i < rec->process_num; ++i) {
    ORU_LOG(ORU_LOG_DEBUG, "no is %d, id is %u", i, rec->process_sock_info[i].process_id_port_info.process_nid);
  }
  // A record without instances has nothing to choose (its empty first slot would fail to connect).
  int32_t cursor = rec->connect_process_no;
  int idx = client_pool::RotatingChoice(cursor, rec->process_num,
                                        [rec](int i) { return rec->process_sock_info[i].process_status == 0; });
  rec->connect_process_no = cursor;
  if (idx < 0) {
    ORU_LOG(ORU_LOG_ERROR, "can't find process run ok");
    return -1;
  }
  ORU_LOG(ORU_LOG_INFO, "find run ok process ,process id is %u",
          rec->process_sock_info[idx].process_id_port_info.process_nid);
  return idx;
}

int clear_process_info(const char *ip, int node_process) {
  if (ip == nullptr || !ValidKind(node_process)) return 1;
  client_pool::Locked lock(&g_process_mutex);  // never frees a record under a socket choice
  process_op_info_m_m &t = g_process_op_info[node_process];
  if (t.process_manager_num == 0) {
    ORU_LOG(ORU_LOG_INFO, "process manager num = 0 .");
    return 0;
  }
  if (t.process_manager_num < 0) {
    ORU_LOG(ORU_LOG_INFO, "process manager num error %d.", t.process_manager_num);
    return 1;
  }
  t.cur_process_op_info = nullptr;
  if (t.head == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "clear_process_info error.");
    return 1;
  }
  process_op_info_s_m *prev = nullptr;
  process_op_info_s_m *rec = t.head;
  for (int i = 0; rec != nullptr && i < t.process_manager_num; ++i, prev = rec, rec = rec->next) {
    if (!client_pool::SameIp(rec->manager_ip, ip)) continue;
    if (prev == nullptr) {
      t.head = rec->next;
    } else {
      prev->next = rec->next;
    }
    free(rec);
    --t.process_manager_num;
    ORU_LOG(ORU_LOG_INFO, "clear process info sucess.");
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "clear process info fail.");
  return 1;
}
