#include "alarm_refresh.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <string>

#include "client_pool/agent_cluster_entries.h"
#include "config/oru_cluster_info.h"
#include "config/oru_op_log.h"
#include "opensm_alarm.h"
#include "presence.h"
#include "process_alarm.h"
#include "storage_pool.h"
#include "supervision_seams.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "supervision_helpers.h"

namespace {

constexpr int kMaxPools = 128;

using supervision_helpers::node_of;

template <class F>
void walk(process_monitor_t &m, F &&f) {
  std::lock_guard<std::mutex> lock(m.process_monitor_lock);
  list_head_t *pos = nullptr;
  list_for_each(pos, &m.process_monitor_list) { f(node_of(pos)); }
}

void refresh_vfs_alarm_process(process_node_s *n) {
  char ip[64] = {0};
  if (find_manager_ip_by_vfs_id(ip, n->process.para) != 0) return;
  vfs_cluster_info *c = get_vfs_cluster_info_by_manager_ip(ip);
  if (c != nullptr && c->vfs_status == 1) judge_alarm_status(n);
}

void refresh_kvs_alarm_process(process_node_s *n) {
  char ip[64] = {0};
  if (find_manager_ip_by_kvs_id(ip, sizeof(ip), n->process.para) != 0) return;
  process_cluster_info *c = get_process_cluster_info_by_manager_ip(ip);
  if (c != nullptr && c->process_status == 1) judge_alarm_status(n);
}

void refresh_other_alarm_process(process_node_s *n) {
  if (n == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "judge_alarm_status inlut para is null");
    return;
  }
  if (strcmp(n->process.name, "JBODMNG") == 0) judge_alarm_status(n);
}

// A temporary record of name and para, zeroed, cleared.
void send_clear(process_node_s *tmp, const char *name, const char *para) {
  *tmp = process_node_s{};
  snprintf(tmp->process.name, sizeof(tmp->process.name), "%s", name);
  snprintf(tmp->process.para, sizeof(tmp->process.para), "%s", para);
  alarm_send(tmp, 1);
}

void refresh_vfs_resume_alarm(process_node_s *tmp) {
  const norvane_cluster_info &c = norvane_cluster_status_info;
  int seen = 0;
  for (vfs_cluster_info *v = c.vfs_cluster_info_head; v != nullptr && seen < c.vfs_cluster_num; v = v->next, ++seen) {
    if (v->vfs_status != 0) continue;
    for (int i = 0; i < v->vfs_num && i < CLUSTER_MAX_PROCESS_ID; ++i) {
      send_clear(tmp, "VFS", std::to_string(v->vfs_id[i]).c_str());
    }
  }
}

}  // namespace

void judge_alarm_status(process_node_s *n) {
  if (n == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "judge_alarm_status inlut para is null");
    return;
  }
  const process_s &p = n->process;
  if (p.is_alarm == 1) {
    if (p.send_alarm_status == ALARM_RAISE_SENT) {
      ORU_LOG(ORU_LOG_DEBUG, "process(name=%s,para=%s) have send alarm ok, no need send again", p.name, p.para);
      return;
    }
    alarm_send(n, 0);
    return;
  }
  if (p.send_alarm_status == ALARM_CLEAR_SENT) {
    ORU_LOG(ORU_LOG_DEBUG, "process(name=%s,para=%s) have send resume alarm ok, no need send again", p.name, p.para);
    return;
  }
  alarm_send(n, 1);
}

void refresh_alarm_process_list() {
  process_monitor_list_t &l = g_process_monitor_lists;
  const norvane_cluster_info &c = norvane_cluster_status_info;
  if (c.mdc_status == 1) walk(l.mdc_process_monitor, judge_alarm_status);
  if (c.zk_status == 1) walk(l.zk_process_monitor, judge_alarm_status);
  walk(l.opensm_process_monitor, refresh_opensm_alarm_process);
  walk(l.vfs_process_monitor, refresh_vfs_alarm_process);
  walk(l.kvs_process_monitor, refresh_kvs_alarm_process);
  process_monitor_t *other = nullptr;
  if (get_process_monitor("JBODMNG", &other) == 0 && other != nullptr) walk(*other, refresh_other_alarm_process);
}

void refresh_resume_alarm() {
  auto tmp = std::make_unique<process_node_s>();
  const norvane_cluster_info &c = norvane_cluster_status_info;
  refresh_vfs_resume_alarm(tmp.get());
  if (c.zk_status == 0 && !g_node_role_is_compute && !g_node_role_is_dpc_compute_only) send_clear(tmp.get(), "ZK", "");
  if (c.mdc_status == 0) send_clear(tmp.get(), "MDC", "");
  *tmp = process_node_s{};
  recove_alarm_for_opensm(tmp.get(), static_cast<int>(sizeof(process_node_s)));
}

int refresh_alarm_status_to_oma(int) {
  refresh_alarm_process_list();
  refresh_resume_alarm();
  nrv_u16 ids[kMaxPools];
  if (get_storage_pool_array("osd", 1, ids, kMaxPools) != 0) {
    ORU_LOG(ORU_LOG_INFO, "get osd pool fail");
    return 1;
  }
  for (int i = 0; i < kMaxPools && ids[i] != NO_POOL_ID; ++i) {
    storage_param pool{};
    if (norvane_agent_qry_pool_stoarge_info(ids[i], &pool) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get pool(%hu) info fail", ids[i]);
      continue;
    }
    refresh_alarm_osd_pool_process(&pool);
    nrv_u32 span = pool.osd_max_slot - pool.osd_min_slot + 1;
    if (span > OSD_POOL_SLOT_MAP_LEN) {
      ORU_LOG(ORU_LOG_ERROR, "get pool(%hu) slot invalid (%u~%u)", ids[i], pool.osd_max_slot, pool.osd_min_slot);
      continue;
    }
    int slots[OSD_POOL_SLOT_MAP_LEN] = {0};
    if (get_osd_pool_valid_slot(&pool, slots) == 0) {
      ORU_LOG(ORU_LOG_INFO, "pool(%hu) no have process", ids[i]);
      continue;
    }
    refresh_resume_alarm_osd_pool(&pool, slots);
  }
  return 0;
}

void refresh_alarm_osd_pool_process(const storage_param *pool) {
  if (pool == nullptr || pool->osd_status != 1) return;
  process_monitor_t &m = g_process_monitor_lists.osd_process_monitor;
  std::lock_guard<std::mutex> lock(m.process_monitor_lock);
  list_head_t *pos = nullptr;
  list_for_each(pos, &m.process_monitor_list) {
    auto *n = list_entry(pos, process_node_s, head);
    if (n->poolId == pool->pool_param.poolId) judge_alarm_status(n);
  }
}

int get_osd_pool_valid_slot(const storage_param *pool, int *slot_array) {
  if (slot_array == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "slot_array is null");
    return 0;
  }
  if (pool == nullptr || pool->osd_status != 1) return 0;
  int count = 0;
  process_monitor_t &m = g_process_monitor_lists.osd_process_monitor;
  std::lock_guard<std::mutex> lock(m.process_monitor_lock);
  list_head_t *pos = nullptr;
  list_for_each(pos, &m.process_monitor_list) {
    auto *n = list_entry(pos, process_node_s, head);
    if (n->poolId != pool->pool_param.poolId) continue;
    long index = static_cast<long>(n->process.slot) - static_cast<long>(pool->osd_min_slot);
    if (index < 0 || index >= OSD_POOL_SLOT_MAP_LEN) {
      ORU_LOG(ORU_LOG_ERROR, "slot numberwrong,tmp_slot=%d,min_slot=%d,max_slot=%d", n->process.slot,
              static_cast<int>(pool->osd_min_slot), static_cast<int>(pool->osd_max_slot));
      continue;
    }
    slot_array[index] = 1;
    ++count;
  }
  return count;
}

void refresh_resume_alarm_osd_pool(const storage_param *pool, const int *slot_array) {
  if (slot_array == nullptr || pool == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "refresh_resume_alarm input para is null");
    return;
  }
  bool running = pool->osd_status != 0;
  if (!running && (pool->osd_min_slot > OSD_POOL_MAX_SLOT || pool->osd_max_slot > OSD_POOL_MAX_SLOT)) {
    ORU_LOG(ORU_LOG_ERROR, "no resume osd alarm");
    return;
  }
  for (nrv_u32 slot = pool->osd_min_slot; slot <= pool->osd_max_slot; ++slot) {
    nrv_u32 index = slot - pool->osd_min_slot;
    // Only indexes inside the map: a running pool's range was checked by the caller.
    if (running && (index >= OSD_POOL_SLOT_MAP_LEN || slot_array[index] != 0)) continue;
    process_node_s tmp{};
    snprintf(tmp.process.name, sizeof(tmp.process.name), "OSD");
    snprintf(tmp.process.para, sizeof(tmp.process.para), "null");
    snprintf(tmp.process.path, sizeof(tmp.process.path), "null");
    tmp.poolId = pool->pool_param.poolId;
    tmp.process.slot = static_cast<int>(slot);
    alarm_send(&tmp, 1);
    if (slot == UINT32_MAX) break;
  }
}
