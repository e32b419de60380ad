// The node's resource monitors: the statistics collectors of the product script (started at start-up,
// checked every 120 s) and the NIC-load monitor, which every net_mon_interval seconds asks the script
// for each monitored port's load, keeps one alarm state per port (net_stat_table.h) and raises or
// clears the NIC-load alarm.
//
// Threads: the timer callbacks run on the agent timer; net_stat_send_resume_alarm runs on the request
// thread of the alarm-threshold command; the table is only touched under its lock.
#pragma once

#include <stdint.h>

#include "utility/nrv_types.h"

inline constexpr int64_t NET_STAT_ALARM_ID = 0xF02320001LL;
inline constexpr int NET_STAT_MAX_PORTS = 64;
inline constexpr nrv_u32 STAT_CHECK_TIMER_MS = 120000;

// One monitored port as the script reports it (Mbit/s).
typedef struct net_stat_info {
  char port_name[20];
  nrv_u32 speed_load;
  nrv_u32 speed_max;
} net_stat_info;

// Start-up step "DfxStatMonitor": collectors, the NIC-load table and the two timers. 0 also when the
// service stays off (compute-only node, no sar command); 1 when the table or a timer can't be had.
int InitDfxStatMonitor();

// Collector check pass (timer, every 120 s): the six checks with 5 s between them.
void stat_monitor_checker(const void *arg);
// NIC-load evaluation (timer, every net_mon_interval seconds).
void net_stat_monitor(const void *arg);

// The monitored ports from the script's "net_stat" report: their number (1 to 64), or -1 when the
// script fails or its reply is not whole records.
int net_stat_get_monitor_dev(net_stat_info *ports, int max_ports);
// Judges one reported port and sends the alarm decided, if any.
void net_stat_send_alarm(const net_stat_info *port);

enum net_stat_decision { NET_STAT_NONE = 0, NET_STAT_RAISE = 1, NET_STAT_CLEAR = 2 };
// Stores the port's new state and says what to send: 0 judged; 1 for a capacity of 0; 500013 without
// memory (nothing changed then).
int net_stat_check_entry(const net_stat_info *port, float *load, net_stat_decision *decision);

// Clears every raised NIC-load alarm of the reported ports (alarm-threshold command): 0, or 1 when the
// port report is unavailable.
int net_stat_send_resume_alarm();

// The sub-health manager's overload silence for a port above 80 % (set at wiring; unset: logged only).
void dfx_stat_set_port_load_high_hook(void (*hook)(const char *port, int load));

// Tests: drops the table and the hook.
void dfx_stat_monitor_reset();
