// What the clears call of parts this build does not have yet: the disk monitor thread, the
// data-service processes and the storage-pool records. Each answers failure with a log line (the
// disk monitor stop, which has no result, only logs), so a clear that needs one of them
// ends in DA_ERR_CLEAR_NODE rather than reporting a node it did not clear.
#pragma once

#include "opensm.h"
#include "utility/nrv_types.h"

void stop_disk_monitor_service();
// 0 or 501002.
int clearDazProcess(const char *type);
// Forgets a storage pool in memory and in the cluster information file. 0 or non-zero.
int clear_storage_pool_info(nrv_u16 poolId, nrv_u8 own_side);
// Resets the OSD state of every pool record and forgets the pools of the side. 0 or non-zero.
int norvane_agent_clear_all_pool_osd(nrv_u8 controller_side);
