// RoCE drop and latency: the ping-mesh library probes on the same 80-second schedule as ICMP/UDP; every
// 20 seconds its results are read into the links and judged, active-backup links on queue pair 0,
// load-balancing links over eight queue pairs.
#include "devmon/devmon_conf.h"
#include "devmon/devmon_drop.h"
#include "devmon/devmon_ping_event.h"
#include "devmon/devmon_roce.h"
#include "devmon/devmon_timer.h"
#include "config/oru_op_log.h"
#include "net_module/net_type.h"
#include "utility/oru_sub_health_log.h"

nrv_u64 g_roceIdCount = 0;

namespace {

nrv_u64 g_gate_log_cnt = 0;
nrv_u64 g_wait_log_cnt = 0;
bool g_init_flag = false;

nrv_u32 RocePercent(nrv_u32 drop, float total) { return static_cast<nrv_u32>(static_cast<float>(drop) / total * 100.0f); }

bool Slow(nrv_u32 flag, nrv_u32 s, nrv_u32 small_thr, nrv_u32 big_thr) {
  return !((flag == 0 && s < small_thr) || (flag == 1 && s < big_thr));
}

}  // namespace

void devmon_roce_drop_reset() {
  g_roceIdCount = 0;
  g_gate_log_cnt = 0;
  g_wait_log_cnt = 0;
  g_init_flag = false;
}

nrv_u32 check_link_roce_ping_drop_condition(nrv_link_t *link, int win_idx) {
  nrv_u32 drop = 0, small_drop = 0, big_drop = 0;
  int oldest = (win_idx + 1) % DEVMON_WIN_NUM, newest = (win_idx + 3) % DEVMON_WIN_NUM;
  bool old_drop = false, new_drop = false;
  for (int w = 0; w < DEVMON_WIN_NUM; ++w) {
    if (w == win_idx) continue;
    for (int s = 0; s < DEVMON_PKT_NUM; ++s) {
      if (link->trip_time_for_roce[0][w][s] != 0) continue;
      ++drop;
      if (link->pkt_flag_for_roce[0][w][s] == 0) {
        ++small_drop;
      } else {
        ++big_drop;
      }
      if (w == oldest) old_drop = true;
      if (w == newest) new_drop = true;
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect][roce_drop_ha] local=%s remote=%s win=%d pkt=%d", link->local.ip,
                         link->remote.ip, w, s);
    }
  }
  nrv_u32 percent = RocePercent(drop, 30.0f);
  if (drop >= g_ping_drop_pkt_num || (old_drop && new_drop)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO,
                       "[ping_detect][roce_drop_ha][ping_check] drop fault local addr=%s, remote=%s, total_drop=%u, "
                       "small_drop=%u, big_drop=%u, drop_percent=%u%%",
                       link->local.ip, link->remote.ip, drop, small_drop, big_drop, percent);
    if (percent == 100) (void)conn_detect_add_map_link(link, 0, CONN_DETECT_PKT_SEND);
    return drop;
  }
  return 0;
}

nrv_u32 check_link_roce_ping_lat_condition(nrv_link_t *link, int win_idx) {
  bool every = true;
  nrv_u32 valid = 0, count = 0, max = 0;
  nrv_u64 sum = 0;
  for (int w = 0; w < DEVMON_WIN_NUM; ++w) {
    if (w == win_idx) continue;
    for (int i = 0; i < DEVMON_PKT_NUM; ++i) {
      nrv_u32 s = link->trip_time_for_roce[0][w][i];
      if (s == DEVMON_TRIP_IDLE) continue;
      if (!Slow(link->pkt_flag_for_roce[0][w][i], s, g_roce_ping_every_small_pkt_lat_thredhold,
                g_roce_ping_every_big_pkt_lat_thredhold)) {
        every = false;
      } else {
        ++count;
        if (s > max) max = s;
      }
      if (s != 0) ++valid;
      sum += s;
    }
  }
  if (valid <= 1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect][roce_lat_ha]local addr=%s, remote=%s, valid_pkt=%d",
                       link->local.ip, link->remote.ip, static_cast<int>(valid));
    return 0;
  }
  if (count < g_roce_ping_lat_count_qp_thredhold) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG,
                       "[ping_detect][roce_lat_ha] too few lat pkg data, local=%s, remote=%s, lat_count_qp=%d, "
                       "max_lat_qp=%d",
                       link->local.ip, link->remote.ip, static_cast<int>(count), static_cast<int>(max));
    return 0;
  }
  nrv_u32 mean = static_cast<nrv_u32>(sum / valid);
  if (!every && mean < g_roce_ping_avg_lat_thredhold) return 0;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ping_detect][roce_lat_ha] lat fault local=%s remote=%s mean=%u max=%u",
                     link->local.ip, link->remote.ip, mean, max);
  return mean;
}

nrv_u32 check_link_roce_ping_drop_condition_for_xor(nrv_link_t *link, int win_idx) {
  nrv_u32 share = g_roce_drop_num_xor_thredhold / 3;
  bool continuous = true;
  nrv_u32 drop = 0, small_drop = 0, big_drop = 0;
  int newest = (win_idx + 3) % DEVMON_WIN_NUM;
  for (int w = 0; w < DEVMON_WIN_NUM; ++w) {
    if (w == win_idx) continue;
    nrv_u32 in_win = 0;
    for (int q = 0; q < DEVMON_UDP_PORT_NUM; ++q) {
      for (int s = 0; s < DEVMON_PKT_NUM; ++s) {
        if (link->trip_time_for_roce[q][w][s] != 0) continue;
        ++drop;
        ++in_win;
        if (link->pkt_flag_for_roce[q][w][s] == 0) {
          ++small_drop;
        } else {
          ++big_drop;
        }
        ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect][roce_drop_xor] drop fault,[src][dst][qp][win][pkg]:[%s][%s][%d][%d][%d]",
                           link->local.ip, link->remote.ip, q, w, s);
      }
    }
    if (in_win < share) {
      continuous = false;
    } else if (w == newest) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN,
                         "[ping_detect][roce_drop_xor] local=%s remote=%s net_type=%hhu, window=%d, drop_in_win=%d, "
                         "greater than threshold(%d)",
                         link->local.ip, link->remote.ip, link->storage_net_type, w, static_cast<int>(in_win),
                         static_cast<int>(share));
    }
  }
  nrv_u32 percent = RocePercent(drop, 240.0f);
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect][roce_drop_xor] local=%s remote=%s drop=%u small=%u big=%u",
                     link->local.ip, link->remote.ip, drop, small_drop, big_drop);
  if (continuous && drop >= g_roce_drop_num_xor_thredhold) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO,
                       "[ping_detect][roce_drop_xor][ping_check] drop fault local=%s, remote=%s, total_drop=%u, "
                       "small_drop=%u, big_drop=%u, drop_percent=%u%%",
                       link->local.ip, link->remote.ip, drop, small_drop, big_drop, percent);
    if (percent == 100) (void)conn_detect_add_map_link(link, 0, CONN_DETECT_PKT_SEND);
    return drop;
  }
  return 0;
}

nrv_u32 check_link_roce_ping_lat_condition_for_xor(nrv_link_t *link, int win_idx) {
  nrv_u32 count = 0, max = 0, slow_qps = 0;
  nrv_u64 slow_sum = 0;
  for (int q = 0; q < DEVMON_UDP_PORT_NUM; ++q) {
    bool every = true;
    nrv_u64 sum = 0;
    nrv_u32 valid = 0, qp_count = 0, qp_max = 0;
    for (int w = 0; w < DEVMON_WIN_NUM; ++w) {
      if (w == win_idx) continue;
      for (int i = 0; i < DEVMON_PKT_NUM; ++i) {
        nrv_u32 s = link->trip_time_for_roce[q][w][i];
        if (s == DEVMON_TRIP_IDLE) continue;
        if (!Slow(link->pkt_flag_for_roce[q][w][i], s, g_roce_ping_every_small_pkt_lat_xor_thredhold,
                  g_roce_ping_every_big_pkt_lat_xor_thredhold)) {
          every = false;
        } else {
          ++qp_count;
          if (s > qp_max) qp_max = s;
        }
        sum += s;
        if (s != 0) ++valid;
      }
    }
    if (valid <= 1) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG,
                         "[ping_detect][roce_lat_xor] too few valid entries, local=%s, remote=%s, valid_pkt=%d",
                         link->local.ip, link->remote.ip, static_cast<int>(valid));
      continue;
    }
    if (qp_count < g_roce_ping_lat_count_qp_xor_thredhold) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG,
                         "[ping_detect][roce_lat_xor] too few lat pkg data, local=%s, remote=%s, qp_idx=%d, "
                         "lat_count_qp=%d, max_lat_qp=%d",
                         link->local.ip, link->remote.ip, q, static_cast<int>(qp_count), static_cast<int>(qp_max));
      continue;
    }
    count += qp_count;
    if (qp_max > max) max = qp_max;
    nrv_u32 mean = static_cast<nrv_u32>(sum / valid);
    if (every || mean >= g_roce_ping_avg_lat_xor_thredhold) {
      ++slow_qps;
      slow_sum += mean;
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ping_detect][roce_lat_xor] local=%s remote=%s qp_index=%d mean=%u out_qp_num=%u",
                         link->local.ip, link->remote.ip, q, mean, slow_qps);
    }
  }
  if (slow_qps == 0 || slow_qps < g_roce_ping_avg_lat_out_qp_num) return 0;
  nrv_u32 lat = static_cast<nrv_u32>(slow_sum / slow_qps);
  ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[ping_detect][roce_lat_xor] lat fault local=%s remote=%s lat=%u count=%u max=%u",
                     link->local.ip, link->remote.ip, lat, count, max);
  return lat;
}

void check_roce_ping_lat_drop_condition(nrv_map_ipv4_link_t *map, int win_idx) {
  if (g_roceIdCount % DEVMON_WIN_TICKS != DEVMON_JUDGE_TICK) return;
  reset_ping_param();
  if (roce_ping_get_result(map) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ping_detect] roce_ping_get_result fail");
    return;
  }
  devmon_for_each_link(map, [&](nrv_map_entry_t *e) {
    nrv_link_t *link = reinterpret_cast<nrv_map_ipv4_link_entry_t *>(e)->value;
    if (link == nullptr) return;
    if (!is_roce_net_by_type(link->storage_net_type)) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG,
                         "[ping_detect][drop_condition] type=%hhu local=%s remote=%s plane_idx=%hhu not roce",
                         link->storage_net_type, link->local.ip, link->remote.ip, link->plane_idx);
      return;
    }
    if (link->is_conn_detect != 0) return;
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect][drop_condition] check type=%hhu local=%s remote=%s plane_idx=%hhu",
                       link->storage_net_type, link->local.ip, link->remote.ip, link->plane_idx);
    nrv_u32 drop = 0, lat = 0, percent = 0;
    if (link->bond_mode == 1 || link->bond_mode == 8) {
      drop = check_link_roce_ping_drop_condition(link, win_idx);
      lat = check_link_roce_ping_lat_condition(link, win_idx);
      percent = RocePercent(drop, 30.0f);
    } else if (link->bond_mode == 2 || link->bond_mode == 4) {
      drop = check_link_roce_ping_drop_condition_for_xor(link, win_idx);
      lat = check_link_roce_ping_lat_condition_for_xor(link, win_idx);
      percent = RocePercent(drop, 240.0f);
    } else {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ping_detect] bond_mode(%d) invalid!", link->bond_mode);
    }
    set_ping_param(link->local.ip, link->remote.ip, link->storage_net_type, link->plane_idx, drop, lat, percent);
  });
  check_roce_conn_detect_drop_condition();
  if (is_need_send_drop_lat_event()) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ping_detect][uvo_ping_ev]notify link ping event");
    (void)NotifyLinkPingDropLatEvent();
  }
}

int roce_drop_jitter_timer_init_check() {
  auto stop = [](nrv_u64 *cnt, nrv_u64 every, int level, const char *text) {
    if ((*cnt)++ % every == 0) ORU_SUB_HEALTH_LOG(level, "%s", text);
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "%s", text);
    return -1;
  };
  if (!is_roce_net()) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[RoCE_TIMER_SCHE] cur is not RoCE net");
    return -1;
  }
  if (devmon_get_sub_health_switch() == 0)
    return stop(&g_gate_log_cnt, 100, ORU_LOG_INFO, "[RoCE_TIMER_SCHE] sub health switch closed.");
  if (g_node_role_is_dpc_compute_only)
    return stop(&g_gate_log_cnt, 100, ORU_LOG_INFO,
                "[RoCE_TIMER_SCHE] this node role is dpc only,don't support subhealth check.");
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[RoCE_TIMER_SCHE] sub health %d, timer_cnt:%llu", devmon_get_sub_health_switch(),
                     static_cast<unsigned long long>(g_roceIdCount));
  if (!g_init_flag) {
    if (g_wait_log_cnt++ % 50 != 0) return -1;
    if (roce_ping_init() != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[RoCE_SHM_INIT] roce_ping_init failed!");
      return -1;
    }
    g_init_flag = true;
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[RoCE_SHM_INIT] roce_ping_init success!");
  }
  if (devmon_storage_pool_ready() == 0) {
    if (g_wait_log_cnt++ % 50 == 0) ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[RoCE_TIMER_SCHE] WAITING storage pool ready.");
    return -1;
  }
  std::lock_guard<std::mutex> lk(g_link_mgr_lock);
  nrv_map_ipv4_link_t *map = nrv_get_sub_health_ipv4_link_mgr();
  if (map == nullptr || map->size == 0) {
    if (g_wait_log_cnt++ % 50 == 0) ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[RoCE_ping_detect]link map_size is zero");
    return -1;
  }
  return 0;
}

void roce_drop_jitter_tick(nrv_map_ipv4_link_t *map) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[roce_drop_jitter_timer] begin one");
  nrv_u64 s = (g_roceIdCount / DEVMON_SLOT_TICKS) % (DEVMON_WIN_NUM * DEVMON_PKT_NUM);
  nrv_u32 win_idx = static_cast<nrv_u32>(s / DEVMON_PKT_NUM);
  nrv_u32 pkt_idx = static_cast<nrv_u32>(s % DEVMON_PKT_NUM);
  {
    std::lock_guard<std::mutex> lk(g_link_mgr_lock);
    check_roce_ping_lat_drop_condition(map, static_cast<int>(win_idx));
    roce_ping_send_pkt(win_idx, pkt_idx, (pkt_idx / 2) % 2);
  }
  g_roceIdCount += 1;
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[roce_drop_jitter_timer] end :%d", static_cast<int>(g_roceIdCount));
}

int roce_drop_jitter_timer_handler(nrv_u32) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[roce_drop_jitter_timer] begin");
  if (roce_drop_jitter_timer_init_check() != 0) return 0;
  roce_drop_jitter_tick(nrv_get_sub_health_ipv4_link_mgr());
  return 0;
}

int nrv_init_roce_drop_jitter_ctrl(nrv_poller_t *poller) {
  if (poller == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "Param error. NULL ");
    return -1;
  }
  g_drop_jitter_ctrl.poller = poller;
  if (devmon_timer_create(roce_drop_jitter_timer_handler, 100, DEVMON_TIMER_MODE_PERIODIC,
                          &g_drop_jitter_ctrl.djc_roce_timer_id) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[RoCE_SHM_TIMER] failed to create a roce_drop_jitter_timer_handler.");
    g_drop_jitter_ctrl.djc_roce_timer_id = 0xFFFFFFFFu;
    return -1;
  }
  return 0;
}
