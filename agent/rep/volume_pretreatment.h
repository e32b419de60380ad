// What a start of a component process needs written first: the current devices of its metadata
// volumes in its process configuration, component_disk_check.cfg and service_vol.cfg, the CCDB
// server's LVM flow control and the rights of its paths; and the scripts' slow-disk check.
#pragma once

#include "rep/component_vol.h"
#include "utility/nrv_types.h"

// 0; 1 failure; NRV_ERR_SYSTEM_PARTITION_CHECK_FAIL when the CCDB flow control cannot be set.
// *update_result is set to 1 when a volume's device was not found (written "NULL"), never cleared.
int pretreatment_for_start(const char *component_type, const char *process_type, nrv_u32 cluster_id,
                           int *update_result);
// Writes the stored device of the volume named key into the process configuration. 0 or 1.
int pretreatment_for_update(const char *component_type, const char *process_type, nrv_u32 cluster_id,
                            const char *key);
// The steps of the start pretreatment. 0 or 1.
int write_vol_info(const char *file, const char *component_name, nrv_u32 clusterId, int *update_result);
int update_vol_config_files(const process_vol *vol, const char *component_name, const char *section,
                            const char *disk_name, const char *file, nrv_u32 clusterId);
int writeCcdbVolConfig(nrv_s16 slot, const char *section, const char *file);
// The scripts' slow-disk check of the component volumes. 0 or 1.
int start_slow_component_disk_check();
int stop_slow_component_disk_check();
