// The device monitor's settings (conf/devmon.conf under the agent directory, key=value lines) and its
// eight on/off switches. The settings are read once by the step "DevMonPre" before any device-monitor
// thread runs; the switches start on and change only by switch messages on the loop-back port.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "utility/nrv_types.h"

#define DEVMON_CONF_FILE "/conf/devmon.conf"  // under the agent directory
#define DEVMON_CONF_ROWS 72
#define DEVMON_LOOP_PORT_DEFAULT 5555
#define DEVMON_ECHO_PORT_DEFAULT 10901  // DEVMON_UDP_ECHO_PORT

struct devmon_conf_entry_t {
  const char *key;
  nrv_u32 *value;
  nrv_u32 def;
  nrv_u32 min;
  nrv_u32 max;
};
extern const devmon_conf_entry_t g_devmon_conf_tbl[DEVMON_CONF_ROWS];

extern nrv_u32 g_nic_down_threshold, g_nic_down_recover_threshold, g_nic_down_fast_threshold,
    g_nic_down_fast_recover_threshold, g_stack_pkt_error_drop_interval, g_stack_pkt_err_percent,
    g_stack_pkt_err_recover_percent, g_stack_pkt_err_recover_window, g_stack_pkt_drop_percent,
    g_stack_pkt_drop_recover_percent, g_stack_pkt_drop_recover_window, g_stack_pkt_err_win, g_stack_pkt_err_thredhold,
    g_stack_pkt_drop_win, g_stack_pkt_drop_thredhold, g_stack_pkt_drop_recover_win_auto, g_stack_delta_thredhold,
    g_subhealth_flash_window_interval, g_nic_flash_one_window_thredhold, g_nic_flash_small_cycle_thredhold,
    g_nic_flash_max_cycle_window, g_nic_flash_long_cycle_thredhold, g_nic_flash_recover_window,
    g_nic_fault_check_interval, g_ping_pkt_interval_thredhold, g_ping_every_big_pkt_lat_thredhold,
    g_ping_every_small_pkt_lat_thredhold, g_ping_avg_lat_thredhold, g_udp_ping_every_big_pkt_lat_thredhold,
    g_udp_ping_every_small_pkt_lat_thredhold, g_udp_ping_avg_lat_thredhold, g_udp_ping_avg_lat_out_port_num,
    g_roce_ping_every_big_pkt_lat_thredhold, g_roce_ping_every_small_pkt_lat_thredhold, g_roce_ping_avg_lat_thredhold,
    g_roce_ping_lat_count_qp_thredhold, g_roce_drop_pkg_num, g_roce_ping_every_big_pkt_lat_xor_thredhold,
    g_roce_ping_every_small_pkt_lat_xor_thredhold, g_roce_ping_avg_lat_xor_thredhold,
    g_roce_ping_lat_count_qp_xor_thredhold, g_roce_ping_avg_lat_out_qp_num, g_roce_drop_num_xor_thredhold,
    g_ping_drop_percent_thredhold, g_udp_drop_pkg_num, g_conn_detect_notify_uvi_thredhold,
    g_conn_detect_check_interval, g_conn_detect_send_interval, g_silence_period, g_sub_health_ha_bond_auto_ok_time,
    g_subhealth_speed_interval, g_subhealth_pcie_speed_interval, g_ib_subhealth_speed_window,
    g_ib_subhealth_link_interval, g_ib_subhealth_link_window, g_ib_subhealth_link_recover_window,
    g_ib_subhealth_link_threshold, g_ib_subhealth_check_nic, g_ib_subhealth_check_nic_threshold,
    g_ib_subhealth_retrans_threshold, g_ib_subhealth_retrans_check_interval, g_ibping_pkg_lat_avg_thredhold,
    g_ibping_pkg_lat_max_thredhold, g_ibping_max_lat_switch, g_ibping_pkg_drop_rate, g_ibping_service_monitor_cycle,
    g_ibping_judge_cycle, g_ibping_send_interval, g_ibping_pkg_count_once, g_hdd_disk_slow_std, g_ssd_disk_slow_std,
    g_m2_disk_slow_std;
// Lost ICMP or RoCE echoes per minute that count as a drop; at least 1.
extern nrv_u32 g_ping_drop_pkt_num;

// The loop-back port (default 5555) and the users whose sockets the port serves besides root, the
// agent's own user and the users of the script user map ("devmon_peer_users", comma-separated names,
// empty by default). Read with the table.
extern nrv_u32 g_devmon_loop_port;
extern std::vector<std::string> g_devmon_peer_users;
// The port of the UDP echo servers and of the peers' ones the probes go to ("devmon_echo_port", the
// node's 10901 by default). The probes' source ports stay 10902-10910. Read with the table. A sandbox
// (NORVANE_ROOT set) takes only the port of its own that sandbox/lay writes, never a default: where the
// key is missing, is no port of 1..65535 (by the settings' one number rule) or names one of the node's
// own UDP ports of the device monitor (10900-10960), the port is 0, no echo server starts, and
// g_devmon_echo_port_refusal says why (`devmon_echo_port in PATH is missing`, ...); "" otherwise.
extern nrv_u32 g_devmon_echo_port;
extern std::string g_devmon_echo_port_refusal;

// Switches: written by the dispatch thread, read by every device-monitor thread.
extern std::atomic<int> g_sub_health_switch, g_udp_check_switch, g_conn_detect_switch, g_local_drop_switch,
    g_nic_down_switch, g_speed_down_switch, g_pfc_storm_switch, g_pause_storm_switch;

// Loads the table (a missing file, key, non-number or out-of-range value gives the row's default with a
// log line), computes g_ping_drop_pkt_num and holds the twelve latency keys in microseconds.
void devmon_get_conf();
void devmon_dump_conf();
// Raises no window threshold above its window.
void devmon_conf_post();
// One key of the settings file path, read with get_conf_var and converted as atoi converts it (the
// settings' one number rule: "12s" is 12 with a warning, a text without digits 0): 0 and *r_value. -1
// and *r_value 0 for a missing file or key, or a number beyond an int; -1 and "null param %s" naming a
// null argument (*r_value then untouched).
int get_conf_var2(const char *path, const char *name, int *r_value);
// All switches back on (start-up and tests).
void devmon_switches_reset();

int devmon_get_sub_health_switch();
int devmon_get_udp_check_switch();
int devmon_get_conn_detect_switch();
int devmon_get_local_drop_switch();
int devmon_get_nic_down_switch();
int devmon_get_speed_down_switch();
int devmon_get_pfc_storm_switch();
int devmon_get_pause_storm_switch();
int is_conn_detect_switch_open();
int is_need_conn_detect(nrv_u32 req_source, nrv_u32 net_type);
nrv_u32 get_hdd_slow_std();
nrv_u32 get_ssd_slow_std();
nrv_u32 get_m2_ssd_slow_std();
