#include "devmon/devmon_link.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <new>

#include "devmon/devmon_conf.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_sub_health_log.h"

namespace {

constexpr nrv_u32 kMapCapacityLimit = 1u << 30;

size_t IdLen(const nrv_id_t &id) { return strnlen(id.ip, sizeof(id.ip)); }

// Copies at most 63 characters and terminates.
void CopyId(nrv_id_t *dst, const nrv_id_t &src) {
  memset(dst, 0, sizeof(*dst));
  memcpy(dst->ip, src.ip, strnlen(src.ip, sizeof(dst->ip) - 1));
}

template <typename Map>
Map *CreateMap(nrv_u32 capacity) {
  if (capacity == 0 || capacity >= kMapCapacityLimit) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "MAP_CALC_MEM_SIZE return 0, max_links:%u", capacity);
    return nullptr;
  }
  Map *map = new (std::nothrow) Map{};
  nrv_map_entry_t **table = map == nullptr ? nullptr : new (std::nothrow) nrv_map_entry_t *[capacity]();
  if (table == nullptr) {
    delete map;
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Failed to malloc memory for ipv4 link map, size = %u", capacity);
    return nullptr;
  }
  map->table = table;
  map->capacity = static_cast<int>(capacity);
  map->factor = 0.75f;
  map->threshold = static_cast<int>(static_cast<float>(capacity) * map->factor);
  map->hashf = hash_ipv4_link_f;
  map->equalf = equal_ipv4_link_f;
  return map;
}

template <typename Entry, typename Map>
void FreeMap(Map *map) {
  if (map == nullptr) return;
  for (int i = 0; i < map->capacity; ++i) {
    nrv_map_entry_t *e = map->table[i];
    while (e != nullptr) {
      nrv_map_entry_t *next = e->next;
      delete reinterpret_cast<Entry *>(e);
      e = next;
    }
  }
  delete[] map->table;
  delete map;
}

// The entry of key and the link to it from its predecessor (for unlinking).
template <typename Entry, typename Map>
Entry *Find(Map *map, const nrv_link_id_t *key, nrv_map_entry_t ***prev_link) {
  int hash = map->hashf(key);
  nrv_map_entry_t **link = &map->table[nrv_link_bucket(hash, map->capacity)];
  for (nrv_map_entry_t *e = *link; e != nullptr; link = &e->next, e = e->next) {
    Entry *entry = reinterpret_cast<Entry *>(e);
    if (e->hash == hash && map->equalf(&entry->key, key)) {
      if (prev_link != nullptr) *prev_link = link;
      return entry;
    }
  }
  return nullptr;
}

template <typename Entry, typename Map, typename Value>
int Put(Map *map, const nrv_link_id_t *key, Value *value) {
  if (map == nullptr || key == nullptr || value == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Invalid parameter");
    return -1;
  }
  Entry *entry = new (std::nothrow) Entry{};
  if (entry == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Failed to alloc memory for nrv_map_ipv4_link_entry_t");
    return -1;
  }
  CopyId(&entry->key.local, key->local);
  CopyId(&entry->key.remote, key->remote);
  entry->key.storage_net_type = key->storage_net_type;
  entry->key.plane_idx = key->plane_idx;
  entry->value = value;
  if (Find<Entry>(map, &entry->key, nullptr) != nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Path pair is exist.\n");
    delete entry;
    return -1;
  }
  entry->head.hash = map->hashf(&entry->key);
  nrv_map_entry_t **bucket = &map->table[nrv_link_bucket(entry->head.hash, map->capacity)];
  entry->head.next = *bucket;
  *bucket = &entry->head;
  ++map->size;
  return 0;
}

template <typename Entry, typename Map>
auto Del(Map *map, const nrv_link_id_t *key) -> decltype(Entry::value) {
  if (map == nullptr || key == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Invalid parameter: NULL pointer.\n");
    return nullptr;
  }
  nrv_map_entry_t **link = nullptr;
  Entry *entry = Find<Entry>(map, key, &link);
  if (entry == nullptr) return nullptr;
  *link = entry->head.next;
  --map->size;
  auto value = entry->value;
  delete entry;
  return value;
}

void FillLinkSlots(nrv_link_t *link) {
  for (auto &w : link->trip_time)
    for (nrv_u32 &v : w) v = DEVMON_TRIP_IDLE;
  memset(link->pkt_flag, 0, sizeof(link->pkt_flag));
}

bool InRange(int win_idx, int pkt_idx) {
  return win_idx >= 0 && win_idx < DEVMON_WIN_NUM && pkt_idx >= 0 && pkt_idx < DEVMON_PKT_NUM;
}

}  // namespace

int hash_ipv4_link_f(const nrv_link_id_t *key) {
  nrv_u64 h = 0x811C9DC5u;
  for (const nrv_id_t *id : {&key->local, &key->remote}) {
    size_t n = IdLen(*id);
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(id->ip[i])) * 0x01000193u;
  }
  if ((h >> 63) != 0) h = 0 - h;  // absolute value of the signed reading; 2^63 stays itself
  return static_cast<int>(static_cast<nrv_u32>(h));
}

bool equal_ipv4_link_f(const nrv_link_id_t *a, const nrv_link_id_t *b) {
  return strncmp(a->local.ip, b->local.ip, sizeof(a->local.ip)) == 0 &&
         strncmp(a->remote.ip, b->remote.ip, sizeof(a->remote.ip)) == 0 &&
         a->storage_net_type == b->storage_net_type && a->plane_idx == b->plane_idx;
}

int nrv_link_bucket(int hash, int capacity) {
  nrv_u32 h = static_cast<nrv_u32>(hash);
  if (hash < 0) h = 0u - h;
  return static_cast<int>(h % static_cast<nrv_u32>(capacity));
}

nrv_map_ipv4_link_t *nrv_create_ipv4_link_map(nrv_u32 capacity) { return CreateMap<nrv_map_ipv4_link_t>(capacity); }
nrv_map_conn_detect_link_t *nrv_create_conn_detect_link_map(nrv_u32 capacity) {
  return CreateMap<nrv_map_conn_detect_link_t>(capacity);
}
void nrv_free_ipv4_link_map(nrv_map_ipv4_link_t *map) { FreeMap<nrv_map_ipv4_link_entry_t>(map); }
void nrv_free_conn_detect_link_map(nrv_map_conn_detect_link_t *map) {
  FreeMap<nrv_map_conn_detect_link_entry_t>(map);
}

nrv_link_t *nrv_map_ipv4_link_get(nrv_map_ipv4_link_t *map, const nrv_link_id_t *key) {
  if (map == nullptr || key == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Invalid parameter: map_ipv4_link is NULL.");
    return nullptr;
  }
  nrv_map_ipv4_link_entry_t *e = Find<nrv_map_ipv4_link_entry_t>(map, key, nullptr);
  return e == nullptr ? nullptr : e->value;
}

int nrv_map_ipv4_link_put(nrv_map_ipv4_link_t *map, const nrv_link_id_t *key, nrv_link_t *link) {
  return Put<nrv_map_ipv4_link_entry_t>(map, key, link);
}

nrv_link_t *nrv_map_ipv4_link_del(nrv_map_ipv4_link_t *map, const nrv_link_id_t *key) {
  return Del<nrv_map_ipv4_link_entry_t>(map, key);
}

int nrv_map_ipv4_del_link(nrv_map_ipv4_link_t *map, const nrv_link_id_t *key) {
  nrv_link_t *link = nrv_map_ipv4_link_del(map, key);
  if (link == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]Link not found.\n");
    return -1;
  }
  nrv_destroy_ipv4_link(link);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[uvi_ping_ls]Delete remote node sucess.\n");
  return 0;
}

nrv_conn_detect_link_t *nrv_map_conn_detect_link_get(nrv_map_conn_detect_link_t *map, const nrv_link_id_t *key) {
  if (map == nullptr || key == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Invalid parameter: map_ipv4_link is NULL.");
    return nullptr;
  }
  nrv_map_conn_detect_link_entry_t *e = Find<nrv_map_conn_detect_link_entry_t>(map, key, nullptr);
  return e == nullptr ? nullptr : e->value;
}

int nrv_map_conn_detect_link_put(nrv_map_conn_detect_link_t *map, const nrv_link_id_t *key,
                                 nrv_conn_detect_link_t *link) {
  return Put<nrv_map_conn_detect_link_entry_t>(map, key, link);
}

nrv_conn_detect_link_t *nrv_map_conn_detect_link_del(nrv_map_conn_detect_link_t *map, const nrv_link_id_t *key) {
  return Del<nrv_map_conn_detect_link_entry_t>(map, key);
}

int nrv_map_conn_detect_del_link(nrv_map_conn_detect_link_t *map, const nrv_link_id_t *key) {
  nrv_conn_detect_link_t *link = nrv_map_conn_detect_link_del(map, key);
  if (link == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[uvi_ping_ls]Link not found.\n");
    return -1;
  }
  nrv_destroy_conn_detect_link(link);
  return 0;
}

nrv_map_entry_t *next_collision_list(nrv_map_entry_t **table, int *index, int capacity, nrv_map_entry_t *entry) {
  if (entry != nullptr && entry->next != nullptr) return entry->next;
  if (entry != nullptr) ++*index;  // the entry's bucket is finished
  while (*index < capacity) {
    if (table[*index] != nullptr) return table[*index];
    ++*index;
  }
  return nullptr;
}

void nrv_show_conn_detect_link_map(nrv_map_conn_detect_link_t *map) {
  if (map == nullptr) return;
  map->index = 0;
  map->current = next_collision_list(map->table, &map->index, map->capacity, nullptr);
  while (map->current != nullptr) {
    map->next = next_collision_list(map->table, &map->index, map->capacity, map->current);
    auto *e = reinterpret_cast<nrv_map_conn_detect_link_entry_t *>(map->current);
    ORU_LOG(ORU_LOG_INFO, "[conn_detect]link local=%s remote=%s plane_idx=%hhu].\n", e->key.local.ip,
            e->key.remote.ip, e->key.plane_idx);
    map->current = map->next;
  }
}

nrv_map_ipv4_link_t *nrv_get_sub_health_ipv4_link_mgr() { return g_sub_health_ctrl.map_iv4l; }
nrv_map_conn_detect_link_t *nrv_get_sub_health_conn_detect_link_mgr() { return g_sub_health_ctrl.map_conn_detect; }

// ---- Records ----
nrv_link_t *nrv_create_link() {
  nrv_link_t *link = static_cast<nrv_link_t *>(calloc(1, sizeof(nrv_link_t)));
  if (link == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Failed to malloc link!");
    return nullptr;
  }
  list_init_head(&link->des.watcher_chain);
  return link;
}

int nrv_init_ipv4_link(nrv_link_t *link, const char *local, const char *remote, nrv_u8 plane, nrv_u8 plane_idx,
                       int bond_mode) {
  if (link == nullptr) return -1;
  memset(&link->local, 0, sizeof(link->local));
  memset(&link->remote, 0, sizeof(link->remote));
  if (local != nullptr) memcpy(link->local.ip, local, strnlen(local, sizeof(link->local.ip) - 1));
  if (remote != nullptr) memcpy(link->remote.ip, remote, strnlen(remote, sizeof(link->remote.ip) - 1));
  link->storage_net_type = plane;
  link->plane_idx = plane_idx;
  link->bond_mode = bond_mode;
  FillLinkSlots(link);
  for (int p = 0; p < DEVMON_UDP_PORT_NUM; ++p) {
    for (int w = 0; w < DEVMON_WIN_NUM; ++w) {
      for (int k = 0; k < DEVMON_PKT_NUM; ++k) {
        link->trip_time_for_udp[p][w][k] = DEVMON_TRIP_IDLE;
        link->pkt_flag_for_udp[p][w][k] = 0;
        link->pkt_seq_for_udp[p][w][k] = -1;
        link->trip_time_for_roce[p][w][k] = DEVMON_TRIP_IDLE;
        link->pkt_flag_for_roce[p][w][k] = 0;
      }
    }
  }
  link->send_count = 0;
  link->big_pkt_shoot = 0;
  link->big_pkg_add_weight = 0;
  link->distri_flag = 0;
  link->lasting_win = 0;
  link->req_source = 0;
  link->send_seq = 0;
  return 0;
}

int nrv_init_ib_link(nrv_link_t *link, const char *local, const char *remote, nrv_u8 plane, nrv_u8 plane_idx) {
  if (link == nullptr || local == nullptr || remote == nullptr) return -1;
  memset(&link->local, 0, sizeof(link->local));
  memset(&link->remote, 0, sizeof(link->remote));
  memcpy(link->local.lid, local, strnlen(local, sizeof(link->local.lid) - 1));
  memcpy(link->remote.lid, remote, strnlen(remote, sizeof(link->remote.lid) - 1));
  link->storage_net_type = plane;
  link->plane_idx = plane_idx;
  FillLinkSlots(link);
  link->send_count = 0;
  link->big_pkt_shoot = 0;
  link->big_pkg_add_weight = 0;
  link->req_source = 0;
  link->send_seq = 0;
  return 0;
}

void nrv_destroy_ipv4_link(nrv_link_t *link) {
  if (link == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "Param error.NULL pointer.\n");
    return;
  }
  free(link);
}

void nrv_destory_link(nrv_link_t *link) { nrv_destroy_ipv4_link(link); }

int nrv_dec_link_watcher_ref(nrv_link_t *link) {
  if (link == nullptr) return -1;
  return std::atomic_ref<int>(link->des.watcher_ref).fetch_sub(1) - 1;
}

nrv_conn_detect_link_t *nrv_create_conn_detect_link() {
  auto *link = static_cast<nrv_conn_detect_link_t *>(calloc(1, sizeof(nrv_conn_detect_link_t)));
  if (link == nullptr) ORU_LOG(ORU_LOG_ERROR, "Failed to malloc link!");
  return link;
}

void nrv_destroy_conn_detect_link(nrv_conn_detect_link_t *link) {
  if (link == nullptr) {
    ORU_LOG(ORU_LOG_DEBUG, "Param error.NULL pointer.\n");
    return;
  }
  free(link);
}

void nrv_link_key_of(const nrv_link_t *link, nrv_link_id_t *key) {
  memset(key, 0, sizeof(*key));
  CopyId(&key->local, link->local);
  CopyId(&key->remote, link->remote);
  key->storage_net_type = link->storage_net_type;
  key->plane_idx = link->plane_idx;
}

int nrv_init_conn_detect_link(nrv_link_t *link, nrv_link_id_t key, int is_init_detect,
                              conn_detect_pkt_flag_t pkt_flag) {
  if (link == nullptr) return -1;
  if (is_need_conn_detect(link->req_source, link->storage_net_type) == 0) return 0;
  std::lock_guard<std::mutex> lk(g_link_conn_detect_lock);
  nrv_map_conn_detect_link_t *map = nrv_get_sub_health_conn_detect_link_mgr();
  nrv_conn_detect_link_t *cd = nrv_map_conn_detect_link_get(map, &key);
  if (cd == nullptr) {
    cd = nrv_create_conn_detect_link();
    if (cd == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "[conn_detect]fail to create a new conn_detect link!");
      return -1;
    }
    CopyId(&cd->link.local, key.local);
    CopyId(&cd->link.remote, key.remote);
    cd->link.storage_net_type = key.storage_net_type;
    cd->link.plane_idx = key.plane_idx;
    cd->bond_mode = link->bond_mode;
    cd->send_seq = 0;
    cd->cur_req = 0;
    cd->pkt_flag = pkt_flag;
    cd->is_init_detect = is_init_detect;
    bool udp = link->bond_mode == 2 || link->bond_mode == 4;
    cd->client_port = udp ? DEVMON_UDP_CONN_DETECT_PORT : 0;
    cd->server_port = udp ? DEVMON_UDP_ECHO_PORT : 0;
    if (nrv_map_conn_detect_link_put(map, &cd->link, cd) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "[conn_detect]nrv_handle_msg put link to map error");
      nrv_destroy_conn_detect_link(cd);
      return -1;
    }
  }
  link->is_conn_detect = 1;
  cd->seq_num = link->seq_num;
  ORU_LOG(ORU_LOG_INFO, "[conn_detect]add link(storage_type=%hhu local=%s remote=%s plane_idx=%hhu) to conn detect map",
          key.storage_net_type, key.local.ip, key.remote.ip, key.plane_idx);
  return 0;
}

// ---- Trip times and flags ----
int nrv_check_trip_time(nrv_link_t *link, int win_idx, int pkt_idx) {
  if (link == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect][recv]Param error.NULL pointer link.");
    return -1;
  }
  if (!InRange(win_idx, pkt_idx)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect][recv]Param error. pkt_idx = %d win_idx=%d.", pkt_idx, win_idx);
    return -1;
  }
  if (link->is_conn_detect == 1) return 0;
  if (link->trip_time[win_idx][pkt_idx] == DEVMON_TRIP_IDLE) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ping_detect][recv]drop pkt win_idx=%d pkt_idx=%d", win_idx, pkt_idx);
    return -1;
  }
  return 0;
}

int nrv_check_trip_time_for_udp(nrv_link_t *link, int win_idx, int pkt_idx, int port) {
  if (link == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect][recv]Param error.NULL pointer link.");
    return -1;
  }
  if (!InRange(win_idx, pkt_idx)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect][recv]Param error. pkt_idx = %d win_idx=%d.", pkt_idx, win_idx);
    return -1;
  }
  if (port == DEVMON_UDP_CONN_DETECT_PORT) return 0;
  int idx = port - DEVMON_UDP_PORT_BASE;
  if (idx < 0 || idx >= DEVMON_UDP_PORT_NUM) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect][recv]Param error. port = %d.", port);
    return -1;
  }
  if (link->trip_time_for_udp[idx][win_idx][pkt_idx] == DEVMON_TRIP_IDLE) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ping_detect][recv]UDP drop pkt win_idx=%d pkt_idx=%d port = %d", win_idx,
                       pkt_idx, port);
    return -1;
  }
  return 0;
}

int nrv_set_link_trip_time(nrv_link_t *link, int win_idx, int pkt_idx, nrv_u32 trip_time) {
  if (link == nullptr || !InRange(win_idx, pkt_idx)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect]Param error. pkt_idx = %d win_idx=%d.", pkt_idx, win_idx);
    return -1;
  }
  if (link->is_conn_detect == 1) {
    nrv_set_conn_detect_link_trip_time(link, trip_time);
    return 0;
  }
  link->trip_time[win_idx][pkt_idx] = trip_time;
  if (trip_time != 0 && trip_time != DEVMON_TRIP_IDLE)
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect]trip time win_idx=%d pkt_idx=%d triptime=%u", win_idx, pkt_idx,
                       trip_time);
  return 0;
}

int nrv_set_link_trip_time_for_udp(nrv_link_t *link, int win_idx, int pkt_idx, nrv_u32 trip_time, int port,
                                   int direct, int seq) {
  if (link == nullptr || !InRange(win_idx, pkt_idx)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect]Param error. pkt_idx = %d win_idx=%d.", pkt_idx, win_idx);
    return -1;
  }
  if (port == DEVMON_UDP_CONN_DETECT_PORT) {
    nrv_set_conn_detect_link_trip_time(link, trip_time);
    return 0;
  }
  int idx = port - DEVMON_UDP_PORT_BASE;
  if (idx < 0 || idx >= DEVMON_UDP_PORT_NUM) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect][recv]Param error. port = %d.", port);
    return -1;
  }
  link->trip_time_for_udp[idx][win_idx][pkt_idx] = trip_time;
  if (direct == 0) link->pkt_seq_for_udp[idx][win_idx][pkt_idx] = seq;
  if ((trip_time != 0 && trip_time != DEVMON_TRIP_IDLE) || direct == 1)
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect]udp trip time port=%d seq=%d win_idx=%d pkt_idx=%d triptime=%u",
                       port, seq, win_idx, pkt_idx, trip_time);
  return 0;
}

void nrv_set_conn_detect_link_trip_time(nrv_link_t *link, nrv_u32) {
  if (link == nullptr) return;
  nrv_link_id_t key;
  nrv_link_key_of(link, &key);
  std::lock_guard<std::mutex> lk(g_link_conn_detect_lock);
  nrv_conn_detect_link_t *cd = nrv_map_conn_detect_link_get(nrv_get_sub_health_conn_detect_link_mgr(), &key);
  if (cd == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get conn detetect link fail, local=%s remote=%s storage_type=%hhu plane_idx=%hhu",
            key.local.ip, key.remote.ip, key.storage_net_type, key.plane_idx);
    return;
  }
  cd->pkt_flag = CONN_DETECT_PKT_RECV;
}

int nrv_set_link_pkt_flag(nrv_link_t *link, int win_idx, int pkt_idx, nrv_u32 flag) {
  if (link == nullptr || !InRange(win_idx, pkt_idx)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect]Param error. pkt_idx = %d win_idx=%d.", pkt_idx, win_idx);
    return -1;
  }
  link->pkt_flag[win_idx][pkt_idx] = flag;
  return 0;
}

int nrv_set_link_pkt_flag_for_udp(nrv_link_t *link, int win_idx, int pkt_idx, nrv_u32 flag, int port) {
  if (link == nullptr || !InRange(win_idx, pkt_idx)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect]Param error. pkt_idx = %d win_idx=%d.", pkt_idx, win_idx);
    return -1;
  }
  int idx = port - DEVMON_UDP_PORT_BASE;
  if (idx < 0 || idx >= DEVMON_UDP_PORT_NUM) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect][recv]Param error. port = %d.", port);
    return -1;
  }
  link->pkt_flag_for_udp[idx][win_idx][pkt_idx] = flag;
  return 0;
}
