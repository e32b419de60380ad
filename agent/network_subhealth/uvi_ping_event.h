// The management service's ping and speed-down events (requests 0xF16 and 0x839) turned into NIC
// events of the device stat map; the device monitor's own ping events passed on to the service (queue
// tag 51); and bond member role changes (queue tag 53).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "core/agent_manage_link.h"
#include "devmon/devmon_bond_slave.h"  // nic_role_entry, bond_slave (tag 53)
#include "devmon/devmon_records.h"
#include "utility/request_layouts.h"

struct bond_info;

// Answer statuses of 0xF16.
inline constexpr int UVI_PING_EV_BOND_SILENCE = 5000198;    // bond in silence, or not up 210 s yet
inline constexpr int UVI_PING_EV_IP_SILENCE = 5000199;      // the IP is in silence
inline constexpr int UVI_PING_EV_NOT_ACTIVE = 5000200;      // active member differs / IB device down
inline constexpr int UVI_PING_EV_SINGLE_PORT = 50000241;    // plane of one port: nothing to judge
inline constexpr uint32_t UVI_PING_EV_BOOT_WAIT_S = 210;
inline constexpr size_t UVI_PING_EV_MAX_NICS = 4;
inline constexpr uint32_t UVI_PING_EV_MSG_TYPE = 5;        // device-monitor ping event to the service

#pragma pack(push, 1)
struct ip_fault_req_v51 {
  union {
    char fault_storage_ip[64];
    uint32_t lid;
  };
  uint32_t nic_drop;
  uint32_t nic_lat;
  uint8_t storage_net_type;
  uint8_t reserved[31];
};
struct speed_down_event_t {
  char nic_name[16];
  uint64_t origin_speed;
  uint64_t curr_speed;
  uint8_t reserved[32];
};
#pragma pack(pop)
static_assert(sizeof(ip_fault_req_v51) == 104);
static_assert(sizeof(speed_down_event_t) == 64);
static_assert(BodyLayoutSize(kPingEventBody, 0) == sizeof(ip_fault_req_v51) &&
              BodyFieldOffset(kPingEventBody, 0, 0) == offsetof(ip_fault_req_v51, fault_storage_ip) &&
              BodyFieldSize(kPingEventFields[0], 0) == sizeof(ip_fault_req_v51::fault_storage_ip) &&
              BodyFieldOffset(kPingEventBody, 1, 0) == offsetof(ip_fault_req_v51, nic_drop) &&
              BodyFieldSize(kPingEventFields[1], 0) == sizeof(ip_fault_req_v51::nic_drop) &&
              BodyFieldOffset(kPingEventBody, 2, 0) == offsetof(ip_fault_req_v51, nic_lat) &&
              BodyFieldSize(kPingEventFields[2], 0) == sizeof(ip_fault_req_v51::nic_lat) &&
              BodyFieldOffset(kPingEventBody, 3, 0) == offsetof(ip_fault_req_v51, storage_net_type) &&
              BodyFieldSize(kPingEventFields[3], 0) == sizeof(ip_fault_req_v51::storage_net_type) &&
              BodyFieldOffset(kPingEventBody, 4, 0) == offsetof(ip_fault_req_v51, reserved) &&
              BodyFieldSize(kPingEventFields[4], 0) == sizeof(ip_fault_req_v51::reserved));
// 0x839: a u32 count, then the records.
static_assert(BodyLayoutSize(kSpeedDownBody, 0) == sizeof(uint32_t) &&
              BodyRecordSize(kSpeedDownBody, 0) == sizeof(speed_down_event_t) &&
              BodyFieldSize(kSpeedDownRecordFields[0], 0) == sizeof(speed_down_event_t::nic_name) &&
              BodyFieldSize(kSpeedDownRecordFields[0], 0) == offsetof(speed_down_event_t, origin_speed) &&
              BodyFieldSize(kSpeedDownRecordFields[1], 0) == sizeof(speed_down_event_t::origin_speed) &&
              BodyFieldSize(kSpeedDownRecordFields[0], 0) + BodyFieldSize(kSpeedDownRecordFields[1], 0) ==
                  offsetof(speed_down_event_t, curr_speed) &&
              BodyFieldSize(kSpeedDownRecordFields[2], 0) == sizeof(speed_down_event_t::curr_speed) &&
              BodyFieldSize(kSpeedDownRecordFields[3], 0) == sizeof(speed_down_event_t::reserved));

struct nic_ping_msg {
  char nic_name[32];
  int32_t is_ap_slave;  // 1: a member added because the fault cleared
  uint32_t nic_drop;
  uint32_t nic_lat;
};

// Handlers of 0xF16 and 0x839: the answer carries the status and a 32-byte zero body.
int norvane_agent_handle_uvi_ping_event(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int norvane_agent_handle_uvi_speed_down_event(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// The device monitor's ping event (tag 51, reached through passThrough_ping_to_uvi) sent on as request
// type 5 unless its plane is single-port; registered at the sub-health start.
void uvi_send_devmon_ping_event(void *body, size_t len);
// Queue handler of tag 53: bonds with a changed member role enter silence and take the new roles.
void handle_devmon_bond_slave_event(void *body, size_t len);
bool bond_slave_role_change(const bond_info *bond, const bond_slave *roles);
void bond_slave_sync_nic_role(bond_info *bond, const bond_slave *roles);

// The NIC-event container (8-byte head, 1,240-byte records) of a ping event into *out: 0, or the
// answer status of the refusal (1 for a plain failure).
int construct_devmon_nic_msg(const ip_fault_req_v51 *event, std::vector<uint8_t> *out);
bool IsNicDropOrLat(const ip_fault_req_v51 *event);
int get_relation_nic_name(const char *ip, uint8_t plane, const char *devname, char *name, size_t length);
int get_bond_relation_nic_name(const char *ip, uint8_t plane, char *name, size_t length);
bool is_storage_bond_by_type(uint8_t plane);
bool is_storage_single_port_by_type(uint8_t plane);
// The NICs a ping event is charged to (at most four), given the active-passive bond (or null) and the
// device monitor's current tick. 0, or UVI_PING_EV_NOT_ACTIVE.
int build_ping_nic_list(const ip_fault_req_v51 *event, const bond_info *ap_bond, const char *name, uint64_t now_tick,
                        std::vector<nic_ping_msg> *list);
// The last back-end (plane 0) and front-end (plane 1) IP a ping event of the service named.
std::string uvi_ping_event_ip(uint8_t plane);

// Tests: system and agent uptime in seconds and the device monitor's tick (null restores each), and
// the boot-stability mark cleared.
void uvi_ping_event_TEST_set_clock(uint64_t (*sys_uptime_s)(), uint64_t (*agent_uptime_s)(), uint64_t (*tick)());
void uvi_ping_event_TEST_reset();
