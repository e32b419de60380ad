// The device monitor's event records: subscription entries a subscriber sends, notification entries
// the monitor returns, in host byte order. A 32-bit state field carries news when bit 31 is set; bit 30
// marks a condition present (the plain states nic_down, nic_down_fast, nic_flash carry 1 or 0).
#pragma once

#include <stddef.h>
#include <stdint.h>

#define DEVMON_CLASS_NIC 0x1000000u
#define DEVMON_CLASS_LINK 0x4000000u
#define DEVMON_CLASS_PCIE 0x10000u
#define DEVMON_NEWS 0x80000000u
#define DEVMON_COND 0x40000000u
#define DEVMON_NIC_EVENT_TAG 41
#define DEVMON_NOTIFY_LEN 1248u

enum devmon_nic_type_e : uint32_t { DEVMON_NIC, DEVMON_BOND, DEVMON_NIC_VLAN, DEVMON_BOND_VLAN, DEVMON_UNKNOWN };
#pragma pack(push, 1)
struct devmon_reg_class_nic {
  char nic_name[16];
  uint32_t nic_type;
  uint32_t event_mask;
  uint32_t del_reg;
};
struct devmon_reg_class_link {
  char ipv46[64];
  char ipv46_remote[64];
  uint32_t event_mask;
  uint8_t storage_net_type;
};
struct devmon_reg_class_PCIe {
  char pcie_id[32];
  uint32_t event_mask;
};
union devmon_event_reg {
  devmon_reg_class_nic nic;
  devmon_reg_class_link link;
  devmon_reg_class_PCIe pcie;
};

// A subscription batch: `num` entries of 133 bytes after the head; built in one buffer of 64 entries.
#define DEVMON_SUBSCRIBE_MAX 64
struct devmon_subcribe_reg {
  uint32_t type;
  uint32_t num;
  devmon_event_reg entry[DEVMON_SUBSCRIBE_MAX];
};

struct devmon_rsp_nic_msg {
  char nic_name[16];
  uint64_t speed_down;
  uint32_t nic_protocal_drop;
  uint32_t nic_protocal_error;
  uint32_t nic_drop;
  uint32_t nic_down;
  uint32_t nic_down_fast;
  uint32_t nic_jitter;
  uint32_t nic_flash;
  uint32_t nic_lat;
  uint32_t nic_link;
  uint32_t pcie_speed_down;
  uint32_t nic_pfc_storm;
  uint32_t nic_pause_storm;
  uint32_t nic_retransmission_high;
  uint8_t rsv[12];
  char speed_down_additional[128];
  char protocal_drop_additional[128];
  char protocal_error_additional[128];
  char down_additional[128];
  char flash_additional[128];
  char pcie_speed_down_additional[128];
  char retrans_rate_additional[128];
  char pfc_storm_additional[128];
  char pause_storm_additional[128];
};
struct devmon_rsp_link_msg {
  char local_ipv46[64];
  char remote_ipv46[64];
  uint32_t version;
  int32_t link, flash, link_error, net_error, link_drop, net_drop, jitter;
  int32_t reserve[25];
};
struct devmon_rsp_PCIe_msg {
  char pcie_id[32];
  uint32_t speed_down;
};
union devmon_event_notify {
  devmon_rsp_nic_msg nic;
  devmon_rsp_link_msg link;
  devmon_rsp_PCIe_msg pcie;
};
struct devmon_subscribe_reg_rsp {
  uint32_t type;
  uint32_t num;
  devmon_event_notify entry[1];
};
#pragma pack(pop)

static_assert(sizeof(devmon_event_reg) == 133);
static_assert(sizeof(devmon_reg_class_nic) == 28);
static_assert(offsetof(devmon_reg_class_link, storage_net_type) == 132);
static_assert(sizeof(devmon_reg_class_PCIe) == 36);
static_assert(sizeof(devmon_subcribe_reg) == 8 + 64 * 133);
static_assert(sizeof(devmon_event_notify) == 1240);
static_assert(sizeof(devmon_subscribe_reg_rsp) == DEVMON_NOTIFY_LEN);
static_assert(sizeof(devmon_rsp_link_msg) == 260);
static_assert(offsetof(devmon_rsp_link_msg, link) == 132);
static_assert(offsetof(devmon_rsp_link_msg, reserve) == 160);
static_assert(sizeof(devmon_rsp_PCIe_msg) == 36);
static_assert(offsetof(devmon_rsp_nic_msg, speed_down) == 16);
static_assert(offsetof(devmon_rsp_nic_msg, nic_protocal_drop) == 24);
static_assert(offsetof(devmon_rsp_nic_msg, nic_down) == 36);
static_assert(offsetof(devmon_rsp_nic_msg, nic_flash) == 48);
static_assert(offsetof(devmon_rsp_nic_msg, pcie_speed_down) == 60);
static_assert(offsetof(devmon_rsp_nic_msg, nic_retransmission_high) == 72);
static_assert(offsetof(devmon_rsp_nic_msg, rsv) == 76);
static_assert(offsetof(devmon_rsp_nic_msg, speed_down_additional) == 88);
static_assert(offsetof(devmon_rsp_nic_msg, pause_storm_additional) == 1112);

// In-memory parameters of one NIC notification; callers zero it, copy the name, set the news fields.
struct devmon_nic_event_param {
  char nic_name[16];
  uint64_t speed_down;
  uint32_t nic_protocal_drop, nic_protocal_error, nic_drop, nic_down, nic_down_fast, nic_jitter, nic_flash, nic_lat,
      nic_link, pcie_speed_down, nic_pfc_storm, nic_pause_storm, nic_retransmission_high;
};

struct nrv_net_device_t;
// A new zeroed 1,248-byte container with one NIC entry (free() it), or null.
devmon_subscribe_reg_rsp *CreateNicEventAck(const devmon_nic_event_param *param);
// Builds the notification and queues it for the sub-health manager (tag 41).
int devmon_nic_event_construct(const devmon_nic_event_param *param);
int devmon_nic_first_event_construct(const char *nic_name);
int devmon_get_nic_status(devmon_nic_event_param *ev_param);
// Reads the device's state into the block; a device whose link is down is marked down afterwards.
// Caller holds the device table lock.
int devmon_set_nic_status_param(nrv_net_device_t *device, devmon_nic_event_param *ev_param);
int devmon_nic_link_event_construct(const char *nic_name, int link_flag, uint32_t cnt);
int devmon_nic_pcie_speed_event_construct(const char *nic_name, uint32_t speed_down_flag);
int devmon_nic_protocal_drop_event_construct(const char *nic_name, int drop_flag, int percent);
int devmon_nic_protocal_error_event_construct(const char *nic_name, int error_flag, int percent);
int devmon_nic_restrans_rate_construct(const char *nic_name, int drop_flag, int restrans_rate);
int devmon_nic_pfc_storm_event_construct(const char *nic_name, int pfc_flag, int type);
int set_nic_enqueue_delay_by_name(const char *nic_name, size_t len);
