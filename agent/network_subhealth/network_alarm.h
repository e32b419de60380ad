// The network alarms of each management cycle: per NIC of the device stat map the port alarm's seven
// kinds and the PFC and pause storms, per storage IP the link ping alarms (loss, latency, link fault).
// A kind is sent only when its additional text differs from the last one the library accepted, so each
// change is reported once and a refused send is tried again next cycle.
//
// Runs on the management thread. The map lock is held across the NIC pass; g_sys_network.lock and then
// g_storage_net_lock across the ping pass, with the map lock taken inside them.
#pragma once

#include <stdint.h>

#include "fml/fml.h"
#include "net_module/storage_net_info.h"
#include "network_subhealth/nic_state.h"

inline constexpr int64_t NIC_PING_ALARM_ID = 0x1EA620008;
inline constexpr int PING_NIC_LIST_MAX = 8;
// Seconds after start (2 per cycle) before the first alarm pass, so every NIC's state has been reported.
inline constexpr int NET_ALARM_START_WAIT = 40;

enum NETWORK_SUBHEALTH_LINK_ALARM_ERRCODE : uint32_t {
  DA_LINK_SUBHEALTH_TRANSMISSION_ERROR = 0,
  DA_LINK_SUBHEALTH_PKG_LOSS = 1,
  DA_LINK_SUBHEALTH_LATENCY = 2,
};
enum LINK_SUBHEALTH_CURR_ALARM_TYPE : int { DROP_ALARM = 0, LAT_ALARM = 1, LINK_ALARM = 2 };

struct ping_nic_info_t {
  char nic_name[32];
  uint32_t nic_drop;
  uint32_t nic_lat;
  uint32_t nic_link;
};

// The alarm pass of one cycle (nothing in the first 20 cycles).
void operation_alarm();
// Each pending NIC entry's alarm_level from its current state.
void update_alarm_level();
void operation_alarm_on_nic();
// 0 all sent or none needed; 1 at least one kind was refused.
int send_nic_alarm(sub_health_device_stat *dev_stat);
int send_nic_speed_down_alarm(sub_health_device_stat *dev_stat);
int send_nic_protocal_error_alarm(sub_health_device_stat *dev_stat);
int send_nic_protocal_drop_alarm(sub_health_device_stat *dev_stat);
int send_nic_down_alarm(sub_health_device_stat *dev_stat);
int send_nic_flash_alarm(sub_health_device_stat *dev_stat);
int send_nic_pcie_speed_down_alarm(sub_health_device_stat *dev_stat);
int send_nic_pfc_form_alarm(sub_health_device_stat *dev_stat);
int send_nic_pause_form_alarm(sub_health_device_stat *dev_stat);
int send_nic_retrans_rate_alarm(sub_health_device_stat *dev_stat);
// 0 sent or not needed (same text as reference); 1 refused. reference takes the sent text.
int send_nic_alarm_one(FML_ALARM_STRU *alarm, char *reference, int len);

void operation_nic_ping_alarm();
// The caller holds g_sys_network.lock and g_storage_net_lock.
void ProcessFaultAlarm(uint8_t itype, net_ip_info_t *ipl);
void ProcessRecoveAlarm(uint8_t itype, net_ip_info_t *ipl);
void send_nic_ping_alarm(const ping_nic_info_t *alarm_list, net_ip_info_t *ip, int alarm_type, int subhealth_type);
void send_nic_ping_alarm_one(FML_ALARM_STRU *alarm, char *reference, int len, int *alarm_send_status);
void init_alarm_send_nic_ping_alarm(int alarm_type, FML_ALARM_STRU *alarm);
void construct_nic_alarm_list(ping_nic_info_t *list, const net_ip_info_t *ip);
// The caller holds g_sys_network.lock.
void construct_ib_nic_alarm_list(ping_nic_info_t *list, uint8_t itype);
void get_nic_alarm_list(ping_nic_info_t *list, int *index, const char *nic_name);

// Tests: the start wait back to its initial value (or another).
void net_alarm_set_waiting_time(int seconds);
