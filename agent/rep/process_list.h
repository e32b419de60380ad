// Monitored process lists of a component cluster (the process-monitor file of its cluster), the
// monitoring flag switch, and the bulk operations of restart, power-on and power-off.
#pragma once

#include <stddef.h>

#include "component_monitor/component_types.h"
#include "utility/request_layouts.h"
#include "utility/nrv_types.h"

#define COMPONENT_PROCESS_LIST_MAX 64

#pragma pack(push, 1)
struct process_info {
  nrv_u32 nodeId;
  nrv_u8 monitor_type;
  char reserved[64];
};

// Body of the power-off, power-on and restart-by-type commands.
struct process_start_or_stop_req_t {
  char component_type[64];
  nrv_u32 controlClusterId;
  char process_type[32];
  char reserved[256];
};
#pragma pack(pop)
static_assert(sizeof(process_start_or_stop_req_t) == 356, "process list request is 356 bytes");
static_assert(BodyLayoutSize(kPowerOffBody, 0) == sizeof(process_start_or_stop_req_t) &&
              BodyFieldSize(kProcessPowerFields[0], 0) == sizeof(process_start_or_stop_req_t::component_type) &&
              BodyFieldOffset(kPowerOffBody, 1, 0) == offsetof(process_start_or_stop_req_t, controlClusterId) &&
              BodyFieldSize(kProcessPowerFields[1], 0) == sizeof(process_start_or_stop_req_t::controlClusterId) &&
              BodyFieldOffset(kPowerOffBody, 2, 0) == offsetof(process_start_or_stop_req_t, process_type) &&
              BodyFieldSize(kProcessPowerFields[2], 0) == sizeof(process_start_or_stop_req_t::process_type) &&
              BodyFieldOffset(kPowerOffBody, 3, 0) == offsetof(process_start_or_stop_req_t, reserved) &&
              BodyFieldSize(kProcessPowerFields[3], 0) == sizeof(process_start_or_stop_req_t::reserved));
static_assert(BodyLayoutSize(kPowerOnBody, 0) == sizeof(process_start_or_stop_req_t) &&
              BodyLayoutSize(kStopByTypeBody, 0) == sizeof(process_start_or_stop_req_t));
static_assert(BodyLayoutSize(kRestartByTypeBody, 0) == sizeof(process_start_or_stop_req_t) &&
              BodyFieldSize(kProcessRestartFields[0], 0) == sizeof(process_start_or_stop_req_t::component_type) &&
              BodyFieldOffset(kRestartByTypeBody, 1, 0) == offsetof(process_start_or_stop_req_t, controlClusterId) &&
              BodyFieldSize(kProcessRestartFields[1], 0) == sizeof(process_start_or_stop_req_t::controlClusterId) &&
              BodyFieldOffset(kRestartByTypeBody, 2, 0) == offsetof(process_start_or_stop_req_t, process_type) &&
              BodyFieldSize(kProcessRestartFields[2], 0) == sizeof(process_start_or_stop_req_t::process_type) &&
              BodyFieldOffset(kRestartByTypeBody, 3, 0) == offsetof(process_start_or_stop_req_t, reserved) &&
              BodyFieldSize(kProcessRestartFields[3], 0) == sizeof(process_start_or_stop_req_t::reserved));

// The count: 0 when the key is missing; -1 on a read error or missing argument.
int get_process_num_from_file(const char *process_type, const char *file);
// 0; -3 a key missing; 1 read error or missing argument.
int read_process_cfg_with_num(const char *process_type, const char *file, process_info *array, int count);
// 0 with *count (and *list, free() it, when positive); DA_ERR_READ_NORVANE_FILE; DA_ERR_MALLOC_FAIL;
// DA_ERR_PROCESS_MONITOR when an entry's keys are missing.
int read_process_cfg(const char *component_type, nrv_u32 cluster_id, const char *process_type, process_info **list,
                     int *count);
// Writes status ("True"/"False") into the existing is_monitor key of the process; never creates it.
// 0 or 1.
int set_mon_status(const process_logo *record, const char *status);

// Each: 0 when every entry was done; 1 at the first failure (entries before it stay done).
int start_component_process_when_update(const process_start_or_stop_req_t *body, const process_info *array,
                                        int count);
int start_component_process_when_poweron(const process_start_or_stop_req_t *body, const process_info *array,
                                         int count);
int stop_component_process_when_poweroff(const process_start_or_stop_req_t *body, const process_info *array,
                                         int count);
