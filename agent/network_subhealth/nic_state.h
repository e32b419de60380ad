// Reading a device record into conditions, alarm levels and alarm texts. A u32 field of a NIC record
// carries news in bit 31; "down pattern": news and value 1; "present": news and bit 30. Several
// predicates answer 0 for yes, as status codes do.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "devmon/devmon_records.h"

enum SUB_HEALTHRE_DEV_TYPE : uint8_t { DEV_TYPE_NIC = 0, DEV_TYPE_PCIE = 1 };

// One device's merged record in the stat map.
struct sub_health_device_stat {
  uint8_t dev_type;
  union {
    devmon_rsp_nic_msg nic_stat;
    devmon_rsp_PCIe_msg pcie_stat;
  } dev_stat;
  int32_t event_happen_time;
  int32_t alarm_level;  // 2 major, 3 minor, 0 until computed
  uint8_t need_action;
  uint32_t need_alarm;
};

inline bool nic_field_news(uint32_t v) { return (v & 0x80000000u) != 0; }
inline bool nic_field_down(uint32_t v) { return nic_field_news(v) && (v & 0x3FFFFFFFu) == 1; }
inline bool nic_field_present(uint32_t v) { return nic_field_news(v) && (v & 0x40000000u) != 0; }
inline uint32_t nic_field_value(uint32_t v) { return v & 0x3FFFFFFFu; }
inline bool nic_field_pcie_slow(uint32_t v) { return nic_field_news(v) && (v & 1u) != 0; }

int check_nic_state(const sub_health_device_stat *s);
int ReturnCheckStormStatus(const sub_health_device_stat *s);
int dev_is_subhealth(const sub_health_device_stat *s);
int dev_have_subhealth_event(const sub_health_device_stat *s);
int dev_only_subhealth(const sub_health_device_stat *s);
int dev_is_only_down(const sub_health_device_stat *s);
int dev_is_exist_down(const sub_health_device_stat *s);
int dev_is_exist_fast_down(const sub_health_device_stat *s);
int dev_is_exist_flash(const sub_health_device_stat *s);
int get_nic_alarm_type(const sub_health_device_stat *s);
int is_pfc_strom(const sub_health_device_stat *s);
int need_reflash_nic_action(const sub_health_device_stat *s);
// True when sub_health_handler.sh answers "ib nic..." to ib_is_nic for the NIC (10 s).
bool IsIBNic(const char *nic_name);

// Texts: at most len - 1 characters and a NUL.
void construct_nic_speed_down_represent(const char *nic_name, uint64_t speed_down, char *buf, size_t len);
void construct_nic_exception_percent_represent(uint32_t v, char *buf, size_t len);
void construct_nic_flash_event_represent(uint32_t v, char *buf, size_t len);
void construct_nic_down_event_represent(uint32_t v, char *buf, size_t len);
void construct_nic_pcie_event_represent(uint32_t v, char *buf, size_t len);
void construct_exceed_represent(uint32_t v, char *buf, size_t len);
void construct_retrans_represent(uint32_t v, char *buf, size_t len);
void construct_nic_link_represent(uint32_t v, char *buf, size_t len);
void construct_pfc_storm_represent(uint32_t v, char *buf, size_t len);

// 2 (major) or 3 (minor: only a PCIe link that kept more than half of its 8 or 16 lanes).
int nic_alarm_strategy(const sub_health_device_stat *s);
