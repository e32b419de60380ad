// The ICMP and UDP judgement, once per window: drops and latency of the three completed windows of
// every TCP link, the faulty links into the ping fault table, totally dropped links to connection
// detection, and the steering of the next probes' sizes.
#include "devmon/devmon_conf.h"
#include "devmon/devmon_drop.h"
#include "devmon/devmon_ping_event.h"
#include "net_module/net_type.h"
#include "utility/oru_sub_health_log.h"

namespace {

// Losses over the three judged windows, split by probe size; both is set when the oldest and the
// newest window each lost at least one probe.
struct DropInfo {
  nrv_u32 drop = 0, small_drop = 0, big_drop = 0;
  bool both = false;
};

// Truncates: 4 of 30 gives 13. As 29 of 30 gives 96 and 479 of 480 gives 99, the value 100 means
// that every probe was lost, which the callers use as their test for total loss.
nrv_u32 DropPercent(nrv_u32 drop, float total) { return static_cast<nrv_u32>(static_cast<float>(drop) / total * 100.0f); }

DropInfo GetLinkDropInfo(const nrv_link_t *link, int win_idx) {
  DropInfo d;
  // The window after the one being filled is the oldest and the one before it the newest: for
  // win_idx 2 these are 3 and 1.
  int oldest = (win_idx + 1) % DEVMON_WIN_NUM;
  int newest = (win_idx + 3) % DEVMON_WIN_NUM;
  bool old_drop = false, new_drop = false;
  for (int w = 0; w < DEVMON_WIN_NUM; ++w) {
    if (w == win_idx) continue;
    for (int s = 0; s < DEVMON_PKT_NUM; ++s) {
      // Zero marks a probe without an answer. An unused slot holds DEVMON_TRIP_IDLE, which is not
      // zero, and so is not counted as a loss.
      if (link->trip_time[w][s] != 0) continue;
      ++d.drop;
      if (link->pkt_flag[w][s] == 0) {
        ++d.small_drop;
      } else {
        ++d.big_drop;
      }
      if (w == oldest) old_drop = true;
      if (w == newest) new_drop = true;
    }
  }
  d.both = old_drop && new_drop;
  return d;
}

// A lost probe has the time 0, which is below any threshold above zero, so it counts as not slow.
// A flag other than 0 or 1 counts as slow.
bool SlowProbe(nrv_u32 flag, nrv_u32 s, nrv_u32 small_thr, nrv_u32 big_thr) {
  return !((flag == 0 && s < small_thr) || (flag == 1 && s < big_thr));
}

}  // namespace

// Turns a weight into the signed size adjustment, logged in steps of ten percent. Integer division
// truncates toward zero, so both signs mirror each other: 6 gives 5, 7 gives 6, -6 gives -5.
int real_add_big_cnt(int weight) {
  if (weight == 0) return 0;
  return weight > 0 ? weight / 7 + 5 : weight / 7 - 5;
}

// Returns the number of lost probes if the link is faulty, otherwise 0, even when a few were lost.
// Each call also moves the size weight, so it must run once per window and link.
nrv_u32 check_link_ping_drop_condition(nrv_link_t *link, int win_idx) {
  DropInfo d = GetLinkDropInfo(link, win_idx);
  nrv_u32 percent = DropPercent(d.drop, 30.0f);
  if (d.drop > 0 || d.both)
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO,
                       "[ping_detect][icmp_drop]local addr=%s, remote=%s, total_drop=%u, small_drop=%u, big_drop=%u, "
                       "both=%d, drop_percent=%u%%",
                       link->local.ip, link->remote.ip, d.drop, d.small_drop, d.big_drop, d.both ? 1 : 0, percent);
  nrv_u32 n = g_ping_drop_pkt_num;
  // Losses in both the oldest and the newest window are a fault even below the count: with a limit
  // of 4, three losses spread over the three windows still return 3.
  if (d.drop >= n || d.both) {
    // A fault leaves the weight as it is and only derives the adjustment from it again.
    link->big_pkt_shoot = real_add_big_cnt(link->big_pkg_add_weight);
    // Adding the link to detection also marks it, and later passes then skip it. A failed add does
    // not change the result.
    if (percent == 100) (void)conn_detect_add_map_link(link, 0, CONN_DETECT_PKT_SEND);
    return d.drop;
  }
  // Big losses are tested first, so 2 small and 1 big lost still lean toward big probes.
  if (d.big_drop > 0 && d.big_drop < n) {
    link->big_pkg_add_weight = 6;
    link->big_pkt_shoot = real_add_big_cnt(6);
  } else if (d.small_drop > 0 && d.small_drop < n) {
    link->big_pkg_add_weight = -6;
    link->big_pkt_shoot = real_add_big_cnt(-6);
  } else if (link->big_pkg_add_weight > 0) {
    // Without new losses the weight falls by one per pass. The adjustment stays at 5 for weights 5
    // to 1 and drops to 0 with the weight, on the sixth such pass after a 6.
    link->big_pkg_add_weight -= 1;
    link->big_pkt_shoot = real_add_big_cnt(link->big_pkg_add_weight);
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG,
                       "[ping_detect][icmp_drop] exist big pkg drop, big_drop=%u, will keep big weight=%d0%%,local "
                       "addr=%s, remote=%s, ",
                       d.big_drop, link->big_pkt_shoot, link->local.ip, link->remote.ip);
  } else if (link->big_pkg_add_weight < 0) {
    // The mirror case: the weight climbs from -6 back to 0.
    link->big_pkg_add_weight += 1;
    link->big_pkt_shoot = real_add_big_cnt(link->big_pkg_add_weight);
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG,
                       "[ping_detect][icmp_drop] exist small pkg drop, small_drop=%u, will keep big weight=%d0%%,local "
                       "addr=%s, remote=%s, ",
                       d.small_drop, link->big_pkt_shoot, link->local.ip, link->remote.ip);
  }
  return 0;
}

// Returns the mean without the largest sample if the link is slow, otherwise 0.
nrv_u32 check_link_ping_lat_condition(nrv_link_t *link, int win_idx) {
  bool every = true;
  nrv_u32 valid = 0, max = 0;
  nrv_u64 sum = 0;
  for (int w = 0; w < DEVMON_WIN_NUM; ++w) {
    if (w == win_idx) continue;
    for (int i = 0; i < DEVMON_PKT_NUM; ++i) {
      nrv_u32 s = link->trip_time[w][i];
      if (s == DEVMON_TRIP_IDLE) continue;
      if (!SlowProbe(link->pkt_flag[w][i], s, g_ping_every_small_pkt_lat_thredhold, g_ping_every_big_pkt_lat_thredhold))
        every = false;
      if (s != 0) {
        if (s > max) max = s;
        ++valid;
      }
      sum += s;
    }
  }
  // With the largest sample left out, three answers are the least that leave two for the mean;
  // this also keeps the divisor above zero.
  if (valid <= 2) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ping_detect][icmp_lat]local addr = %s, remote = %s, valid_pkt = %d",
                       link->local.ip, link->remote.ip, static_cast<int>(valid));
    return 0;
  }
  // 5000, 30000, 30000 and 40000 give (105000 - 40000) / 3 = 21666. Lost probes add 0 to the sum
  // and are not in valid.
  nrv_u32 mean = static_cast<nrv_u32>((sum - max) / (valid - 1));
  // If each probe was slow by its own size threshold, the mean is reported even when it is below
  // the average threshold.
  if (every || mean >= g_ping_avg_lat_thredhold) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ping_detect][icmp_lat]lat fault local addr=%s, remote=%s, avg_lat=%u, max=%u",
                       link->local.ip, link->remote.ip, mean, max);
    return mean;
  }
  return 0;
}

nrv_u32 check_link_ping_drop_condition_for_udp(nrv_link_t *link, int win_idx) {
  bool continuous = true;
  nrv_u32 drop = 0, small_drop = 0, big_drop = 0;
  // Rounded down: a total of 19 asks for 6 per window. A total below 3 makes the share 0, which
  // every window meets.
  nrv_u32 share = g_udp_drop_pkg_num / 3;
  int newest = (win_idx + 3) % DEVMON_WIN_NUM;
  for (int w = 0; w < DEVMON_WIN_NUM; ++w) {
    if (w == win_idx) continue;
    nrv_u32 in_win = 0;
    for (int k = 0; k < DEVMON_UDP_PORT_NUM; ++k) {
      for (int s = 0; s < DEVMON_PKT_NUM; ++s) {
        if (link->trip_time_for_udp[k][w][s] != 0) continue;
        ++drop;
        ++in_win;
        if (link->pkt_flag_for_udp[k][w][s] == 0) {
          ++small_drop;
        } else {
          ++big_drop;
        }
        ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect][udp_drop] local=%s remote=%s port=%d win=%d pkt=%d seq=%d",
                           link->local.ip, link->remote.ip, k, w, s, link->pkt_seq_for_udp[k][w][s]);
      }
    }
    // One window under its share rules out a fault, however many the others lost: 5, 7 and 7 reach
    // 19 but fail on the 5.
    if (in_win < share) {
      continuous = false;
    } else if (w == newest) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN,
                         "[ping_detect][udp_drop] local=%s remote=%s net_type=%hhu: window=%d, drop_in_win=%d, greater "
                         "than threshold(%d)",
                         link->local.ip, link->remote.ip, link->storage_net_type, w, static_cast<int>(in_win),
                         static_cast<int>(share));
    }
  }
  if (continuous && drop >= g_udp_drop_pkg_num) {
    // 480 is 20 probes for each of eight ports in three windows.
    nrv_u32 percent = DropPercent(drop, 480.0f);
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN,
                       "[ping_detect][udp_drop] drop fault local=%s, remote=%s, total_drop=%u, small_drop=%u, "
                       "big_drop=%u, drop_percent=%u%%",
                       link->local.ip, link->remote.ip, drop, small_drop, big_drop, percent);
    if (percent == 100) (void)conn_detect_add_map_link(link, 0, CONN_DETECT_PKT_SEND);
    // A fault keeps the present distri_flag and holds it for the full six passes again.
    link->lasting_win = 6;
    return drop;
  }
  // The size policy is set only when all losses were of one size. Mixed losses below the fault
  // limit take the last branch and count down like a pass without loss.
  if (drop > 0 && big_drop == drop) {
    link->distri_flag = 1;
    link->lasting_win = 6;
  } else if (drop > 0 && small_drop == drop) {
    link->distri_flag = 2;
    link->lasting_win = 6;
  } else {
    // The flag is cleared in the same pass that brings the count to 0, so after a 6 it survives
    // five such passes and goes on the sixth.
    if (link->lasting_win > 0) link->lasting_win -= 1;
    if (link->lasting_win == 0) link->distri_flag = 0;
  }
  return 0;
}

// Judges each port on its own. A port whose probes were all slow decides the result at once;
// otherwise enough ports must have a high mean.
nrv_u32 check_link_ping_lat_condition_for_udp(nrv_link_t *link, int win_idx) {
  // count and max run across ports and only feed the log lines.
  nrv_u32 count = 0, max = 0, slow_ports = 0;
  nrv_u64 slow_sum = 0;
  for (int k = 0; k < DEVMON_UDP_PORT_NUM; ++k) {
    nrv_u64 sum = 0;
    nrv_u32 valid = 0;
    bool every = true;
    for (int w = 0; w < DEVMON_WIN_NUM; ++w) {
      if (w == win_idx) continue;
      for (int i = 0; i < DEVMON_PKT_NUM; ++i) {
        nrv_u32 s = link->trip_time_for_udp[k][w][i];
        if (s == DEVMON_TRIP_IDLE) continue;
        sum += s;
        if (!SlowProbe(link->pkt_flag_for_udp[k][w][i], s, g_udp_ping_every_small_pkt_lat_thredhold,
                       g_udp_ping_every_big_pkt_lat_thredhold)) {
          every = false;
        } else {
          ++count;
          if (s > max) max = s;
        }
        if (s != 0) ++valid;
      }
    }
    // Two answers are enough here because the largest is not left out. A port with fewer is
    // skipped and cannot count as slow.
    if (valid < 2) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO,
                         "[ping_detect][udp_lat]UDP too few valid entries, local addr = %s, remote = %s, valid_pkt = %d",
                         link->local.ip, link->remote.ip, static_cast<int>(valid));
      continue;
    }
    nrv_u32 mean = static_cast<nrv_u32>(sum / valid);
    if (every) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ping_detect][udp_lat]every pkt slow local=%s remote=%s port=%d mean=%u max=%u",
                         link->local.ip, link->remote.ip, k, mean, max);
      // Ports after this one are not looked at, and the number of slow ports does not matter.
      return mean;
    }
    if (mean >= g_udp_ping_avg_lat_thredhold) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ping_detect][udp_lat]slow port local=%s remote=%s port=%d mean=%u",
                         link->local.ip, link->remote.ip, k, mean);
      ++slow_ports;
      slow_sum += mean;
    }
  }
  // The test for zero is needed when the configured port number is 0, as the division below would
  // otherwise have no divisor.
  if (slow_ports < g_udp_ping_avg_lat_out_port_num || slow_ports == 0) return 0;
  // A mean of port means, so each slow port weighs the same whatever its number of answers.
  nrv_u32 lat = static_cast<nrv_u32>(slow_sum / slow_ports);
  ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[ping_detect][udp_lat]lat fault local=%s remote=%s slow_ports=%u lat=%u count=%u",
                     link->local.ip, link->remote.ip, slow_ports, lat, count);
  return lat;
}

void check_ping_lat_drop_condition(nrv_map_ipv4_link_t *map, int win_idx) {
  // On other ticks the function returns before the reset, so the fault table of the last pass
  // stays readable.
  if (g_id_count % DEVMON_WIN_TICKS != DEVMON_JUDGE_TICK) return;
  reset_ping_param();
  devmon_for_each_link(map, [&](nrv_map_entry_t *e) {
    nrv_link_t *link = reinterpret_cast<nrv_map_ipv4_link_entry_t *>(e)->value;
    if (link == nullptr) return;
    if (!is_tcp_net_by_type(link->storage_net_type)) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect]link type=%hhu local=%s is not tcp", link->storage_net_type,
                         link->local.ip);
      return;
    }
    // A return inside the lambda skips just this link. Links in detection are reported by
    // check_conn_detect_drop_condition below.
    if (link->is_conn_detect != 0) return;
    if (devmon_storage_port_overload(link->storage_net_type, link->local.ip)) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO,
                         "[ping_detect][port_overload]storage_type=%hhu ip=%s high overload, ignore ping event",
                         link->storage_net_type, link->local.ip);
      // Leaving here also skips the checks, so the size steering of an overloaded link stands
      // still.
      return;
    }
    nrv_u32 drop = 0, lat = 0, percent = 0;
    if (link->bond_mode == 1) {
      drop = check_link_ping_drop_condition(link, win_idx);
      lat = check_link_ping_lat_condition(link, win_idx);
      percent = DropPercent(drop, 30.0f);
    } else if (link->bond_mode == 2 || link->bond_mode == 4) {
      // With the switch off the zeros go on to set_ping_param, and the link gets no fault item.
      if (devmon_get_udp_check_switch() == 1) {
        drop = check_link_ping_drop_condition_for_udp(link, win_idx);
        lat = check_link_ping_lat_condition_for_udp(link, win_idx);
        percent = DropPercent(drop, 480.0f);
      }
    } else {
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ping_detect] bond_mode(%d) invalid!", link->bond_mode);
    }
    set_ping_param(link->local.ip, link->remote.ip, link->storage_net_type, link->plane_idx, drop, lat, percent);
  });
  // Reports into the same table, so it has to follow the reset and come before the decision on the
  // event.
  check_conn_detect_drop_condition();
  if (is_need_send_drop_lat_event()) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ping_detect][uvo_ping_ev] notify link ping event");
    (void)NotifyLinkPingDropLatEvent();
  }
}
