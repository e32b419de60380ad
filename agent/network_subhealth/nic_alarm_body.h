// The alarm records of a NIC's record for the fault-management library: the NIC port alarm and the
// PFC / pause storm alarm.
#pragma once

#include <stdint.h>

#include "fml/fml.h"
#include "network_subhealth/nic_state.h"

inline constexpr int64_t NIC_PORT_ALARM_ID = 0x1EA620007;
inline constexpr int64_t NIC_PFC_STORM_ALARM_ID = 0x1EA620004;
inline constexpr int64_t NIC_PAUSE_STORM_ALARM_ID = 0x1EA620099;

// NETWORK_SUBHEALTH_NIC_PORT_ALARM_ERRCODE: the number that ends a NIC port alarm's location.
enum NETWORK_SUBHEALTH_NIC_PORT_ALARM_ERRCODE : uint32_t {
  DA_NIC_PORT_RATE_DECREASES = 0,
  DA_NIC_PORT_PKG_ERROR = 1,
  DA_NIC_PORT_PHYSICAL_FAULT = 2,
  DA_NIC_PORT_FLASH = 3,
  DA_NIC_PORT_PKG_LOSS = 4,
  DA_NIC_PORT_HIGH_RETRANSMISSION_RATE = 5,
  DA_NIC_PORT_PCIE_DECREASE = 6,
};

// alarm_type 0 raise, 1 clear. The location is "<node manager IP>;<NIC>;<error code>", at most 63
// characters; the level is the record's alarm_level.
void construct_nic_alarm_body(const sub_health_device_stat *s, FML_ALARM_STRU *alarm, int alarm_type, uint32_t err_code);
// kind 0 PFC, any other pause. Location "<node manager IP>;<NIC>"; additional text the storm's "[YES]"/"NA".
void construct_nic_pfc_form_alarm_body(const sub_health_device_stat *s, FML_ALARM_STRU *alarm, int alarm_type, int kind);
