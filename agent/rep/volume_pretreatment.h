// What a start of a component process needs written first: the devices of its metadata volumes in
// its process configuration, the CCDB server's LVM flow control and the rights of its paths.
#pragma once

#include "utility/nrv_types.h"

// 0; 1 failure; NRV_ERR_SYSTEM_PARTITION_CHECK_FAIL when the CCDB flow control cannot be set;
// DA_ERR_NOT_SUPPORT_FUNCTION for a component cluster with metadata volumes (this build keeps no
// volume store). *update_result is set to 1 when a volume's device was not found, never cleared.
int pretreatment_for_start(const char *component_type, const char *process_type, nrv_u32 cluster_id,
                           int *update_result);
