// The network state notice to the management service and the choice of its event type.
#include "network_subhealth/network_notice.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <string>

#include "core/agent_manage_link.h"
#include "disk/node_ip.h"
#include "config/agent_ip.h"
#include "net_module/net_script_cmd.h"
#include "net_module/net_type.h"
#include "net_module/storage_net_info.h"
#include "network_subhealth/agent_uptime.h"
#include "network_subhealth/bond_list.h"
#include "network_subhealth/dev_stat_map.h"
#include "network_subhealth/uvi_ping_event.h"
#include "utility/oru_log.h"
#include "utility/oru_sub_health_log.h"

namespace {

constexpr int kKillTimeout = 10;
// Milliseconds, so 300 s. The comparison is strict, and notices may start at exactly this running
// time.
constexpr uint64_t kQuietStartMs = 300000;

// Test replacements for the two clocks; null means the real one. The readers load the pointer once
// into a local, so the pointer they test is the one they call.
std::atomic<long (*)()> g_now_s{nullptr};
std::atomic<uint64_t (*)()> g_uptime_ms{nullptr};

long NowS() {
  long (*fn)() = g_now_s.load();
  return fn != nullptr ? fn() : static_cast<long>(time(nullptr));
}

uint64_t UptimeMs() {
  uint64_t (*fn)() = g_uptime_ms.load();
  if (fn != nullptr) return fn();
  return net_subhealth_agent_uptime_ms();
}

// Both top bits must be set and the lower bits are ignored: 0xC0000005 is a fault, 0x80000005 is
// not.
bool Fault(uint32_t v) { return (v & 0xC0000000u) == 0xC0000000u; }

// The event a NIC's record stands for: -1 none, 2 latency, 5 loss, 6 both.
int NicEvent(const devmon_rsp_nic_msg &nic) {
  // The event numbers rise with severity, 2 for latency, 5 for loss and 6 for both, and -1 lies
  // below them. The choosers rely on this when they keep the largest value.
  bool lat = Fault(nic.nic_lat);
  bool drop = Fault(nic.nic_drop);
  if (lat && drop) return static_cast<int>(NET_SUBHEALTH_EVENT_DROP_LAT);
  if (drop) return static_cast<int>(NET_SUBHEALTH_EVENT_DROP);
  if (lat) return static_cast<int>(NET_SUBHEALTH_EVENT_LAT);
  return -1;
}

// Uses the alarm state of an address instead of raw fault bits. Type 1 alone counts as a fault;
// with any other value in both fields the result is -1.
int IpEvent(const net_ip_info_t &ip) {
  bool lat = ip.ip_lat_alarm_type == 1;
  bool drop = ip.ip_drop_alarm_type == 1;
  if (lat && drop) return static_cast<int>(NET_SUBHEALTH_EVENT_DROP_LAT);
  if (drop) return static_cast<int>(NET_SUBHEALTH_EVENT_DROP);
  if (lat) return static_cast<int>(NET_SUBHEALTH_EVENT_LAT);
  return -1;
}

}  // namespace

void network_notice_TEST_set_clock(long (*now_s)(), uint64_t (*uptime_ms)()) {
  g_now_s = now_s;
  g_uptime_ms = uptime_ms;
}

void operation_notify() {
  if (UptimeMs() < kQuietStartMs) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ntf_uvi]uvo restart will wait 300s, not send subhealth stat to uvi.");
    return;
  }
  // One decided plane is enough to go on; the step is skipped while both are still in their
  // initial state.
  if (g_sys_network.be_stat.notify_stat == NET_NOTIFY_INIT && g_sys_network.fe_stat.notify_stat == NET_NOTIFY_INIT) {
    return;
  }
  operation_notify_one();
}

void operation_notify_one() {
  long now = NowS();
  // The absolute difference keeps notices going after the wall clock is set back: with notify_time
  // 1000 and now 400 the difference is 600 and a notice is due. A signed difference would block
  // them until the clock caught up.
  double diff = fabs(static_cast<double>(now) - static_cast<double>(g_sys_network.notify_time));
  if (diff < NET_SUBHEALTH_NOTICE_PERIOD_S) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ntf_uvi]not ready diff_time %f", diff);
    return;
  }
  int be = g_sys_network.be_stat.stat;
  int fe = g_sys_network.fe_stat.stat;
  uint16_t flag = 0;
  // State 3 on one plane decides the flag even if the other is unknown, so 3 and 0 give flag 1.
  // Without a 3, an unknown plane postpones the notice: 0 and 1 send nothing and leave notify_time
  // alone, while 1 and 2 send flag 0.
  if (be == 3 || fe == 3) {
    flag = 1;
  } else if (be == 0 || fe == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO,
                       "[ntf_uvi]exist unknown stat(0:unknown,1:normal,2:part_subhealth,3:beyond half health,4:all "
                       "fault): fe_stat=%d be_stat=%d",
                       fe, be);
    return;
  }
  KillIBPingProcess(flag);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ntf_uvi]ready to notify uvi");
  operation_remember_event_type(&g_sys_network);
  if (network_stat_change_notify_uvi(g_sys_network.event_type, flag) == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ntf_uvi]notify uvi success");
    // The period counts from the time read at the start of the call, before the script and the
    // send, and moves on acceptance alone.
    g_sys_network.notify_time = static_cast<int>(now);
    return;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ntf_uvi]notify uvi failed");
}

// A normal state overrides the caller's event type with NET_SUBHEALTH_EVENT_ALL. The address text
// comes from the first source that works: cluster addresses, storage addresses, then the addresses
// kept for the ping event. A caller can rely on 0 meaning accepted, but not tell a transport error
// from a service status by the number.
int network_stat_change_notify_uvi(int event_type, uint16_t network_stat) {
  net_subhealth_event_nofity_v52_t body;
  memset(&body, 0, sizeof(body));
  body.event_type = network_stat == 0 ? NET_SUBHEALTH_EVENT_ALL : static_cast<uint32_t>(event_type);
  body.event_notify.net.sub_health_type = network_stat;
  char *text = body.local_storage_ip;
  if (get_multi_cluster_ip_string(text, sizeof(body.local_storage_ip), 0) != 0 &&
      get_multi_storage_ip_string(text, sizeof(body.local_storage_ip), 0) != 0) {
    // The whole field goes out in the fixed-size body, so anything the two failed attempts may
    // have left is cleared, including bytes beyond the new text.
    memset(text, 0, sizeof(body.local_storage_ip));
    std::string be = uvi_ping_event_ip(0);
    std::string fe = uvi_ping_event_ip(1);
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ntf_uvi]get double storage ip");
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ntf_uvi]g_storage_ip_from_uvi: %s, %s", be.c_str(), fe.c_str());
    // One address is enough. The separator is written regardless, front-end side first, so a lone
    // back-end address gives "@" followed by the address.
    if (be.empty() && fe.empty()) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ntf_uvi]get g_storage_ip_from_uvi error");
      return 1;
    }
    snprintf(text, sizeof(body.local_storage_ip), "%s@%s", fe.c_str(), be.c_str());
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_WARN,
                     "[ntf_uvi]event(2-delayPing,3-notPing,4-allEvent,5-dropPing,6-dropDelayPing) "
                     "local_storage_ip=%s type=%d,sub_health_type=%d (0 normal 1 fault)",
                     text, static_cast<int>(body.event_type), static_cast<int>(network_stat));
  norvane_agent_req_hdr req{};
  req.type = NET_SUBHEALTH_NOTICE_REQ_TYPE;
  req.length = sizeof(body);
  req.version = 0;
  req.value = reinterpret_cast<uint8_t *>(&body);
  norvane_agent_rsp_hdr rsp{};
  int rc = send_req_to_manage(&req, &rsp);
  // Freed before both checks, so each return path is covered; rsp starts zeroed, and free accepts
  // null.
  free(rsp.value);
  if (rc != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ntf_uvi]nofity mesg send to uvi fail(%d)", rc);
    return rc;
  }
  if (rsp.status != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ntf_uvi]uvi response result(%d)", static_cast<int>(rsp.status));
    return static_cast<int>(rsp.status);
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ntf_uvi]send to uvi success");
  return 0;
}

// The second chooser runs last and replaces the first one's result when it finds an address event.
// If neither finds anything, NET_SUBHEALTH_EVENT_NONE remains.
void operation_remember_event_type(sys_network *network) {
  network->event_type = static_cast<int>(NET_SUBHEALTH_EVENT_NONE);
  std::lock_guard<std::mutex> lk(network->lock);
  if (network->be_stat.stat == 3 || network->fe_stat.stat == 3) {
    remember_event_type(network);
    remember_event_type_multiip(network);
  } else {
    network->event_type = static_cast<int>(NET_SUBHEALTH_EVENT_ALL);
  }
}

// Later choices override earlier ones: the plane's first address, then the worst NIC, then the
// worst active NIC. With a standby NIC at 6 and an active one at 2 the result is 2; if no active
// NIC has a fault, the 6 stands.
void remember_event_type(sys_network *network) {
  int all_max = -1;
  int active_max = -1;
  for (const bond_info &bond : network->sys_bond) {
    // The type indexes g_storage_net_info, so a value outside the table skips the address step;
    // the bond's NICs still count.
    if (bond.storage_net_type < MAX_STORAGE_TYPE_NUM) {
      std::lock_guard<std::mutex> lk(g_storage_net_lock);
      const storage_net_info &plane = g_storage_net_info[bond.storage_net_type];
      if (plane.ip_num > 0) {
        if (plane.ipInfo[0].ip_lat_alarm_type == 1) {
          network->event_type = static_cast<int>(NET_SUBHEALTH_EVENT_LAT);
        } else if (plane.ipInfo[0].ip_drop_alarm_type == 1) {
          network->event_type = static_cast<int>(NET_SUBHEALTH_EVENT_DROP);
        }
      }
    }
    for (const bond_nic &nic : bond.nic) {
      sub_health_device_stat copy;
      memset(&copy, 0, sizeof(copy));
      if (dev_stat_map_get_inner(nic.nic_name, &copy, 1) != 0) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "no have nic(%s) stat", nic.nic_name);
        continue;
      }
      int ev = NicEvent(copy.dev_stat.nic_stat);
      if (ev > all_max) all_max = ev;
      if (nic.role == NIC_ROLE_ACTIVE && ev > active_max) active_max = ev;
    }
  }
  if (all_max != -1) network->event_type = all_max;
  if (active_max != -1) network->event_type = active_max;  // the active NICs carry the traffic
}

// Keeps the worst single address and does not combine them: latency on one and loss on another
// give 5, not 6. Without an event the earlier choice is left as it is. It takes g_storage_net_lock
// itself, so the caller must not hold it.
void remember_event_type_multiip(sys_network *network) {
  int max = -1;
  std::lock_guard<std::mutex> lk(g_storage_net_lock);
  for (uint8_t plane = 0; plane < MAX_STORAGE_TYPE_NUM; ++plane) {
    if (is_multi_ip_by_storage_type(plane)) continue;
    const storage_net_info &info = g_storage_net_info[plane];
    for (uint16_t i = 0; i < info.ip_num && i < STORAGE_NET_IP_MAX; ++i) {
      int ev = IpEvent(info.ipInfo[i]);
      if (ev > max) max = ev;
    }
  }
  if (max != -1) network->event_type = max;
}

// The script runs when a plane's first address changes to drop alarm type 1. Over calls with
// networkStat 1 that see types 1, 1, 2, 1, it runs at the first and the fourth, so retrying a
// refused notice does not run it again.
void KillIBPingProcess(uint16_t networkStat) {
  if (is_ib_net() == 0 || networkStat != 1) return;
  bool kill = false;
  {
    std::lock_guard<std::mutex> lk(g_sys_network.lock);
    for (const bond_info &bond : g_sys_network.sys_bond) {
      uint8_t plane = bond.storage_net_type;
      bool ib = (plane == BACK_END && be_is_ib_net() != 0) || (plane == FONT_END && fe_is_ib_net() != 0);
      if (!ib) continue;
      std::lock_guard<std::mutex> ip_lk(g_storage_net_lock);  // nested after the bond lock, as everywhere
      if (g_storage_net_info[plane].ip_num == 0) continue;
      net_ip_info_t &ip = g_storage_net_info[plane].ipInfo[0];
      ORU_LOG(ORU_LOG_INFO, "[ntf_uvi] storage_net_type=%d, lastDropAlarm=%d, dropAlarm=%d", plane,
              ip.lastIpDropAlarmType, ip.ip_drop_alarm_type);
      // The comparison must come before the next line stores the current type, or no change would
      // be seen.
      if (ip.ip_drop_alarm_type == 1 && ip.lastIpDropAlarmType != 1) kill = true;
      ip.lastIpDropAlarmType = ip.ip_drop_alarm_type;
    }
  }
  // Both locks are released by now, so a slow script does not hold up other threads, and several
  // affected bonds lead to one run.
  if (!kill) return;
  NetScriptCmd cmd("net_sub_health/ib_sub_health_check.sh");
  cmd.Word("kill_ibping");
  shell_rsp rsp = {};
  (void)cmd.Run(&rsp, kKillTimeout);
}
