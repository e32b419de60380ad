// The OM module's handling of a timer expiry (message type 6): the callback runs on the OM thread.
#pragma once

#include "nrv_message_block.h"

namespace nrv_frm {

// A segment 0 shorter than the expiry payload is logged and ignored; otherwise the payload's callback
// runs with its data when it is set. The message is not released (the caller does).
void om_timeout_msg_proc(nrv_message_block_t *msg);

}  // namespace nrv_frm
