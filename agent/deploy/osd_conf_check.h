// The agent handle script's checks and resets of the OSD configuration before OSD starts.
#pragma once

#include "utility/nrv_types.h"

// 0 when the pool's OSD configuration is intact, else 1 (also when the command cannot be built).
int check_osd_conf(nrv_u16 poolId);
// The handle script's "clear_flush_cfg": resets the OSD flush configuration. 0 or 1.
int clear_osd_flush_cfg();
// 1 when a supervised OSD of the pool is in the list, else 0.
int check_osd_monitor_info_by_poolid(nrv_u16 poolid);
