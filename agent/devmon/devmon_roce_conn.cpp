// Connection detection over the ping-mesh library: the drop list built from the connection-detect
// links, single-link probes, and the read-out of the answers into those links' packet flags.
//
// Threads: the drop list and the read-out run under g_link_conn_detect_lock, taken alone.
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "devmon/devmon.h"
#include "devmon/devmon_roce_util.h"
#include "devmon/devmon_ctrl.h"
#include "devmon/devmon_roce.h"
#include "net_module/net_type.h"
#include "utility/oru_sub_health_log.h"

namespace {

using devmon_roce::Addr46;
using devmon_roce::Free;
using devmon_roce::kNone;

void FillEntry(qorlin_pingmesh_ping_entry *e, const nrv_link_id_t &key, int bond_mode, nrv_u32 port_num) {
  memset(e, 0, sizeof(*e));
  e->af = get_ip_family(key.storage_net_type);
  Addr46(e->src_ip_addr.ipv6_addr, key.local.ip);
  Addr46(e->dest_ip_addr.ipv6_addr, key.remote.ip);
  e->pingmesh_type = static_cast<nrv_u32>(get_qorlin_pingmesh_type(bond_mode));
  e->port_num = port_num;
}

}  // namespace

int get_qorlin_ping_drop_list(qorlin_pingmesh_ping_list *list, nrv_u32 max) {
  nrv_map_conn_detect_link_t *map = nrv_get_sub_health_conn_detect_link_mgr();
  if (map == nullptr || list == nullptr || list->ping_entrys == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[conn_detect] empty point.");
    return -1;
  }
  std::lock_guard<std::mutex> lk(g_link_conn_detect_lock);
  list->entry_num = 0;
  map->index = 0;
  map->current = next_collision_list(map->table, &map->index, map->capacity, nullptr);
  while (map->current != nullptr) {
    map->next = next_collision_list(map->table, &map->index, map->capacity, map->current);
    nrv_conn_detect_link_t *link = reinterpret_cast<nrv_map_conn_detect_link_entry_t *>(map->current)->value;
    map->current = map->next;
    if (link == nullptr) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[conn_detect]get conn link fail.");
      return -1;
    }
    const nrv_link_id_t &key = link->link;
    if (is_roce_net_by_type(key.storage_net_type) == 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[conn_detect]link(storage_type=%hhu local=%s remote=%s plane_idx=%hhu) is not roce",
                         key.storage_net_type, key.local.ip, key.remote.ip, key.plane_idx);
      continue;
    }
    FillEntry(&list->ping_entrys[list->entry_num], key, link->bond_mode,
              static_cast<nrv_u32>(get_bond_active_port_num_v2(link->bond_mode, key.local.ip, key.storage_net_type)));
    ++list->entry_num;
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[conn_detect]get link(storage_type=%hhu local=%s remote=%s plane_idx=%hhu),entry_num=%d",
                       key.storage_net_type, key.local.ip, key.remote.ip, key.plane_idx,
                       static_cast<int>(list->entry_num));
    if (list->entry_num >= max) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[conn_detect]entry_num=%d, out of range!", static_cast<int>(list->entry_num));
      return -1;
    }
  }
  return 0;
}

int UpdateQorlinPingDropList() {
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[conn_detect] UpdateQorlinPingDropList start.");
  std::unique_ptr<qorlin_pingmesh_ping_entry, Free> entries(
      static_cast<qorlin_pingmesh_ping_entry *>(calloc(ROCE_PING_LIST_MAX, sizeof(qorlin_pingmesh_ping_entry))));
  if (!entries) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[conn_detect] malloc fail.");
    return -1;
  }
  qorlin_pingmesh_ping_list list{};
  list.ping_entrys = entries.get();
  if (get_qorlin_ping_drop_list(&list, ROCE_PING_LIST_MAX) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[conn_detect] get_qorlin_ping_drop_list fail.");
    return -1;
  }
  if (qorlin_pingmesh_sign_drop_ping_entry(&list) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[conn_detect] qorlin_pingmesh_sign_drop_ping_entry fail");
    return -1;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[conn_detect] qorlin_pingmesh_sign_drop_ping_entry success,entry_num=%d",
                     static_cast<int>(list.entry_num));
  return 0;
}

int send_qorlin_link_pkt(const nrv_conn_detect_link_t *link) {
  if (link == nullptr) return -1;
  qorlin_pingmesh_ping_entry e;
  FillEntry(&e, link->link, link->bond_mode, 1);
  if (qorlin_pingmesh_drop_jitter_monitor(&e, 0) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[conn_detect][send] qorlin_pingmesh_drop_jitter_monitor fail");
    return -1;
  }
  return 0;
}

int parse_conn_detect_link_data(nrv_map_conn_detect_link_t *map, const char *local, size_t local_size,
                                const char *remote, size_t remote_size, nrv_u32 trip_time) {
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
  for (nrv_u8 plane = 0; plane <= 2; ++plane) {
    for (nrv_u8 idx = 0; idx <= 3; ++idx) {
      key.storage_net_type = plane;
      key.plane_idx = idx;
      nrv_conn_detect_link_t *link = nrv_map_conn_detect_link_get(map, &key);
      if (link == nullptr) continue;
      if (trip_time == 0) {
        link->pkt_flag = CONN_DETECT_PKT_SEND;  // sent and not answered
      } else if (trip_time != kNone) {
        link->pkt_flag = CONN_DETECT_PKT_RECV;
      }
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[conn_detect] storage_type=%hhu local=%s remote=%s plane_idx=%hhu: trip_time=%u pkt_flag=%d",
                         plane, key.local.ip, key.remote.ip, idx, trip_time, static_cast<int>(link->pkt_flag));
      ++found;
    }
  }
  return found > 0 ? 0 : -1;
}

void parse_qorlin_drop_link_data(const qorlin_pingmesh_monitor_plan *plan) {
  nrv_map_conn_detect_link_t *map = nrv_get_sub_health_conn_detect_link_mgr();
  if (map == nullptr || plan == nullptr) return;
  std::lock_guard<std::mutex> lk(g_link_conn_detect_lock);
  nrv_u32 plans = plan->plan_num < QORLIN_DATA_PER_PLAN ? plan->plan_num : QORLIN_DATA_PER_PLAN;
  for (nrv_u32 p = 0; p < plans; ++p) {
    const qorlin_pingmesh_monitor_data &d = plan->monitor_data[p];
    nrv_u32 items = d.item_num < QORLIN_ITEMS_PER_DATA ? d.item_num : QORLIN_ITEMS_PER_DATA;
    for (nrv_u32 i = 0; i < items; ++i) {
      const qorlin_pingmesh_monitor_item &it = d.monitor_item[i];
      if (it.pkt_size_flag[0][0][0] != QORLIN_PINGMESH_SMALL_PKT) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[conn_detect][data] src=%.46s dst=%.46s pkt_sizeis not small pkt",
                           it.src_ip_addr.ipv6_addr, it.dest_ip_addr.ipv6_addr);
        continue;
      }
      if (parse_conn_detect_link_data(map, it.src_ip_addr.ipv6_addr, 46, it.dest_ip_addr.ipv6_addr, 46,
                                      it.trip_time[0][0][0]) != 0) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[conn_detect][data] local=%.46s => remote=%.46s not in conn detect map",
                           it.src_ip_addr.ipv6_addr, it.dest_ip_addr.ipv6_addr);
      }
    }
  }
}

int get_qorlin_drop_list_data() {
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[conn_detect][data] get_qorlin_drop_list_data start.");
  std::unique_ptr<qorlin_pingmesh_monitor_plan, Free> plan(MallocPlanDataMem());
  if (!plan) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[conn_detect][data] malloc fail");
    return -1;
  }
  if (qorlin_pingmesh_get_drop_monitor_data(plan.get()) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[conn_detect][data] roce_ping_get_result fail.");
    return -1;
  }
  parse_qorlin_drop_link_data(plan.get());
  return 0;
}
