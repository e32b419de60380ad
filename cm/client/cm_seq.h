// Sequence generators: cluster-wide unique numbers reserved from the CM master in segments, at most 16
// generators open per process, addressed by their handle.
#pragma once

#include "common/cm_types.h"

#define CM_SEQ_MAX_GENERATORS 16u

// The module's table: set up once by the library's bring-up (empty afterwards). 0.
s32 cm_seq_module_init(void);
void cm_seq_module_exit(void);
// Generators open in the table (for the module's users and tests).
u32 cm_seq_open_count(void);
