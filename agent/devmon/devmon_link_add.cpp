// Adding address and InfiniBand links for their requesters and removing the ping-check links a newer
// list no longer names. Link creation runs outside the link lock (it opens ping sockets and takes the
// device-table lock); the lookup before it and the insertion after it each take g_link_mgr_lock.
#include <arpa/inet.h>
#include <string.h>

#include <mutex>

#include "config/agent_ip.h"
#include "devmon/devmon_dev.h"
#include "devmon/devmon_later.h"
#include "devmon/devmon_link.h"
#include "devmon/devmon_ping.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_sub_health_log.h"

namespace {

// The pair texts of one subscription entry, then the common add.
int AddPair(const char *local, const char *remote, nrv_u8 plane) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "local ip = %s, remote ip = %s", local, remote);
  if (is_loop_addr(local, remote) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "find loop addr reg.local ip = %s, remote ip = %s.\n", local, remote);
    return 0;
  }
  int bond_mode = nrv_get_bond_mode_by_storage_type(plane);
  if (bond_mode == 7) {  // MODE_NOT_BOND
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "init nrv_get_bond_by_ip failed");
    return -1;
  }
  (void)add_one_ipv4_link(local, remote, plane, 0, link_msg_flag_t{LINK_FROM_LOOP_SUB, 0}, bond_mode);
  return 0;
}

}  // namespace

int add_ipv4_link_vector(const void *pairs, nrv_u32 cnt, nrv_u8 storage_net_type) {
  if (pairs == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s: NULL pointer.\n", __func__);
    return -1;
  }
  const char *p = static_cast<const char *>(pairs);
  for (nrv_u32 i = 0; i < cnt; ++i) {
    nrv_eth_ip_pair_s pair;
    memcpy(&pair, p + static_cast<size_t>(i) * sizeof(pair), sizeof(pair));  // bodies are not aligned
    char local[64] = "";
    char remote[64] = "";
    in_addr a{pair.local_ip};
    in_addr b{pair.remote_ip};
    inet_ntop(AF_INET, &a, local, sizeof(local));
    inet_ntop(AF_INET, &b, remote, sizeof(remote));
    if (AddPair(local, remote, storage_net_type) != 0) return -1;
  }
  return 0;
}

int add_ipv6_link_vector(const void *pairs, nrv_u32 cnt, nrv_u8 storage_net_type) {
  if (pairs == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s: NULL pointer.\n", __func__);
    return -1;
  }
  const char *p = static_cast<const char *>(pairs);
  for (nrv_u32 i = 0; i < cnt; ++i) {
    nrv_eth_ip_pair_ipv6_s pair;
    memcpy(&pair, p + static_cast<size_t>(i) * sizeof(pair), sizeof(pair));
    char local[64] = "";
    char remote[64] = "";
    memcpy(local, pair.local_ip.ip_addr, strnlen(pair.local_ip.ip_addr, 60));
    memcpy(remote, pair.remote_ip.ip_addr, strnlen(pair.remote_ip.ip_addr, 60));
    if (AddPair(local, remote, storage_net_type) != 0) return -1;
  }
  return 0;
}

int create_link_key(const char *local, const char *remote, nrv_u8 plane, nrv_u8 plane_idx, nrv_link_id_t *key) {
  if (local == nullptr || remote == nullptr || key == nullptr) return -1;
  memset(key, 0, sizeof(*key));
  size_t ll = strnlen(local, sizeof(key->local.ip));
  size_t rl = strnlen(remote, sizeof(key->remote.ip));
  if (ll >= sizeof(key->local.ip) || rl >= sizeof(key->remote.ip)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]strcpy_s error");
    return -1;
  }
  memcpy(key->local.ip, local, ll);
  memcpy(key->remote.ip, remote, rl);
  key->storage_net_type = plane;
  key->plane_idx = plane_idx;
  return 0;
}

int add_one_ipv4_link(const char *local, const char *remote, nrv_u8 plane, nrv_u8 plane_idx, link_msg_flag_t role,
                      int bond_mode) {
  nrv_link_id_t key;
  if (create_link_key(local, remote, plane, plane_idx, &key) != 0) return -1;
  return add_one_link(&key, role, bond_mode);
}

void UpdateConnLinkSeqNum(const nrv_link_id_t *key, nrv_u32 seq_num) {
  std::lock_guard<std::mutex> lk(g_link_conn_detect_lock);
  nrv_conn_detect_link_t *cd = nrv_map_conn_detect_link_get(nrv_get_sub_health_conn_detect_link_mgr(), key);
  if (cd != nullptr) cd->seq_num = seq_num;
}

nrv_link_t *create_one_new_link(const char *local, const char *remote, nrv_u8 plane, nrv_u8 plane_idx,
                                link_msg_flag_t role, int bond_mode) {
  nrv_link_t *link = nrv_create_link();
  if (link == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]Failed to create a new link!");
    return nullptr;
  }
  if (nrv_init_ipv4_link(link, local, remote, plane, plane_idx, bond_mode) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]nrv_handle_msg init link error!");
    nrv_destroy_ipv4_link(link);
    return nullptr;
  }
  if (devmon_add_ping_ctrl(local, plane, bond_mode) != 0)
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[uvi_ping_ls]devmon_add_udp_echo_ctrl error, uip = %s\n", local);
  link->req_source |= role.msg_from;
  link->seq_num = role.seq_num;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[uvi_ping_ls] ip_pair(local=%s, remote=%s): req_source=%d seq_num=%d", local,
                     remote, static_cast<int>(link->req_source), static_cast<int>(link->seq_num));
  nrv_set_net_dev_need_check_by_storagetype(plane, 1);
  return link;
}

int add_one_link(const nrv_link_id_t *key, link_msg_flag_t role, int bond_mode) {
  nrv_map_ipv4_link_t *map = nrv_get_sub_health_ipv4_link_mgr();
  {
    std::lock_guard<std::mutex> lk(g_link_mgr_lock);
    nrv_link_t *link = nrv_map_ipv4_link_get(map, key);
    if (link != nullptr) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[uvi_ping_ls]the link (%s -> %s) already exists", key->local.ip,
                         key->remote.ip);
      link->seq_num = role.seq_num;
      UpdateConnLinkSeqNum(key, role.seq_num);
      return 0;
    }
  }
  nrv_link_t *link = create_one_new_link(key->local.ip, key->remote.ip, key->storage_net_type, key->plane_idx, role,
                                         bond_mode);
  if (link == nullptr) return -1;
  std::lock_guard<std::mutex> lk(g_link_mgr_lock);
  if (nrv_map_ipv4_link_put(map, key, link) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[uvi_ping_ls]nrv_handle_msg put link to map error\n");
    nrv_destroy_ipv4_link(link);
    return -1;
  }
  if (nrv_init_conn_detect_link(link, *key, 1, CONN_DETECT_PKT_INIT) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]nrv_handle_msg init conn detect link error!");
    nrv_map_ipv4_link_del(map, key);
    nrv_destroy_ipv4_link(link);
    return -1;
  }
  return 0;
}

int ConstructIbLinkId(nrv_link_id_t *key, const char *local, const char *remote) {
  if (key == nullptr || local == nullptr || remote == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_CHECK_LIST] %s:NULL pointer.\n", __func__);
    return -1;
  }
  memset(key, 0, sizeof(*key));
  size_t ll = strnlen(local, sizeof(key->local.lid));
  size_t rl = strnlen(remote, sizeof(key->remote.lid));
  if (ll >= sizeof(key->local.lid) || rl >= sizeof(key->remote.lid)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_CHECK_LIST] strcpy_s error");
    return -1;
  }
  memcpy(key->local.lid, local, ll);
  memcpy(key->remote.lid, remote, rl);
  return 0;
}

int add_one_ib_link(const char *local, const char *remote, nrv_u8 plane, nrv_u8 plane_idx, link_msg_flag_t role) {
  nrv_link_id_t key;
  if (ConstructIbLinkId(&key, local, remote) != 0) return -1;
  key.plane_idx = plane_idx;
  key.storage_net_type = plane;
  nrv_map_ipv4_link_t *map = nrv_get_sub_health_ipv4_link_mgr();
  {
    std::lock_guard<std::mutex> lk(g_link_mgr_lock);
    nrv_link_t *link = nrv_map_ipv4_link_get(map, &key);
    if (link != nullptr) {
      for (auto &w : link->trip_time)
        for (nrv_u32 &v : w) v = DEVMON_TRIP_IDLE;
      memset(link->pkt_flag, 0, sizeof(link->pkt_flag));
      link->req_source |= role.msg_from;
      link->seq_num = role.seq_num;
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[IB_CHECK_LIST] link already in the map req_source=%d seq_num=%d",
                         static_cast<int>(link->req_source), static_cast<int>(link->seq_num));
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[IB_CHECK_LIST] add link success, \n");
      return 0;
    }
  }
  int status = 0;
  if (nrv_get_ib_net_dev_link_status_by_lid(key.local.lid, &status, plane) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_CHECK_LIST] nrv_get_ib_net_dev_link_status error, lid = %s\n",
                       key.local.lid);
    return -1;
  }
  nrv_link_t *link = nrv_create_link();
  if (link == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_CHECK_LIST] create link error.\n");
    return -1;
  }
  if (nrv_init_ib_link(link, key.local.lid, key.remote.lid, plane, plane_idx) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_CHECK_LIST] nrv_handle_msg init link error.\n");
    nrv_destroy_ipv4_link(link);
    return -1;
  }
  link->req_source |= role.msg_from;
  link->seq_num = role.seq_num;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[IB_CHECK_LIST] @@handle msg, local: %s, remote: %s, link status: %d\n",
                     key.local.lid, key.remote.lid, status);
  nrv_set_ib_net_dev_need_check(key.local.lid, plane, 1);
  std::lock_guard<std::mutex> lk(g_link_mgr_lock);
  if (nrv_map_ipv4_link_put(map, &key, link) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_CHECK_LIST] nrv_handle_msg put link to map error\n");
    nrv_destroy_ipv4_link(link);
    return -1;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[IB_CHECK_LIST] add link success, \n");
  return 0;
}

int nrv_refresh_net_link_map(nrv_u32 version) {
  std::lock_guard<std::mutex> lk(g_link_mgr_lock);
  nrv_map_ipv4_link_t *map = nrv_get_sub_health_ipv4_link_mgr();
  if (map == nullptr) return 0;
  map->index = 0;
  map->current = next_collision_list(map->table, &map->index, map->capacity, nullptr);
  while (map->current != nullptr) {
    map->next = next_collision_list(map->table, &map->index, map->capacity, map->current);
    nrv_link_t *link = reinterpret_cast<nrv_map_ipv4_link_entry_t *>(map->current)->value;
    if (link == nullptr) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]get link fail.");
    } else {
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[uvi_ping_ls]req_source=%u seq_num=%d version=%d , remote_ip=%s",
                         link->req_source, static_cast<int>(link->seq_num), static_cast<int>(version),
                         link->remote.ip);
      if ((link->req_source & LINK_FROM_CHECK_LIST) != 0 && link->seq_num != version) {
        nrv_link_id_t key;
        nrv_link_key_of(link, &key);
        ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[uvi_ping_ls]del link remote=%s", key.remote.ip);
        nrv_map_ipv4_del_link(map, &key);
      }
    }
    map->current = map->next;
  }
  return 0;
}

int nrv_refresh_conn_detect_link_map(nrv_u32 version) {
  std::lock_guard<std::mutex> lk(g_link_conn_detect_lock);
  nrv_map_conn_detect_link_t *map = nrv_get_sub_health_conn_detect_link_mgr();
  if (map == nullptr) return 0;
  map->index = 0;
  map->current = next_collision_list(map->table, &map->index, map->capacity, nullptr);
  while (map->current != nullptr) {
    map->next = next_collision_list(map->table, &map->index, map->capacity, map->current);
    nrv_conn_detect_link_t *cd = reinterpret_cast<nrv_map_conn_detect_link_entry_t *>(map->current)->value;
    if (cd != nullptr && cd->seq_num != version) {
      ORU_LOG(ORU_LOG_INFO, "[uvi_ping_ls]del link: seq_num=%d remote=%s", static_cast<int>(cd->seq_num),
              cd->link.remote.ip);
      nrv_link_id_t key = cd->link;
      nrv_map_conn_detect_del_link(map, &key);
    }
    map->current = map->next;
  }
  return 0;
}

nrv_watcher_t *nrv_get_watcher(list_head_t *chain, nrv_u32 nid, nrv_u8 mid) {
  if (chain == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s:Param err. NULL pointer.\n", __func__);
    return nullptr;
  }
  for (list_head_t *n = chain->next; n != chain; n = n->next) {
    nrv_watcher_t *w = list_entry(n, nrv_watcher_t, watcher_chain);
    if (w->dst_nid == nid && w->dst_mid == mid) return w;
  }
  return nullptr;
}

int nrv_dereg_watcher(nrv_link_t *link) {
  if (link == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Invalid Parameter.\n");
    return -1;
  }
  list_head_t *chain = &link->des.watcher_chain;
  while (chain->next != chain) {
    nrv_watcher_t *w = list_entry(chain->next, nrv_watcher_t, watcher_chain);
    list_del_node(&w->watcher_chain);
    nrv_destory_watcher(w);
  }
  return 0;
}

int nrv_del_link_watcher(nrv_link_t *link, nrv_u32 nid, nrv_u8 mid) {
  if (link == nullptr) return -1;
  nrv_watcher_t *w = nrv_get_watcher(&link->des.watcher_chain, nid, mid);
  if (w == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "nrv_get_watcher failed");
    return -1;
  }
  list_del_node(&w->link_watch_set);
  if (nrv_dereg_watcher(link) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "dereg link watcher error");
    return -1;
  }
  return 0;
}
