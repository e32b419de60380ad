// The network sub-health manager's record of its device-monitor connection and of the eight monitoring
// switches it forwards there. Kept here, below the manager, so that the parameter query and the
// network configuration commands read the same switch the manager sends.
#pragma once

#include <atomic>
#include <mutex>

struct subscribe_info {
  // Loop-back text of the device monitor ("127.0.0.1" or "::1"); points at a literal.
  std::atomic<const char *> ip{"127.0.0.1"};
  std::atomic<int> port{5555};
  // Written only under `lock`; read without it only to test for -1.
  std::atomic<int> socket{-1};
  // 1: the subscriptions must be sent (again).
  std::atomic<int> reg_flag{1};
  // Each switch (0 off, 1 on) with its flag, 1 while the value has not reached the device monitor.
  // Setters on request threads write them, the management thread reads and clears the flags.
  std::atomic<int> enable_sub_health{1};
  std::atomic<int> enable_sub_health_notify_flag{0};
  std::atomic<int> enable_udp_check{1};
  std::atomic<int> enable_udp_check_notify_flag{0};
  std::atomic<int> enable_conn_detect_notify_flag{0};
  std::atomic<int> enable_conn_detect{1};
  std::atomic<int> enable_pfc_storm{1};
  std::atomic<int> enable_pfc_storm_notify_flag{0};
  std::atomic<int> enable_pause_storm{1};
  std::atomic<int> enable_pause_storm_notify_flag{0};
  std::atomic<int> enable_local_drop{1};
  std::atomic<int> enable_local_drop_notify_flag{0};
  std::atomic<int> enable_nic_down{1};
  std::atomic<int> enable_nic_down_notify_flag{0};
  std::atomic<int> enable_speed_down{1};
  std::atomic<int> enable_speed_down_notify_flag{0};
  // Guards connecting, closing, every write on `socket` and `reg_flag` changes made with them.
  std::mutex lock;
};

extern subscribe_info g_subscribe_info;
// 1 once the storage IP family is confirmed (conf/network.cfg at start, or the management service's
// notification): releases the sub-health start-up thread.
extern std::atomic<int> g_uvi_notify_storage_flag;
// Sets the flag and wakes the schedule sleepers, among them that thread while it waits for the flag.
void set_uvi_notify_storage_flag(int value);
subscribe_info *get_devmon_subscribe_info();

// One switch as the device monitor knows it: its configuration key, its command, its value and flag.
struct subhealth_switch_row {
  const char *key;
  unsigned command;
  std::atomic<int> subscribe_info::*value;
  std::atomic<int> subscribe_info::*notify_flag;
  bool resent_on_reconnect;
};
inline constexpr int kSubhealthSwitchCount = 8;
// The eight switches in delivery order.
const subhealth_switch_row *subhealth_switch_table();
