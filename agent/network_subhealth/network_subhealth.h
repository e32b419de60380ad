// Network sub-health: the manager that subscribes to the in-process device monitor. Its start-up step
// ("NetSubHealth"), its switches and their setters, its threads (start-up then management, the event
// queue, PCIe events) and the small entry points other subsystems call.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

// Silence period (seconds) given to a bond whose member roles change: "subhealth_silence_time" of
// conf/norvane_agent_conf, 1 to 3600, default 80.
extern std::atomic<int> g_subhealth_silence_time;

// The start-up step. 0; 1 when one of its threads cannot be created.
int InitNetSubHealth();

// Reads the tunables table. Always 0: a missing or out-of-range value takes its default.
int init_subhealth_global_config();
// One switch of conf/network.cfg: missing -> def; double quotes at both ends stripped; above 1 -> def.
int net_sub_health_get_conf_var(const char *name, int def, int *out);
// Reads every switch in table order and raises each notify flag (NIC down forced on while sub-health
// is on, written back through the handler script).
void net_sub_health_read_switches();
// "notify_storage_ip_family_flag" of conf/network.cfg into g_uvi_notify_storage_flag.
void notify_storage_ip_family_flag_init();

// Run-time setters: 0, 1 (refused) or 0x3000003 (a value out of range).
int net_sub_health_set_switch(unsigned value);
int net_udp_check_switch(unsigned value);
int net_storm_set_switch(unsigned value, int type);  // type 0 PFC, 1 pause
int net_local_drop_set_switch(unsigned value);
int net_nic_down_set_switch(unsigned value);
int net_speed_down_set_switch(unsigned value);

// The rows of the set-system-parameter table: (key, value text), the value read as decimal.
int net_sub_health_set_switch_callback(const char *key, const char *value);
int net_udp_check_switch_callback(const char *key, const char *value);
int net_storm_set_switch_callback(const char *key, const char *value);
int net_local_drop_set_switch_callback(const char *key, const char *value);
int net_nic_down_set_switch_callback(const char *key, const char *value);
int net_speed_down_set_switch_callback(const char *key, const char *value);

// Runs "sub_health_handler.sh del_ha_bond_default_primary" (600 s). 0, or 1 on any failure.
int check_and_del_ha_bond_primary_net();
// Brings resumed NICs up again through the handler script (called when OSD processes start).
void net_sub_health_up_nic();
// The system-resource query of the OSD health code: 0 while sub-health is off.
int net_sub_health_query_sys_resource_stat();
// Rebuilds sub-health's device view after a network change. 0, or 1 when a part of it failed (logged).
int resetSubhealthByModifyNetwork();

// Queue handlers: a free-ARP result (reply 0x46) relayed to the management service as request type
// 6, and a bond that came back up (tag 71, a 16-byte name) handed to the handler script.
void passThrough_arp_to_uvi(uint32_t type, const void *body, uint32_t len);
void bond_down_up_handle(void *body, size_t len);

// Tests: the device monitor's late start the start-up thread calls (nrv_subhealth_init_devmon unless
// replaced), and a stop for the threads of InitNetSubHealth (they never end in the agent).
void net_sub_health_set_devmon_start(int (*start)());
void net_sub_health_stop_threads();
// Management passes run so far (tests).
unsigned net_sub_health_mgmt_passes();
// One-second looks at the storage IP-family flag so far (tests: the wait sleeps while nothing is due).
unsigned net_sub_health_TEST_flag_looks();
