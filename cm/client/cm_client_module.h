// The client library's module start-up and tear-down: the notification library, the schedule threads
// and the two machine types, and the message layer behind the client's endpoint and inner-message calls.
#pragma once

#include "cm_client_hooks.h"
#include "common/cm_types.h"

// The message-layer calls over the real layer: endpoints of the adapter's table, inner messages through
// the managers, sends by cm_msg_send.
const CMC_MSG_CALLS_S *cmc_layer_msg_calls(void);

// Installs the layer's calls unless a table is installed already, starts the notification library and
// the schedule threads, then registers the role and heartbeat machine types. 0, or the first failure
// (the threads are stopped again).
s32 cm_client_module_init(void);
// Stops and joins the schedule threads and stops the notification library when this start-up started it.
void cm_client_module_finit(void);
