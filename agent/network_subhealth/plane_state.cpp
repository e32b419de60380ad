/*
 * Keeps the health state of the front-end and back-end storage planes, one round per call of
 * refresh_network_stat. A round checks the storage addresses, counts the silence periods down,
 * derives each plane's state from its bonds or from its separate ports, and finally starts or
 * stops a process by the state of the front-end ports. Address entries live in g_storage_net_info
 * under g_storage_net_lock, the reported states in g_sys_network under its own lock. A changed
 * state is stored with NET_NOTIFY_FAIL and a notify_time of 0, which marks it as still to be
 * notified.
 */
#include "network_subhealth/plane_state.h"

#include <string.h>

#include "config/agent_ip.h"
#include "config/net_services.h"
#include "devmon/devmon_dev.h"
#include "network_subhealth/bond_decision.h"
#include "network_subhealth/client_worker.h"
#include "network_subhealth/dev_stat_map.h"
#include "network_subhealth/storage_ip_check.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_sub_health_log.h"

namespace {

const char *Label(uint8_t plane) { return plane == FONT_END ? "fe" : "be"; }
// With any value but 3 the back end is not assessed by itself and is reported as normal.
bool Separate() { return g_storage_network_separate == 3; }
bool PlaneHealthy(const sub_health_device_stat &r) { return get_nic_alarm_type(&r) == 1; }
// Hands out a reference into g_sys_network, so the caller must hold that lock for as long as it
// uses it.
sys_network_stat_t &Reported(uint8_t plane) { return plane == FONT_END ? g_sys_network.fe_stat : g_sys_network.be_stat; }

// Counts a silence period down by 2: *stat is 1 in a cycle that counts, 0 once nothing is left to
// count. True when *stat changed.
bool CountDown(int *time, int *stat) {
  // From 4 the time goes to 2 and then 0 with *stat at 1, and the third call sets *stat to 0. From
  // 3 it goes to 1 and -1 and takes just as many calls, so an odd time may end below zero.
  int old = *stat;
  if (*time >= 1) {
    *time -= 2;
    *stat = 1;
  } else {
    *stat = 0;
  }
  return old != *stat;
}

}  // namespace

// Only begins or renews a silence; ending it is left to storage_plane_for_silence_time.
void check_storage_ip_available() {
  std::lock_guard<std::mutex> lk(g_storage_net_lock);
  for (uint8_t plane : {uint8_t{BACK_END}, uint8_t{FONT_END}}) {
    storage_net_info &info = g_storage_net_info[plane];
    for (int i = 0; i < info.ip_num && i < STORAGE_NET_IP_MAX; ++i) {
      net_ip_info_t &e = info.ipInfo[i];
      if (e.ip[0] == '\0') {
        ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[storage_ip_check] storage_net_type=%d,ip is null.", plane);
        continue;
      }
      int rc = check_ip_available(e.ip, sizeof(e.ip));
      // A check that could not be run says nothing about the address, so it is treated like a good
      // one and starts no silence.
      if (rc == 0 || rc == DA_ERR_RUN_SHELL) continue;
      if (e.silence_stat == 0) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[storage_ip_check] itype(%d), ip:%s enter silence time", plane, e.ip);
      }
      e.silence_stat = 1;
      // Set again on each failing check, so the period counts from the last failure. The message
      // above appears only on entry.
      e.silence_time = STORAGE_IP_UNAVAILABLE_SILENCE;
    }
  }
}

// Counts three independent periods per address. The first two carry a flag that others read, while
// the forced-isolation time is only lowered until it is no longer positive.
void storage_plane_for_silence_time() {
  std::lock_guard<std::mutex> lk(g_storage_net_lock);
  for (uint8_t plane : {uint8_t{BACK_END}, uint8_t{FONT_END}}) {
    storage_net_info &info = g_storage_net_info[plane];
    for (int i = 0; i < info.ip_num && i < STORAGE_NET_IP_MAX; ++i) {
      net_ip_info_t &e = info.ipInfo[i];
      int old = e.silence_stat;
      if (e.silence_time >= 1) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "storage_ip(%s) in silence time(%d)", e.ip, e.silence_time - 2);
      }
      if (CountDown(&e.silence_time, &e.silence_stat)) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "storage_ip(%s) silence stat change curr(%d) old(%d)", e.ip, e.silence_stat,
                           old);
      }
      old = e.overload_silence_stat;
      if (CountDown(&e.overload_silence_time, &e.overload_silence_stat)) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[port_overload] storage_ip(%s) silence stat change curr(%d) old(%d)", e.ip,
                           e.overload_silence_stat, old);
      }
      if (e.ap_bond_force_isolation_last_time > 0) e.ap_bond_force_isolation_last_time -= 2;
    }
  }
}

// Works with one lock at a time: the device chain is released before the storage entry is looked
// up, and g_storage_net_lock is taken only for the write.
void set_port_load_high_in_silence(const char *port, int load) {
  if (port == nullptr) return;
  bool found = false;
  uint8_t plane = 0;
  {
    std::lock_guard<std::mutex> lk(g_eth_dev_chain_lock);
    nrv_net_device_t *dev = devmon_find_dev_locked(port);
    if (dev != nullptr && strncmp(dev->eth_net_device.name, port, sizeof(dev->eth_net_device.name)) == 0) {
      found = true;
      // Copied while the chain is locked, because dev is not to be used once the lock is gone.
      plane = dev->eth_net_device.storage_net_type;
    }
  }
  if (!found) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[port_overload] not find nic, nic_name=%s.", port);
    return;
  }
  if (plane != BACK_END && plane != FONT_END) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[port_overload] is not valid storage type: %u", plane);
    return;
  }
  net_ip_info_t *e = query_storage_info_by_type_and_name(plane, port);
  if (e == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[port_overload] fail, storage_type=%d port_name=%s", plane, port);
    return;
  }
  std::lock_guard<std::mutex> lk(g_storage_net_lock);
  e->overload_silence_stat = 1;
  // Each new report of high load starts the period afresh.
  e->overload_silence_time = STORAGE_IP_OVERLOAD_SILENCE;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[port_overload] bond high load bond_name %s, value=%d, into drop-late silence...",
                     port, load);
}

// An address without an entry counts as not overloaded, so its events are not suppressed.
bool storage_port_is_overload(uint8_t plane, const char *ip) {
  net_ip_info_t *e = query_storage_info_by_type_and_ip(plane, ip);
  if (e == nullptr) return false;
  std::lock_guard<std::mutex> lk(g_storage_net_lock);
  if (e->overload_silence_stat == 0) return false;
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[port_overload] bond high over load, ignore drop and late event.net_type=%u",
                     plane);
  return true;
}

// Derives a bond plane's state from the counts; the caller holds g_sys_network.lock. More than
// half must be at fault: with 3 bonds the limit 3 / 2 is 1, so one fault keeps the plane normal
// and two do not. With a single bond the limit is 0 and its fault is enough.
void reflash_network_stat_one(sys_network_stat_t *state, int bonds, int fault, int normal, bool has_beyond_half,
                              const char *label) {
  if (bonds == 0) return;
  int next;
  if (fault <= bonds / 2) {
    // No bond is normal here although at most half are at fault, so the rest have no known state
    // and neither has the plane.
    next = normal > 0 ? NET_NORMAL : NET_UNKOWN;
  } else if (has_beyond_half) {
    next = NET_BEYOND_HALF_SUBHEALTH;
  } else {
    return;  // every fault bond is at 4: a bond plane never reaches 4 through its bonds
  }
  if (next == NET_UNKOWN) {
    *state = {NET_NOTIFY_INIT, NET_UNKOWN};
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[sys_net_stat][%s] sys network is unknown", label);
    return;
  }
  // An unchanged state returns early, so a notification still pending or already done is not
  // disturbed.
  if (next == state->stat) return;
  ORU_SUB_HEALTH_LOG(ORU_LOG_WARN,
                     "[sys_net_stat][%s] sys network stat(0:unknown,1:normal,2:part subhealth,3:beyond half "
                     "subhealth, 4:all fault) change from %d to %d, need notify uvi",
                     label, state->stat, next);
  // This time is shared by both planes, so a change on one resets it for the other as well.
  g_sys_network.notify_time = 0;
  state->stat = next;
  state->notify_stat = NET_NOTIFY_FAIL;
}

void refresh_network_stat_by_type(uint8_t plane) {
  std::lock_guard<std::mutex> lk(g_sys_network.lock);
  int bonds = 0, fault = 0, normal = 0;
  bool has_beyond_half = false;
  for (bond_info &b : g_sys_network.sys_bond) {
    if (b.storage_net_type != plane) continue;
    // Left out of the total too, so a bond with another mode does not shift the half.
    if (b.mode != MODE_1 && b.mode != MODE_2 && b.mode != MODE_4) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[sys_net_stat][%s]bond(%s) have invalid mode(%d)", Label(plane), b.name, b.mode);
      continue;
    }
    // Both calls come before b.stat is read, so the counts below use the state they leave in the
    // bond.
    network_bond_callback(&b);
    check_bond_self_stat(&b);
    ++bonds;
    // A bond in any other state raises only the total: it weighs against a majority of faults
    // without counting as normal.
    if (b.stat == NET_NORMAL || b.stat == NET_PART_SUBHEALTH) {
      ++normal;
    } else if (b.stat == NET_BEYOND_HALF_SUBHEALTH || b.stat == NET_ALL_FAULT) {
      ++fault;
      if (b.stat == NET_BEYOND_HALF_SUBHEALTH) has_beyond_half = true;
    }
  }
  sys_network_stat_t &state = Reported(plane);
  // Without bonds, a state already known is kept, since the call then returns at once. Only an
  // unknown one is set to normal below, and no notification is asked for.
  if (bonds > 0 || state.stat != NET_UNKOWN) {
    reflash_network_stat_one(&state, bonds, fault, normal, has_beyond_half, Label(plane));
  } else {
    state.stat = NET_NORMAL;
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[sys_net_stat][%s] set net stat normal when not multiip and not bond",
                       Label(plane));
  }
}

// A level matters only on the side that is unhealthy: a port with an alarm at level 3 beside a
// healthy device at level 1 is not major.
bool IsMajorAlarmAdd(bool healthy1, bool healthy2, int level1, int level2) {
  return (!healthy1 && level1 <= 2) || (!healthy2 && level2 <= 2);
}

// Marks physical ports with a PFC storm to be taken down, but only while at most half of the
// entries have an alarm: of 4, two alarms allow it and three do not. This keeps the plane from
// losing its remaining ports.
void MultiipDecisionNicAction(storage_net_info *info, int alarm, int n, const char *label) {
  if (alarm > n / 2) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[pfc_nic_down][%s] AlarmNum=%d, nicNum=%d, can't set nic down", label, alarm, n);
    return;
  }
  for (int i = 0; i < info->ip_num && i < STORAGE_NET_IP_MAX; ++i) {
    net_ip_info_t &e = info->ipInfo[i];
    if (e.dev_type != STORAGE_DEV_PHY) continue;
    sub_health_device_stat port;
    memset(&port, 0, sizeof(port));
    if (get_and_show_map_dev_stat(e.phyName, sizeof(e.phyName), &port) != 0) continue;
    // A port that is already down needs no mark, and one without a storm gets none.
    if (nic_field_down(port.dev_stat.nic_stat.nic_down) || is_pfc_strom(&port) == 0) continue;
    e.needDown = true;
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[pfc_nic_down][%s] nic(%s) set down. alarmNum=%d, nicNum=%d", label, e.phyName,
                       alarm, n);
  }
}

// Returns 1 only when the entries are all merely down, which tells the caller not to publish the
// state. Otherwise the state in info is to be published. Alarms that are not major never push the
// plane past half.
int refresh_plane_stat_multiip(storage_net_info *info, const char *label, int n, int healthy, int alarm, int major,
                               int only_down) {
  int old = info->stat;
  if (major > n / 2) {
    info->stat = NET_BEYOND_HALF_SUBHEALTH;
    if (old != info->stat) ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[sys_net_stat][%s][mi] beyond half nic subhealth", label);
    if (only_down == n) {
      info->stat = NET_ALL_FAULT;
      if (old != info->stat) ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[sys_net_stat][%s][mi] all nic only fault", label);
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[sys_net_stat][%s][mi] all nic only fault, no need notify uvi", label);
      // info->stat already holds NET_ALL_FAULT at this point; only the reporting is held back.
      return 1;
    }
  } else if (n == healthy + alarm) {
    // Each entry had a record and at most half had a major alarm: with n = 2, one major alarm
    // still gives normal. If a record was missing, the sum falls short of n and the state is
    // unknown.
    info->stat = NET_NORMAL;
  } else {
    info->stat = NET_UNKOWN;
    if (old != info->stat) ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[sys_net_stat][%s][mi] unknown", label);
  }
  return 0;
}

// Reads and changes the entries, so the caller must hold g_storage_net_lock.
int refresh_network_stat_multiip_by_type(storage_net_info *info, const char *label) {
  int n = info->ip_num, healthy = 0, alarm = 0, major = 0, only_down = 0;
  for (int i = 0; i < info->ip_num && i < STORAGE_NET_IP_MAX; ++i) {
    const net_ip_info_t &e = info->ipInfo[i];
    sub_health_device_stat dev, port;
    memset(&dev, 0, sizeof(dev));
    memset(&port, 0, sizeof(port));
    bool has_dev = get_and_show_map_dev_stat(e.on_devname, sizeof(e.on_devname), &dev) == 0;
    // Cleared again so that after a failed lookup the calls below see an all-zero record, whatever
    // the lookup left in it.
    if (!has_dev) memset(&dev, 0, sizeof(dev));
    bool phy = e.dev_type == STORAGE_DEV_PHY;
    bool has_port = phy && get_and_show_map_dev_stat(e.phyName, sizeof(e.phyName), &port) == 0;
    if (phy && !has_port) memset(&port, 0, sizeof(port));
    // Counted neither as healthy nor as alarm, though still part of n; this is what later turns
    // the plane unknown.
    if (!has_dev && !has_port) continue;
    int level1 = nic_alarm_strategy(&dev), level2 = nic_alarm_strategy(&port);
    bool healthy1 = PlaneHealthy(dev);
    // An entry that is not a physical device has no separate port to judge, so that side must not
    // raise an alarm.
    bool healthy2 = !phy || PlaneHealthy(port);
    if (healthy1 && healthy2) {
      ++healthy;
      continue;
    }
    ++alarm;
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[sys_net_stat][%s][mi]nic=%s have alarm", label, e.on_devname);
    if (IsMajorAlarmAdd(healthy1, healthy2, level1, level2)) ++major;
    // Here 0 is the positive answer.
    if (dev_is_only_down(&dev) == 0) ++only_down;
  }
  MultiipDecisionNicAction(info, alarm, n, label);
  return refresh_plane_stat_multiip(info, label, n, healthy, alarm, major, only_down);
}

// Copies the result out under g_storage_net_lock and publishes it under g_sys_network.lock, so the
// two locks are not nested here.
void refresh_network_stat_inner_multiip() {
  for (uint8_t plane : {uint8_t{FONT_END}, uint8_t{BACK_END}}) {
    if (!is_multi_ip_by_storage_type(plane) || (plane == BACK_END && !Separate())) continue;
    int all_down = 0, stat = 0;
    {
      std::lock_guard<std::mutex> lk(g_storage_net_lock);
      all_down = refresh_network_stat_multiip_by_type(&g_storage_net_info[plane], Label(plane));
      stat = g_storage_net_info[plane].stat;
    }
    // The reported state keeps its earlier value, and no notification is started.
    if (all_down == 1) continue;
    bool changed = false;
    {
      std::lock_guard<std::mutex> lk(g_sys_network.lock);
      sys_network_stat_t &state = Reported(plane);
      if (stat == NET_UNKOWN) {
        // An unknown state is stored without asking for a notification, and it drops one that was
        // pending.
        state = {NET_NOTIFY_INIT, NET_UNKOWN};
        ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[sys_net_stat][%s][mi] network stat is unkown", Label(plane));
      } else if (stat != state.stat) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_WARN,
                           "[sys_net_stat][%s][mi] network stat(0:unknown,1:normal,2:part subhealth,3:beyond half "
                           "subhealth, 4:all fault) change from %d to %d, need notify uvi",
                           Label(plane), state.stat, stat);
        g_sys_network.notify_time = 0;
        state = {NET_NOTIFY_FAIL, stat};
        changed = true;
      }
    }
    // Done after the block above has released g_sys_network.lock, which keeps the locks apart.
    if (changed) {
      std::lock_guard<std::mutex> lk(g_storage_net_lock);
      g_storage_net_info[plane].notify_time = 0;
    }
  }
}

// A plane takes one of two ways, by its bonds or by its separate addresses. A back end that is not
// separate takes neither and is set to normal at the end.
void refresh_network_stat_inner() {
  if (!is_multi_ip_by_storage_type(FONT_END)) refresh_network_stat_by_type(FONT_END);
  if (!is_multi_ip_by_storage_type(BACK_END) && Separate()) refresh_network_stat_by_type(BACK_END);
  refresh_network_stat_inner_multiip();
  if (!Separate()) {
    std::lock_guard<std::mutex> lk(g_sys_network.lock);
    if (g_sys_network.be_stat.stat != NET_NORMAL) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[sys_net_stat] fe and be is shared, set be_stat normal");
    }
    g_sys_network.be_stat.stat = NET_NORMAL;
  }
}

// Sorts the front-end ports by the fast down field, not by the alarms used for the plane state.
// One port without a record fails the call and leaves the three outputs unwritten, so no process
// is stopped on partial knowledge.
int check_fe_nic_stat(int *n, int *fault, int *normal) {
  std::lock_guard<std::mutex> lk(g_storage_net_lock);
  const storage_net_info &info = g_storage_net_info[FONT_END];
  int f = 0, ok = 0;
  for (int i = 0; i < info.ip_num && i < STORAGE_NET_IP_MAX; ++i) {
    const net_ip_info_t &e = info.ipInfo[i];
    sub_health_device_stat rec;
    memset(&rec, 0, sizeof(rec));
    if (dev_stat_map_get_inner(e.on_devname, &rec, 0) != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[nic_stat] current no have nic(%s) stat", e.on_devname);
      return 1;
    }
    if (nic_field_down(rec.dev_stat.nic_stat.nic_down_fast)) {
      ++f;
    } else {
      ++ok;
    }
  }
  *fault = f;
  *normal = ok;
  *n = f + ok;
  return 0;
}

// Returns 0 only when there is a new state to act on, and then writes *state. A single working
// port is enough for normal: 3 faults of 4 give NET_NORMAL, while 2 of 2 give NET_ALL_FAULT.
int reflash_curr_net_stat(int last, int *state, int n, int fault, int normal, const char *label) {
  if (n == 0) return 1;
  int next = normal > 0 ? NET_NORMAL : (fault > n / 2 ? NET_ALL_FAULT : NET_UNKOWN);
  if (next == last) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[stop_stat][%s] sys_network_stat(%d) is same whith last stat", label, last);
    return 1;
  }
  *state = next;
  return 0;
}

// Acts on the two clear states only: normal starts the process, all fault stops it.
int decision_proc_operate(int, int state, const char *label, const char *name) {
  if (state != NET_NORMAL && state != NET_ALL_FAULT) return 0;
  if (is_deploy_proc(name) == 0) {
    int op = state == NET_NORMAL ? 1 : 0;
    stop_start_proc_post(&g_fe_stop_vbs, op);
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[op_signal][%s] need operate %s process, start_stop_op = %d (0:stop 1:start)",
                       label, name, op);
  }
  std::lock_guard<std::mutex> lk(g_sys_network.lock);
  // Recorded even when the process is not deployed. The next round then compares equal, so the
  // start or stop is posted once per change and not in each round.
  g_sys_network.fe_stat_stop.stat = state;
  return 0;
}

void operate_proc_by_nic_stat() {
  int n = 0, fault = 0, normal = 0;
  if (check_fe_nic_stat(&n, &fault, &normal) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "check_be_fe_nic_stat fail");
    return;
  }
  int last;
  {
    std::lock_guard<std::mutex> lk(g_sys_network.lock);
    // Copied out because decision_proc_operate takes the same lock later; holding it until then
    // would deadlock.
    last = g_sys_network.fe_stat_stop.stat;
  }
  int state = last;
  if (reflash_curr_net_stat(last, &state, n, fault, normal, "fe") != 0) return;
  (void)decision_proc_operate(last, state, "fe", "vbs");
}

// Meant to run at a steady pace: each call takes 2 off the silence times, so calling it more often
// shortens the periods. The silence flags are brought up to date before the states are derived.
void refresh_network_stat() {
  check_storage_ip_available();
  storage_plane_for_silence_time();
  refresh_network_stat_inner();
  operate_proc_by_nic_stat();
}
