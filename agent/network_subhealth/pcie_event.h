// One PCIe speed-down event handled: the device's media looked up through pcie_op.sh, its alarm raised
// or cleared, and the management service told which media sit behind it (request type 3).
#pragma once

#include <stdint.h>

#include <vector>

#include "devmon/devmon_records.h"
#include "fml/fml.h"
#include "network_subhealth/network_notice.h"

inline constexpr int64_t PCIE_SPEED_DOWN_ALARM_ID = 0x1EA620001;
inline constexpr int PCIE_MEDIA_MAX = 128;
inline constexpr int PCIE_ALARM_TRIES = 4;

struct device_info {
  char pcie_id[32] = {};
  uint16_t dev_status = 0;  // 1 speed-down, 0 normal
  std::vector<net_sub_health_esn_t> esns;
};

// 0 handled (the event needs no more work), else the failure.
int handle_device_pcie_event(const devmon_rsp_PCIe_msg *event);
// The device's media into info->esns (at most 128). 0, or 1 when the script fails or its answer does not parse.
int query_device_info(device_info *info);
// The media of pcie_op.sh's query_device_info answer ("num=<n>@details=<type>|<serial>,...@") into
// info->esns. 0, or 1 when the answer does not read (no media kept).
int parse_device_info(const char *value, device_info *info);
void construct_pcie_alarm_body(const device_info *info, FML_ALARM_STRU *alarm);
// Up to 4 tries 1 s apart. 0 sent, 1 not.
int send_pcie_alarm(const device_info *info);
// 0 accepted; else the transport's result or the service's status.
int notify_pcie_event_to_uvi(const device_info *info);
// The notice body (280 + 65 x media bytes). 0, or the failure to read the storage IPs.
int build_pcie_notice(const device_info *info, std::vector<uint8_t> *body);
