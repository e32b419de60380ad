#include "devmon/devmon_roce.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <string_view>

#include "config/agent_ip.h"
#include "config/oru_conf_var.h"
#include "devmon/devmon.h"
#include "devmon/devmon_roce_util.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_later.h"
#include "net_module/net_type.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_sub_health_log.h"

void devmon_roce::Addr46(char *dst, const char *src) {
  memset(dst, 0, 46);
  memcpy(dst, src, strnlen(src, 45));
}

roce_ping_src g_src_info;
std::mutex g_src_info_lock;

namespace {

using devmon_roce::Addr46;
using devmon_roce::Free;
using devmon_roce::kNone;

// One configuration key of conf/<file>: true with the value.
bool ConfValue(const char *file, const char *key, std::string *out) {
  char dir[ORU_DIR_LEN];
  if (DumpOruConfigDirPath(dir, sizeof(dir)) != 0) return false;
  std::string path = std::string(dir) + file;
  char *v = nullptr;
  if (get_conf_var(path.c_str(), key, &v) != 0 || v == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[roce_get_src]cannot get %s from %s", key, path.c_str());
    return false;
  }
  *out = v;
  free(v);
  return true;
}

// The plane's infos (front end for plane 1, back end otherwise); the caller holds g_src_info_lock.
roce_ping_storage_infos &InfosOf(nrv_u8 plane) { return plane == 1 ? g_src_info.fe_infos : g_src_info.be_infos; }

int ActivePorts(int bond_mode, int ports) {
  if (bond_mode == 1 || bond_mode == 8) return 1;
  if (bond_mode == 2 || bond_mode == 4) return ports;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[roce_ping_ls] get_bond_active_port_num invalid, bond_mode=%d", bond_mode);
  return 1;
}

}  // namespace

// ---- Source addresses ----

int parse_storage_ip_info(const char *text, roce_ping_storage_infos *infos) {
  std::string t(text, strnlen(text, 255));
  size_t start = 0;
  while (start <= t.size()) {
    size_t at = t.find('@', start);
    std::string piece = t.substr(start, at == std::string::npos ? std::string::npos : at - start);
    start = at == std::string::npos ? t.size() + 1 : at + 1;
    if (piece.empty()) continue;
    if (infos->num >= ROCE_SRC_MAX) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[roce_get_src]ip_num exceed max %d", ROCE_SRC_MAX);
      break;
    }
    if (piece.size() >= 64) {
      ORU_LOG(ORU_LOG_ERROR, "memcpy_s failed : %d", -1);
      return 1;
    }
    roce_ping_storage_info &info = infos->infos[infos->num];
    memset(&info, 0, sizeof(info));
    memcpy(info.ip, piece.data(), piece.size());
    info.bond_mode = 7;
    info.port_num = 1;
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[roce_get_src] ip[%d]=%s", infos->num, info.ip);
    ++infos->num;
  }
  return 0;
}

void roce_ping_set_src_info(const char *text, nrv_u8 plane, roce_ping_storage_infos *infos) {
  if (parse_storage_ip_info(text, infos) != 0) return;
  if (is_multi_ip_by_storage_type(plane) && infos->num > 1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[roce_get_src] storage_ip=%s storage_type=%hhu is multi ip", text, plane);
    for (int i = 0; i < infos->num; ++i) {
      infos->infos[i].bond_mode = 8;
      infos->infos[i].port_num = 1;
    }
  } else if (infos->num == 1) {
    int mode = 0;
    int ports = 0;
    if (nrv_get_bond_mode_and_port_num_by_type(plane, infos->infos[0].ip, &mode, &ports) == 0) {
      infos->infos[0].bond_mode = mode;
      infos->infos[0].port_num = ports;
    }
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[roce_get_src] storage_ip=%s storage_type=%hhu: bond_mode=%d, port_num=%d", text,
                       plane, infos->infos[0].bond_mode, infos->infos[0].port_num);
  } else {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[roce_get_src] parse storage_ip=%s storage_type=%hhu error, infos->num=%d", text,
                       plane, infos->num);
  }
}

int roce_ping_get_src_info() {
  roce_ping_src fresh{};
  std::string cluster;
  if (fe_is_roce_net() != 0) {
    if (!ConfValue("node_cluster_ip", "node_cluster_ip", &cluster)) return 1;
    if (cluster == "127.0.0.1") {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[roce_get_src]cluster_ip is 127.0.0.1");
      std::lock_guard<std::mutex> lk(g_src_info_lock);
      g_src_info = roce_ping_src{};
      return 1;
    }
    roce_ping_set_src_info(cluster.c_str(), 1, &fresh.fe_infos);
  }
  if (be_is_roce_net() != 0) {
    std::string storage;
    if (!ConfValue("node_storage_ip", "node_storage_ip", &storage)) return 1;
    if (storage == "127.0.0.1") {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[roce_get_src]storage_ip is 127.0.0.1");
    } else if (strncmp(storage.c_str(), cluster.c_str(), 64) == 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[roce_get_src]cluster_ip is equal to storage_ip, storage=%s", storage.c_str());
    } else {
      roce_ping_set_src_info(storage.c_str(), 0, &fresh.be_infos);
    }
  }
  std::lock_guard<std::mutex> lk(g_src_info_lock);
  g_src_info = fresh;
  return 0;
}

// ---- Entry fields ----

int get_qorlin_pingmesh_type(int bond_mode) {
  if (bond_mode == 1) return QORLIN_PINGMESH_TYPE_AP;
  if (bond_mode == 2 || bond_mode == 4) return QORLIN_PINGMESH_TYPE_AA;
  if (bond_mode == 8) return QORLIN_PINGMESH_TYPE_SINGLE;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[roce_ping_ls] bond_mode(%d) invalid!", bond_mode);
  return QORLIN_PINGMESH_TYPE_AP;
}

int get_bond_active_port_num(int bond_mode, int port_num) { return ActivePorts(bond_mode, port_num); }

int get_bond_port_num_by_ip_and_type(const char *ip, nrv_u8 plane) {
  std::lock_guard<std::mutex> lk(g_src_info_lock);
  const roce_ping_storage_infos &infos = InfosOf(plane);
  for (int i = 0; i < infos.num && i < ROCE_SRC_MAX; ++i) {
    if (strncmp(infos.infos[i].ip, ip, 64) == 0) return infos.infos[i].port_num;
  }
  return 0;
}

int get_bond_active_port_num_v2(int bond_mode, const char *ip, nrv_u8 plane) {
  if (bond_mode == 2 || bond_mode == 4) return get_bond_port_num_by_ip_and_type(ip, plane);
  return ActivePorts(bond_mode, 1);
}

// ---- Link list ----

int get_qorlin_ping_list(nrv_map_ipv4_link_t *map, qorlin_pingmesh_ping_list *list, nrv_u32 max) {
  if (map == nullptr || list == nullptr || list->ping_entrys == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[roce_ping_ls] empty point.");
    return -1;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[roce_ping_ls] enter.");
  std::lock_guard<std::mutex> lk(g_link_mgr_lock);
  list->entry_num = 0;
  map->index = 0;
  map->current = next_collision_list(map->table, &map->index, map->capacity, nullptr);
  while (map->current != nullptr) {
    map->next = next_collision_list(map->table, &map->index, map->capacity, map->current);
    nrv_link_t *link = reinterpret_cast<nrv_map_ipv4_link_entry_t *>(map->current)->value;
    map->current = map->next;
    if (link == nullptr) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[roce_ping_ls]get link fail.");
      return -1;
    }
    if (is_roce_net_by_type(link->storage_net_type) == 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[roce_ping_ls]link(storage_type=%hhu local=%s remote=%s plane_idx=%hhu) is not roce",
                         link->storage_net_type, link->local.ip, link->remote.ip, link->plane_idx);
      continue;
    }
    qorlin_pingmesh_ping_entry &e = list->ping_entrys[list->entry_num];
    memset(&e, 0, sizeof(e));
    e.af = get_ip_family(link->storage_net_type);
    Addr46(e.src_ip_addr.ipv6_addr, link->local.ip);
    Addr46(e.dest_ip_addr.ipv6_addr, link->remote.ip);
    e.pingmesh_type = static_cast<nrv_u32>(get_qorlin_pingmesh_type(link->bond_mode));
    e.port_num = static_cast<nrv_u32>(get_bond_active_port_num_v2(link->bond_mode, link->local.ip, link->storage_net_type));
    ++list->entry_num;
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[roce_ping_ls]get link(storage_type=%hhu local=%s remote=%s plane_idx=%hhu),entry_num=%d",
                       link->storage_net_type, link->local.ip, link->remote.ip, link->plane_idx,
                       static_cast<int>(list->entry_num));
    if (list->entry_num >= max) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[roce_ping_ls]entry_num=%d, out of range!", static_cast<int>(list->entry_num));
      return -1;
    }
  }
  return 0;
}

int UpdatePingEntry(const qorlin_pingmesh_ping_list *list) {
  return qorlin_pingmesh_update_ping_entry(list) == 0 ? 0 : -1;
}

int roce_ping_update_qorlin_ping_map(nrv_map_ipv4_link_t *map) {
  qorlin_pingmesh_ping_list list{};
  std::unique_ptr<qorlin_pingmesh_ping_entry, Free> entries(
      static_cast<qorlin_pingmesh_ping_entry *>(calloc(ROCE_PING_LIST_MAX, sizeof(qorlin_pingmesh_ping_entry))));
  if (!entries) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[roce_ping_ls] malloc fail.");
    return -1;
  }
  list.ping_entrys = entries.get();
  if (get_qorlin_ping_list(map, &list, ROCE_PING_LIST_MAX) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[roce_ping_ls] get_roce_ping_list fail.");
    return -1;
  }
  if (UpdatePingEntry(&list) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[roce_ping_ls] qorlin_pingmesh_update_ping_entry fail.");
    return -1;
  }
  RocePingSetSrcLat();
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[roce_ping_ls] qorlin_pingmesh_update_ping_entry success,entry_num=%d",
                     static_cast<int>(list.entry_num));
  if (is_conn_detect_switch_open() != 0) (void)UpdateQorlinPingDropList();
  return 0;
}

int roce_ping_update_ping_map(nrv_map_ipv4_link_t *map) {
  if (map == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[roce_ping_ls] empty point.");
    return -1;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[roce_ping_ls] roce_ping_update_ping_map start.");
  return roce_ping_update_qorlin_ping_map(map);
}

void roce_ping_send_pkt(nrv_u32 win_idx, nrv_u32 pkt_idx, nrv_u32 flag) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "win_idx=%d, pkt_idx=%d, pkt_flag:%d", static_cast<int>(win_idx),
                     static_cast<int>(pkt_idx), static_cast<int>(flag));
  (void)qorlin_pingmesh_jitter_monitor(win_idx, pkt_idx, flag);
}

// ---- Read-out ----

qorlin_pingmesh_monitor_plan *MallocPlanDataMem() {
  auto *plan = static_cast<qorlin_pingmesh_monitor_plan *>(calloc(1, sizeof(qorlin_pingmesh_monitor_plan)));
  if (plan == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_result] malloc fail");
    return nullptr;
  }
  for (qorlin_pingmesh_monitor_data &d : plan->monitor_data) {
    for (qorlin_pingmesh_monitor_item &it : d.monitor_item) {
      nrv_u32 *t = &it.trip_time[0][0][0];
      std::fill(t, t + QORLIN_PORT_MAX * QORLIN_WIN_MAX * QORLIN_PKT_MAX, kNone);
    }
  }
  return plan;
}

int GetPlanDataFromPingMesh(qorlin_pingmesh_monitor_plan *plan) {
  if (qorlin_pingmesh_get_monitor_data(plan) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_result] roce_ping_get_result fail.");
    return -1;
  }
  return 0;
}

int parse_link_data(nrv_map_ipv4_link_t *map, const char *local, size_t local_size, const char *remote,
                    size_t remote_size, const nrv_u32 *trip_time, const nrv_u32 *pkt_flag) {
  size_t ln = strnlen(local, local_size);
  size_t rn = strnlen(remote, remote_size);
  if (ln > 45 || rn > 45) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "strcpy_s error");
    return -1;
  }
  nrv_link_id_t key{};
  memcpy(key.local.ip, local, ln);
  memcpy(key.remote.ip, remote, rn);
  int found = 0;
  constexpr size_t kCells = QORLIN_PORT_MAX * QORLIN_WIN_MAX * QORLIN_PKT_MAX;
  static_assert(sizeof(nrv_link_t::trip_time_for_roce) == kCells * sizeof(nrv_u32));
  for (nrv_u8 plane = 0; plane <= 2; ++plane) {
    for (nrv_u8 idx = 0; idx <= 3; ++idx) {
      key.storage_net_type = plane;
      key.plane_idx = idx;
      nrv_link_t *link = nrv_map_ipv4_link_get(map, &key);
      if (link == nullptr) continue;
      memcpy(link->trip_time_for_roce, trip_time, kCells * sizeof(nrv_u32));
      memcpy(link->pkt_flag_for_roce, pkt_flag, kCells * sizeof(nrv_u32));
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_result] set storage_type=%hhu local=%s remote=%s plane_idx=%hhu link data",
                         plane, key.local.ip, key.remote.ip, idx);
      ++found;
    }
  }
  return found > 0 ? 0 : -1;
}

int roce_ping_qorlin_update_link_data(nrv_map_ipv4_link_t *map, const qorlin_pingmesh_monitor_plan *plan) {
  nrv_u32 plans = plan->plan_num < QORLIN_DATA_PER_PLAN ? plan->plan_num : QORLIN_DATA_PER_PLAN;
  for (nrv_u32 p = 0; p < plans; ++p) {
    const qorlin_pingmesh_monitor_data &d = plan->monitor_data[p];
    nrv_u32 items = d.item_num < QORLIN_ITEMS_PER_DATA ? d.item_num : QORLIN_ITEMS_PER_DATA;
    for (nrv_u32 i = 0; i < items; ++i) {
      const qorlin_pingmesh_monitor_item &it = d.monitor_item[i];
      if (parse_link_data(map, it.src_ip_addr.ipv6_addr, 46, it.dest_ip_addr.ipv6_addr, 46, &it.trip_time[0][0][0],
                          &it.pkt_size_flag[0][0][0]) != 0) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_result] parse src=%.46s dst=%.46s fail", it.src_ip_addr.ipv6_addr,
                           it.dest_ip_addr.ipv6_addr);
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_result] roce_ping_update_link_data fail.");
        return -1;
      }
    }
  }
  return 0;
}

int roce_ping_get_qorlin_result(nrv_map_ipv4_link_t *map) {
  std::unique_ptr<qorlin_pingmesh_monitor_plan, Free> plan(MallocPlanDataMem());
  if (!plan) return -1;
  if (GetPlanDataFromPingMesh(plan.get()) != 0) return -1;
  return roce_ping_qorlin_update_link_data(map, plan.get());
}

int roce_ping_get_result(nrv_map_ipv4_link_t *map) { return roce_ping_get_qorlin_result(map); }

// ---- Server list and start ----

void fill_qorlin_ping_entry(qorlin_pingmesh_ping_entry *entry, const roce_ping_storage_info *info, nrv_u8 plane) {
  memset(entry, 0, sizeof(*entry));
  entry->af = get_ip_family(plane);
  Addr46(entry->src_ip_addr.ipv6_addr, info->ip);
  // The entry is zeroed above; the loopback literal fits the field whole.
  const std::string_view loop = entry->af == 2 ? "127.0.0.1" : "::1";
  memcpy(entry->dest_ip_addr.ipv6_addr, loop.data(), loop.size());
  entry->pingmesh_type = static_cast<nrv_u32>(get_qorlin_pingmesh_type(info->bond_mode));
  entry->port_num = static_cast<nrv_u32>(get_bond_active_port_num(info->bond_mode, info->port_num));
}

int fill_qorlin_plane_ping_entrys(const roce_ping_storage_infos *infos, qorlin_pingmesh_ping_list *list, nrv_u8 plane,
                                  nrv_u32 max) {
  if (infos == nullptr) return 0;
  for (int i = 0; i < infos->num && i < ROCE_SRC_MAX; ++i) {
    if (list->entry_num >= max) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[roce_ping_server]total_entry_num=%d is out of range, %s_entry_num=%d!",
                         static_cast<int>(list->entry_num), plane == 1 ? "fe" : "be", i);
      return -1;
    }
    fill_qorlin_ping_entry(&list->ping_entrys[list->entry_num++], &infos->infos[i], plane);
  }
  return 0;
}

int roce_ping_start_qorlin_server_once(const roce_ping_storage_infos *fe, const roce_ping_storage_infos *be) {
  qorlin_pingmesh_ping_entry entries[ROCE_SERVER_LIST_MAX] = {};
  qorlin_pingmesh_ping_list list{0, entries};
  if (fill_qorlin_plane_ping_entrys(fe, &list, 1, ROCE_SERVER_LIST_MAX) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[roce_ping_server] fill_qorlin_fe_plane_ping_entrys fail");
    return -1;
  }
  if (fill_qorlin_plane_ping_entrys(be, &list, 0, ROCE_SERVER_LIST_MAX) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[roce_ping_server] fill_qorlin_be_plane_ping_entrys fail");
    return -1;
  }
  if (qorlin_pingmesh_update_ping_entry(&list) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[roce_ping_server] qorlin_pingmesh_update_ping_entry fail. num=%d",
                       static_cast<int>(list.entry_num));
    return -1;
  }
  RocePingSetSrcLat();
  return 0;
}

int roce_ping_start_server() {
  roce_ping_src src;
  {
    std::lock_guard<std::mutex> lk(g_src_info_lock);
    src = g_src_info;
  }
  const roce_ping_storage_infos *fe = fe_is_roce_net() != 0 && src.fe_infos.num > 0 ? &src.fe_infos : nullptr;
  const roce_ping_storage_infos *be = be_is_roce_net() != 0 && src.be_infos.num > 0 ? &src.be_infos : nullptr;
  return roce_ping_start_qorlin_server_once(fe, be);
}

int roce_ping_init() {
  if (qorlin_pingmesh_init_ctrl() != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[roce_ping_init] qorlin_pingmesh_init_ctrl fail.");
    return -1;
  }
  if (roce_ping_start_server() != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[roce_ping_init] roce_ping_start_server fail.");
    (void)qorlin_pingmesh_deinit_ctrl();
    return -1;
  }
  return 0;
}

// ---- Latency injection ----

void RocePingSetSrcLatOne(const char *ip, int delay, const char *plane_word) {
  if (qorlin_pingmesh_lat_inject(ip, delay) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[set_src_lat][%s] pingmesh_lat_inject fail, storageIp=%s, delayTime=%d", plane_word,
                       ip, delay);
  } else {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[set_src_lat][%s] pingmesh_lat_inject success, storageIp=%s, delayTime=%d",
                       plane_word, ip, delay);
  }
}

void RocePingSetSrcLat() {
  roce_ping_src src;
  {
    std::lock_guard<std::mutex> lk(g_src_info_lock);
    src = g_src_info;
  }
  const struct {
    bool roce;
    const roce_ping_storage_infos *infos;
    const char *word;
  } planes[] = {{fe_is_roce_net() != 0, &src.fe_infos, "fe"}, {be_is_roce_net() != 0, &src.be_infos, "be"}};
  for (const auto &p : planes) {
    if (!p.roce) continue;
    for (int i = 0; i < p.infos->num && i < ROCE_SRC_MAX; ++i) {
      if (p.infos->infos[i].delay_time != 0) RocePingSetSrcLatOne(p.infos->infos[i].ip, p.infos->infos[i].delay_time, p.word);
    }
  }
}

void RocePingUpdateSrcLat(const char *ip, int delay) {
  std::lock_guard<std::mutex> lk(g_src_info_lock);
  const struct {
    roce_ping_storage_infos *infos;
    const char *word;
  } planes[] = {{&g_src_info.fe_infos, "fe"}, {&g_src_info.be_infos, "be"}};
  for (const auto &p : planes) {
    for (int i = 0; i < p.infos->num && i < ROCE_SRC_MAX; ++i) {
      if (strncmp(p.infos->infos[i].ip, ip, 64) == 0) {
        p.infos->infos[i].delay_time = delay;
        ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[update_src_lat][%s] ip=%s, delayTime=%d", p.word, ip, delay);
        return;
      }
    }
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[update_src_lat] ip not exist, ip=%s, delayTime=%d", ip, delay);
}

int RocePingLatInject(const char *ip, int delay) {
  int ret = qorlin_pingmesh_lat_inject(ip, delay);
  if (ret != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[update_src_lat] qorlin_pingmesh_lat_inject fail, ret=%d", ret);
  } else {
    RocePingUpdateSrcLat(ip, delay);
  }
  return ret;
}
