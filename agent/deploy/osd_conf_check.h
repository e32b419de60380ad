// The check, by the agent handle script, that a pool's OSD configuration is intact.
#pragma once

#include "utility/nrv_types.h"

// 0 when the pool's OSD configuration is intact, else 1 (also when the command cannot be built).
int check_osd_conf(nrv_u16 poolId);
