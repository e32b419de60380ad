// The VFS client table.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "client_pool/agent_client_pool.h"
#include "client_pool/rotation.h"
#include "client_pool/table_common.h"
#include "config/oru_ini.h"
#include "core/agent_node.h"
#include "net/agent_net_conn.h"
#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

using client_pool::Locked;

// The records form a singly linked list, allocated in get_vfs_op_info_single and freed here. The
// count has to match the list length, since the lookups stop at whichever ends first.
// cur_vfs_op_info only borrows a record of the list, so it must be cleared before that record is
// freed.
vfs_op_info_m_m g_vfs_op_info = {0, nullptr, nullptr};

namespace {

constexpr const char *kVfsDir = "/opt/norvane/vfs";
constexpr int kVfsIdUsed = 501018;
constexpr int kVfsPortUsed = 501019;

std::string VfsConf(const std::string &name) { return nrv_rooted(kVfsDir) + "/conf/" + name; }

// A failed connect of init_net_conn moves to the next running VFS of the record being chosen from
// (the socket choice holds g_vfs_mutex meanwhile).
int NextVfs(int *port, uint32_t *nid) {
  vfs_op_info_s_m *rec = g_vfs_op_info.cur_vfs_op_info;
  int idx = get_connect_vfs();
  // On -1 both outputs keep their old values, so the caller may use them only after a 0.
  if (rec == nullptr || idx < 0) return -1;
  *port = rec->vfs_sock_info[idx].vfs_id_port_info.vfs_port;
  *nid = rec->vfs_sock_info[idx].vfs_id_port_info.vfs_nid;
  return 0;
}

}  // namespace

void init_g_vfs_info() {
  while (g_vfs_op_info.head != nullptr) {
    // The link is read before the free, because the record is gone afterwards.
    vfs_op_info_s_m *next = g_vfs_op_info.head->next;
    free(g_vfs_op_info.head);
    g_vfs_op_info.head = next;
  }
  g_vfs_op_info = {0, nullptr, nullptr};
}

// Clearing first keeps a repeated call from doubling the records, since loading only adds. A
// failed load is logged but still gives 0, which leaves an empty or partial table with the connect
// hook installed.
int InitUvoVfs() {
  init_g_vfs_info();
  g_net_next_vfs = NextVfs;
  if (get_vfs_op_info() != 0) ORU_LOG(ORU_LOG_ERROR, "Refresh VFS info failed.");
  return 0;
}

int get_vfs_op_info() {
  char ips[1024] = {0};
  std::string file = VfsConf("vfs_cluster_info");
  if (read_profile_string("DA_MID_VFS_MANAGER_IPS", "vfs_manager_ips", ips, sizeof(ips), "", file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "read %s failed.", file.c_str());
    return 1;
  }
  // The result for each manager is dropped, so one with a bad file does not keep the others out. A
  // blank item does end the load with 1, and records added before it stay in the table.
  for (const auto &item : client_pool::Split(ips, ',')) {
    char ip[64] = {0};
    if (sscanf(item.c_str(), "%63s", ip) != 1) {
      ORU_LOG(ORU_LOG_ERROR, "read manager ip failed.");
      return 1;
    }
    ORU_LOG(ORU_LOG_INFO, "VFS manager ip: %s", ip);
    (void)get_vfs_op_info_single(ip);
  }
  return 0;
}

int get_vfs_op_info_single(const char *manager_ip) {
  if (manager_ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_manager_ip is NULL.");
    return 1;
  }
  char path[256];
  // Manager M gives the file conf/vfs_M_conf.cfg. A path that does not fit is refused, as a
  // truncated one would name another file.
  int n = snprintf(path, sizeof(path), "%s%s_%s_%s", nrv_rooted(kVfsDir).c_str(), "/conf/vfs", manager_ip, "conf.cfg");
  if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
    ORU_LOG(ORU_LOG_ERROR, "generate config file path failed");
    return DA_ERR_INNER_ERROR;
  }
  char url[1024] = {0};
  // Should the default "0" come back, it has no port part, so the parse below fails and no record
  // is added.
  if (read_profile_string("NRV_MID_VFS", "vfs_url", url, sizeof(url), "0", path) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get vfs id and port from file failed");
    return 1;
  }
  // Zeroed memory matters here: vfs_status 0 counts as running in get_connect_vfs, so freshly
  // loaded instances can be chosen at once.
  auto *rec = static_cast<vfs_op_info_s_m *>(calloc(1, sizeof(vfs_op_info_s_m)));
  if (rec == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get_vfs_op_info_single malloc fail.");
    return 1;
  }
  client_pool::CopyIp(rec->vfs_ip, client_pool::ClusterLoopIp());
  client_pool::CopyIp(rec->manager_ip, manager_ip);
  for (const auto &item : client_pool::Split(url, ',')) {
    unsigned id = 0;
    unsigned short port = 0;
    // A record is taken whole or not at all: "7:9000,8" fails at its second item, and the record,
    // not yet linked, is freed. Parsing precedes the limit check, so a malformed eleventh item
    // still rejects the record, while a twelfth is not looked at.
    if (sscanf(item.c_str(), "%u:%hu", &id, &port) != 2) {
      ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp failed,vbs_info=%s", url);
      free(rec);
      return 1;
    }
    // As the VBS loader: ten entries, the rest of the list is logged and left out.
    if (rec->vfs_num >= CLIENT_POOL_MAX_INSTANCES) {
      ORU_LOG(ORU_LOG_ERROR, "too many vfs num %d read from profile %s", rec->vfs_num, url);
      break;
    }
    vfs_sock_info_t &e = rec->vfs_sock_info[rec->vfs_num++];
    e.vfs_id_port_info.vfs_nid = id;
    e.vfs_id_port_info.vfs_port = port;
    // calloc left 0 here, which is a valid descriptor, so -1 has to mark the socket as not open.
    e.vfs_sock = -1;
  }
  // Adding at the front reverses the configured order: the manager loaded last becomes the head,
  // which is the record a loop IP finds.
  rec->next = g_vfs_op_info.head;
  g_vfs_op_info.head = rec;
  ++g_vfs_op_info.vfs_manager_num;
  return 0;
}

// Returns a pointer into the list, not a copy, and takes no lock; the pointer dies when
// clear_vfs_info or init_g_vfs_info frees the record. A loop IP gives the head without comparing
// addresses, which is null for an empty table.
vfs_op_info_s_m *get_vfs_op_info_by_manager_ip(const char *ip) {
  if (ip == nullptr) return nullptr;
  if (client_pool::IsManagerLoopIp(ip)) return g_vfs_op_info.head;
  vfs_op_info_s_m *rec = g_vfs_op_info.head;
  for (int i = 0; rec != nullptr && i < g_vfs_op_info.vfs_manager_num; ++i, rec = rec->next) {
    if (client_pool::SameIp(rec->manager_ip, ip)) return rec;
  }
  ORU_LOG(ORU_LOG_ERROR, "Not found vfs by manager ip, manager_ip = %s", ip);
  return nullptr;
}

// The first match in list order wins. *index is written only on a hit and may be null when the
// caller needs just the record.
vfs_op_info_s_m *get_vfs_op_info_by_vfs_id(uint32_t vfs_id, int *index) {
  vfs_op_info_s_m *rec = g_vfs_op_info.head;
  for (int i = 0; rec != nullptr && i < g_vfs_op_info.vfs_manager_num; ++i, rec = rec->next) {
    for (int j = 0; j < rec->vfs_num; ++j) {
      if (rec->vfs_sock_info[j].vfs_id_port_info.vfs_nid == vfs_id) {
        if (index != nullptr) *index = j;
        return rec;
      }
    }
  }
  ORU_LOG(ORU_LOG_ERROR, "Not found vfs info by vfs id, vfs_id = %u", vfs_id);
  return nullptr;
}

// Returns an index into vfs_sock_info of the current record, not a VFS id, or -1 when no record is
// current or none of its instances has status 0. It takes no lock itself.
int get_connect_vfs() {
  vfs_op_info_s_m *rec = g_vfs_op_info.cur_vfs_op_info;
  if (rec == nullptr) return -1;
  int idx = client_pool::RotatingChoice(rec->connect_vfs_no, rec->vfs_num,
                                        [rec](int i) { return rec->vfs_sock_info[i].vfs_status == 0; });
  if (idx < 0) {
    ORU_LOG(ORU_LOG_ERROR, "can't find vfs run ok");
    return -1;
  }
  ORU_LOG(ORU_LOG_INFO, "find run ok vfs ,vfs id is %u", rec->vfs_sock_info[idx].vfs_id_port_info.vfs_nid);
  return idx;
}

// An empty table counts as success, but a manager missing from a filled one gives 1.
// cur_vfs_op_info is dropped before the search, so even an unsuccessful clear leaves no current
// record.
int clear_vfs_info(const char *manager_ip) {
  if (manager_ip == nullptr) return 1;
  Locked lock(&g_vfs_mutex);
  if (g_vfs_op_info.vfs_manager_num == 0) {
    ORU_LOG(ORU_LOG_INFO, "vfs manager num = 0 .");
    return 0;
  }
  if (g_vfs_op_info.vfs_manager_num < 0) {
    ORU_LOG(ORU_LOG_ERROR, "vfs manager num error %d.", g_vfs_op_info.vfs_manager_num);
    return 1;
  }
  g_vfs_op_info.cur_vfs_op_info = nullptr;
  if (g_vfs_op_info.head == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "clear_vfs_info error.");
    return 1;
  }
  vfs_op_info_s_m *prev = nullptr;
  vfs_op_info_s_m *rec = g_vfs_op_info.head;
  for (int i = 0; rec != nullptr && i <= g_vfs_op_info.vfs_manager_num; ++i, prev = rec, rec = rec->next) {
    // The loop step still runs on continue, so prev stays one record behind. Clearing B from A, B,
    // C sets A's link to C and takes the count from 3 to 2.
    if (!client_pool::SameIp(rec->manager_ip, manager_ip)) continue;
    if (prev == nullptr) {
      g_vfs_op_info.head = rec->next;
    } else {
      prev->next = rec->next;
    }
    free(rec);
    --g_vfs_op_info.vfs_manager_num;
    ORU_LOG(ORU_LOG_INFO, "clear vfs info sucess.");
    // Leaving at once is required, because the loop step would read the freed record.
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "clear vfs info fail.");
  return 1;
}

// Compares each candidate entry with each loaded one and returns the first clash. With 7:9000
// loaded, 8:9000 gives kVfsPortUsed, while 7:9000 gives kVfsIdUsed because the id is tested first.
int check_vfs_id_and_port_exists(const vfs_op_info_s_m *candidate) {
  if (candidate == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Parameter is NULL.");
    return 1;
  }
  Locked lock(&g_vfs_mutex);
  const vfs_op_info_s_m *rec = g_vfs_op_info.head;
  for (int i = 0; rec != nullptr && i < g_vfs_op_info.vfs_manager_num; ++i, rec = rec->next) {
    for (int j = 0; j < rec->vfs_num; ++j) {
      const auto &have = rec->vfs_sock_info[j].vfs_id_port_info;
      for (int k = 0; k < candidate->vfs_num && k < CLIENT_POOL_MAX_INSTANCES; ++k) {
        const auto &want = candidate->vfs_sock_info[k].vfs_id_port_info;
        ORU_LOG(ORU_LOG_DEBUG, "Begin to  check vfs info nid [%u], port [%u].", want.vfs_nid, want.vfs_port);
        if (want.vfs_nid == have.vfs_nid) {
          ORU_LOG(ORU_LOG_ERROR, "Failed to check vfs nid, nid [%u] has been used.", want.vfs_nid);
          return kVfsIdUsed;
        }
        if (want.vfs_port == have.vfs_port) {
          ORU_LOG(ORU_LOG_ERROR, "Failed to check vfs port, port [%u] has been used.", want.vfs_port);
          return kVfsPortUsed;
        }
      }
    }
  }
  return 0;
}
