// The run-time switch setters: a new value is stored and its notify flag raised; the management loop
// delivers it. A value equal to the current one changes and sends nothing.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>

#include "config/net_subhealth_switch.h"
#include "devmon/devmon_dev.h"
#include "devmon/devmon_later.h"
#include "net_module/net_type.h"
#include "network_subhealth/network_subhealth.h"
#include "network_subhealth/bond_list.h"
#include "network_subhealth/mgmt_cycle.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_sub_health_log.h"

namespace {

subscribe_info &I() { return g_subscribe_info; }

// The value is written before the flag, so a thread that sees the flag at 1 also reads the new
// value. Swapping the two stores could get the old value delivered.
void Store(std::atomic<int> &value, std::atomic<int> &flag, unsigned v) {
  value.store(static_cast<int>(v));
  flag.store(1);
}

// The setters that differ only in their "same" line.
int PlainSet(std::atomic<int> &value, std::atomic<int> &flag, unsigned v, bool udp) {
  // The comparison is unsigned, so the UINT_MAX that Value gives for unreadable text is refused
  // here like any other number above 1.
  if (v >= 2) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "switch(%u) is invaild", v);
    return DA_ERR_PARA;
  }
  if (value.load() == static_cast<int>(v)) {
    if (udp) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "switch(%u) udp check is same", v);
    } else {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "switch(%u) sub health is same", v);
    }
    return 0;
  }
  Store(value, flag, v);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "outer");
  return 0;
}

// The switch value of a request's text; a text that is not wholly a decimal number ("on") gives a value
// every setter refuses, rather than atoi's 0, which would switch monitoring off.
unsigned Value(const char *text) {
  // from_chars takes digits only, with no leading blank or sign. "1" gives 1 and "01" also gives
  // 1; "1 " stops before the end, "-1" matches nothing and "4294967296" is out of range, so these
  // three give UINT_MAX, as do null and empty text.
  unsigned v = 0;
  const char *end = text == nullptr ? nullptr : text + strlen(text);
  auto [p, ec] = std::from_chars(text, end, v);
  return text == nullptr || text == end || ec != std::errc() || p != end ? UINT_MAX : v;
}

}  // namespace

int net_sub_health_set_switch(unsigned value) {
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "enter");
  if (value > 1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "switch(%u) is invaild", value);
    return DA_ERR_PARA;
  }
  // Kept so that a failed switch-on can put it back.
  const int old = I().enable_sub_health.load();
  if (old == static_cast<int>(value)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "switch(%u) sub health is same", value);
    return 0;
  }
  // Stored before the steps below run, so other threads may see the new value while those steps
  // are still working.
  Store(I().enable_sub_health, I().enable_sub_health_notify_flag, value);
  if (value == 1) {
    if (is_ib_net()) nrv_eth_stat_clear();
    if (check_and_del_ha_bond_primary_net() != 0) {
      I().enable_sub_health.store(old);  // the flag stays: the device monitor is told the old value again
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "check_and_del_ha_bond_primary_net failed");
      return 1;
    }
  } else if (is_ib_net()) {
    // Only a change from on to off on an IB network gets here: larger values and an unchanged
    // value have already returned.
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[IB_SUBHEALTH_SWITCH_OFF] reset subhealth when close subhealth switch");
    ib_reset_subhealth_by_switch_off();
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "outer");
  return 0;
}

int net_udp_check_switch(unsigned value) {
  return PlainSet(I().enable_udp_check, I().enable_udp_check_notify_flag, value, true);
}

int net_local_drop_set_switch(unsigned value) {
  return PlainSet(I().enable_local_drop, I().enable_local_drop_notify_flag, value, false);
}

int net_speed_down_set_switch(unsigned value) {
  return PlainSet(I().enable_speed_down, I().enable_speed_down_notify_flag, value, false);
}

int net_nic_down_set_switch(unsigned value) {
  // Tested here as well as in PlainSet so that an out-of-range value returns DA_ERR_PARA before
  // the state test below can return 1.
  if (value > 1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "switch(%u) is invaild", value);
    return DA_ERR_PARA;
  }
  const int nic_down = I().enable_nic_down.load();
  const int sub_health = I().enable_sub_health.load();
  if (nic_down == 0 && sub_health == 1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "nic_down_switch=%d is invalid when sub_health_switch=%d", nic_down, sub_health);
    return 1;
  }
  return PlainSet(I().enable_nic_down, I().enable_nic_down_notify_flag, value, false);
}

int net_storm_set_switch(unsigned value, int type) {
  if (value >= 2) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "switch(%u) is invalid", value);
    return DA_ERR_PARA;
  }
  // Type 0 selects the PFC pair and any other type the pause pair; the callback below passes only
  // 0 or 1.
  const bool pfc = type == 0;
  // Value and flag are chosen by the same condition, so a change to one storm switch cannot raise
  // the other's flag.
  std::atomic<int> &v = pfc ? I().enable_pfc_storm : I().enable_pause_storm;
  std::atomic<int> &flag = pfc ? I().enable_pfc_storm_notify_flag : I().enable_pause_storm_notify_flag;
  if (v.load() == static_cast<int>(value)) {
    if (pfc) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "switch enable_pfc_storm(%u) sub health is same", value);
    } else {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "switch enable_pause_storm (%u) sub health is same", value);
    }
    return 0;
  }
  Store(v, flag, value);
  return 0;
}

int net_sub_health_set_switch_callback(const char *, const char *value) {
  // The key is ignored. A text such as "on" is logged as 4294967295 and then refused by the setter
  // with DA_ERR_PARA; the other callbacks work the same way.
  unsigned v = Value(value);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "set sub health switch(%u)", v);
  return net_sub_health_set_switch(v);
}

int net_udp_check_switch_callback(const char *, const char *value) {
  unsigned v = Value(value);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "set udp check switch(%u)", v);
  return net_udp_check_switch(v);
}

int net_local_drop_set_switch_callback(const char *, const char *value) {
  unsigned v = Value(value);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "set local drop switch(%u)", v);
  return net_local_drop_set_switch(v);
}

int net_nic_down_set_switch_callback(const char *, const char *value) {
  unsigned v = Value(value);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "set nic down switch(%u)", v);
  return net_nic_down_set_switch(v);
}

int net_speed_down_set_switch_callback(const char *, const char *value) {
  unsigned v = Value(value);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "set speed down switch(%u)", v);
  return net_speed_down_set_switch(v);
}

int net_storm_set_switch_callback(const char *key, const char *value) {
  unsigned v = Value(value);
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "set storm switch key(%s), value(%u).", key == nullptr ? "" : key, v);
  int type;
  // Exact, case-sensitive match. A null or unknown key ends in the error branch with 1, before any
  // switch is touched.
  if (key != nullptr && strcmp(key, "enable_pfc_storm_monitor") == 0) {
    type = 0;
  } else if (key != nullptr && strcmp(key, "enable_pause_storm_monitor") == 0) {
    type = 1;
  } else {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "set storm switch failed, invalid type(%d)", -1);
    return 1;
  }
  // Runs before the switch is stored, so a failure returns 1 with value and flag as they were. It
  // also runs when the switch is already on, because the "same" test comes later, in
  // net_storm_set_switch. Switching off and refused values skip it.
  if (v == 1 && recover_pfc_storm_detect(type) != 0) return 1;
  return net_storm_set_switch(v, type);
}
