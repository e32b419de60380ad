// Once per management cycle: one state per storage plane (back end 0, front end 1) from its bonds or,
// on a plane of several plain IPs, from each IP's device records; the storage IPs' silence periods;
// and the front-end ports' fast-down state deciding whether the block client must stop or start.
//
// Runs on the management thread. Locks, nested only in this order: g_sys_network.lock, then
// g_storage_net_lock, then the device stat map's.
#pragma once

#include <stdint.h>

#include "network_subhealth/bond_list.h"
#include "net_module/storage_net_info.h"

// Silence periods in seconds, counted down by 2 each cycle.
inline constexpr int STORAGE_IP_UNAVAILABLE_SILENCE = 140;
inline constexpr int STORAGE_IP_OVERLOAD_SILENCE = 80;

// The pass: availability, count-down, plane states, block client.
void refresh_network_stat();
void check_storage_ip_available();
void storage_plane_for_silence_time();
// Overload silence for the storage IP on port (the Ethernet statistics' request).
void set_port_load_high_in_silence(const char *port, int load);
// True while the storage IP of the plane is in overload silence.
bool storage_port_is_overload(uint8_t plane, const char *ip);

void refresh_network_stat_inner();
void refresh_network_stat_by_type(uint8_t plane);
// The bond plane rule on state (caller holds g_sys_network.lock).
void reflash_network_stat_one(sys_network_stat_t *state, int bonds, int fault, int normal, bool has_beyond_half,
                              const char *label);
void refresh_network_stat_inner_multiip();
// Counts and judges a multi-IP plane into info->stat (caller holds g_storage_net_lock). 1 when all its
// IPs are only down.
int refresh_network_stat_multiip_by_type(storage_net_info *info, const char *label);
int refresh_plane_stat_multiip(storage_net_info *info, const char *label, int n, int healthy, int alarm, int major,
                               int only_down);
bool IsMajorAlarmAdd(bool healthy1, bool healthy2, int level1, int level2);
void MultiipDecisionNicAction(storage_net_info *info, int alarm, int n, const char *label);

void operate_proc_by_nic_stat();
// Front-end IPs' devices: 0 with the counts; 1 when an IP's device has no record.
int check_fe_nic_stat(int *n, int *fault, int *normal);
// 0 when the front-end state changed (*state the new one); 1 otherwise.
int reflash_curr_net_stat(int last, int *state, int n, int fault, int normal, const char *label);
// Posts a start (state 1) or stop (state 4) when the process is deployed. 0.
int decision_proc_operate(int last, int state, const char *label, const char *name);
