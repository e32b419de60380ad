// Whether a message to an LS may be forwarded: only to a CM master's server endpoint.
#pragma once

#include "common/cm_types.h"

// True when some local-service group of a registered CM server names ls_id as its master.
bool cmc_is_cm_master(u32 ls_id);
// The message layer's forward check: sub-module 0 (the server) of a CM master.
bool cmc_check_can_forward(u32 ls_id, u8 sub_mid);
