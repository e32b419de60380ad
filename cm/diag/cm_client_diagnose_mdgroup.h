// "cmc getMdgroup" and "cmc gcov".
#pragma once

#include "common/cm_types.h"

// The name of a CM result code, "unknown errcode" for any other value.
const char *cmc_dbg_get_errcode_detail(int32 code);
// "cmc getMdgroup clientId": builds the md-group view of the client's local service and prints it.
void cmc_dbg_get_mdgroup(s32 argc, char **argv);
// The coverage flush: this build has none, so it answers non-zero.
int32 cm_do_gcov_flush(void);
// "cmc gcov": runs the flush; says "not supported" when the build has none.
void cmc_dbg_gcov_flush(s32 argc, char **argv);
