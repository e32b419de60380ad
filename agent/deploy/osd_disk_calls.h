// The disk treatments an OSD relaunch needs, reached through this file because disk/disk_treat.h
// declares its own narrow views of the add-OSD records, which clash with handlers/deploy_records.h.
#pragma once

#include "utility/nrv_types.h"

// Binds the OSD's main and cache disks to the OSD driver. 0 or 1.
int osd_rebind_disk_driver(const char *osd_esn, nrv_u16 pool_id);
// The device name (without "/dev/") of the OSD's disk. 0 or 1.
int osd_disk_name(const char *osd_esn, char *disk_name, int len);
// Test hook: the driver wait polls this often, without sleeping; 0 or less: the agent's own wait.
void TEST_osd_disk_driver_wait_polls(int polls);
