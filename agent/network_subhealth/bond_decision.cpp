#include "network_subhealth/bond_decision.h"

#include <stdlib.h>
#include <string.h>

#include <iterator>
#include <vector>

#include "devmon/devmon_conf.h"
#include "net_module/net_script_cmd.h"
#include "net_module/net_type.h"
#include "net_module/storage_net_info.h"
#include "network_subhealth/dev_stat_map.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/oru_sub_health_log.h"

const char *const action_array[DEV_ACTION_MAX] = {
    nullptr,         "down", "up", nullptr, "switch_master", "switch_slave", "switch_and_remove", "remove_slave",
    "add_nic",       "remove_slave_for_down",
};

namespace {

constexpr int kActivePortTimeout = 5;
constexpr int kMaxCounted = 8;

bool IsXor(int mode) { return mode == MODE_2 || mode == MODE_4; }
bool Healthy(const sub_health_device_stat &r) { return get_nic_alarm_type(&r) == 1; }
bool IsIb(const bond_info &b) { return is_ib_net_by_type(b.storage_net_type) != 0; }
bool IsIbTypeAndIn(const bond_info &b, const bond_nic &m) { return IsIb(b) && !m.is_out; }
// The conditions answer 0 for "yes".
bool OnlyDown(const sub_health_device_stat *r) { return dev_is_only_down(r) == 0; }
bool OnlySubhealth(const sub_health_device_stat *r) { return dev_only_subhealth(r) == 0; }
bool Subhealthy(const sub_health_device_stat *r) { return dev_is_subhealth(r) == 1; }

// The member's record copied into a zeroed one; consume clears the stored need_action.
bool Record(const char *name, sub_health_device_stat *out, bool consume) {
  memset(out, 0, sizeof(*out));
  return dev_stat_map_get_inner(name, out, consume ? 0 : 1) == 0;
}

long AutoOk() { return static_cast<long>(g_sub_health_ha_bond_auto_ok_time); }
// Member recovery window.
long W1(const bond_info &b) { return b.nic_num > 1 ? AutoOk() * (b.nic_num - 1) : AutoOk(); }
// Spread window over n members counted.
long W2(int n) { return n >= 2 ? AutoOk() * n : AutoOk() * 2; }

// The plane's first IP entry, or null (caller holds g_storage_net_lock).
net_ip_info_t *FirstIp(uint8_t plane) {
  if (plane >= MAX_STORAGE_TYPE_NUM || g_storage_net_info[plane].ip_num == 0) return nullptr;
  return &g_storage_net_info[plane].ipInfo[0];
}

int Now() { return static_cast<int>(nrv_schedule_now_s()); }

}  // namespace

void bond_for_silence_time(bond_info *bond) {
  int old = bond->silence_stat;
  if (bond->silence_time > 0) {
    bond->silence_time -= 2;
    bond->silence_stat = 1;
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "bond(%s) in silence time(%d)", bond->name, bond->silence_time);
  } else {
    bond->silence_stat = 0;
  }
  if (old != bond->silence_stat) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "bond(%s) silence stat change curr(%d) old(%d)", bond->name,
                       bond->silence_stat, old);
  }
}

int decision_bond_get_active_port(const char *bond, char *buf, size_t len) {
  NetScriptCmd cmd("net_sub_health/sub_health_handler.sh");
  cmd.Word("get_active_port_name_by_bond").Arg(bond);
  shell_rsp rsp = {};
  if (cmd.refused()) return 1;
  if (cmd.Run(&rsp, kActivePortTimeout) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Failed to execute shell(%s) status=%d.", cmd.line().c_str(), rsp.status);
    return rsp.status;
  }
  if (len == 0) return 1;
  size_t n = strnlen(rsp.value, len - 1);
  memcpy(buf, rsp.value, n);
  buf[n] = '\0';
  return 0;
}

int decision_bond_get_nic_active_stat(bond_info *bond) {
  if (bond->mode != MODE_1) return 0;
  char active[32] = {};
  int rc = decision_bond_get_active_port(bond->name, active, sizeof(active));
  if (rc != 0) return rc;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "curr active nic:%s", active);
  size_t n = strlen(active);
  for (bond_nic &m : bond->nic) m.role = strncmp(m.nic_name, active, n) == 0 ? NIC_ROLE_ACTIVE : NIC_ROLE_SLAVE;
  bond->need_sync_role = 0;
  return 0;
}

void process_major_alarm(const sub_health_device_stat *rec, bond_info *bond, bond_nic *nic, int) {
  // The other members in list order, starting after this one and going round.
  auto self = bond->nic.begin();
  while (self != bond->nic.end() && &*self != nic) ++self;
  if (self == bond->nic.end()) return;
  for (auto it = std::next(self);; ++it) {
    if (it == bond->nic.end()) it = bond->nic.begin();
    if (it == self) break;
    sub_health_device_stat other;
    bool found = Record(it->nic_name, &other, true);
    if (!found || Healthy(other) || other.alarm_level > rec->alarm_level) {
      nic->operation.need_operation = DEV_SWITCH_MASTER;
      return;
    }
  }
}

void process_nic_action(const sub_health_device_stat *rec, bond_info *bond, bond_nic *nic, int now) {
  nic->happen_subhealth_time = now;
  nic->operation.need_operation = DEV_INIT_ACTION;
  bool storm = is_pfc_strom(rec) != 0;
  if (IsXor(bond->mode)) {
    if (rec->alarm_level <= 2) {
      nic->operation.need_operation = storm ? DEV_DOWN : DEV_INIT_ACTION;
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN,
                         "[pfc_nic_down] action down nic(%s) of bond(%s) for MAJOR_ALARM, need_operation(%d)",
                         nic->nic_name, bond->name, nic->operation.need_operation);
    }
  } else if (bond->mode == MODE_1) {
    if (nic->role == NIC_ROLE_SLAVE) {
      if (storm) {
        nic->operation.need_operation = DEV_DOWN;
        ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "nic %s minor_alarm!", nic->nic_name);
      }
    } else if (rec->alarm_level > 2) {
      process_major_alarm(rec, bond, nic, now);
    } else {
      nic->operation.need_operation = storm ? DEV_DOWN : DEV_SWITCH_MASTER;
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN,
                         "[pfc_nic_down] action down nic(%s) of bond(%s) for MAJOR_ALARM, need_operation(%d)",
                         nic->nic_name, bond->name, nic->operation.need_operation);
    }
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "bond(%s) mode=%d nic_name=%s,need_action=%d", bond->name, bond->mode,
                     nic->nic_name, nic->operation.need_operation);
}

void ib_process_nic_action(const sub_health_device_stat *rec, bond_info *bond, bond_nic *nic, int now) {
  nic->happen_subhealth_time = now;
  nic->operation.need_operation = DEV_INIT_ACTION;
  if (IsXor(bond->mode)) {
    if (rec->alarm_level <= 2) {
      nic->operation.need_operation = DEV_DOWN;
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[IB_SHD]action down slave %s of bond %s for MAJOR_ALARM", nic->nic_name,
                         bond->name);
    }
  } else if (bond->mode == MODE_1) {
    nic->operation.need_operation = nic->role == NIC_ROLE_ACTIVE ? DEV_SWITCH_AND_REMOVE : DEV_REMOVE_SLAVE;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[IB_SHD]bond(%s) mode=%d nic_name=%s,need_action=%d", bond->name, bond->mode,
                     nic->nic_name, nic->operation.need_operation);
}

void decision_bond_reflash_nic_stat(const sub_health_device_stat *rec, bond_info *bond, bond_nic *nic, int now) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[bond_act]decision nic(%s) action", nic->nic_name);
  bool act = rec->need_action == 1;
  if (!IsIb(*bond)) {
    if (act && OnlyDown(rec)) {
      nic->happen_subhealth_time = now;
      nic->operation.need_operation = DEV_INIT_ACTION;
    } else if (act && Subhealthy(rec)) {
      process_nic_action(rec, bond, nic, now);
    } else if (Healthy(*rec)) {
      nic->happen_subhealth_time = 0;
      nic->operation.need_operation = DEV_INIT_ACTION;
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[bond_act]bond(%s) mode=%d nic_name=%s no action", bond->name, bond->mode,
                         nic->nic_name);
    }
    return;
  }
  if (act && OnlyDown(rec)) {
    nic->happen_subhealth_time = now;
    nic->operation.need_operation = DEV_REMOVE_SLAVE_FOR_DOWN;
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[ib_bond_act]nic %s is %d(0:in; 1:out)", nic->nic_name, nic->is_out ? 1 : 0);
  } else if (act && Subhealthy(rec)) {
    ib_process_nic_action(rec, bond, nic, now);
  } else if (Healthy(*rec)) {
    nic->happen_subhealth_time = 0;
    if (nic->is_out) {
      nic->operation.need_operation = DEV_ADD_NIC;
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[ib_bond_act]nic %s out bond %s,need add", nic->nic_name, bond->name);
    } else {
      nic->operation.need_operation = DEV_INIT_ACTION;
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[ib_bond_act]nic %s in bond %s no action", nic->nic_name, bond->name);
    }
  }
}

void decision_bond_action_ha(bond_info *bond) {
  if (bond->need_sync_role == 1) (void)decision_bond_get_nic_active_stat(bond);
  int now = Now();
  bool ib = IsIb(*bond);
  int n = 0, in_n = 0, healthy = 0, in_healthy = 0, logical = 0;
  bool link_error = false;
  for (bond_nic &m : bond->nic) {
    ++n;
    bool in = IsIbTypeAndIn(*bond, m);
    if (in) ++in_n;
    if (m.is_out) ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[bond_act]nic_name %s, is_out %d", m.nic_name, 1);
    sub_health_device_stat rec;
    if (!Record(m.nic_name, &rec, true)) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[bond_act]current no have nic(%s) stat", m.nic_name);
      continue;
    }
    rec.alarm_level = nic_alarm_strategy(&rec);
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[bond_act]nic(%s) need_action=%d alarm_level=%d", m.nic_name, rec.need_action,
                       rec.alarm_level);
    if (ib && nic_field_present(rec.dev_stat.nic_stat.nic_link)) {
      link_error = true;
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[bond_act]bond %s,nic %s has nic link error", bond->name, m.nic_name);
    }
    decision_bond_reflash_nic_stat(&rec, bond, &m, now);
    if (Healthy(rec)) {
      ++healthy;
      if (in) ++in_healthy;
    } else if (OnlySubhealth(&rec) && labs(static_cast<long>(now) - m.happen_subhealth_time) >= W1(*bond) &&
               m.role == NIC_ROLE_SLAVE && !ib) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO,
                         "[bond_act]nic->nic_name(%s) reach auto_ok_time(%d): curr_time=%d happen_subhealth_time=%d",
                         m.nic_name, static_cast<int>(AutoOk()), now, m.happen_subhealth_time);
      ++healthy;
    } else {
      ++logical;
    }
  }
  (void)in_n;
  // analyze_bond_action_ha
  bond->action_switch = 1;
  if (ib) {
    {
      std::lock_guard<std::mutex> lk(g_storage_net_lock);
      net_ip_info_t *ip = FirstIp(bond->storage_net_type);
      if (ip != nullptr) {
        if (link_error) {
          ip->ip_link_alarm_type = 1;
          ip->nic_link = 0xC0000000u;
        } else if (ip->ip_link_alarm_type != 2) {
          ip->ip_link_alarm_type = 2;
          ip->ip_link_alarm_send_status = 1;
          ip->nic_link = 0x80000000u;
        }
      }
    }
    if (n == in_healthy || n == logical) bond->action_switch = 0;
  } else if (n == healthy || n - logical <= 0) {
    bond->action_switch = 0;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[bond_act]bond(%s) action_switch is %s", bond->name,
                     bond->action_switch != 0 ? "on" : "off");
}

void decision_bond_action_xor(bond_info *bond) {
  bond->action_switch = 1;
  int now = Now();
  int n = 0, healthy = 0, alarm = 0;
  for (bond_nic &m : bond->nic) {
    ++n;
    sub_health_device_stat rec;
    if (!Record(m.nic_name, &rec, true)) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "current no have nic(%s) stat", m.nic_name);
      continue;
    }
    rec.alarm_level = nic_alarm_strategy(&rec);
    decision_bond_reflash_nic_stat(&rec, bond, &m, now);
    if (Healthy(rec)) {
      ++healthy;
    } else {
      ++alarm;
    }
  }
  if (n == healthy || n / 2 < alarm) bond->action_switch = 0;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[bond_act]bond(%s) action_switch is %s", bond->name,
                     bond->action_switch != 0 ? "on" : "off");
}

void decsion_bond_stat_for_ha(bond_info *bond) {
  int now = Now();
  bool ib = IsIb(*bond);
  int n = 0, in_n = 0, healthy = 0, in_healthy = 0, alarm = 0, major = 0, present = 0, only_down = 0, down = 0;
  int latest_down = 0;
  std::vector<int> sub_times;
  for (bond_nic &m : bond->nic) {
    ++n;
    bool in = IsIbTypeAndIn(*bond, m);
    if (in) ++in_n;
    sub_health_device_stat rec;
    if (!Record(m.nic_name, &rec, false)) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[bond_stat]current no have nic(%s) stat", m.nic_name);
      continue;
    }
    rec.alarm_level = nic_alarm_strategy(&rec);
    if (Healthy(rec)) {
      ++healthy;
      if (in) ++in_healthy;
    } else {
      ++alarm;
      if (rec.alarm_level <= 2) {
        ++major;
        if (ib) ++present;
      }
    }
    // ComputeFaultNum
    if (OnlyDown(&rec) && only_down < kMaxCounted) {
      ++only_down;
      if (m.happen_subhealth_time > latest_down) latest_down = m.happen_subhealth_time;
    } else if (OnlySubhealth(&rec) && sub_times.size() < kMaxCounted) {
      sub_times.push_back(m.happen_subhealth_time);
    }
    if (nic_field_down(rec.dev_stat.nic_stat.nic_down)) {
      m.slave_time = now;
      ++down;
    }
  }
  (void)in_n;
  int stat = NET_PART_SUBHEALTH;
  if (ib) {
    // GetCurBondStatWhenIb
    if (present > 0 && n == down) {
      stat = NET_ALL_FAULT;
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[bond_stat]IB bond(%s) all nic fault", bond->name);
    } else if (present == 0) {
      stat = NET_NORMAL;
    } else if (present == n) {
      stat = NET_BEYOND_HALF_SUBHEALTH;
    } else if (present == n / 2) {
      stat = NET_PART_SUBHEALTH;
    } else {
      stat = in_healthy > 0 ? NET_NORMAL : NET_UNKOWN;
    }
  } else {
    if (healthy + alarm != n) {
      stat = NET_UNKOWN;
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[bond_stat]have no stat port,can't decsion bond stat");
    } else if (n > 0 && major == n) {
      stat = NET_BEYOND_HALF_SUBHEALTH;
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[bond_stat]bond(%s) beyond half nic fault", bond->name);
      if (only_down == n) {
        stat = NET_ALL_FAULT;
        ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[bond_stat]bond(%s) all nic fault", bond->name);
      }
      long w2 = W2(n);
      bool spread = false;
      for (size_t i = 0; i < sub_times.size() && !spread; ++i) {
        for (size_t j = i + 1; j < sub_times.size() && !spread; ++j) {
          spread = labs(static_cast<long>(sub_times[i]) - sub_times[j]) > w2;
        }
      }
      if (spread) {
        stat = NET_UNKOWN;
        ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[bond_stat]bond(%s) nic subhealth time diference exceeded", bond->name);
      }
      bool down_late = false;
      if (only_down > 0) {
        for (int t : sub_times) down_late = down_late || static_cast<long>(latest_down) - t > w2;
      }
      if (down_late) {
        stat = NET_UNKOWN;
        ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[bond_stat]bond(%s) nic down time diference exceeded", bond->name);
      }
    } else if (n == healthy) {
      stat = NET_NORMAL;
    }
    std::lock_guard<std::mutex> lk(g_storage_net_lock);
    net_ip_info_t *ip = FirstIp(bond->storage_net_type);
    if (ip != nullptr && ip->ap_bond_force_isolation_last_time > 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN,
                         "[bond_stat]ap bond(%s) force isolation last time %d, will force set beyond half stat.",
                         bond->name, ip->ap_bond_force_isolation_last_time);
      stat = NET_BEYOND_HALF_SUBHEALTH;
    }
  }
  if (stat != bond->stat) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[bond_stat]bond(%s) stat change old=%d new=%d", bond->name, bond->stat, stat);
    bond->stat = stat;
    bond->notify_time = 0;
  }
}

void decsion_bond_stat_for_xor(bond_info *bond) {
  int n = 0, healthy = 0, alarm = 0, major = 0, only_down = 0;
  for (bond_nic &m : bond->nic) {
    ++n;
    sub_health_device_stat rec;
    if (!Record(m.nic_name, &rec, false)) continue;
    rec.alarm_level = nic_alarm_strategy(&rec);
    if (Healthy(rec)) {
      ++healthy;
      continue;
    }
    ++alarm;
    if (rec.alarm_level <= 2) ++major;
    if (OnlyDown(&rec)) ++only_down;
  }
  (void)alarm;
  // SetBondStatByNum
  int old = bond->stat;
  if (n / 2 < major) {
    bond->stat = NET_BEYOND_HALF_SUBHEALTH;
    if (old != bond->stat) ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "bond(%s) beyond half nic subhealth", bond->name);
    if (only_down == n) {
      bond->stat = NET_ALL_FAULT;
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "bond(%s) all nic fault", bond->name);
    }
  } else if (n == healthy) {
    bond->stat = NET_NORMAL;
  } else {
    bond->stat = NET_PART_SUBHEALTH;
    if (old != bond->stat) ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "bond(%s) nic part subhealth", bond->name);
  }
  if (bond->storage_net_type > FONT_END) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[bond_xor_stat] is not valid storage type: %u", bond->storage_net_type);
    return;
  }
  std::lock_guard<std::mutex> lk(g_storage_net_lock);
  net_ip_info_t *ip = FirstIp(bond->storage_net_type);
  if (ip != nullptr && (ip->ip_lat_alarm_type == 1 || ip->ip_drop_alarm_type == 1)) {
    bond->stat = NET_BEYOND_HALF_SUBHEALTH;
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[bond_xor_stat]bond(%s) nic subhealth", bond->name);
  }
}

void decision_bond_action(bond_info *bond) {
  if (bond->mode == MODE_1) {
    decision_bond_action_ha(bond);
  } else if (IsXor(bond->mode)) {
    decision_bond_action_xor(bond);
  }
}

void decision_bond_stat(bond_info *bond) {
  if (bond->mode == MODE_1) {
    decsion_bond_stat_for_ha(bond);
  } else if (IsXor(bond->mode)) {
    decsion_bond_stat_for_xor(bond);
  }
}

void network_bond_callback(bond_info *bond) {
  bond_for_silence_time(bond);
  decision_bond_action(bond);
  decision_bond_stat(bond);
}

void check_bond_self_stat(bond_info *bond) {
  sub_health_device_stat rec;
  if (Record(bond->name, &rec, false)) {
    if (nic_field_down(rec.dev_stat.nic_stat.nic_down)) {
      bond->stat = NET_ALL_FAULT;
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[bond_stat][self]bond(%s) down, set bond stat fault", bond->name);
      return;
    }
    if (nic_field_down(rec.dev_stat.nic_stat.nic_flash) && bond->stat != NET_BEYOND_HALF_SUBHEALTH) {
      bond->stat = NET_BEYOND_HALF_SUBHEALTH;
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[bond_stat][self]bond(%s) flash, set bond stat subhealth", bond->name);
    }
  }
  if (bond->stat == NET_BEYOND_HALF_SUBHEALTH || bond->vlan[0] == '\0') return;
  if (Record(bond->vlan, &rec, false) && nic_field_down(rec.dev_stat.nic_stat.nic_flash)) {
    bond->stat = NET_BEYOND_HALF_SUBHEALTH;
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[bond_stat][self]vlan(%s) on bond(%s) flash, set bond stat subhealth",
                       bond->vlan, bond->name);
  }
}
