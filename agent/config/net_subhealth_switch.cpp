// The network sub-health switches as the parameter query and the network configuration commands see
// them: the value held in the manager's record, never told to the device monitor from here.
#include "config/net_subhealth_switch.h"

#include <stdio.h>

#include "config/oru_runtime_cfg.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/oru_log.h"

subscribe_info g_subscribe_info;
std::atomic<int> g_uvi_notify_storage_flag{0};

void set_uvi_notify_storage_flag(int value) {
  g_uvi_notify_storage_flag.store(value);
  nrv_schedule_wake_sleepers();
}

subscribe_info *get_devmon_subscribe_info() { return &g_subscribe_info; }

const subhealth_switch_row *subhealth_switch_table() {
  using S = subscribe_info;
  static const subhealth_switch_row rows[kSubhealthSwitchCount] = {
      {"enable_sub_health_monitor", 0x2c, &S::enable_sub_health, &S::enable_sub_health_notify_flag, true},
      {"enable_udp_check_monitor", 0x54, &S::enable_udp_check, &S::enable_udp_check_notify_flag, true},
      {"enable_udp_conn_detect_monitor", 0x56, &S::enable_conn_detect, &S::enable_conn_detect_notify_flag, false},
      {"enable_pfc_storm_monitor", 0x3a, &S::enable_pfc_storm, &S::enable_pfc_storm_notify_flag, true},
      {"enable_pause_storm_monitor", 0x3b, &S::enable_pause_storm, &S::enable_pause_storm_notify_flag, false},
      {"enable_local_drop_monitor", 0x3c, &S::enable_local_drop, &S::enable_local_drop_notify_flag, true},
      {"enable_nic_down_monitor", 0x3e, &S::enable_nic_down, &S::enable_nic_down_notify_flag, true},
      {"enable_speed_down_monitor", 0x50, &S::enable_speed_down, &S::enable_speed_down_notify_flag, true},
  };
  return rows;
}

int setNetSubhealthSwitchValue(int value) {
  if (value != 0 && value != 1) {
    ORU_LOG(ORU_LOG_ERROR, "set net subhealth switch failed, param valid : %d", value);
    return 1;
  }
  g_subscribe_info.enable_sub_health.store(value);
  return 0;
}

int getNetSubhealthSwitchValue() { return g_subscribe_info.enable_sub_health.load(); }

void setNetSubhealthSwitchDisable() { g_subscribe_info.enable_sub_health.store(0); }

int get_net_subhealth_switch(const char *key, char *value) {
  if (key == nullptr || value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "key or value is null");
    return 1;
  }
  int v = g_subscribe_info.enable_sub_health.load();
  snprintf(value, CONFIG_PARAM_LEN, "%d", v);
  ORU_LOG(ORU_LOG_INFO, "enable_sub_health_switch:%d(0--close, 1--open)", v);
  return 0;
}
