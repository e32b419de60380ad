// The message-layer calls over the real layer: endpoints of the adapter's table, inner messages through
// the managers, sends by cm_msg_send. The bring-up installs them unless a table is installed already.
#pragma once

#include "cm_client_hooks.h"
#include "common/cm_types.h"

const CMC_MSG_CALLS_S *cmc_layer_msg_calls(void);
