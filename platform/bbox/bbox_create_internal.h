// The completion step of a dump, open to tests.
#pragma once

#include "bbox_types.h"

// Rotation, mode 0600, rename of pArg2 (temporary) to pArg1 (final), removal of stale temporaries.
void BBOX_FinishDumpFile(void *pArgs);
