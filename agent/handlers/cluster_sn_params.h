// The cluster serial check of request parameter records.
#pragma once

#include "utility/nrv_types.h"
#include "utility/oru_util.h"

// 0, or DA_ERR_NODE_ESN_NOT_SAME when the first "g_cluster_sn" record differs from the node's cluster
// serial number (asked once of the handle script and kept; an unknown serial accepts any value).
int norvane_agent_check_esn4params(nrv_u32 length, parameter *records);
// Forgets the kept serial (tests).
void TEST_reset_cluster_sn();
