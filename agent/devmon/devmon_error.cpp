#include "devmon/devmon_error.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "config/oru_op_log.h"
#include "devmon/devmon_bond.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_down.h"
#include "devmon/devmon_records.h"
#include "devmon/storms.h"
#include "devmon/devmon_timer.h"
#include "handlers/agent_status.h"
#include "net_module/agent_bond.h"
#include "rootpath/nrv_root.h"
#include "utility/oru_dir.h"
#include "utility/oru_list.h"
#include "utility/oru_shell.h"
#include "utility/oru_sub_health_log.h"

namespace {

using Eth = nrv_eth_net_device_t;
using Stats = nrv_net_device_stats_t;

// What drop and error judging differ in.
struct Kind {
  const char *tag;
  nrv_u64 Stats::*tx_bad;
  nrv_u64 Stats::*rx_bad;
  proto_stack_info (Eth::*ring)[10];
  nrv_s32 Eth::*open;
  nrv_s32 Eth::*latest;
  nrv_u32 Eth::*clean;
  const nrv_u32 *percent, *win, *thredhold, *recover_percent, *recover_window;
  int (*send)(const char *, int, int);
};
const Kind kDrop{"[nic_protocal_drop]",        &Stats::tx_drop_total,        &Stats::rx_drop_total,
                 &Eth::proto_drop_record,      &Eth::first_nic_drop_dect,    &Eth::latest_drop_percent,
                 &Eth::nic_no_drop_counter,    &g_stack_pkt_drop_percent,    &g_stack_pkt_drop_win,
                 &g_stack_pkt_drop_thredhold,  &g_stack_pkt_drop_recover_percent, &g_stack_pkt_drop_recover_window,
                 devmon_nic_protocal_drop_event_construct};
const Kind kError{"[nic_protocal_error]",       &Stats::tx_error_total,       &Stats::rx_error_total,
                  &Eth::proto_error_record,     &Eth::first_link_err_dect,    &Eth::latest_err_percent,
                  &Eth::link_no_err_counter,    &g_stack_pkt_err_percent,     &g_stack_pkt_err_win,
                  &g_stack_pkt_err_thredhold,   &g_stack_pkt_err_recover_percent, &g_stack_pkt_err_recover_window,
                  devmon_nic_protocal_error_event_construct};

// The interval's percentages: false when the interval is not judged.
bool Percent(Eth &e, const Kind &k, nrv_u32 *tx, nrv_u32 *rx) {
  const Stats &s = e.net_stack_stats;
  nrv_u64 th = g_stack_delta_thredhold;
  if (s.rx_total < th && s.tx_total < th) return false;
  if (s.*k.rx_bad > s.rx_total && s.*k.tx_bad > s.tx_total) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "%s %s OUT OF BOND, delta: tx = %llu rx = %llu bad tx = %llu bad rx = %llu", k.tag,
                       e.name, static_cast<unsigned long long>(s.tx_total), static_cast<unsigned long long>(s.rx_total),
                       static_cast<unsigned long long>(s.*k.tx_bad), static_cast<unsigned long long>(s.*k.rx_bad));
    return false;
  }
  auto pct = [&](nrv_u64 bad, nrv_u64 all) -> nrv_u32 {
    return all < th ? 0 : static_cast<nrv_u32>(100.0 * static_cast<double>(bad) / static_cast<double>(all));
  };
  *tx = pct(s.*k.tx_bad, s.tx_total);
  *rx = pct(s.*k.rx_bad, s.rx_total);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "%s%s: tx_percent=%u rx_percent=%u", k.tag, e.name, *tx, *rx);
  return true;
}

void Recover(Eth &e, const Kind &k, nrv_u32 tx, nrv_u32 rx) {
  if (tx == *k.recover_percent && rx == *k.recover_percent) {
    ++(e.*k.clean);
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "%snic %s is recovering, clean=%u", k.tag, e.name, e.*k.clean);
  } else if (e.*k.clean != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "%snic %s reset clean counter", k.tag, e.name);
    e.*k.clean = 0;
  }
  if (e.*k.clean >= *k.recover_window) {
    e.*k.open = 0;
    e.*k.latest = 0;
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "%snic %s is recovered, clean_counter=%u win_id=%llu", k.tag, e.name, e.*k.clean,
                       static_cast<unsigned long long>(e.proto_win_id));
    (void)k.send(e.name, 0, 0);
  }
}

void Judge(Eth &e, const Kind &k) {
  nrv_u32 tx = 0, rx = 0;
  if (!Percent(e, k, &tx, &rx)) return;
  if (e.*k.open != 0) Recover(e, k, tx, rx);
  proto_stack_info *ring = e.*k.ring;
  if (tx > *k.percent || rx > *k.percent) {
    proto_stack_info &slot = ring[e.proto_win_id % *k.win];
    ++slot.cnt;
    slot.tx_percent = tx;
    slot.rx_percent = rx;
  }
  nrv_u32 count = 0, max_tx = 0, max_rx = 0;
  for (nrv_u32 i = 0; i < *k.win; ++i) {
    if (ring[i].cnt == 0) continue;
    ++count;
    max_tx = std::max(max_tx, ring[i].tx_percent);
    max_rx = std::max(max_rx, ring[i].rx_percent);
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "%snic %s cycle count = %u", k.tag, e.name, count);
  if (count < *k.thredhold) return;
  ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%snic %s proto error, cycle_cnt = %u", k.tag, e.name, count);
  e.*k.clean = 0;
  if (e.*k.open == 0) {
    e.*k.open = 1;
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "%snic %s first detected condition, tx_percent = %u, rx_percent = %u", k.tag,
                       e.name, max_tx, max_rx);
  }
  // A percentage over 100 (more drops than packets in one direction) is kept here; the notice refuses it.
  e.*k.latest = static_cast<nrv_s32>(std::max(max_tx, max_rx));
  (void)k.send(e.name, 1, e.*k.latest);
}

template <typename Fn>
void ForEachWatched(Fn fn) {
  list_head_t *pos;
  list_for_each(pos, &g_eth_dev_chain) {
    nrv_net_device_t *d = list_entry(pos, nrv_net_device_t, chain);
    if (!d->retired && d->need_check != 0) fn(d);
  }
}

}  // namespace

void check_drop_condition(nrv_net_device_t *dev) { Judge(dev->eth_net_device, kDrop); }
void check_error_condition(nrv_net_device_t *dev) { Judge(dev->eth_net_device, kError); }

void reset_stack_condition_counter(nrv_net_device_t *dev) {
  Eth &e = dev->eth_net_device;
  e.proto_drop_record[e.proto_win_id % g_stack_pkt_drop_win] = proto_stack_info{};
  e.proto_error_record[e.proto_win_id % g_stack_pkt_err_win] = proto_stack_info{};
}

void ip_link_error_drop_cal(nrv_net_device_t *dev, const nrv_net_device_stats_t *now) {
  Stats &s = dev->eth_net_device.net_stack_stats;
  s.tx_total = now->tx_start - s.tx_start;
  s.rx_total = now->rx_start - s.rx_start;
  s.tx_error_total = now->tx_err_start - s.tx_err_start;
  s.rx_error_total = now->rx_err_start - s.rx_err_start;
  s.tx_drop_total = now->tx_drop_start - s.tx_drop_start;
  s.rx_drop_total = now->rx_drop_start - s.rx_drop_start;
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "%s DELTA :tx = %llu rx = %llu txe = %llu rxe = %llu txd = %llu rxd = %llu",
                     dev->eth_net_device.name, static_cast<unsigned long long>(s.tx_total),
                     static_cast<unsigned long long>(s.rx_total), static_cast<unsigned long long>(s.tx_error_total),
                     static_cast<unsigned long long>(s.rx_error_total), static_cast<unsigned long long>(s.tx_drop_total),
                     static_cast<unsigned long long>(s.rx_drop_total));
  s.tx_start = now->tx_start;
  s.rx_start = now->rx_start;
  s.tx_err_start = now->tx_err_start;
  s.rx_err_start = now->rx_err_start;
  s.tx_drop_start = now->tx_drop_start;
  s.rx_drop_start = now->rx_drop_start;
}

int nrv_get_net_dev_counter_stub(const char *name, size_t len, nrv_net_device_stats_t *stats) {
  std::string test = nrv_rooted(DEVMON_NETDEV_TEST_FILE);
  struct stat st{};
  if (stat(test.c_str(), &st) == 0) return devmon_read_net_dev_counter(test, name, len, stats);
  return nrv_get_net_dev_counter(name, len, stats);
}

int ib_get_stat_data(nrv_net_device_t *dev) {
  Eth &e = dev->eth_net_device;
  char dir[ORU_DIR_LEN];
  char cmd[512];
  if (DumpOruScriptSubHealthDirPath(dir, sizeof(dir)) != 0 ||
      snprintf(cmd, sizeof(cmd), "%s%s %s %s", dir, "sub_health_handler.sh", "ib_stat", e.name) >=
          static_cast<int>(sizeof(cmd))) {
    return -1;
  }
  shell_rsp rsp{};
  shell_operate(cmd, &rsp, 5);
  if (rsp.status != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_DROP]command(%s) exec fail", cmd);
    return -1;
  }
  unsigned long long txd = 0, rxe = 0, rx = 0, tx = 0;
  if (sscanf(rsp.value, "PortXmitDiscards=%19llu@PortRcvErrors=%19llu@PortRcvPkts=%19llu@PortXmitPkts=%19llu", &txd,
             &rxe, &rx, &tx) != 4) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_DROP]analyze shell command rsp failed- ib_stat=%s", rsp.value);
    return 1;
  }
  Stats &s = e.net_stack_stats;
  s.tx_drop_total = txd;
  s.rx_error_total = rxe;
  s.rx_total = rx;
  s.tx_total = tx;
  return 0;
}

int check_nic_link_error(nrv_net_device_t *dev) {
  Eth &e = dev->eth_net_device;
  if (dev->type == IB) {
    if (is_bond_dev(e.name) == 1) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[IB_DROP]%s is bond", e.name);
      return -1;
    }
    if (ib_get_stat_data(dev) != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_LINK]nic %s get stat error", e.name);
      return -1;
    }
    check_drop_condition(dev);
    check_error_condition(dev);
    return 0;
  }
  Stats now{};
  bool test_source = std::atomic_ref<int>(g_proto_err_test_switch).load(std::memory_order_relaxed) != 0;
  int ret = test_source ? nrv_get_net_dev_counter_stub(e.name, sizeof(e.name), &now)
                        : nrv_get_net_dev_counter(e.name, sizeof(e.name), &now);
  if (ret != 0) return -1;
  bool active = is_ha_active_nic(e.name, sizeof(e.name)) == 1;
  if (active && e.enqueue_flag == 1) {
    e.nic_drop_counter = 0;
    ip_link_error_drop_cal(dev, &now);
    if (devmon_get_local_drop_switch() == 1) check_drop_condition(dev);
    check_error_condition(dev);
    return 0;
  }
  if (active) return 0;  // silence period: the starts stay, the next interval covers the pause too
  if (e.enqueue_flag == 1 && e.first_nic_drop_dect != 0 && devmon_get_local_drop_switch() == 1) {
    ++e.nic_drop_counter;
    ip_link_error_drop_cal(dev, &now);
    if (e.nic_drop_counter >= g_stack_pkt_drop_recover_win_auto) {
      e.first_nic_drop_dect = 0;
      e.nic_drop_counter = 0;
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[nic_protocal_drop]slave=%s recover for faulted more than 6 hours,drop_counter=%d",
                         e.name, static_cast<int>(g_stack_pkt_drop_recover_win_auto));
      (void)devmon_nic_protocal_drop_event_construct(e.name, 0, e.latest_drop_percent);
    }
  }
  return 0;
}

int link_error_timer_handler(nrv_u32) {
  if (devmon_get_sub_health_switch() != 1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "warning g_sub_health_switch is close");
    return 0;
  }
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  ForEachWatched([](nrv_net_device_t *d) {
    Eth &e = d->eth_net_device;
    if (e.link_status == 1 && e.enqueue_flag == 0 &&
        devmon_ms_since(e.enqueue_delay_begin_tick) / 1000 > g_silence_period) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "active nic %s can enqueue udp echo.\n", e.name);
      e.enqueue_flag = 1;
    }
    if (check_nic_link_error(d) == 0) {
      ++e.proto_win_id;
      reset_stack_condition_counter(d);
    }
  });
  return 0;
}

void ib_check_retrans_rate_condition(const char *name, nrv_u16 rate) {
  std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
  list_head_t *pos;
  list_for_each(pos, &g_eth_dev_chain) {
    nrv_net_device_t *d = list_entry(pos, nrv_net_device_t, chain);
    if (d->retired || d->need_check == 0 || d->type != IB || strncmp(d->eth_net_device.name, name, 16) != 0) continue;
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[IB_RETRANS] save ib retrans rate data, name:%s, retrans_rate:%d", name, rate);
    (void)devmon_nic_restrans_rate_construct(name, rate >= g_ib_subhealth_retrans_threshold ? 1 : 0, rate);
    return;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[IB_RETRANS] cannot find ib dev name :%s, in var:g_eth_dev_chain", name);
}

int ib_get_ib_retrans_rate() {
  char dir[ORU_DIR_LEN];
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return -1;
  std::string cmd = std::string(dir) + "ib_stat_check.sh query_local_ibport_retrans_rate";
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, 300);
  if (rsp.status != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_RETRANS] norvane_agent_ib_retrans_rate failed, status:%d, value: %s,command: %s",
                       rsp.status, rsp.value, cmd.c_str());
    return -1;
  }
  std::string value(rsp.value, strnlen(rsp.value, sizeof(rsp.value)));
  size_t from = 0;
  while (from <= value.size()) {
    size_t at = value.find('@', from);
    std::string item = value.substr(from, at == std::string::npos ? std::string::npos : at - from);
    char name[16] = "";
    unsigned short rate = 0;
    if (sscanf(item.c_str(), "port_name=%15[^,],port_rate=%10hu", name, &rate) != 2) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_RETRANS] get ib_retrans_rate failed, buf=%s", item.c_str());
      return -1;
    }
    ib_check_retrans_rate_condition(name, rate);
    if (at == std::string::npos) break;
    from = at + 1;
  }
  return 0;
}

int ib_retrans_check_timer_handler(nrv_u32) {
  if (devmon_get_sub_health_switch() != 1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "warning g_sub_health_switch is close");
    return 0;
  }
  if (ib_get_ib_retrans_rate() != 0) ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_RETRANS]ib_get_ib_retrans_rate failed");
  return 0;
}

int nrv_init_nic_error_ctrl(nic_error_ctrl_t *error_ctrl) {
  if (error_ctrl == nullptr) return -1;
  if (devmon_timer_create(link_error_timer_handler, g_stack_pkt_error_drop_interval * 1000, DEVMON_TIMER_MODE_PERIODIC,
                          &error_ctrl->lec_timer_id) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "failed to create a link_error_timer.");
    error_ctrl->lec_timer_id = 0xFFFFFFFFu;
    return -1;
  }
  if (devmon_timer_create(ib_link_timer_handler, g_ib_subhealth_link_interval * 1000, DEVMON_TIMER_MODE_PERIODIC,
                          &error_ctrl->link_timer_id) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_LINK]failed to create a link_timer_id.");
    error_ctrl->link_timer_id = 0xFFFFFFFFu;
    return -1;
  }
  if (!g_node_role_is_dpc_compute_only &&
      devmon_timer_create(ib_retrans_check_timer_handler, g_ib_subhealth_retrans_check_interval * 1000,
                          DEVMON_TIMER_MODE_PERIODIC, &error_ctrl->ib_retrans_check_id) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[IB_RETRANS]failed to create a ib retrans_check_timer");
    error_ctrl->ib_retrans_check_id = 0xFFFFFFFFu;
    return -1;
  }
  return 0;
}
